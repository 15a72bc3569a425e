// Behaviour across processes and threads: change detection, the flush modes against
// another writer, the last close, the lock that writers take, and the unload hooks.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

const std::string kYesTable = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";

// Whether `call` returned before it waited for the lock that another process holds. POSIX:
// the kernel's list of blocked locks says when the call waits for the table's lock, however
// slow the machine. Windows: the named mutex has no such list; the call is given 200 ms to
// get through, and a wait is all that is asserted there (every export waits).
bool AnsweredBeforeWaiting(const std::atomic<bool>& answered, const DataFolder& data) {
#ifdef _WIN32
    (void)data;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return answered.load();
#else
    return DoneBeforeWaitingForLock([&] { return answered.load(); }, data.Folder() + "/ConflictTbl.lock");
#endif
}

class CrossProcess : public TableTest {
protected:
    void SetUp() override {
        data.WriteTable(kYesTable);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    }
    // Another process makes one edit through the library and flushes it (by default: it
    // replaces the table with the default table).
    void OtherProcessWrites(const std::string& edit = "clear") {
        const PeerResult r = RunPeer({"init", edit, "flush 1", "close"});
        ASSERT_EQ(r.output, "0\n0\n0 0\n0\n") << edit;
    }
};

TEST_F(CrossProcess, CleanTableIsReloadedByTheNextRefreshingExport) {
    OtherProcessWrites();
    CmBoolean changed = 7;
    // The frame reloads first, so the flush finds the file unchanged and nothing to write.
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed), CM_WARN_NOTHING_WRITTEN);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Dirty(), 0);
}

TEST_F(CrossProcess, DirtyTableIsNotReloaded) {
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    data.WriteTable(kYesTable);  // make this process's own next write distinguishable
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    OtherProcessWrites();
    char path[OMRUCM_PATH_BUFFER_SIZE];
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);  // refreshing export
    EXPECT_EQ(Dirty(), 1) << "unsaved changes are not replaced by the other process's file";
}

struct ModeCase {
    std::uint32_t mode;
    CmStatus status;
    CmBoolean dirtyAfter;
    bool fileIsOurs;
};

const char* const kGuid = "0A1B2C3D-0000-4000-8000-00000000000A";
const std::string kYesTablePreferred =
    std::string("<Conflicts storeConflictsOnly=\"yes\" preferredOmru=\"") + kGuid + "\" />\r\n";

TEST_F(CrossProcess, FlushModesDecideAgainstAnotherWriter) {
    const ModeCase cases[] = {
        {CM_FLUSH_FORCE, CM_SUCCESS, 0, true},
        {CM_FLUSH_IF_UNCHANGED, CM_WARN_NOTHING_WRITTEN, 1, false},
        {CM_FLUSH_OR_RELOAD, CM_SUCCESS, 0, false},
        {5, CM_ERROR_INVALID_MODE, 1, false},
    };
    for (const ModeCase& c : cases) {
        data.WriteTable(kYesTable);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        // This process's change: a preferred mark; the other's: the default table.
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuid), CM_SUCCESS);
        OtherProcessWrites("setsco 0");
        CmBoolean changed = 7;
        EXPECT_EQ(OMRUCM_FlushConflictFile(c.mode, &changed), c.status) << c.mode;
        EXPECT_EQ(changed, 1) << c.mode;
        EXPECT_EQ(Dirty(), c.dirtyAfter) << c.mode;
        EXPECT_EQ(data.ReadTable(), c.fileIsOurs ? kYesTablePreferred : kDefaultTable) << c.mode;
        if (c.mode == CM_FLUSH_OR_RELOAD) {
            CmBoolean conflictsOnly = 7;
            EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
            EXPECT_EQ(conflictsOnly, 0) << "the other process's table is the one in memory";
        }
    }
}

TEST_F(CrossProcess, LastCloseOfADirtyTableKeepsAnotherProcesssWrite) {
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    OtherProcessWrites(std::string("prefer ") + kGuid);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kYesTablePreferred);
}

// The clear refreshes nothing, so the last close writes it only when the table it changed is
// the file's: the other process's write was loaded by the call that asked for the path.
TEST_F(CrossProcess, TableFilenameReloadsACleanTable) {
    OtherProcessWrites(std::string("prefer ") + kGuid);
    char path[OMRUCM_PATH_BUFFER_SIZE];
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 0);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

TEST_F(CrossProcess, LastCloseOfADirtyTableWritesWhenTheFileIsUnchanged) {
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

// The holder takes the lock that a writer waits for (see omru_lock_holder): another process's
// flush of unsaved changes waits for it on every platform, and goes on once the holder is
// killed while it holds the lock.
TEST_F(CrossProcess, KilledLockHolderDoesNotBlockTheNextCaller) {
    Peer waiter;
    ASSERT_EQ(waiter.Do("init"), "0");
    ASSERT_EQ(waiter.Do("clear"), "0");
    Process holder("omru_lock_holder");
    ASSERT_EQ(holder.ReadLine(), "locked");
    std::atomic<bool> answered{false};
    std::thread ask([&] {
        EXPECT_EQ(waiter.Do("flush 0"), "0 0");
        answered = true;
    });
    EXPECT_FALSE(AnsweredBeforeWaiting(answered, data)) << "the lock did not hold the other process's write off";

    // Killed while it holds the lock, the holder leaves it to the next caller.
    holder.Kill();
    ask.join();
    EXPECT_TRUE(answered.load());
    CmBoolean dirty = 7;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(waiter.Do("close"), "0");
}

// While another process holds the lock that writers take, an export waits for it where it
// needs it, and goes on once it is free. On Windows every export holds the named mutex for
// its whole duration, the two that open and close the instance included. On POSIX only a
// write takes the table's lock (here the flush and the last close, which write the edits):
// every other export, reads that reload the table included, runs to its end meanwhile.
TEST_F(CrossProcess, LockHeldByAnotherProcessHoldsOffTheExportsThatNeedIt) {
    const std::string guid = " 0A1B2C3D-0000-4000-8000-00000000000A";
#ifdef _WIN32
    constexpr bool kOnlyWrites = false;
#else
    constexpr bool kOnlyWrites = true;
#endif
    const struct Call {
        std::string command;
        bool writes;
    } calls[] = {
        // clang-format off
        {"init", false}, {"dirty", false}, {"clear", false}, {"reload", false}, {"path", false}, {"count", false},
        {"query 0", false}, {"handler 0 0", false}, {"find 1 0 PANEL", false},
        {"create 1 0 PANEL" + guid + " 1", false}, {"flush 1", true}, {"delete 1 0 PANEL" + guid, false},
        {"deleteguid" + guid, false}, {"deleteindex 0", false}, {"clearresources", false}, {"getsco", false},
        {"setsco 0", false}, {"enabled" + guid, false}, {"setenabled" + guid + " 1", false}, {"prefer" + guid, false},
        {"preferred", false}, {"installedcount", false}, {"installed 0", false}, {"close", true},
        // clang-format on
    };
    ASSERT_EQ(sizeof calls / sizeof calls[0], 24u);
    Peer waiter;
    ASSERT_EQ(waiter.Do("sleep 0"), "0");
    for (const Call& call : calls) {
        const bool waits = call.writes || !kOnlyWrites;
        Process holder("omru_lock_holder");
        ASSERT_EQ(holder.ReadLine(), "locked") << call.command;
        std::atomic<bool> answered{false};
        std::string answer;
        std::thread ask([&] {
            answer = waiter.Do(call.command);
            answered = true;
        });
        if (waits) {
            EXPECT_FALSE(AnsweredBeforeWaiting(answered, data))
                << call.command << " ran while another process held the lock";
        } else {
            EXPECT_TRUE(AnsweredBeforeWaiting(answered, data)) << call.command << " waited for a lock only writes need";
        }
        holder.Kill();
        ask.join();
        EXPECT_NE(answer, "<peer gone>") << call.command;
    }
}

TEST_F(CrossProcess, ThreadsOfOneProcessAreSerialised) {
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                CmStatus s = CM_SUCCESS;
                CmBoolean flag = 0;
                switch ((i + t) % 4) {
                case 0: s = OMRUCM_ClearEntireTable(); break;
                case 1: s = OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, &flag); break;
                case 2: s = OMRUCM_ReloadFile(); break;
                default: s = OMRUCM_GetIsDirty(&flag); break;
                }
                if (s != CM_SUCCESS && s != CM_WARN_NOTHING_WRITTEN) {
                    ++unexpected;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(CrossProcess, NormalExitWritesPendingChanges) {
    const PeerResult r = RunPeer({"init", "clear", "exit 0"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

TEST_F(CrossProcess, UnloadClosesEveryOpenReference) {
    // The probe loads the library itself, opens three references, changes the table, and
    // unloads it without closing any; it answers only once the library is gone.
    const PeerResult r = RunProgram("omru_unload_probe", {LibraryPath()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, "0 0 0 0 unloaded\n");
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

const char* const kMine = "11111111-2222-3333-4444-555555555555";
const char* const kTheirs = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

TEST_F(CrossProcess, FlushedEditsReachTheOtherProcessAndComeBack) {
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kMine, 1, "mine"), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_SUCCESS);

    // The other process adds its handler to this process's resource and takes the mark.
    const PeerResult r = RunPeer(
        {"init", "find 1 0 panel", std::string("create 1 0 panel ") + kTheirs + " 1 theirs", "flush 1", "close"});
    EXPECT_EQ(r.output, "0\n0 " + std::string(kMine) + " 1\n0\n0 0\n0\n");
    EXPECT_EQ(data.ReadTable(),
              // clang-format off
              Crlf(std::string("<Conflicts storeConflictsOnly=\"yes\">\n"
                               "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
                               "        <Manager clsid=\"") + kMine + "\" userSpecified=\"0\" comments=\"mine\" />\n"
                   "        <Manager clsid=\"" + kTheirs + "\" userSpecified=\"1\" comments=\"theirs\" />\n"
                   "    </Resource>\n</Conflicts>\n"));
    // clang-format on

    // Back here, the other process's choice is seen, and an edit finds its handler.
    char chosen[OMRUCM_GUID_BUFFER_SIZE] = "";
    CmBoolean mark = 7;
    ASSERT_EQ(OMRUCM_FindChosenHandler(1, 0, "PANEL", chosen, &mark), CM_SUCCESS);
    EXPECT_STREQ(chosen, kTheirs);
    ASSERT_EQ(OMRUCM_DeleteHandler(1, 0, "PANEL", kTheirs), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(),
              // clang-format off
              Crlf(std::string("<Conflicts storeConflictsOnly=\"yes\">\n"
                               "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
                               "        <Manager clsid=\"") + kMine + "\" userSpecified=\"0\" comments=\"mine\" />\n"
                   "    </Resource>\n</Conflicts>\n"));
    // clang-format on
}

TEST_F(CrossProcess, WritersTakingTurnsInATightLoopSeeEveryWriteOfTheOther) {
    // Turns come through the peer's command pipe, so writes follow each other far faster
    // than a file system clock ticks. Every write differs from the one before (the store-
    // conflicts-only value alternates, the handler's mark counts up), and the reader's own
    // table holds the value before, so a missed write shows.
    Peer peer;
    ASSERT_EQ(peer.Do("init"), "0");
    for (int round = 0; round < 200; ++round) {
        const int value = round % 2;
        const std::string mark = std::to_string(round + 1);
        if (round % 2 == 0) {
            ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(static_cast<std::uint32_t>(value)), CM_SUCCESS);
            ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kMine, static_cast<std::uint32_t>(round + 1), nullptr),
                      CM_SUCCESS);
            CmBoolean changed = 7;
            // The write refreshed first, so the file counts as unchanged and is written.
            ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed), CM_SUCCESS) << round;
            ASSERT_EQ(changed, 0) << round;
            ASSERT_EQ(peer.Do("getsco"), "0 " + std::to_string(value)) << round;
            ASSERT_EQ(peer.Do("handler 0 0"), std::string("0 ") + kMine + " " + mark + " @empty") << round;
        } else {
            ASSERT_EQ(peer.Do("setsco " + std::to_string(value)), "0") << round;
            ASSERT_EQ(peer.Do(std::string("create 1 0 PANEL ") + kMine + " " + mark), "0") << round;
            ASSERT_EQ(peer.Do("flush 1"), "0 0") << round;
            CmBoolean seen = 7;
            ASSERT_EQ(OMRUCM_GetStoreConflictsOnly(&seen), CM_SUCCESS);
            ASSERT_EQ(seen, value) << round;
            char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
            CmBoolean seenMark = 0;
            ASSERT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid, &seenMark, nullptr), CM_SUCCESS);
            ASSERT_EQ(seenMark, round + 1) << round;
        }
    }
    EXPECT_EQ(peer.Do("close"), "0");
    EXPECT_EQ(peer.Finish(), 0);
}

}  // namespace
}  // namespace omru::test
