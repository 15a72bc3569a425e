// The machine-wide lock of the POSIX layer through the platform seam: fork, and the lock
// file's defences.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/posix/LockFile.h"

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
        (void)::write(ready[1], &c, 1);
        (void)::read(done[0], &c, 1);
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

class LockFileDefences : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omru-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        std::system(("rm -rf " + dir).c_str());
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

}  // namespace
}  // namespace omru::platform
