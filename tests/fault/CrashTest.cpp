// Writers killed with SIGKILL at random moments of a tight edit-and-flush loop: after every
// kill the table on disk loads and is the whole result of one write, the one before the
// interrupted write or the interrupted one itself, never anything in between. Every other
// writer is killed only once it has said that a write of its own is on disk, so those kills
// fall amid the writes however slowly a loaded machine runs the writer; the others fall at
// any moment, construction included.
//
// OMRU_CRASH_KILLS sets the number of kills (150 by default); OMRU_CRASH_SEED the seed of the
// moments (1 by default, so that a run is repeated as it was).
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "fault/Harness.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

pid_t StartWriter(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = {test::BuiltProgram("omru_crash_writer")};
    args.insert(args.end(), arguments.begin(), arguments.end());
    return test::StartCommand(args);
}

// The write number the table holds, when the table is exactly what that write left; -1
// when it is anything else (not loadable, mixed, partly written).
long WholeWriteIn(const std::string& path, std::string& why) {
    TiXmlDocument document;
    if (!document.LoadFile(path.c_str()) || document.RootElement() == nullptr) {
        why = "the table does not load";
        return -1;
    }
    long sequence = -1;
    long others = 0;
    std::vector<bool> seen(7, false);
    for (TiXmlElement* resource = document.RootElement()->FirstChildElement("Resource"); resource != nullptr;
         resource = resource->NextSiblingElement("Resource")) {
        const TiXmlElement* handler = resource->FirstChildElement("Manager");
        const char* comment = handler != nullptr ? handler->Attribute("comments") : nullptr;
        const char* session = resource->Attribute("sessionType");
        if (comment == nullptr || session == nullptr) {
            why = "an entry without its attributes";
            return -1;
        }
        const long value = std::strtol(comment, nullptr, 10);
        if (sequence < 0 && std::string(session) == "SEQ") {
            sequence = value;
        } else if (std::string(session) == "R" && sequence >= 0 && value == sequence) {
            int number = -1;
            resource->QueryIntAttribute("interfaceNumber", &number);
            if (number < 0 || number >= 7 || seen[static_cast<std::size_t>(number)]) {
                why = "a resource twice or out of range";
                return -1;
            }
            seen[static_cast<std::size_t>(number)] = true;
            ++others;
        } else {
            why = "entries of two writes";
            return -1;
        }
    }
    if (sequence < 0 && others == 0) {
        // The default table the first writer's construction wrote: before write 1.
        return 0;
    }
    if (sequence < 0) {
        why = "no write number";
        return -1;
    }
    if (others != sequence % 7 + 1) {
        why = "resources missing";
        return -1;
    }
    return sequence;
}

TEST(CrashTest, KilledWritersLeaveAWholeTable) {
    test::DataFolder folder;
    const long kills = EnvNumber("OMRU_CRASH_KILLS", 150);
    const long seed = EnvNumber("OMRU_CRASH_SEED", 1);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    // Up to 25 ms from the start: the kill falls before the first write, amid the loop,
    // anywhere; up to 5 ms from a reported write: within one of the next writes.
    std::uniform_int_distribution<int> delay(0, 25000);
    std::uniform_int_distribution<int> delayAfterWrite(0, 5000);
    long last = 0;
    long damaged = 0;
    long killedMidRun = 0;
    for (long kill = 0; kill < kills; ++kill) {
        const bool afterAWrite = kill % 2 == 0;
        test::Process writer("omru_crash_writer", {"-1", "report"});
        long reported = 0;
        if (afterAWrite) {
            const std::string line = writer.ReadLine().value_or("<writer gone>");
            ASSERT_EQ(line.rfind("written ", 0), 0u) << line;
            reported = std::strtol(line.c_str() + 8, nullptr, 10);
            std::this_thread::sleep_for(std::chrono::microseconds(delayAfterWrite(random)));
        } else {
            std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        }
        ::kill(writer.Pid(), SIGKILL);
        const int exit = writer.Finish();
        ASSERT_EQ(exit, -SIGKILL) << "the writer stopped by itself (seed " << seed << ")";
        if (!folder.TableExists()) {
            continue;  // killed before its first write
        }
        std::string why;
        const long now = WholeWriteIn(folder.TablePath(), why);
        if (now < 0) {
            ++damaged;
            ADD_FAILURE() << "kill " << kill << " (seed " << seed << "): " << why << "\n" << folder.ReadTable();
            break;
        }
        // Each writer starts from what is on disk: the number never goes back, and a write that
        // was reported done is there.
        EXPECT_GE(now, last) << "kill " << kill << " (seed " << seed << ")";
        EXPECT_GE(now, reported) << "kill " << kill << ": a write reported done is not on disk";
        if (afterAWrite) {
            EXPECT_GT(now, last) << "kill " << kill << ": a kill after a write found no new write";
        }
        killedMidRun += now > last ? 1 : 0;
        last = now;
    }
    // A writer that is left alone finishes its writes and removes what a killed one left.
    const pid_t writer = StartWriter({std::to_string(last + 3)});
    ASSERT_EQ(test::WaitForProcess(writer), 0);
    std::string why;
    EXPECT_EQ(WholeWriteIn(folder.TablePath(), why), last + 3) << why;
    EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});
    std::printf("[ crash    ] %ld kills, %ld of them after a write, %ld damaged tables, last write %ld (seed %ld)\n",
                kills, killedMidRun, damaged, last, seed);
    EXPECT_GT(killedMidRun, 0) << "no kill fell amid the writes";
}

}  // namespace
}  // namespace omru::fault
