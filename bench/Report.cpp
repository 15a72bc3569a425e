#include "Report.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace omru::bench {

namespace names {
namespace {
std::string Sized(const char* prefix, int resources) {
    return std::string(prefix) + "/resources:" + std::to_string(resources);
}
}  // namespace
std::string SystemCallFloor() { return "Refresh/Floor:flock+stat+unlock"; }
std::string Floor() { return "Refresh/Floor:callLock+StatTable"; }
std::string FrameAlone() { return "Refresh/FrameAlone"; }
std::string FloorAndWalk() { return "Refresh/FloorAndWalk"; }
std::string RefreshCount(int resources) { return Sized("Refresh/GetResourceCount", resources); }
std::string RefreshFind(int resources) { return Sized("Refresh/FindChosenHandler", resources); }
std::string FindAlone(int resources) { return Sized("Refresh/OperationAlone:FindChosenHandler", resources); }
std::string FindBySize(int resources) { return Sized("Size/FindChosenHandler", resources); }
std::string QueryBySize(int resources) { return Sized("Size/QueryResource", resources); }
std::string Initialize(int resources) { return Sized("Load/Initialize", resources); }
std::string LoadFile(int resources) { return Sized("Load/Floor:TinyXmlLoadFile", resources); }
std::string Flush(int resources) { return Sized("Write/FlushConflictFile", resources); }
std::string PrintAndReplace(int resources) { return Sized("Write/Floor:PrintWriteFsyncRename", resources); }
std::string PrintAndReplaceSynced(int resources) {
    return Sized("Write/Floor:PrintWriteFsyncRenameFsyncDirectory", resources);
}
std::string Reload(int resources) { return Sized("Reload/RefreshAfterForeignWrite", resources); }
std::string LoadFileAgain(int resources) { return Sized("Reload/Floor:TinyXmlLoadFile", resources); }
std::string Contention(int processes) { return "Contention/processes:" + std::to_string(processes); }
std::string Memory(int resources) { return Sized("Memory/PeakResident", resources); }
std::string ProcessEmpty() { return "Process/Floor:true"; }
std::string ProcessLoadOnly() { return "Process/Floor:CProgramLoadingTheLibraryOnly"; }
std::string ProcessFind() { return "Process/Floor:CProgramFind"; }
std::string ProcessToolBare() { return "Process/omrucmWithoutCommand"; }
std::string ProcessToolFind() { return "Process/omrucmFind"; }
}  // namespace names

namespace {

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
    } else {
        std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    }
    return text;
}

// One row "what   value   ratio   goal   verdict"; false when a figure is missing.
bool RatioRow(const char* what, double value, const std::string& shown, double floor, const char* goal, double limit,
              bool atMost) {
    if (value < 0 || floor <= 0) {
        std::printf("    %-44s %12s   missing\n", what, shown.c_str());
        return false;
    }
    const double ratio = value / floor;
    if (goal == nullptr) {
        std::printf("    %-44s %12s   %5.2fx   (no goal set)\n", what, shown.c_str(), ratio);
        return true;
    }
    const bool met = atMost ? ratio <= limit : ratio >= limit;
    std::printf("    %-44s %12s   %5.2fx   goal %s %.2fx   %s\n", what, shown.c_str(), ratio, goal, limit,
                met ? "met" : "MISSED");
    return true;
}

bool TimeRatio(const CollectingReporter& r, const char* what, const std::string& name, double floor, double limit) {
    const double ns = r.Nanoseconds(name);
    return RatioRow(what, ns, Duration(ns), floor, limit > 0 ? "<=" : nullptr, limit, true);
}

void FloorRow(const char* what, double ns) { std::printf("    %-44s %12s\n", what, Duration(ns).c_str()); }

}  // namespace

CollectingReporter::CollectingReporter(bool showTable) : verbose(showTable) {}

bool CollectingReporter::ReportContext(const Context& context) {
    return verbose ? console.ReportContext(context) : true;
}

void CollectingReporter::ReportRuns(const std::vector<Run>& runs) {
    if (verbose) {
        console.ReportRuns(runs);
    }
    for (const Run& run : runs) {
        const std::string name = run.run_name.function_name;
        if (run.error_occurred) {
            errors.push_back(name + ": " + run.error_message);
            continue;
        }
        if (run.run_type != Run::RT_Iteration || run.iterations <= 0) {
            continue;
        }
        times[name].push_back(run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations));
        for (const auto& [counter, value] : run.counters) {
            counters[name][counter].push_back(value.value);
        }
    }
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

double CollectingReporter::Nanoseconds(const std::string& name) const {
    auto found = times.find(name);
    return found == times.end() ? -1 : Lowest(found->second);
}

double CollectingReporter::Counter(const std::string& name, const std::string& counter, bool lowest) const {
    auto found = counters.find(name);
    if (found == counters.end()) {
        return -1;
    }
    auto value = found->second.find(counter);
    if (value == found->second.end()) {
        return -1;
    }
    return lowest ? Lowest(value->second) : Highest(value->second);
}

int CollectingReporter::Repetitions() const {
    std::size_t most = 0;
    for (const auto& [name, values] : times) {
        most = std::max(most, values.size());
    }
    return static_cast<int>(most);
}

bool PrintReport(const CollectingReporter& r, const Plan& plan) {
    bool complete = true;
    std::printf("\nomruConfMgr performance report: %ld cores online, best of %d repetition(s)%s\n",
                ::sysconf(_SC_NPROCESSORS_ONLN), r.Repetitions(),
                plan.smoke ? ", SMOKE RUN (tiny sizes, figures not meaningful)" : "");

    const double floor = r.Nanoseconds(names::SystemCallFloor());
    std::printf("\n(1) refreshing query, unchanged %d-resource table, vs the system calls it cannot avoid\n",
                plan.smallTable);
    FloorRow("floor: flock, stat of the table, unlock", floor);
    complete &= TimeRatio(r, "OMRUCM_GetResourceCount", names::RefreshCount(plan.smallTable), floor, 1.2);
    complete &= TimeRatio(r, "OMRUCM_FindChosenHandler", names::RefreshFind(plan.smallTable), floor, 1.2);
    std::printf("    where the time past the floor goes:\n");
    complete &= TimeRatio(r, "   the library's call lock and version look-up", names::Floor(), floor, 0);
    complete &= TimeRatio(r, "   the whole frame, no operation", names::FrameAlone(), floor, 0);
    complete &= TimeRatio(r, "   the floor and Find's lookup, no frame", names::FloorAndWalk(), floor, 0);
    std::printf("    %-44s %12s\n", "   Find's lookup alone, in a loop of its own",
                Duration(r.Nanoseconds(names::FindAlone(plan.smallTable))).c_str());

    std::printf(
        "\n(2) refreshing calls by table size (key and index of the last resource; the index scans its keys)\n");
    std::printf("    %10s   %-43s   %-43s\n", "resources", "FindChosenHandler", "QueryResource");
    std::printf("    %10s   %12s %8s %12s %8s   %12s %8s %12s %8s\n", "", "per call", "x floor", "past floor", "x/10x",
                "per call", "x floor", "past floor", "x/10x");
    double previous[2] = {-1, -1};
    for (const int size : plan.sizes) {
        const double find = r.Nanoseconds(names::FindBySize(size));
        const double query = r.Nanoseconds(names::QueryBySize(size));
        complete &= find >= 0 && query >= 0;
        std::printf("    %10d", size);
        const double values[2] = {find, query};
        for (int i = 0; i < 2; ++i) {
            const double above = values[i] - floor;
            char ratio[16] = "";
            if (values[i] > 0 && floor > 0) {
                std::snprintf(ratio, sizeof ratio, "%.2fx", values[i] / floor);
            }
            char growth[16] = "";
            if (previous[i] > 0 && above > 0) {
                std::snprintf(growth, sizeof growth, "%.1f", above / previous[i]);
            }
            std::printf("   %12s %8s %12s %8s", Duration(values[i]).c_str(), ratio, Duration(above).c_str(), growth);
            previous[i] = above;
        }
        std::printf("\n");
    }
    if (!plan.sizes.empty()) {
        const int largest = plan.sizes.back();
        const double perResource = (r.Nanoseconds(names::FindBySize(largest)) - floor) / largest;
        std::printf("    FindChosenHandler past the floor at %d resources: %.1f ns per resource scanned\n", largest,
                    perResource);
    }

    const int medium = plan.mediumTable;
    std::printf("\n(3) first OMRUCM_Initialize of a %d-resource table vs TinyXML LoadFile alone\n", medium);
    const double load = r.Nanoseconds(names::LoadFile(medium));
    FloorRow("floor: TiXmlDocument::LoadFile", load);
    complete &= TimeRatio(r, "OMRUCM_Initialize (first reference)", names::Initialize(medium), load, 1.1);

    std::printf("\n(4) OMRUCM_FlushConflictFile of a %d-resource table vs print + write, fsync, rename\n", medium);
    const double replace = r.Nanoseconds(names::PrintAndReplace(medium));
    FloorRow("floor: TiXmlPrinter, write, fsync, rename", replace);
    complete &= TimeRatio(r, "OMRUCM_FlushConflictFile", names::Flush(medium), replace, 1.2);
    // The library also syncs the directory, so that a flush it reported survives a power
    // failure; this floor does the same.
    const double synced = r.Nanoseconds(names::PrintAndReplaceSynced(medium));
    FloorRow("floor 2: the same, then fsync of the directory", synced);
    complete &= TimeRatio(r, "OMRUCM_FlushConflictFile against floor 2", names::Flush(medium), synced, 0);

    std::printf("\n(5) refreshing call right after another process's write (reload), %d resources\n", medium);
    const double again = r.Nanoseconds(names::LoadFileAgain(medium));
    FloorRow("floor: TiXmlDocument::LoadFile (same document)", again);
    complete &= TimeRatio(r, "OMRUCM_GetResourceCount (reloads)", names::Reload(medium), again, 0);

    std::printf("\n(6) contention: processes calling OMRUCM_FindChosenHandler (%d resources) flat out\n",
                plan.smallTable);
    const double alone = r.Counter(names::Contention(1), "calls_per_s");
    for (const int n : plan.processes) {
        const double rate = r.Counter(names::Contention(n), "calls_per_s");
        const double slowest = r.Counter(names::Contention(n), "slowest_process_calls_per_s");
        char shown[32];
        std::snprintf(shown, sizeof shown, "%.0f/s", rate);
        char what[64];
        std::snprintf(what, sizeof what, "%d process%s, all calls together", n, n == 1 ? "" : "es");
        if (n == 1) {
            std::printf("    %-44s %12s\n", what, shown);
        } else {
            complete &= RatioRow(what, rate, shown, alone, n == 8 ? ">=" : nullptr, 0.8, false);
        }
        if (n > 1 && slowest >= 0) {
            std::printf("    %-44s %10.0f/s\n", "   the process served least", slowest);
        }
    }

    const int large = plan.largeTable;
    std::printf("\n(7) peak resident memory of a process holding a %d-resource table\n", large);
    const std::string memory = names::Memory(large);
    const double base = r.Counter(memory, "baseline_kib", true);
    const double library = r.Counter(memory, "library_kib", true);
    const double tinyxml = r.Counter(memory, "tinyxml_kib", true);
    complete &= base > 0 && library > 0 && tinyxml > 0;
    std::printf("    %-44s %9.0f KiB\n", "process at rest (same program, nothing loaded)", base);
    std::printf("    %-44s %9.0f KiB   +%.0f KiB\n", "floor: TinyXML's document alone", tinyxml, tinyxml - base);
    char shown[32];
    std::snprintf(shown, sizeof shown, "+%.0f KiB", library - base);
    std::printf("    %-44s %9.0f KiB\n", "library (OMRUCM_Initialize)", library);
    complete &=
        RatioRow("library above rest vs TinyXML above rest", library - base, shown, tinyxml - base, nullptr, 0, true);

    std::printf("\n(8) a whole process (exec to exit): omrucm find, %d-resource table, vs a C program\n",
                plan.smallTable);
    const double program = r.Nanoseconds(names::ProcessFind());
    FloorRow("floor: C program: open, find, print, close", program);
    if (plan.toolBuilt) {
        complete &= TimeRatio(r, "omrucm find", names::ProcessToolFind(), program, 1.5);
    } else {
        std::printf("    omrucm find: not measured, the tool was not built\n");
    }
    std::printf("    where the time goes:\n");
    FloorRow("   /bin/true: exec, the C library", r.Nanoseconds(names::ProcessEmpty()));
    FloorRow("   C program that loads the library and ends", r.Nanoseconds(names::ProcessLoadOnly()));
    if (plan.toolBuilt) {
        FloorRow("   omrucm with no command (no library call)", r.Nanoseconds(names::ProcessToolBare()));
    }

    for (const std::string& error : r.Errors()) {
        std::printf("ERROR %s\n", error.c_str());
    }
    return complete && r.Errors().empty();
}

}  // namespace omru::bench
