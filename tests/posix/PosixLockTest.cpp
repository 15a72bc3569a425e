// The machine-wide lock of the POSIX layer through the platform seam: fork, a lock file
// replaced or removed while it is open, and the lock file's defences.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "platform/Platform.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/SystemCalls.h"
#include "support/TestSupport.h"

namespace omru::platform {
namespace {

using namespace std::chrono_literals;

TEST(PosixLock, ChildOfForkHoldsALockOfItsOwn) {
    MachineLock* lock = OpenMachineLock();
    ASSERT_NE(lock, nullptr);
    int ready[2];
    int done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        AcquireMachineLock(lock);
        char c = 'x';
        // A child whose pipe fails ends at once with status 1.
        if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) {
            ::_exit(1);
        }
        ReleaseMachineLock(lock);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    std::atomic<bool> acquired{false};
    std::thread parent([&] {
        AcquireMachineLock(lock);
        acquired = true;
        ReleaseMachineLock(lock);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(acquired.load()) << "the parent shared the child's lock";
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    parent.join();
    EXPECT_TRUE(acquired.load());
    int status = 0;
    ::waitpid(child, &status, 0);
    CloseMachineLock(lock);
}

// A fresh process that opens the lock at `path`, takes it, and holds it until told to go.
class Holder {
public:
    explicit Holder(const std::string& path) {
        if (::pipe(ready) != 0 || ::pipe(done) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            MachineLock* lock = posix::OpenMachineLockAt(path.c_str());
            if (lock == nullptr) {
                ::_exit(1);
            }
            AcquireMachineLock(lock);
            char c = 'x';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);
            ReleaseMachineLock(lock);
            ::_exit(0);
        }
    }
    bool Holds() {
        char c = 0;
        return pid > 0 && ::read(ready[0], &c, 1) == 1;
    }
    ~Holder() {
        char c = 'x';
        (void)!::write(done[1], &c, 1);
        int status = 0;
        if (pid > 0) {
            ::waitpid(pid, &status, 0);
        }
        for (int fd : {ready[0], ready[1], done[0], done[1]}) {
            ::close(fd);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

private:
    pid_t pid = -1;
    int ready[2] = {-1, -1};
    int done[2] = {-1, -1};
};

// Runs `call` on a thread while another process holds the lock on the file at `path`, and
// `whileHeld` 200 ms later, before the holder lets go. True when `call` had not finished by
// then; it must finish once the holder has let go.
bool WaitsForAHolder(
    const std::string& path, const std::function<void()>& call, const std::function<void()>& whileHeld = [] {}) {
    std::atomic<bool> done{false};
    bool waited = false;
    std::thread caller;
    {
        Holder holder(path);
        if (!holder.Holds()) {
            ADD_FAILURE() << "no process holds the lock at " << path;
            return false;
        }
        caller = std::thread([&] {
            call();
            done = true;
        });
        std::this_thread::sleep_for(200ms);
        waited = !done.load();
        whileHeld();
    }  // the holder lets go
    caller.join();
    EXPECT_TRUE(done.load());
    return waited;
}

class LockFileDefences : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omru-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

TEST_F(LockFileDefences, NewLockFileIsReadableByEveryAccountWhateverTheUmask) {
    const mode_t old = ::umask(077);
    const std::string path = dir + "/lock";
    const int fd = posix::OpenLockFile(path.c_str());
    ::umask(old);
    ASSERT_GE(fd, 0);
    struct stat info {};
    ASSERT_EQ(::fstat(fd, &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDONLY);
    ::close(fd);
    const int again = posix::OpenLockFile(path.c_str());
    EXPECT_GE(again, 0) << "an existing lock file is opened";
    ::close(again);
}

TEST_F(LockFileDefences, PlantedEntriesAreRefused) {
    const std::string target = dir + "/victim";
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_EQ(posix::OpenLockFile(link.c_str()), -1) << "a link is never followed";
    EXPECT_EQ(::access(target.c_str(), F_OK), -1) << "nothing was created through the link";

    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_EQ(posix::OpenLockFile(fifo.c_str()), -1) << "a FIFO is refused without blocking";

    const std::string folder = dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(posix::OpenLockFile(folder.c_str()), -1);
}

// The lock file is replaced or removed while this process holds it open; another process then
// holds the lock on the file now at the path. Before this process reads or writes the table
// file, confirming the lock must make it wait for that process.
TEST_F(LockFileDefences, ReplacedOrRemovedLockFileIsNoticedBeforeTheTableIsUsed) {
    const std::string path = dir + "/lock";
    const std::string other = dir + "/other";
    const struct Case {
        const char* what;
        std::function<void()> replace;
    } cases[] = {
        {"removed", [&] { ::unlink(path.c_str()); }},
        {"replaced by a rename over it",
         [&] {
             ::close(::open(other.c_str(), O_RDONLY | O_CREAT, 0644));
             ::rename(other.c_str(), path.c_str());
         }},
        {"removed and made anew",
         [&] {
             ::unlink(path.c_str());
             ::close(::open(path.c_str(), O_RDONLY | O_CREAT, 0644));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MachineLock* lock = posix::OpenMachineLockAt(path.c_str());
        ASSERT_NE(lock, nullptr);
        AcquireMachineLock(lock);
        ConfirmMachineLock(lock);
        ReleaseMachineLock(lock);

        c.replace();
        EXPECT_TRUE(WaitsForAHolder(path, [&] {
            AcquireMachineLock(lock);
            ConfirmMachineLock(lock);
            ReleaseMachineLock(lock);
        })) << "the old lock file was taken for the machine's";
        CloseMachineLock(lock);
    }
}

// A wait whose clock cannot be read neither takes the lock from its holder nor polls for as
// long as the holder keeps it: it waits in the kernel's queue.
TEST_F(LockFileDefences, AWaitWithoutAClockWaitsInTheKernelForTheHolder) {
    static std::atomic<int> clockReads{0};
    struct RealCalls {
        const posix::SystemCalls saved = posix::Sys();
        ~RealCalls() { posix::Sys() = saved; }
    } restore;
    posix::Sys().clockGettime = [](clockid_t, struct timespec*) {
        ++clockReads;
        errno = EINVAL;
        return -1;
    };
    const std::string path = dir + "/lock";
    MachineLock* lock = posix::OpenMachineLockAt(path.c_str());
    ASSERT_NE(lock, nullptr);
    EXPECT_TRUE(WaitsForAHolder(
        path,
        [&] {
            AcquireMachineLock(lock);
            ReleaseMachineLock(lock);
        },
        [] { EXPECT_LE(clockReads.load(), 2) << "the wait went on polling"; }))
        << "the lock was taken from its holder";
    CloseMachineLock(lock);
}

// Through the exports: a call that reads the table file (a refresh that reloads) or writes it
// (a flush) waits for the process that holds the lock on the file now at the lock's path.
TEST_F(LockFileDefences, CallsThatUseTheTableFileWaitForTheLockOfAReplacedFile) {
    const std::string path = dir + "/lock";
    const std::string other = dir + "/other";
    test::DataFolder data;
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\" />\r\n");
    boundary::LibraryState& state = boundary::State();
    MachineLock* const machineLock = state.mutexHandle;
    state.mutexHandle = posix::OpenMachineLockAt(path.c_str());
    ASSERT_NE(state.mutexHandle, nullptr);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);

    const struct Case {
        const char* what;
        std::function<void()> prepare;
        std::function<CmStatus()> call;
    } cases[] = {
        {"a refreshing call that reloads", [&] { data.WriteTable("<Conflicts storeConflictsOnly=\"yes\" />\r\n"); },
         [] {
             CmBoolean only = 0;
             const CmStatus status = OMRUCM_GetStoreConflictsOnly(&only);
             return status == CM_SUCCESS && only == 1 ? status : CM_ERROR_SYSTEM;
         }},
        {"a flush", [] { OMRUCM_SetStoreConflictsOnly(0); },
         [] { return OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::close(::open(other.c_str(), O_RDONLY | O_CREAT, 0644));
        ASSERT_EQ(::rename(other.c_str(), path.c_str()), 0);
        c.prepare();
        CmStatus status = CM_ERROR_SYSTEM;
        EXPECT_TRUE(WaitsForAHolder(path, [&] { status = c.call(); }))
            << "the table file was used under the old lock file";
        EXPECT_EQ(status, CM_SUCCESS);
    }
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    CloseMachineLock(state.mutexHandle);
    state.mutexHandle = machineLock;
}

}  // namespace
}  // namespace omru::platform
