// The cause of a failure at the platform seam as its callers receive it: the system's error
// and the step that met it, for each kind of cause (the machine short of memory, short of
// descriptors, or a refusal or broken disk that says something about the file). A seam that
// dropped the error, or reported one of a later clean-up call, names the wrong cause.
#include <cerrno>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winerror.h>
#endif

#include <gtest/gtest.h>

#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

using platform::Cause;
using platform::CauseOf;
using platform::SystemError;

#ifdef _WIN32
constexpr IoCall kCreate = IoCall::CreateFileA;
constexpr IoCall kWrite = IoCall::WriteFile;
constexpr IoCall kSync = IoCall::FlushFileBuffers;
constexpr IoCall kClose = IoCall::CloseHandle;
constexpr IoCall kRename = IoCall::MoveFileExA;
constexpr int kNoMemory = ERROR_NOT_ENOUGH_MEMORY;
constexpr int kNoDescriptor = ERROR_TOO_MANY_OPEN_FILES;
constexpr int kDiskFull = ERROR_DISK_FULL;
constexpr int kBroken = ERROR_GEN_FAILURE;
constexpr int kDenied = ERROR_ACCESS_DENIED;
#else
constexpr IoCall kCreate = IoCall::Open;
constexpr IoCall kWrite = IoCall::Write;
constexpr IoCall kSync = IoCall::Fsync;
constexpr IoCall kClose = IoCall::Close;
constexpr IoCall kRename = IoCall::Rename;
constexpr int kNoMemory = ENOMEM;
constexpr int kNoDescriptor = EMFILE;
constexpr int kDiskFull = ENOSPC;
constexpr int kBroken = EIO;
constexpr int kDenied = EACCES;
#endif

// The position (from 1) of the first call of `kind` that `action` makes; 0 when it makes none.
template <typename Action>
std::uint64_t FirstCallOf(IoCall kind, Action action) {
    StartIoRecording();
    action();
    DisarmIo();
    const std::vector<IoCall> calls = IoCallsSeen();
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i] == kind) {
            return i + 1;
        }
    }
    return 0;
}

// A fault at a call, and what the failure must say: the step and the kind of cause.
struct StepCase {
    IoCall call;
    int error;
    const char* step;
    Cause cause;
};

constexpr const char* kOld = "old content\n";
constexpr const char* kNew = "new content\n";

class SeamError : public testing::Test {
protected:
    test::DataFolder folder{FastTemporaryBase()};
    std::string path = folder.Folder() + test::kSeparator + "entry";

    void SetUp() override { test::WriteFile(path, kOld); }
    void TearDown() override { DisarmIo(); }

    // Writes the file in the tool's steps; the error of the step that failed.
    SystemError Write() {
        SystemError error;
        platform::PendingFile* file =
            platform::PrepareFile(path.c_str(), kNew, {platform::kKeepId, platform::kKeepId, 0644}, error);
        if (file != nullptr) {
            platform::FileVersion written;
            platform::CommitFile(file, written, &error);
        }
        platform::FinishFile(file);
        return error;
    }

    // The position (from 1) of the first call of `kind` that a write makes.
    std::uint64_t PositionInWrite(IoCall kind) {
        const std::uint64_t position = FirstCallOf(kind, [&] { EXPECT_FALSE(Write().Failed()); });
        test::WriteFile(path, kOld);
        return position;
    }
};

TEST_F(SeamError, AFailedWriteCarriesTheErrorAndStepThatMetIt) {
    const StepCase cases[] = {
        {kCreate, kNoMemory, "create a temporary file for", Cause::NoMemory},
        {kCreate, kNoDescriptor, "create a temporary file for", Cause::NoDescriptor},
        {kWrite, kDiskFull, "write", Cause::Other},
        {kSync, kBroken, "flush", Cause::Other},
        {kClose, kBroken, "close", Cause::Other},
        {kRename, kDenied, "rename the new file to", Cause::Other},
#ifndef _WIN32
        {IoCall::Fchown, EPERM, "set the owner and rights of", Cause::Other},
#endif
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(IoCallName(c.call)) + " " + ErrorName(c.error));
        const std::uint64_t position = PositionInWrite(c.call);
        ASSERT_NE(position, 0u);
        FailIo(position, c.error);
        const SystemError error = Write();
        DisarmIo();
        ASSERT_TRUE(error.Failed());
        EXPECT_EQ(error.code, c.error);
        EXPECT_STREQ(error.step, c.step);
        EXPECT_EQ(CauseOf(error.code), c.cause);
        // The file there stays as it was, and nothing is left beside it.
        EXPECT_EQ(test::ReadFile(path), kOld);
        EXPECT_EQ(folder.Entries(), std::vector<std::string>{"entry"});
    }
}

// The table's read keeps its error too: the library answers CM_ERROR_ALLOC for both kinds of
// shortage, the tool names which one it was.
TEST_F(SeamError, AReadShortOfMemoryOrDescriptorsSaysWhich) {
    struct Case {
        int error;
        platform::ReadOutcome outcome;
        Cause cause;
    };
    const Case cases[] = {
        {kNoMemory, platform::ReadOutcome::Shortage, Cause::NoMemory},
        {kNoDescriptor, platform::ReadOutcome::Shortage, Cause::NoDescriptor},
        {kDenied, platform::ReadOutcome::Refused, Cause::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ErrorName(c.error));
        std::string bytes;
        platform::FileVersion version;
        const std::uint64_t open = FirstCallOf(kCreate, [&] {
            EXPECT_EQ(platform::ReadTableFile(path.c_str(), 1024, bytes, version).outcome, platform::ReadOutcome::Read);
        });
        ASSERT_NE(open, 0u);
        FailIo(open, c.error);
        const platform::ReadResult read = platform::ReadTableFile(path.c_str(), 1024, bytes, version);
        DisarmIo();
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.systemError, c.error);
        EXPECT_EQ(CauseOf(read.systemError), c.cause);
    }
}

#ifndef _WIN32
// The table's lock, as setup takes it: the step that failed and the system's error.
TEST_F(SeamError, AFailedLockSaysWhichStepFailedAndWhy) {
    const StepCase cases[] = {
        {IoCall::Open, EMFILE, "open the lock file", Cause::NoDescriptor},
        {IoCall::Open, EACCES, "open the lock file", Cause::Other},
        {IoCall::Flock, ENOLCK, "take the lock of", Cause::Other},
    };
    const std::string lockPath = folder.Folder() + "/ConflictTbl.lock";
    test::WriteFile(lockPath, "");
    for (const StepCase& c : cases) {
        SCOPED_TRACE(std::string(IoCallName(c.call)) + " " + ErrorName(c.error));
        const std::uint64_t position =
            FirstCallOf(c.call, [&] { platform::UnlockTable(platform::LockTable(lockPath.c_str())); });
        ASSERT_NE(position, 0u);
        FailIo(position, c.error);
        SystemError error;
        platform::TableLock* lock = platform::LockTable(lockPath.c_str(), &error);
        DisarmIo();
        platform::UnlockTable(lock);
        EXPECT_EQ(lock, nullptr);
        EXPECT_EQ(error.code, c.error);
        EXPECT_STREQ(error.step, c.step);
        EXPECT_EQ(CauseOf(error.code), c.cause);
    }
}
#endif

}  // namespace
}  // namespace omru::fault
