// The order of a write's calls, which the fault sweep cannot see: a write that dropped the
// file's flush, or ignored what it or the close before the rename said, passes every
// faulted run, because no fault lands where no call is made or no answer is read. The file
// is stored before it takes the table's name, and the folder after it.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winerror.h>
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
    const auto step = std::find(rename, calls.rend(), GetParam().call);
    ASSERT_NE(step, calls.rend()) << "no " << IoCallName(GetParam().call) << " before the rename";
    const auto n = static_cast<std::uint64_t>(calls.rend() - step);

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
