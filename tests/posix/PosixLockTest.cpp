// The table's lock of the POSIX layer through the platform seam: a fork, the lock file's
// defences, and a lock file replaced or removed while a writer waits for it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "platform/posix/LockFile.h"
#include "support/TestSupport.h"

namespace omru::platform {
namespace {

using namespace std::chrono_literals;

class LockFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/omru-lock-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/ConflictTbl.lock";
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
    std::string path;
};

// A fresh process that takes the table's lock at `path` and holds it until told to go.
class Holder {
public:
    explicit Holder(const std::string& path) {
        if (::pipe(ready) != 0 || ::pipe(done) != 0) {
            return;
        }
        pid = ::fork();
        if (pid == 0) {
            TableLock* lock = LockTable(path.c_str());
            if (lock == nullptr) {
                ::_exit(1);
            }
            char c = 'x';
            (void)!::write(ready[1], &c, 1);
            (void)!::read(done[0], &c, 1);
            UnlockTable(lock);
            ::_exit(0);
        }
    }
    // Waits until the process holds the lock; false when it could not take it.
    bool Holds() {
        char c = 0;
        return pid > 0 && ::read(ready[0], &c, 1) == 1;
    }
    // Lets go of the lock and waits for the process to end.
    void Release() {
        if (pid <= 0) {
            return;
        }
        char c = 'x';
        (void)!::write(done[1], &c, 1);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    ~Holder() {
        Release();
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

// Runs `call` in a child of fork; true when it returned true. A call that blocks (an open
// that waits for a FIFO's other end) is ended by the alarm after 90 seconds instead of
// hanging the test: far longer than any call that returns takes on a loaded machine.
bool ReturnsPromptly(const std::function<bool()>& call) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::alarm(90);
        ::_exit(call() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A child of fork inherits the parent's descriptors, the one its lock is held through
// included; its own lock is a description of its own, which waits for the parent's, and the
// parent's release lets it go on. Each waits for the other's lock for as long as it is held:
// the kernel's list of blocked locks says when a process waits, however slow the machine.
TEST_F(LockFolder, ParentAndChildOfForkTakeTheLockInTurn) {
    TableLock* held = LockTable(path.c_str());
    ASSERT_NE(held, nullptr);
    int got[2];
    int release[2];
    ASSERT_EQ(::pipe(got), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        TableLock* mine = LockTable(path.c_str());
        char c = mine != nullptr ? 'y' : 'n';
        (void)!::write(got[1], &c, 1);
        (void)!::read(release[0], &c, 1);
        UnlockTable(mine);
        ::_exit(0);
    }
    const auto childAnswered = [&] {
        struct pollfd watch = {got[0], POLLIN, 0};
        return ::poll(&watch, 1, 0) == 1;
    };
    EXPECT_FALSE(test::DoneBeforeWaitingForLock(childAnswered, path)) << "the child took the lock its parent holds";
    UnlockTable(held);
    char c = 0;
    ASSERT_EQ(::read(got[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    // The child holds it now: the parent waits for the child.
    std::atomic<bool> locked{false};
    TableLock* again = nullptr;
    std::thread parent([&] {
        again = LockTable(path.c_str());
        locked = true;
    });
    EXPECT_FALSE(test::DoneBeforeWaitingForLock([&] { return locked.load(); }, path))
        << "the parent did not wait for its child";
    (void)!::write(release[1], &c, 1);
    parent.join();
    EXPECT_NE(again, nullptr);
    UnlockTable(again);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (const int fd : {got[0], got[1], release[0], release[1]}) {
        ::close(fd);
    }
}

// What another account may have put at the lock's path before the machine was set up: the
// lock is refused at once, nothing is made through a link, and a holder of the link's target
// keeps no writer waiting.
TEST_F(LockFolder, PlantedEntriesAreRefusedWithoutWaiting) {
    const std::string missing = dir + "/victim";
    const std::string held = dir + "/held";
    test::WriteFile(held, "");
    const int holder = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
    const struct Case {
        const char* what;
        std::function<void()> plant;
    } cases[] = {
        {"a link to nothing", [&] { ASSERT_EQ(::symlink(missing.c_str(), path.c_str()), 0); }},
        {"a link to a file another process holds locked", [&] { ASSERT_EQ(::symlink(held.c_str(), path.c_str()), 0); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); }},
        {"a folder", [&] { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        c.plant();
        EXPECT_TRUE(ReturnsPromptly([&] { return LockTable(path.c_str()) == nullptr; }));
        EXPECT_EQ(::access(missing.c_str(), F_OK), -1) << "something was made through the link";
    }
    ::close(holder);
}

// The lock file is removed or replaced while one writer holds it and another waits for it;
// a third then takes the file now at the lock's path. When the first lets go, the waiting
// writer must see that it holds a file that is no longer the lock, and wait for the third:
// two writers are never inside at once. The waiting writer is a process of the library,
// flushing its table.
TEST_F(LockFolder, WriterThatWaitedOnAReplacedLockFileWaitsForTheNewOne) {
    const std::string other = dir + "/other";
    test::DataFolder data;
    data.WriteTable(test::kDefaultTable);
    path = data.Folder() + "/ConflictTbl.lock";
    const struct Case {
        const char* what;
        std::function<void()> replace;
    } cases[] = {
        {"removed", [&] { ::unlink(path.c_str()); }},
        {"replaced by a rename over it",
         [&] {
             ::close(::open(other.c_str(), O_RDONLY | O_CREAT, 0640));
             ::rename(other.c_str(), path.c_str());
         }},
        {"removed and made anew",
         [&] {
             ::unlink(path.c_str());
             ::close(::open(path.c_str(), O_RDONLY | O_CREAT, 0640));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Peer writer;
        ASSERT_EQ(writer.Do("init"), "0");
        ASSERT_EQ(writer.Do("setsco 1"), "0");
        Holder first(path);
        ASSERT_TRUE(first.Holds());
        std::atomic<bool> answered{false};
        std::string answer;
        std::thread flush([&] {
            answer = writer.Do("flush 0");
            answered = true;
        });
        const auto flushed = [&] { return answered.load(); };
        ASSERT_FALSE(test::DoneBeforeWaitingForLock(flushed, path)) << "the flush did not wait for the lock";
        c.replace();
        Holder third(path);
        ASSERT_TRUE(third.Holds()) << "the lock file now at the path is free";
        first.Release();
        EXPECT_FALSE(test::DoneBeforeWaitingForLock(flushed, path))
            << "the flush went on under a lock file that is no longer the lock";
        third.Release();
        flush.join();
        EXPECT_EQ(answer, "0 0");
        EXPECT_EQ(writer.Do("close"), "0");
    }
}

}  // namespace
}  // namespace omru::platform
