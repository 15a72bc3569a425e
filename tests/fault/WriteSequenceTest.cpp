// The order of a write's calls, which the fault sweep cannot see: a write that dropped the
// file's flush, or ignored what it or the close before the rename said, passes every
// faulted run, because no fault lands where no call is made or no answer is read. The file
// is stored before it takes the table's name, and the folder after it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winerror.h>
#else
#include <sys/file.h>

#include <cstdio>
#include <functional>

#include "platform/posix/SystemCalls.h"
#endif

#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

#ifdef _WIN32
constexpr IoCall kWrite = IoCall::WriteFile;
constexpr IoCall kSync = IoCall::FlushFileBuffers;
constexpr IoCall kRename = IoCall::ReplaceFileA;
constexpr int kBrokenDisk = ERROR_WRITE_FAULT;
#else
constexpr IoCall kWrite = IoCall::Write;
constexpr IoCall kSync = IoCall::Fsync;
constexpr IoCall kRename = IoCall::Rename;
constexpr int kBrokenDisk = EIO;
#endif

constexpr std::int64_t kPast = 1000000000;   // 2001
constexpr std::int64_t kAhead = 4102444800;  // 2100: the new file's time must be set

class WriteSequence : public testing::Test {
protected:
    test::DataFolder folder{FastTemporaryBase()};

    void SetUp() override { Edit(); }

    void TearDown() override {
        DisarmIo();
        ClearBeforeCall();
        while (boundary::State().referenceCount > 0) {
            OMRUCM_Close();
        }
    }

    // The rich table on disk, loaded and edited. Its time (seconds after the epoch) lies in
    // the past unless told, so that no write has to move the new file's time on: every
    // write makes the same calls.
    void Edit(std::int64_t tableTime = kPast) {
        TearDown();
        folder.WriteTable(kRichTable);
        folder.SetTableTime(tableTime, 0);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidNew), CM_SUCCESS);
    }

    CmStatus Flush() {
        CmBoolean changed = 7;
        return OMRUCM_FlushConflictFile(0, &changed);
    }

    // The calls of a flush that writes the edited table.
    std::vector<IoCall> RecordFlush() {
        StartIoRecording();
        EXPECT_EQ(Flush(), CM_SUCCESS);
        std::vector<IoCall> calls = IoCallsSeen();
        DisarmIo();
        EXPECT_NE(folder.ReadTable(), kRichTable);
        return calls;
    }
};

TEST_F(WriteSequence, FileSyncedBeforeItTakesTheName) {
    const std::vector<IoCall> calls = RecordFlush();
    const auto rename = std::find(calls.rbegin(), calls.rend(), kRename);
    ASSERT_NE(rename, calls.rend()) << "no " << IoCallName(kRename);
    const auto lastWrite = std::find(rename, calls.rend(), kWrite);
    ASSERT_NE(lastWrite, calls.rend()) << "no write before the rename";
    EXPECT_NE(std::find(rename, lastWrite, kSync), lastWrite) << "the file is not synced before the rename";
#ifndef _WIN32
    // Windows has no flush of a folder; the new name is the file system's to keep.
    EXPECT_NE(std::find(calls.rbegin(), rename, kSync), rename) << "the folder is not synced after the rename";
#endif
}

#ifndef _WIN32
// Another writer replaces the table every time this one is about to take or release a flock,
// so that each look at the file under the table's lock finds a file other than the one this
// writer prepared its write for. From the first time it is overtaken, this writer keeps the
// lock for its next attempt, which then nobody can come between: the forced write is made.
TEST_F(WriteSequence, WriterOvertakenBeforeItsLookKeepsTheLockAndWrites) {
    int replaced = 0;
    BeforeCall(IoCall::Flock, [&] {
        if (replaced < 40) {
            folder.WriteTable(ForeignTable() + "<!-- " + std::to_string(replaced++) + " -->\r\n");
        }
    });
    CmBoolean changed = 7;
    const CmStatus flushed = OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, &changed);
    ClearBeforeCall();
    EXPECT_EQ(flushed, CM_SUCCESS) << "overtaken " << replaced << " times";
    EXPECT_EQ(changed, 1);
    EXPECT_LT(replaced, 40) << "the writer was overtaken for as long as the other writer wrote";
}

// The table's lock is held only for the look at the file on disk and the rename: the content
// is written, synced and closed before the lock's flock, nothing but looks at files and
// renames lie between it and the unlock (no read, no parse of what a read brought, no write,
// no sync), and the folder is synced after. Also when another process's damaged table is
// kept as the copy first: the copy is prepared before the lock, and only its rename comes
// under it.
TEST_F(WriteSequence, TheTablesLockIsHeldOnlyToLookAtTheFileAndRename) {
    const struct Case {
        const char* what;
        const char* foreign;  // what another process wrote after this one loaded; null for nothing
        int renames;
    } cases[] = {
        {"the file this process loaded", nullptr, 1},
        {"another process's damaged file", "<Conflicts><Resource></Conflicts>", 2},
    };
    const std::vector<IoCall> allowed = {IoCall::Lstat, IoCall::Fstat, IoCall::Stat, IoCall::Readlink, kRename};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edit();
        if (c.foreign != nullptr) {
            folder.WriteTable(c.foreign);
        }
        const std::vector<IoCall> calls = RecordFlush();
        const auto firstRename = std::find(calls.begin(), calls.end(), kRename);
        ASSERT_NE(firstRename, calls.end());
        const auto lock = std::find(std::make_reverse_iterator(firstRename), calls.rend(), IoCall::Flock);
        ASSERT_NE(lock, calls.rend()) << "no flock before the rename";
        const auto locked = lock.base() - 1;
        const auto unlock = std::find(firstRename, calls.end(), IoCall::Flock);
        ASSERT_NE(unlock, calls.end()) << "no unlock after the rename";
        int renames = 0;
        for (auto call = locked + 1; call != unlock; ++call) {
            EXPECT_NE(std::find(allowed.begin(), allowed.end(), *call), allowed.end())
                << IoCallName(*call) << " while the lock is held";
            renames += *call == kRename;
        }
        EXPECT_EQ(renames, c.renames);
        const auto lastWrite = std::find(std::make_reverse_iterator(locked), calls.rend(), kWrite);
        ASSERT_NE(lastWrite, calls.rend()) << "the content is not written before the lock";
        EXPECT_NE(std::find(lastWrite.base(), locked, kSync), locked) << "the content is not synced before the lock";
        EXPECT_NE(std::find(unlock, calls.end(), kSync), calls.end()) << "the folder is not synced after the unlock";
    }
}
#endif

#ifndef _WIN32
// Another process writes the table while this one is between the look that decided its write
// and the table's lock, where reads and the preparation of the write take no lock: here the
// other write lands just before the lock is taken. The write must go by the file under the
// lock: construction loads the other table instead of writing the default table over it, a
// flush that may only replace an unchanged file writes nothing, and a forced one writes over
// the other table, keeping it first when it is damaged.
class WriteRace : public WriteSequence {
protected:
    static inline std::function<void()> otherWrite;
    static inline int (*realFlock)(int, int) = nullptr;

    // The lock's own flock is the only one that waits (a temporary file's mark and the
    // clean-up's test do not): the other write lands just before it.
    WriteRace() {
        realFlock = platform::posix::Sys().flock;
        platform::posix::Sys().flock = [](int fd, int operation) {
            if (operation == LOCK_EX && otherWrite) {
                const std::function<void()> write = otherWrite;
                otherWrite = nullptr;
                write();
            }
            return realFlock(fd, operation);
        };
    }
    ~WriteRace() override {
        otherWrite = nullptr;
        platform::posix::Sys().flock = realFlock;
    }
    // As another process writes: a whole new file renamed over the table.
    void WriteLikeAnotherProcess(const std::string& bytes) {
        const std::string other = folder.Folder() + "/other";
        test::WriteFile(other, bytes);
        ASSERT_EQ(std::rename(other.c_str(), folder.TablePath().c_str()), 0);
    }
};

TEST_F(WriteRace, ConstructionLoadsATableWrittenBetweenItsLoadAndItsLock) {
    const std::string theirs = ForeignTable();
    for (const char* before : {"", "<Conflicts><Resource></Conflicts>"}) {
        SCOPED_TRACE(before[0] == '\0' ? "no table" : "a damaged table");
        WriteSequence::TearDown();
        if (before[0] == '\0') {
            ::unlink(folder.TablePath().c_str());
        } else {
            folder.WriteTable(before);
        }
        otherWrite = [&] { WriteLikeAnotherProcess(theirs); };
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        EXPECT_FALSE(otherWrite) << "no lock was taken";
        EXPECT_EQ(folder.ReadTable(), theirs) << "the other process's table was written over";
        CmBoolean dirty = 7;
        EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
        EXPECT_EQ(dirty, 0);
        char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
        char comments[8] = "";
        CmBoolean chosen = 7;
        EXPECT_EQ(OMRUCM_QueryResourceHandler(2, 0, clsid, &chosen, comments), CM_SUCCESS);
        EXPECT_STREQ(comments, "z") << "the other process's table is not the one in memory";
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"ConflictTbl.xml"}) << "a copy of a file that went";
    }
}

// The look under the lock fails (a disk error, a folder that may no longer be searched)
// just after another process wrote a table where there was none: that failure is no sign of
// a missing file, and the write that expected none must not go over the other table.
TEST_F(WriteRace, ALookThatFailsUnderTheLockIsNoMissingFile) {
    static int failLookUps = 0;
    static int failError = 0;
    static int (*realLstat)(const char*, struct stat*) = platform::posix::Sys().lstat;
    platform::posix::Sys().lstat = [](const char* path, struct stat* info) {
        const std::string looked = path;
        if (failLookUps > 0 && looked.size() >= 16 && looked.compare(looked.size() - 16, 16, "/ConflictTbl.xml") == 0) {
            --failLookUps;
            errno = failError;
            return -1;
        }
        return realLstat(path, info);
    };
    const std::string theirs = ForeignTable();
    for (const int error : {EIO, EACCES}) {
        SCOPED_TRACE(std::strerror(error));
        WriteSequence::TearDown();
        ::unlink(folder.TablePath().c_str());
        otherWrite = [&] {
            WriteLikeAnotherProcess(theirs);
            failLookUps = 1;
            failError = error;
        };
        const CmStatus status = OMRUCM_Initialize();
        EXPECT_FALSE(otherWrite) << "no lock was taken";
        EXPECT_EQ(folder.ReadTable(), theirs) << "written over a table it never looked at";
        EXPECT_TRUE(status == CM_SUCCESS || status == CM_WARN_TABLE_NOT_SAVED) << OMRUCM_StatusName(status);
    }
    failLookUps = 0;
    platform::posix::Sys().lstat = realLstat;
}

TEST_F(WriteRace, FlushGoesByTheFileUnderTheLock) {
    const std::string theirs = ForeignTable();
    const std::string damaged = "<Conflicts><Resource></Conflicts>";
    const struct Case {
        const char* what;
        std::uint16_t mode;
        std::string written;  // what the other process writes before the lock
        CmStatus status;
        bool ours;  // the file is this process's table afterwards
    } cases[] = {
        {"mode 1 over another table", CM_FLUSH_IF_UNCHANGED, theirs, CM_WARN_NOTHING_WRITTEN, false},
        {"mode 0 over another table", CM_FLUSH_FORCE, theirs, CM_SUCCESS, true},
        {"mode 0 over a damaged table", CM_FLUSH_FORCE, damaged, CM_SUCCESS, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Edit();
        otherWrite = [&] { WriteLikeAnotherProcess(c.written); };
        CmBoolean changed = 7;
        EXPECT_EQ(OMRUCM_FlushConflictFile(c.mode, &changed), c.status);
        EXPECT_FALSE(otherWrite) << "no lock was taken";
        EXPECT_EQ(changed, 1);
        const std::string file = folder.ReadTable();
        EXPECT_EQ(file != c.written, c.ours) << file;
        EXPECT_EQ(file.find(kGuidNew) != std::string::npos, c.ours) << file;
        if (c.written == damaged) {
            EXPECT_EQ(test::ReadFile(folder.TablePath() + ".damaged"), damaged);
        }
        std::remove((folder.TablePath() + ".damaged").c_str());
    }
}

// Another process writes before every one of this process's locks: the forced write still
// goes through, as its last attempt looks and renames under the lock.
TEST_F(WriteRace, ForcedFlushWritesThoughAnotherWriteComesBeforeEveryLock) {
    const std::string theirs = ForeignTable();
    Edit();
    int others = 0;
    std::function<void()> again = [&] {
        WriteLikeAnotherProcess(theirs);
        if (++others < 100) {
            otherWrite = again;
        }
    };
    otherWrite = again;
    CmBoolean changed = 7;
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, &changed), CM_SUCCESS);
    EXPECT_EQ(changed, 1);
    EXPECT_LT(others, 100) << "the write never took the lock";
    EXPECT_NE(folder.ReadTable().find(kGuidNew), std::string::npos) << folder.ReadTable();
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(WriteRace, LastCloseLeavesATableWrittenBeforeItsLock) {
    const std::string theirs = ForeignTable();
    otherWrite = [&] { WriteLikeAnotherProcess(theirs); };
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_FALSE(otherWrite) << "no lock was taken";
    EXPECT_EQ(folder.ReadTable(), theirs);
}
#endif

// A call between the last write and the rename that fails: the old table stays, the edit
// stays unsaved, and the temporary file goes.
struct Step {
    const char* name;
    IoCall call;
    std::int64_t tableTime = kPast;
};

void PrintTo(const Step& step, std::ostream* out) { *out << step.name; }

class FailedStep : public WriteSequence, public testing::WithParamInterface<Step> {};

TEST_P(FailedStep, FailsTheWrite) {
    Edit(GetParam().tableTime);
    const std::vector<IoCall> calls = RecordFlush();
    const auto rename = std::find(calls.rbegin(), calls.rend(), kRename);
    ASSERT_NE(rename, calls.rend());
    // The first such call after the last write of the content: the lock's calls, which may
    // come before the rename too, are not the write's.
    const auto lastWrite = std::find(rename, calls.rend(), kWrite);
    ASSERT_NE(lastWrite, calls.rend());
    const auto step = std::find(lastWrite.base(), rename.base(), GetParam().call);
    ASSERT_NE(step, rename.base()) << "no " << IoCallName(GetParam().call) << " before the rename";
    const auto n = static_cast<std::uint64_t>(step - calls.begin() + 1);

    Edit(GetParam().tableTime);
    FailIo(n, kBrokenDisk);
    EXPECT_EQ(Flush(), CM_ERROR_FILE_ACCESS);
    EXPECT_TRUE(IoFaultMet());
    ASSERT_GE(IoCallsSeen().size(), n);
    EXPECT_EQ(IoCallsSeen()[n - 1], GetParam().call) << "the fault met another call";
    DisarmIo();
    EXPECT_EQ(folder.ReadTable(), kRichTable);
    CmBoolean dirty = 7;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});
}

#ifdef _WIN32
constexpr IoCall kClose = IoCall::CloseHandle;
constexpr IoCall kSetTime = IoCall::SetFileTime;
#else
constexpr IoCall kSetTime = IoCall::Futimens;
// The descriptor written through; the flock that marks the file as a living writer's is
// held on another until the file has its name.
constexpr IoCall kClose = IoCall::Close;
#endif

const Step kSteps[] = {
    {.name = "FileSync", .call = kSync},
    {.name = "Close", .call = kClose},
    // A table whose time is ahead of the clock: the new file's time is set past it.
    {.name = "LaterTime", .call = kSetTime, .tableTime = kAhead},
};

INSTANTIATE_TEST_SUITE_P(Steps, FailedStep, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<Step>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace omru::fault
