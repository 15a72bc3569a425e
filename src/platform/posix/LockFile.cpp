// The machine-wide lock of the POSIX layer: an flock on a lock file outside the data
// folder, the defences of that file, and what a fork or a replaced lock file does to it.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <new>

#include "platform/Platform.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/SystemCalls.h"

namespace omru::platform {

using posix::Retrying;
using posix::Sys;

// ---- The machine-wide lock --------------------------------------------------------------
//
// A lock file outside the data folder, held with flock(2): shared by every process that
// opens the same file, released by the kernel when its holder dies in any way. flock locks
// belong to an open file description, not a thread, so a process-wide mutex first
// serialises the threads of this process. The file is opened read-only (flock needs no
// write access), never followed through a link, and created 0644, so another account can
// share the lock but cannot make the library write anywhere through it.

struct MachineLock {
    // The lock file's path, opened anew when the file was replaced; static, or kept by the
    // caller of OpenMachineLockAt.
    const char* path = nullptr;
    int fd = -1;
};

}  // namespace omru::platform

namespace omru::platform::posix {

int OpenLockFile(const char* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_NONBLOCK keeps a planted FIFO from hanging the open; the type test follows.
        int fd = Sys().open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
        if (fd < 0 && errno == ENOENT) {
            fd = Sys().open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                            0644);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd >= 0) {
                // Independent of this process's umask: every account must be able to open it.
                Sys().fchmod(fd, 0644);
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        if (Sys().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            Sys().close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

namespace {
constexpr const char* kRunLockFile = "/run/lock/omruConfMgr.lock";
}  // namespace

const char* MachineLockPath() {
    struct stat info {};
    if (Sys().stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) {
        return kRunLockFile;
    }
    return "/tmp/omruConfMgr.lock";
}

}  // namespace omru::platform::posix

namespace omru::platform {

namespace {

pthread_mutex_t processMutex = PTHREAD_MUTEX_INITIALIZER;
MachineLock* forkSensitiveLock = nullptr;

// Opens the lock file into `lock`; fd -1 when it cannot be opened.
void OpenInto(MachineLock& lock) { lock.fd = posix::OpenLockFile(lock.path); }

// A lock file that was removed, or replaced by another (renamed over, or made anew after
// the removal), is no longer the lock the other processes take. Either way the file this
// process holds open has lost its last name, which its open descriptor tells without a
// look-up by path. A file that was moved to another name, or linked elsewhere before its
// removal, keeps a link and goes unnoticed; in the sticky /run/lock only its owner or root
// can move it, and protected hard links keep other accounts from linking it.
bool StillTheLockFile(const MachineLock& lock) {
    struct stat info {};
    return Sys().fstat(lock.fd, &info) == 0 && info.st_nlink > 0;
}

// Waiting in flock(LOCK_EX) queues a process on the lock, and each release then wakes the
// queued processes (each woken one wakes those queued behind it): under contention every
// hand-off pays for a round of wake-ups inside the release, on the path all callers are
// serialised on, and the calls of many processes together slow to a fraction of one
// process's. A waiter that instead tries again without blocking, sleeping a little longer
// after each miss, leaves the release cheap. A wait that outlasts the polling (a slow
// write, a stopped holder) goes on in the kernel's queue, so it costs no CPU.
constexpr long kFirstPauseNs = 1000;
constexpr long kLongestPauseNs = 200000;
constexpr long kPollingNs = 20000000;

enum class Try { Locked, Held, Failed };

Try TryLock(int fd) {
    if (Retrying([&] { return Sys().flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        return Try::Locked;
    }
    return errno == EWOULDBLOCK ? Try::Held : Try::Failed;
}

// The time on the monotonic clock; false when it cannot be read.
bool ReadClock(struct timespec& now) { return Sys().clockGettime(CLOCK_MONOTONIC, &now) == 0; }

// Whether the polling that began at `start` goes on. A clock that cannot be read ends it:
// a wait that cannot be timed would poll for as long as the holder keeps the lock.
bool StillPolling(const struct timespec& start) {
    struct timespec now {};
    return ReadClock(now) &&
           (now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < kPollingNs;
}

// The lock was held by another at the first try: polls, then waits in the kernel.
void WaitForHeldFileLock(int fd, Try tried) {
    struct timespec start {};
    if (tried == Try::Held && ReadClock(start)) {
        long pause = kFirstPauseNs;
        while (tried == Try::Held && StillPolling(start)) {
            struct timespec interval = {0, pause};
            // A pause cut short by a signal, or not made at all, only means an earlier try.
            Sys().nanosleep(&interval, nullptr);
            tried = TryLock(fd);
            pause = pause * 2 < kLongestPauseNs ? pause * 2 : kLongestPauseNs;
        }
    }
    if (tried != Try::Locked) {
        // Any failure but "held by another" goes to the blocking call too, as before.
        Retrying([&] { return Sys().flock(fd, LOCK_EX); });
    }
}

inline void WaitForFileLock(int fd) {
    const Try tried = TryLock(fd);
    if (tried != Try::Locked) {
        WaitForHeldFileLock(fd, tried);
    }
}

// A child of fork shares the parent's open file description and with it any flock: it
// opens a description of its own. Holding the process mutex across fork keeps the copy of
// the mutex consistent.
void BeforeFork() { pthread_mutex_lock(&processMutex); }
void AfterForkInParent() { pthread_mutex_unlock(&processMutex); }
void AfterForkInChild() {
    if (forkSensitiveLock != nullptr && forkSensitiveLock->fd >= 0) {
        Sys().close(forkSensitiveLock->fd);
        OpenInto(*forkSensitiveLock);
    }
    pthread_mutex_unlock(&processMutex);
}

}  // namespace

MachineLock* posix::OpenMachineLockAt(const char* path) {
    MachineLock opened;
    opened.path = path;
    OpenInto(opened);
    if (opened.fd < 0) {
        return nullptr;
    }
    auto* lock = new (std::nothrow) MachineLock(opened);
    if (lock == nullptr) {
        Sys().close(opened.fd);
        return nullptr;
    }
    static const bool registered =
        pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)registered;
    forkSensitiveLock = lock;
    return lock;
}

MachineLock* OpenMachineLock() { return posix::OpenMachineLockAt(posix::MachineLockPath()); }

void AcquireMachineLock(MachineLock* lock) {
    pthread_mutex_lock(&processMutex);
    if (lock != nullptr && lock->fd >= 0) {
        WaitForFileLock(lock->fd);
    }
}

void ConfirmMachineLock(MachineLock* lock) {
    for (int attempt = 0; lock != nullptr && lock->fd >= 0 && attempt < 8; ++attempt) {
        if (StillTheLockFile(*lock)) {
            return;
        }
        // Closing the descriptor lets go of the lock on the old file.
        Sys().close(lock->fd);
        OpenInto(*lock);
        if (lock->fd >= 0) {
            WaitForFileLock(lock->fd);
        }
    }
}

void ReleaseMachineLock(MachineLock* lock) {
    if (lock != nullptr && lock->fd >= 0) {
        Sys().flock(lock->fd, LOCK_UN);
    }
    pthread_mutex_unlock(&processMutex);
}

void CloseMachineLock(MachineLock* lock) {
    if (lock == nullptr) {
        return;
    }
    if (forkSensitiveLock == lock) {
        forkSensitiveLock = nullptr;
    }
    if (lock->fd >= 0) {
        Sys().close(lock->fd);
    }
    delete lock;
}

}  // namespace omru::platform
