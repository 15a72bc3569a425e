/*
 * Turns the figures collected during a benchmark run into a printed report of five sections, with
 * ratios to floors and verdicts on goals. The reporter files each usable run under its benchmark's
 * name, and the sections look times and counters up again through the strings that the name
 * functions build, so both sides have to agree to the letter. An absent figure travels as -1
 * through look-ups and formatters and ends up as "n/a", "missing" or a blank ratio. Printing reads
 * what ReportRuns has stored, so it belongs after the benchmarks. A missed goal is printed without
 * changing the result; a required figure that is absent makes it false.
 */
#include "Report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "BenchSupport.h"

namespace omru::bench {

namespace names {
namespace {
// Appends the table size to a prefix, so one benchmark at several sizes gets one key per size:
// "Size/Initialize" with 1000 gives "Size/Initialize/resources:1000". The number is written
// without separators, unlike the sizes shown in the report.
std::string Sized(const char* prefix, int resources) {
    return std::string(prefix) + "/resources:" + std::to_string(resources);
}
}  // namespace
// These strings are look-up keys, compared whole with the function_name of a finished run. A
// change in spelling makes the figure count as absent rather than raise an error.
std::string StatFloor() { return "Refresh/Floor:stat"; }
std::string CallLockAndVersion() { return "Refresh/CallLock+StatTable"; }
std::string FrameAlone() { return "Refresh/FrameAlone"; }
std::string FloorAndFind() { return "Refresh/Floor:stat+FindLookup"; }
// The functions that take just a table size share one signature on purpose of the tables further
// down, which hold them as plain function pointers and compare them by address.
std::string RefreshCount(int resources) { return Sized("Refresh/GetResourceCount", resources); }
std::string FindAlone(int resources) { return Sized("Refresh/OperationAlone:FindChosenHandler", resources); }
std::string FindBySize(int resources) { return Sized("Size/FindChosenHandler", resources); }
std::string QueryBySize(int resources) { return Sized("Size/QueryResource", resources); }
std::string Initialize(int resources) { return Sized("Size/Initialize", resources); }
std::string LoadFile(int resources) { return Sized("Size/Floor:TinyXmlLoadFile", resources); }
std::string Reload(int resources) { return Sized("Size/RefreshAfterForeignWrite", resources); }
std::string LoadFileAgain(int resources) { return Sized("Size/Floor:TinyXmlLoadFileAgain", resources); }
std::string Flush(int resources) { return Sized("Size/FlushConflictFile", resources); }
std::string FlushFloor(int resources) { return Sized("Size/Floor:PrintWriteFsyncRenameFsyncFolder", resources); }
std::string ToolShow(int resources) { return Sized("Size/omrucmShowJson", resources); }
std::string ToolExport(int resources) { return Sized("Size/omrucmExport", resources); }
std::string ToolImport(int resources) { return Sized("Size/omrucmImport", resources); }
std::string FloorWalk(int resources) { return Sized("Size/Floor:CProgramWalk", resources); }
std::string FloorBuild(int resources) { return Sized("Size/Floor:CProgramBuild", resources); }
// Readers and writer are part of the key, because the same table is measured under several mixes:
// 1000 resources, 64 readers and a writer give "Contention/resources:1000/readers:64/writer".
std::string Contention(int resources, int readers, bool writer) {
    return Sized("Contention", resources) + "/readers:" + std::to_string(readers) + (writer ? "/writer" : "/no_writer");
}
std::string StatScaling(int processes) { return "Contention/StatScaling/processes:" + std::to_string(processes); }
std::string Memory(int resources) { return Sized("Memory/PeakResident", resources); }
std::string ProcessEmpty() { return "Process/Floor:true"; }
std::string ProcessLoadOnly() { return "Process/Floor:CProgramLoadingTheLibraryOnly"; }
std::string ProcessFind() { return "Process/Floor:CProgramFind"; }
std::string ProcessToolBare() { return "Process/omrucmWithoutCommand"; }
std::string ProcessToolFind() { return "Process/omrucmFind"; }
}  // namespace names

namespace {

// An empty list gives -1, the mark for "no figure" that the formatters and RatioRow test for. Real
// times and counters are expected to be zero or more, so the two cannot be confused.
double Lowest(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::min_element(values.begin(), values.end());
}

double Highest(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

std::string Duration(double ns) {
    char text[32];
    if (ns < 0) {
        return "n/a";
    }
    if (ns < 10000) {
        std::snprintf(text, sizeof text, "%.0f ns", ns);
    } else if (ns < 10000000) {
        std::snprintf(text, sizeof text, "%.1f us", ns / 1e3);
    } else if (ns < 10000000000) {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    } else {
        std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
    }
    return text;
}

// A duration in at most six characters, for the wide tables.
std::string Short(double ns) {
    // Unlike Duration it changes unit at 1,000 and puts no space before the unit, since two such
    // figures may have to share one column.
    char text[32];
    if (ns < 0) {
        return "n/a";
    }
    // The two arrays run in parallel, one index serving both. The local array hides the namespace
    // of the same name inside this function.
    const double units[] = {1, 1e3, 1e6, 1e9};
    const char* const names[] = {"ns", "us", "ms", "s"};
    int unit = 0;
    // Stops at the first unit in which the value is below 1,000, or at seconds, the last entry.
    // With 45,000 ns the first test passes (45,000 >= 1,000) and the second fails (45,000 <
    // 1,000,000), so the unit is us.
    while (unit < 3 && ns >= 1000 * units[unit]) {
        ++unit;
    }
    const double value = ns / units[unit];
    // One decimal is kept for values below 10 in units above ns, where rounding to a whole number
    // would lose too much: 1,500 ns prints as "1.5us", 45,000 ns as "45us", and 7 ns as "7ns".
    std::snprintf(text, sizeof text, value < 10 && unit > 0 ? "%.1f%s" : "%.0f%s", value, names[unit]);
    return text;
}

// Formats a count per second without the "/s", which callers add where the column heading does not
// say it. 45,678 gives "46k" and 2,345,678 gives "2.35M".
std::string Rate(double perSecond) {
    char text[32];
    if (perSecond < 0) {
        return "n/a";
    }
    if (perSecond < 1000) {
        std::snprintf(text, sizeof text, "%.1f", perSecond);
    } else if (perSecond < 1e6) {
        std::snprintf(text, sizeof text, "%.0fk", perSecond / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.2fM", perSecond / 1e6);
    }
    return text;
}

// Uses decimal units, 1 KB being 1,000 bytes, whereas the memory section prints KiB. 12,345 bytes
// show as "12 KB". There is no "n/a" case here: the argument is a length, not a looked-up figure.
std::string Bytes(double bytes) {
    char text[32];
    if (bytes < 10000) {
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    } else if (bytes < 10000000) {
        std::snprintf(text, sizeof text, "%.0f KB", bytes / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    }
    return text;
}

// Returns an empty string when either side is unusable, which also keeps a zero floor out of the
// division. The table cells rely on the empty result to print the value alone.
std::string Ratio(double value, double floor) {
    char text[16];
    if (value < 0 || floor <= 0) {
        return "";
    }
    std::snprintf(text, sizeof text, "%.2fx", value / floor);
    return text;
}

// Puts a comma wherever the number of digits still to come is a multiple of three. For 12345 that
// happens at index 2, with three digits left, giving "12,345"; the test i > 0 keeps 123456 from
// starting with a comma. Meant for table sizes, which are not negative.
std::string Thousands(int n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

// One row "what   value   ratio   goal   verdict"; false when a figure is missing. `beside`
// is printed after the verdict (a floor's own ratio).
bool RatioRow(const std::string& what, double value, const std::string& shown, double floor, const char* goal,
              double limit, bool atMost, const std::string& beside = "") {
    // A value of zero is a legitimate figure, but a floor of zero is not, because it is the
    // divisor. The row is still printed, so the reader sees which figure is lacking.
    if (value < 0 || floor <= 0) {
        std::printf("    %-52s %12s   missing\n", what.c_str(), shown.c_str());
        return false;
    }
    const double ratio = value / floor;
    // A null goal means the ratio is shown for information; limit and atMost are then ignored.
    if (goal == nullptr) {
        std::printf("    %-52s %12s   %6.2fx   (no goal set)%s\n", what.c_str(), shown.c_str(), ratio, beside.c_str());
        return true;
    }
    // The bound itself counts as met in both directions. With "<=" and 1.20, a value of 240 over a
    // floor of 200 gives 1.2 and passes; atMost is false for rates, where a higher ratio is
    // better. The goal text is printed as given, so it has to agree with atMost.
    const bool met = atMost ? ratio <= limit : ratio >= limit;
    std::printf("    %-52s %12s   %6.2fx   goal %s %.2fx   %s%s\n", what.c_str(), shown.c_str(), ratio, goal, limit,
                met ? "met" : "MISSED", beside.c_str());
    return true;
}

// Looks a time up by name and compares it with a floor given in nanoseconds. A limit of 0 stands
// for "no goal", so breakdown rows can use the same path as rows with a verdict.
bool TimeRatio(const CollectingReporter& r, const std::string& what, const std::string& name, double floor,
               double limit) {
    const double ns = r.Nanoseconds(name);
    return RatioRow(what, ns, Duration(ns), floor, limit > 0 ? "<=" : nullptr, limit, true);
}

// Prints a time without a ratio and returns nothing: an absent figure shows as "n/a" here but does
// not by itself make a section incomplete.
void FloorRow(const std::string& what, double ns) {
    std::printf("    %-52s %12s\n", what.c_str(), Duration(ns).c_str());
}

// Lets the goal rows find out whether this run's plan covers the sizes and reader counts they
// compare, so that a reduced plan leaves them out instead of reporting them as missing.
bool Contains(const std::vector<int>& values, int value) {
    return std::find(values.begin(), values.end(), value) != values.end();
}

// ---- (1) --------------------------------------------------------------------------------

bool RefreshSection(const CollectingReporter& r, const Plan& plan) {
    bool complete = true;
    const int small = plan.smallTable;
    // This one time is the divisor of every ratio in the section. If it is absent, each ratio row
    // below reports "missing" and the section returns false.
    const double floor = r.Nanoseconds(names::StatFloor());
    std::printf("\n(1) a refreshing query of an unchanged %d-resource table, vs the one look-up it cannot avoid\n",
                small);
    FloorRow("floor: stat(2) of the table", floor);
    complete &= TimeRatio(r, "OMRUCM_GetResourceCount", names::RefreshCount(small), floor, 1.2);
    // Takes the figure from the size series, so the benchmark for the small table serves both this
    // section and the next.
    complete &= TimeRatio(r, "OMRUCM_FindChosenHandler, last resource", names::FindBySize(small), floor, 1.2);
    std::printf("    where the time past the floor goes:\n");
    // From here on the limit is 0: these rows split up the time above the floor and carry no
    // verdict, though an absent one still makes the section incomplete.
    complete &= TimeRatio(r, "   the call lock and the version look-up", names::CallLockAndVersion(), floor, 0);
    complete &= TimeRatio(r, "   the whole frame, no operation", names::FrameAlone(), floor, 0);
    complete &= TimeRatio(r, "   the floor and Find's lookup, no frame", names::FloorAndFind(), floor, 0);
    // Printed as a bare time because it contains no stat call, so a ratio to the stat floor would
    // not mean the same as in the rows above.
    FloorRow("   Find's lookup alone, in a loop of its own", r.Nanoseconds(names::FindAlone(small)));
    return complete;
}

// ---- (2) --------------------------------------------------------------------------------

struct SizeRow {
    // The row's label, printed in a column of 41 characters. Longer labels are continued on a line
    // of their own after the row.
    const char* what;
    // Builds the benchmark name for a given size. Null marks the stat row, whose figure does not
    // depend on the table size.
    std::string (*figure)(int);
    // Set on floor rows, where it names the figure that the floor belongs to. The loop just tests
    // it for null; the divisor of a ratio comes from floorOf instead.
    std::string (*floor)(int);
};

bool SizeSection(const CollectingReporter& r, const Plan& plan) {
    bool complete = true;
    std::printf("\n(2) by table size: each figure, and its ratio to the floor below it\n");
    std::printf("    tables: up to %s resources, each with one handler; larger ones with handlers on the last\n",
                Thousands(kMostHandled).c_str());
    std::printf("    resource alone (so that they fit the 16 MiB a load reads); short texts; the last resource has\n");
    std::printf("    two handlers. Tool and floor programs are whole processes (exec to exit).\n");
    std::printf("    %-41s", "resources");
    for (const int size : plan.sizes) {
        std::printf(" %16s", Thousands(size).c_str());
    }
    std::printf("\n    %-41s", "table file");
    for (const int size : plan.sizes) {
        // Generates the whole table text for each size merely to measure its length, so this
        // heading line costs time and memory at large sizes.
        std::printf(" %16s", Bytes(static_cast<double>(TableXml(size).size())).c_str());
    }
    std::printf("\n");
    // Row order is print order, and a floor stands below the figures it applies to. A new figure
    // needs a case in floorOf as well; without one its ratio stays blank.
    static const SizeRow rows[] = {
        {"first OMRUCM_Initialize", names::Initialize, nullptr},
        {"  floor: TiXmlDocument::LoadFile", names::LoadFile, names::Initialize},
        {"reload: refreshing call after a write", names::Reload, nullptr},
        {"  floor: LoadFile into the same document", names::LoadFileAgain, names::Reload},
        {"OMRUCM_FlushConflictFile", names::Flush, nullptr},
        {"  floor: print, write, fsync, rename,", names::FlushFloor, names::Flush},
        {"OMRUCM_FindChosenHandler, last resource", names::FindBySize, nullptr},
        {"OMRUCM_QueryResource, last resource", names::QueryBySize, nullptr},
        {"  floor: stat(2) of the table", nullptr, nullptr},
        {"omrucm show --json", names::ToolShow, nullptr},
        {"omrucm export", names::ToolExport, nullptr},
        {"  floor: C program, every resource and", names::FloorWalk, names::ToolShow},
        {"omrucm import (of the other variant)", names::ToolImport, nullptr},
        {"  floor: C program, clear, create, flush", names::FloorBuild, names::ToolImport},
    };
    const double stat = r.Nanoseconds(names::StatFloor());
    // Which floor each figure is measured against.
    auto floorOf = [&](std::string (*figure)(int), int size) -> double {
        // Compares function addresses to tell which row is asked about. Some floors serve two
        // figures: the stat time for both look-ups, and the C program's walk for both show and
        // export.
        if (figure == names::Initialize) return r.Nanoseconds(names::LoadFile(size));
        if (figure == names::Reload) return r.Nanoseconds(names::LoadFileAgain(size));
        if (figure == names::Flush) return r.Nanoseconds(names::FlushFloor(size));
        if (figure == names::FindBySize || figure == names::QueryBySize) return stat;
        if (figure == names::ToolShow || figure == names::ToolExport) return r.Nanoseconds(names::FloorWalk(size));
        if (figure == names::ToolImport) return r.Nanoseconds(names::FloorBuild(size));
        // Reached for a figure without a pairing; Ratio turns the -1 into an empty string.
        return -1;
    };
    for (const SizeRow& row : rows) {
        // The stat row has neither function, so the null figure identifies it as a floor. Floor
        // rows print a time alone.
        const bool isFloor = row.floor != nullptr || row.figure == nullptr;
        // Without the tool its three rows are dropped before anything is looked up, so their
        // absence does not count as missing. The floor programs are still reported.
        if (!plan.toolBuilt &&
            (row.figure == names::ToolShow || row.figure == names::ToolExport || row.figure == names::ToolImport)) {
            continue;
        }
        std::printf("    %-41s", row.what);
        for (const int size : plan.sizes) {
            const bool importable = EveryResourceHandled(size);
            // Import and its floor need a table in which every resource has a handler. Sizes where
            // that does not hold are skipped before the completeness check below, since no figure
            // is expected there.
            if (!importable && (row.figure == names::ToolImport || row.figure == names::FloorBuild)) {
                std::printf(" %16s", "does not fit");
                continue;
            }
            // The stat time is repeated in every size column, as it was measured once and not per
            // size.
            const double ns = row.figure == nullptr ? stat : r.Nanoseconds(row.figure(size));
            // Any expected cell without a figure makes the section incomplete, while the loop goes
            // on so that the rest of the table is still printed.
            complete &= ns >= 0;
            if (isFloor) {
                // Both forms take 17 characters, 1 + 16 here and 1 + 9 + 1 + 6 for time plus
                // ratio, which keeps the columns under the size headings.
                std::printf(" %16s", Short(ns).c_str());
            } else {
                const std::string ratio = Ratio(ns, floorOf(row.figure, size));
                std::printf(" %9s %6s", Short(ns).c_str(), ratio.c_str());
            }
        }
        std::printf("\n");
        // The second line of a label that does not fit its column. It has to follow the row's line
        // break, hence the test after the size loop.
        if (row.figure == names::FlushFloor) {
            std::printf("    %s\n", "         fsync of the folder");
        }
        if (row.figure == names::FloorWalk) {
            std::printf("    %s\n", "         handler through the exports");
        }
    }
    if (!plan.sizes.empty() && !EveryResourceHandled(plan.sizes.back())) {
        std::printf(
            "    (no import at %s: a document whose resources all have the handler that import requires\n"
            "    prints to more than 16 MiB at that size, and the flush refuses it)\n",
            Thousands(plan.sizes.back()).c_str());
    }

    std::printf("    goals:\n");
    // front() and back() need a plan with at least one size, and they are the smallest and largest
    // only if the plan lists its sizes in ascending order.
    const int smallest = plan.sizes.front();
    const int largest = plan.sizes.back();
    char what[96];
    std::snprintf(what, sizeof what, "OMRUCM_FindChosenHandler at %s vs at %s", Thousands(largest).c_str(),
                  Thousands(smallest).c_str());
    // The small table's time takes the place of the floor here, so the ratio expresses growth with
    // size: 1.3 allows the look-up at the largest size to take 30% longer than at the smallest.
    const double findLarge = r.Nanoseconds(names::FindBySize(largest));
    complete &=
        RatioRow(what, findLarge, Duration(findLarge), r.Nanoseconds(names::FindBySize(smallest)), "<=", 1.3, true);
    // The labels and the look-ups below spell out 1,000 and 10,000, so these goals apply just when
    // the plan has both sizes and the tool was built.
    if (plan.toolBuilt && Contains(plan.sizes, 1000) && Contains(plan.sizes, 10000)) {
        struct Growth {
            const char* what;
            std::string (*figure)(int);
            std::string (*floor)(int);
        };
        const Growth growth[] = {
            {"omrucm show --json at 10,000 vs at 1,000", names::ToolShow, names::FloorWalk},
            {"omrucm export at 10,000 vs at 1,000", names::ToolExport, names::FloorWalk},
            {"omrucm import at 10,000 vs at 1,000", names::ToolImport, names::FloorBuild},
        };
        // Ten times the resources may take up to twelve times as long: 20 ms at 1,000 and 240 ms
        // at 10,000 give 12.00x, which is still met. The floor program's own growth is printed
        // beside it, to show how much of the increase the work itself brings.
        for (const Growth& g : growth) {
            const double at10k = r.Nanoseconds(g.figure(10000));
            const std::string beside =
                "   (floor program: " + Ratio(r.Nanoseconds(g.floor(10000)), r.Nanoseconds(g.floor(1000))) + ")";
            complete &= RatioRow(g.what, at10k, Duration(at10k), r.Nanoseconds(g.figure(1000)), "<=", 12, true, beside);
        }
    }
    const int medium = plan.mediumTable;
    // These two goals compare with the floor at the same size, in contrast to the growth goals
    // above.
    if (Contains(plan.sizes, medium)) {
        std::snprintf(what, sizeof what, "first OMRUCM_Initialize at %s vs its floor", Thousands(medium).c_str());
        complete &= TimeRatio(r, what, names::Initialize(medium), r.Nanoseconds(names::LoadFile(medium)), 1.1);
        std::snprintf(what, sizeof what, "OMRUCM_FlushConflictFile at %s vs its floor", Thousands(medium).c_str());
        complete &= TimeRatio(r, what, names::Flush(medium), r.Nanoseconds(names::FlushFloor(medium)), 1.2);
    }
    return complete;
}

// ---- (3) --------------------------------------------------------------------------------

bool ContentionSection(const CollectingReporter& r, const Plan& plan) {
    bool complete = true;
    // The repetition count is read from the writer-alone run of the first table, a run that the
    // loop below expects for every table. An empty plan prints 0 rather than calling front() on an
    // empty list.
    std::printf(
        "\n(3) readers calling OMRUCM_FindChosenHandler (last resource) flat out, with and without one\n"
        "    writer flushing an edit every 10 ms, each in a process of its own; median of %d repetitions.\n"
        "    Under each figure the same processes' raw calls, in a phase of their own after it (readers:\n"
        "    stat(2) of the table; writer: write, fsync, flock, stat, rename, unlock, fsync of the folder);\n"
        "    x = figure / raw. A wait is the whole call, as the reader's clock sees it.\n",
        plan.contentionTables.empty() ? 0 : r.RepetitionsOf(names::Contention(plan.contentionTables.front(), 0, true)));
    std::printf("    %-22s %-8s %9s %15s %13s %13s %13s %10s %6s %6s\n", "", "", "writes/s", "calls/s/reader", "p50",
                "p99", "worst", "reload p50", "load", "others");
    // Pads value and ratio as one text, so a blank ratio does not shift the columns. The widths
    // passed in must match those of the heading line above.
    auto cell = [](const std::string& value, const std::string& ratio, int width) {
        const std::string text = ratio.empty() ? value : value + " " + ratio;
        std::printf(" %*s", width, text.c_str());
    };
    for (const int resources : plan.contentionTables) {
        // The writer alone comes first, as the reference for the writer's goal. Readers of 1 and 8
        // then give five runs: writer alone, 1 without and with the writer, 8 without and with it.
        std::vector<std::pair<int, bool>> runs = {{0, true}};
        for (const int readers : plan.readers) {
            runs.push_back({readers, false});
            runs.push_back({readers, true});
        }
        for (const auto& [readers, writer] : runs) {
            const std::string name = names::Contention(resources, readers, writer);
            // Shorthand for the median of one counter of this run, or -1 when it was not recorded.
            auto m = [&](const char* counter) { return r.Median(name, counter); };
            char what[64];
            std::snprintf(what, sizeof what, "%s res., %d reader%s", Thousands(resources).c_str(), readers,
                          readers == 1 ? "" : "s");
            // The load average serves as the sign that the run took place: it cannot be negative,
            // so -1 means there is no such record. Other absent counters show in their own cells
            // and leave the result alone.
            if (m("load_1min") < 0) {
                std::printf("    %-22s missing\n", what);
                complete = false;
                continue;
            }
            std::printf("    %-22s %-8s", what, writer ? "writer" : "-");
            // A dash means the column does not apply to this mix, as opposed to "n/a" for a figure
            // that should exist but does not.
            const std::string writes = writer ? Rate(m("writes_per_s")) : "-";
            cell(writes, writer ? Ratio(m("writes_per_s"), m("raw_writes_per_s")) : "", 9);
            if (readers > 0) {
                // For rates a ratio below 1 means slower than the raw calls; for the waits in the
                // next cells a ratio above 1 does.
                cell(Rate(m("calls_per_s_per_reader")),
                     Ratio(m("calls_per_s_per_reader"), m("raw_calls_per_s_per_reader")), 15);
                cell(Short(m("p50_ns")), Ratio(m("p50_ns"), m("raw_p50_ns")), 13);
                cell(Short(m("p99_ns")), Ratio(m("p99_ns"), m("raw_p99_ns")), 13);
                cell(Short(m("worst_ns")), Ratio(m("worst_ns"), m("raw_worst_ns")), 13);
                // Reloads follow from a writer's changes and have no raw counterpart, so this
                // column has no ratio and is a dash without a writer.
                std::printf(" %10s", writer ? Short(m("reload_p50_ns")).c_str() : "-");
            } else {
                std::printf(" %15s %13s %13s %13s %10s", "-", "-", "-", "-", "-");
            }
            std::printf(" %6.2f %6.1f\n", m("load_1min"), m("other_cores"));
            // The second line gives the raw figures that the ratios above were divided by, in the
            // same columns. It ends early when there are no readers, as nothing follows that needs
            // aligning.
            std::printf("    %-22s %-8s", "", "  raw");
            cell(writer ? Rate(m("raw_writes_per_s")) : "-", "", 9);
            if (readers > 0) {
                cell(Rate(m("raw_calls_per_s_per_reader")), "", 15);
                cell(Short(m("raw_p50_ns")), "", 13);
                cell(Short(m("raw_p99_ns")), "", 13);
                cell(Short(m("raw_worst_ns")), "", 13);
            }
            std::printf("\n");
        }
    }
    std::printf(
        "    load: the 1-minute load average as the run began (this program's own processes\n"
        "    count in it); others: processors that the rest of the machine kept busy during the run.\n");
    std::printf(
        "    where a write's time goes, library / raw: the whole write (p50, p99, worst), its processor time (p50),\n"
        "    how late the writer woke for it (p50, p99), how often it waited (for the disk) in a write;\n"
        "    and a second of a reader: how often it was preempted, how often it waited for anything else:\n");
    for (const int resources : plan.contentionTables) {
        // Covers the runs with a writer, including the one without readers. They were already
        // checked for presence in the first table, so this loop does not touch the result.
        std::vector<int> readers = {0};
        readers.insert(readers.end(), plan.readers.begin(), plan.readers.end());
        for (const int n : readers) {
            const std::string name = names::Contention(resources, n, true);
            // Here the shorthand also formats the median as a duration. Counts such as waits and
            // preemptions are therefore fetched directly from the reporter below.
            auto m = [&](const char* counter) { return Short(r.Median(name, counter)); };
            char what[64];
            std::snprintf(what, sizeof what, "%s res., %d reader%s", Thousands(resources).c_str(), n,
                          n == 1 ? "" : "s");
            std::printf("    %-22s write %s %s %s / %s %s %s, cpu %s / %s, woke %s %s / %s %s", what,
                        m("write_p50_ns").c_str(), m("write_p99_ns").c_str(), m("write_worst_ns").c_str(),
                        m("raw_write_p50_ns").c_str(), m("raw_write_p99_ns").c_str(), m("raw_write_worst_ns").c_str(),
                        m("write_cpu_p50_ns").c_str(), m("raw_write_cpu_p50_ns").c_str(), m("wake_p50_ns").c_str(),
                        m("wake_p99_ns").c_str(), m("raw_wake_p50_ns").c_str(), m("raw_wake_p99_ns").c_str());
            std::printf(", waits %.1f / %.1f", r.Median(name, "waits_per_write"),
                        r.Median(name, "raw_waits_per_write"));
            if (n > 0) {
                std::printf(", preempted %.0f / %.0f, waited %.1f / %.1f", r.Median(name, "switches_per_s_per_reader"),
                            r.Median(name, "raw_switches_per_s_per_reader"), r.Median(name, "waits_per_s_per_reader"),
                            r.Median(name, "raw_waits_per_s_per_reader"));
            }
            std::printf("\n");
        }
    }
    std::printf("    goals:\n");
    // The goal is tied to this one table size and reader count, which the labels and names below
    // repeat; a plan without them prints a note and stays complete.
    if (Contains(plan.contentionTables, 1000) && Contains(plan.readers, 64)) {
        const std::string alone = names::Contention(1000, 0, true);
        const std::string busy = names::Contention(1000, 64, true);
        const double rate = r.Median(busy, "writes_per_s");
        const std::string beside =
            "   (raw: " + Ratio(r.Median(busy, "raw_writes_per_s"), r.Median(alone, "raw_writes_per_s")) + ")";
        // The writer-alone rate acts as the floor and the goal is a lower bound: 100 writes/s
        // alone and 92 with 64 readers give 0.92x, which meets 0.90x. The raw ratio beside it
        // shows how far plain file operations slow down under the same load.
        complete &= RatioRow("writer with 64 readers, 1,000 res., vs writer alone", rate, Rate(rate) + "/s",
                             r.Median(alone, "writes_per_s"), ">=", 0.9, false, beside);
        const double worst = r.Median(busy, "worst_ns");
        const std::string rawWorst = "   (raw worst: " + Short(r.Median(busy, "raw_worst_ns")) + ")";
        // Sets the worst call against the median reload of the same run, so both were taken under
        // the same load. With a 2 ms reload, a worst call of 5 ms gives 2.50x and meets the limit
        // of 3.
        complete &= RatioRow("worst reader call, same run, vs its median reload", worst, Duration(worst),
                             r.Median(busy, "reload_p50_ns"), "<=", 3, true, rawWorst);
        // The same where fewer readers leave the machine processors to spare.
        std::printf("    %-52s", "   the same by number of readers (1,000 res.):");
        // For information: an absent run leaves a blank after its reader count and does not affect
        // the result.
        for (const int n : plan.readers) {
            const std::string run = names::Contention(1000, n, true);
            std::printf(" %d: %s", n, Ratio(r.Median(run, "worst_ns"), r.Median(run, "reload_p50_ns")).c_str());
        }
        std::printf("\n");
    } else {
        std::printf("    (the writer's goal needs 64 readers on 1,000 resources: not in this run)\n");
    }
    if (Contains(plan.contentionTables, plan.smallTable) && Contains(plan.readers, 1) && Contains(plan.readers, 8)) {
        const std::string one = names::Contention(plan.smallTable, 1, false);
        const std::string eight = names::Contention(plan.smallTable, 8, false);
        // This is the rate of one reader among eight, not their sum. If one reader alone makes
        // 1,000,000 calls/s and each of eight makes 950,000, the row shows 0.95x and "all 8
        // together" shows 7.60x.
        const double rate = r.Median(eight, "calls_per_s_per_reader");
        const std::string beside =
            "   (raw: " +
            Ratio(r.Median(eight, "raw_calls_per_s_per_reader"), r.Median(one, "raw_calls_per_s_per_reader")) +
            "; all 8 together: " + Ratio(8 * rate, r.Median(one, "calls_per_s_per_reader")) + ")";
        complete &= RatioRow("8 readers, each, vs 1 reader alone (10 res.)", rate, Rate(rate) + "/s",
                             r.Median(one, "calls_per_s_per_reader"), ">=", 0.9, false, beside);
        // Where the raw floor's own loss comes from.
        const std::string alone = names::StatScaling(1);
        const std::string eightStats = names::StatScaling(8);
        // Divides the rate per process with eight processes by that of one. Comparing a shared
        // path, separate paths and fstat, which takes an open descriptor instead of a path, helps
        // to tell where the raw calls lose speed.
        auto scaling = [&](const char* counter) {
            return Ratio(r.Median(eightStats, counter), r.Median(alone, counter));
        };
        std::printf("    %-52s same path %s, a file of its own each %s, fstat %s\n",
                    "   8 processes' stat rate, each, vs 1 process:", scaling("same_path_per_s_per_process").c_str(),
                    scaling("own_path_per_s_per_process").c_str(), scaling("fstat_per_s_per_process").c_str());
    } else {
        std::printf("    (the goal of 8 processes needs 1 and 8 readers: not in this run)\n");
    }
    return complete;
}

// ---- (4), (5) ---------------------------------------------------------------------------

bool MemorySection(const CollectingReporter& r, const Plan& plan) {
    const int large = plan.largeTable;
    std::printf("\n(4) peak resident memory of a process holding a %s-resource table\n", Thousands(large).c_str());
    const std::string memory = names::Memory(large);
    // Takes the lowest value over the repetitions. All three counters are stored under one
    // benchmark name, that of the large table.
    const double base = r.Counter(memory, "baseline_kib", true);
    const double library = r.Counter(memory, "library_kib", true);
    const double tinyxml = r.Counter(memory, "tinyxml_kib", true);
    // Tested with > 0 because a live process cannot have a peak of zero; -1 for an absent counter
    // fails as well.
    bool complete = base > 0 && library > 0 && tinyxml > 0;
    std::printf("    %-52s %9.0f KiB\n", "process at rest (same program, nothing loaded)", base);
    std::printf("    %-52s %9.0f KiB   +%.0f KiB\n", "floor: TinyXML's document alone", tinyxml, tinyxml - base);
    char shown[32];
    std::snprintf(shown, sizeof shown, "+%.0f KiB", library - base);
    std::printf("    %-52s %9.0f KiB\n", "library (OMRUCM_Initialize)", library);
    // The resting size is subtracted from both sides, so the ratio compares what the loaded table
    // adds. With 5,000 KiB at rest, 45,000 for TinyXML and 65,000 for the library, it is 60,000 /
    // 40,000 = 1.50x. A difference of zero or less for TinyXML makes the row "missing".
    complete &=
        RatioRow("library above rest vs TinyXML above rest", library - base, shown, tinyxml - base, nullptr, 0, true);
    return complete;
}

bool ProcessSection(const CollectingReporter& r, const Plan& plan) {
    bool complete = true;
    std::printf("\n(5) a whole process (exec to exit): omrucm find, %d-resource table, vs a C program\n",
                plan.smallTable);
    const double program = r.Nanoseconds(names::ProcessFind());
    FloorRow("floor: C program: open, find, print, close", program);
    // An unbuilt tool is a permitted setup, so its goal is replaced by a note and the section
    // stays complete.
    if (plan.toolBuilt) {
        complete &= TimeRatio(r, "omrucm find", names::ProcessToolFind(), program, 1.5);
    } else {
        std::printf("    omrucm find: not measured, the tool was not built\n");
    }
    std::printf("    where the time goes:\n");
    // Each of these starts a process that does less than the full find, so the steps between the
    // times show what start-up and library loading cost.
    FloorRow("   /bin/true: exec, the C library", r.Nanoseconds(names::ProcessEmpty()));
    FloorRow("   C program that loads the library and ends", r.Nanoseconds(names::ProcessLoadOnly()));
    if (plan.toolBuilt) {
        FloorRow("   omrucm with no command (no library call)", r.Nanoseconds(names::ProcessToolBare()));
    }
    return complete;
}

}  // namespace

CollectingReporter::CollectingReporter(bool showTable) : verbose(showTable) {}

// Google Benchmark does not run the benchmarks if this returns false, so the quiet mode has to
// answer true.
bool CollectingReporter::ReportContext(const Context& context) {
    return verbose ? console.ReportContext(context) : true;
}

// May be called many times during a run; each call adds to what is stored. Console output comes
// first and shows the aggregates and errors that the loop below filters out.
void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    if (verbose) {
        console.ReportRuns(runs);
    }
    for (const Run& run : runs) {
        // function_name is the name as registered, without the suffixes the library adds for
        // settings such as repetitions, so it can equal the strings from the names namespace.
        const std::string name = run.run_name.function_name;
        // A failed run contributes no time or counters. Its message is kept, and any such message
        // makes PrintReport return false.
        if (run.error_occurred) {
            errors.push_back(name + ": " + run.error_message);
            continue;
        }
        // Aggregates such as mean or standard deviation arrive through the same call; stored as
        // measurements they would distort the lowest value and the repetition count. The iteration
        // test also protects the division below.
        if (run.run_type != Run::RT_Iteration || run.iterations <= 0) {
            continue;
        }
        // The accumulated time is in seconds for all iterations together: 0.5 s over 1,000,000
        // iterations is stored as 500 ns. Each repetition adds one entry.
        times[name].push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
        for (const auto& [counter, value] : run.counters) {
            counters[name][counter].push_back(value.value);
        }
    }
    // Progress goes to stderr as one dot per call, leaving stdout to the report.
    if (!verbose) {
        std::fputc('.', stderr);
        std::fflush(stderr);
    }
}

void CollectingReporter::Finalize() {
    if (verbose) {
        console.Finalize();
    } else {
        std::fputc('\n', stderr);
    }
}

// Picks the fastest repetition, since disturbance from other processes mostly adds time. Uses find
// rather than operator[], which would insert an entry and is not allowed on a const map.
double CollectingReporter::Nanoseconds(const std::string& name) const {
    auto found = times.find(name);
    return found == times.end() ? -1 : Lowest(found->second);
}

// Returns null if the benchmark or the counter is unknown. The pointer leads into the reporter's
// own store, so callers must not keep it beyond the reporter's life.
const std::vector<double>* CollectingReporter::Values(const std::string& name, const std::string& counter) const {
    auto found = counters.find(name);
    if (found == counters.end()) {
        return nullptr;
    }
    auto value = found->second.find(counter);
    return value == found->second.end() ? nullptr : &value->second;
}

// The caller chooses the end of the range, because for some counters the lowest value is the best
// and for others the highest.
double CollectingReporter::Counter(const std::string& name, const std::string& counter, bool lowest) const {
    const std::vector<double>* values = Values(name, counter);
    if (values == nullptr) {
        return -1;
    }
    return lowest ? Lowest(*values) : Highest(*values);
}

double CollectingReporter::Median(const std::string& name, const std::string& counter) const {
    const std::vector<double>* values = Values(name, counter);
    if (values == nullptr || values->empty()) {
        return -1;
    }
    // Sorts a copy, which leaves the recorded order intact and the method const.
    std::vector<double> sorted = *values;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t middle = sorted.size() / 2;
    // With an even count it averages the two middle values: 4, 1, 3, 2 sorts to 1, 2, 3, 4, middle
    // is 2, and the result is (2 + 3) / 2 = 2.5.
    return sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Counts stored times, so repetitions that ended in an error are not included.
int CollectingReporter::RepetitionsOf(const std::string& name) const {
    auto found = times.find(name);
    return found == times.end() ? 0 : static_cast<int>(found->second.size());
}

// Benchmarks may have been repeated a different number of times; the heading shows the largest
// count, or 0 if nothing was recorded.
int CollectingReporter::Repetitions() const {
    std::size_t most = 0;
    for (const auto& [name, values] : times) {
        most = std::max(most, values.size());
    }
    return static_cast<int>(most);
}

bool PrintReport(const CollectingReporter& r, const Plan& plan) {
    std::printf("\nomruConfMgr performance report: %ld cores online, best of %d repetition(s)%s\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), r.Repetitions(),
                plan.smoke ? ", SMOKE RUN (tiny sizes, figures not meaningful)" : "");
    // The starting load must have been put into the plan before the run; the closing one is read
    // at this moment.
    std::printf("load average (1, 5, 15 minutes): %s at the start, %s at the end\n", plan.loadAtStart.c_str(),
                LoadAverage().c_str());
    bool complete = RefreshSection(r, plan);
    // The &= evaluates its right side even when complete is already false, so later sections are
    // still printed. Writing complete && ... would skip them after the first gap.
    complete &= SizeSection(r, plan);
    complete &= ContentionSection(r, plan);
    complete &= MemorySection(r, plan);
    complete &= ProcessSection(r, plan);
    // Errors come last, below the tables in which the same benchmarks may show up as missing.
    for (const std::string& error : r.Errors()) {
        std::printf("ERROR %s\n", error.c_str());
    }
    return complete && r.Errors().empty();
}

}  // namespace omru::bench
