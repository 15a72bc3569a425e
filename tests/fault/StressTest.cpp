// Eight processes mix every export on one table for a bounded time, then each adds its own
// handlers with mode-2 retry loops. From their logs (see StressWorker.cpp) the test checks:
// every successful flush is seen by every other process's next refreshing call while that
// process's table is clean; flush mode 1 writes nothing only when another process wrote
// since this one last loaded or wrote; no status outside the documented ones; and no edit
// of the retry loops is lost: all N x M handlers are in the table at the end.
//
// OMRU_STRESS_SECONDS sets the mixing time (20 by default), OMRU_STRESS_PROCESSES the
// number of processes (8) and OMRU_STRESS_HANDLERS the handlers per process (25).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "fault/Harness.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

struct Write {
    std::string stamp;
    int worker = -1;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct Read {
    std::string stamp;
    int worker = -1;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
};

struct NothingWritten {
    int worker = -1;
    std::uint64_t syncStart = 0;
    std::uint64_t end = 0;
};

const char* const kInitialStamp = "57A00000-FFFF-4000-8000-000000000000";

TEST(StressTest, ProcessesMixingEveryExportKeepTheInvariants) {
    test::DataFolder folder;
    const long seconds = EnvNumber("OMRU_STRESS_SECONDS", 20);
    const int processes = static_cast<int>(EnvNumber("OMRU_STRESS_PROCESSES", 8));
    const int handlers = static_cast<int>(EnvNumber("OMRU_STRESS_HANDLERS", 25));

    std::string table = kRichTable;
    table.replace(table.find(kGuidA), 36, kInitialStamp);
    folder.WriteTable(table);
    const std::string barrier = folder.Root() + "/barrier";
    test::WriteFile(barrier, std::string(64, '\0'));
    ::setenv("OMRU_REGISTRY_ROOT", (folder.Root() + "/no-registry").c_str(), 1);

    std::vector<pid_t> workers;
    for (int i = 0; i < processes; ++i) {
        std::vector<std::string> args = {test::BuiltProgram("omru_stress_worker"),
                                         std::to_string(i),
                                         std::to_string(seconds),
                                         std::to_string(handlers),
                                         std::to_string(processes),
                                         barrier,
                                         folder.Root() + "/log" + std::to_string(i)};
        const pid_t pid = test::StartCommand(args);
        ASSERT_GE(pid, 0);
        workers.push_back(pid);
    }
    for (const pid_t pid : workers) {
        EXPECT_EQ(test::WaitForProcess(pid), 0) << "the worker's exit code, or -signal";
    }
    ::unsetenv("OMRU_REGISTRY_ROOT");

    std::vector<Write> writes = {{kInitialStamp, -1, 0, 0}};
    std::vector<Read> reads;
    std::vector<NothingWritten> nothing;
    unsigned long long operations = 0;
    long violations = 0;
    for (int i = 0; i < processes; ++i) {
        std::ifstream log(folder.Root() + "/log" + std::to_string(i));
        for (std::string line; std::getline(log, line);) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "W") {
                Write w;
                w.worker = i;
                in >> w.stamp >> w.start >> w.end;
                writes.push_back(w);
            } else if (kind == "R") {
                Read r;
                r.worker = i;
                in >> r.stamp >> r.start >> r.end;
                reads.push_back(r);
            } else if (kind == "N") {
                NothingWritten n;
                n.worker = i;
                in >> n.syncStart >> n.end;
                nothing.push_back(n);
            } else if (kind == "S") {
                ++violations;
                ADD_FAILURE() << "worker " << i << ": undocumented status: " << line;
            } else if (kind == "C") {
                unsigned long long count = 0;
                in >> count;
                operations += count;
            }
        }
    }

    // Every read of a clean table shows a write that no other write had replaced, for
    // certain, before the read began.
    std::map<std::string, const Write*> byStamp;
    for (const Write& w : writes) {
        byStamp[w.stamp] = &w;
    }
    std::vector<const Write*> byEnd;
    for (const Write& w : writes) {
        byEnd.push_back(&w);
    }
    std::sort(byEnd.begin(), byEnd.end(), [](const Write* a, const Write* b) { return a->end < b->end; });
    std::vector<std::uint64_t> latestStart(byEnd.size());
    for (std::size_t i = 0; i < byEnd.size(); ++i) {
        latestStart[i] = std::max(i > 0 ? latestStart[i - 1] : 0, byEnd[i]->start);
    }
    long staleReads = 0;
    for (const Read& r : reads) {
        const auto found = byStamp.find(r.stamp);
        if (found == byStamp.end()) {
            // Only a cleared table carries no stamp, and it was never written without one.
            ++violations;
            ADD_FAILURE() << "worker " << r.worker << " read a stamp no flush wrote: " << r.stamp;
            continue;
        }
        const Write& seen = *found->second;
        EXPECT_LT(seen.start, r.end);
        // The latest start among the writes that had ended before the read began.
        const auto done = std::lower_bound(byEnd.begin(), byEnd.end(), r.start,
                                           [](const Write* w, std::uint64_t t) { return w->end < t; });
        if (done != byEnd.begin()) {
            const std::uint64_t newest = latestStart[static_cast<std::size_t>(done - byEnd.begin()) - 1];
            if (newest > seen.end) {
                ++staleReads;
                ++violations;
                ADD_FAILURE() << "worker " << r.worker << " read " << r.stamp << " after a later write had ended";
            }
        }
    }

    // Mode 1 wrote nothing: another process wrote after this one's last load or write began.
    for (const NothingWritten& n : nothing) {
        const bool other = std::any_of(writes.begin(), writes.end(), [&](const Write& w) {
            return w.worker != n.worker && w.worker >= 0 && w.end > n.syncStart && w.start < n.end;
        });
        if (!other) {
            ++violations;
            ADD_FAILURE() << "worker " << n.worker << ": mode 1 wrote nothing although no other process wrote";
        }
    }

    // No edit of the retry loops is lost.
    TiXmlDocument document;
    ASSERT_TRUE(document.LoadFile(folder.TablePath().c_str()));
    std::map<int, std::vector<std::string>> kept;
    for (TiXmlElement* resource = document.RootElement()->FirstChildElement("Resource"); resource != nullptr;
         resource = resource->NextSiblingElement("Resource")) {
        const char* session = resource->Attribute("sessionType");
        int type = -1, number = -1;
        resource->QueryIntAttribute("interfaceType", &type);
        resource->QueryIntAttribute("interfaceNumber", &number);
        if (session == nullptr || std::string(session) != "LOSS" || type != 3) {
            continue;
        }
        for (TiXmlElement* handler = resource->FirstChildElement("Manager"); handler != nullptr;
             handler = handler->NextSiblingElement("Manager")) {
            kept[number].push_back(handler->Attribute("clsid") != nullptr ? handler->Attribute("clsid") : "");
        }
    }
    long lost = 0;
    for (int i = 0; i < processes; ++i) {
        for (int j = 0; j < handlers; ++j) {
            char guid[48];
            std::snprintf(guid, sizeof guid, "10550000-%04X-4000-8000-%012X", i, j);
            if (std::find(kept[i].begin(), kept[i].end(), guid) == kept[i].end()) {
                ++lost;
            }
        }
    }
    EXPECT_EQ(lost, 0) << "handlers lost of " << processes * handlers;
    violations += lost;
    std::printf(
        "[ stress   ] %d processes, %ld s, %llu operations, %zu writes, %zu clean reads, "
        "%zu mode-1 refusals, %d x %d handlers kept with %ld lost, %ld stale reads, %ld violations\n",
        processes, seconds, operations, writes.size() - 1, reads.size(), nothing.size(), processes, handlers, lost,
        staleReads, violations);
    EXPECT_EQ(violations, 0);
    EXPECT_GT(writes.size(), 1u);
}

}  // namespace
}  // namespace omru::fault
