// The locks of the POSIX layer: the process's mutex around every call, and the table's lock,
// an flock on ConflictTbl.lock in the data folder that only writes take.
//
// A reader needs no other process held off: every write replaces the table in one rename,
// so a descriptor opened on the table reads one whole version, whatever is written
// meanwhile. Only writers are kept apart, and only for the look at the file that decides a
// write and the rename that makes it (see platform/ReplaceFile.cpp). So no account can stall
// a read, and only an account that may open the lock file (one that may write the table)
// can stall a write.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <new>
#include <string>

#include "omruLayout.h"
#include "platform/Platform.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/NewFiles.h"
#include "platform/posix/SystemCalls.h"

namespace omru::platform {

using posix::Retrying;
using posix::Sys;

// ---- The lock around every call ---------------------------------------------------------

// The mutex is the process's own, so the handle only says that the library opened it.
struct CallLock {};

namespace {

pthread_mutex_t processMutex = PTHREAD_MUTEX_INITIALIZER;

// Holding the mutex across fork keeps the child's copy of it consistent, and means no thread
// is inside a call when the process forks: the table's lock is held only inside a call, so
// a child never inherits a held one into its own calls.
void BeforeFork() { pthread_mutex_lock(&processMutex); }
void AfterFork() { pthread_mutex_unlock(&processMutex); }

}  // namespace

CallLock* OpenCallLock() {
    static CallLock opened;
    static const bool registered = pthread_atfork(BeforeFork, AfterFork, AfterFork) == 0;
    (void)registered;
    return &opened;
}

void AcquireCallLock(CallLock*) { pthread_mutex_lock(&processMutex); }

void ReleaseCallLock(CallLock*) { pthread_mutex_unlock(&processMutex); }

void CloseCallLock(CallLock*) {}

// ---- The table's lock -------------------------------------------------------------------

struct TableLock {
    int fd = -1;
};

namespace {

// How often a writer opens the lock file again after it was removed or replaced while the
// writer waited for it.
constexpr int kLockAttempts = 8;

constexpr int kOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// Gives a new lock file the folder's group and its rights, whatever the umask: owner
// read-write, group read, and others read where everyone may write the folder (and with it
// the table). A maker outside the folder's group gives the group no more than others get.
bool ApplyLockRights(int fd, const std::string& folderPath) {
    struct stat folder {};
    struct stat now {};
    if (Sys().stat(folderPath.c_str(), &folder) != 0 || Sys().fstat(fd, &now) != 0) {
        return false;
    }
    // The mode a set-up machine gives it: owner read-write, group read.
    mode_t mode = OMRU_LAYOUT_LOCK_MODE;
    mode |= (folder.st_mode & S_IWOTH) != 0 ? S_IROTH : 0;
    if (!posix::SetGroup(fd, now, folder.st_gid)) {
        mode = posix::NarrowGroupToOthers(mode);
    }
    return Sys().fchmod(fd, mode) == 0;
}

// True when the lock file this process locked is still the one at the path: one removed or
// replaced (renamed over, or made anew after a removal) while the process waited is not the
// lock that the next writer takes.
bool StillTheLockFile(int fd, const char* path) {
    struct stat named {};
    struct stat held {};
    return Sys().lstat(path, &named) == 0 && Sys().fstat(fd, &held) == 0 &&
           named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

// Makes the missing lock file whole before it has its name: another writer that opens it a
// moment later must find its group and rights already there. False when it cannot be made;
// true also when another process made it first.
bool MakeLockFile(const char* path) {
    const std::string folder = posix::FolderOf(path);
    bool unsupported = false;
    int fd = posix::OpenUnnamed(folder, unsupported);
    if (fd >= 0) {
        const bool ready = ApplyLockRights(fd, folder);
        const int named = ready ? posix::NameUnnamed(fd, path) : -1;
        const int error = errno;
        Sys().close(fd);
        if (ready && (named == 0 || error == EEXIST)) {
            return true;
        }
        if (!ready || error != ENOENT) {
            return false;
        }
        // Without /proc the file cannot be named through its descriptor.
    } else if (!unsupported) {
        return false;
    }
    // Made under its name, then given its rights: a writer that opens it in between is
    // refused, and its write fails.
    fd = Sys().open(path, kOpenFlags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        return errno == EEXIST;
    }
    const bool made = ApplyLockRights(fd, folder);
    if (!made) {
        Sys().unlink(path);
    }
    Sys().close(fd);
    return made;
}

}  // namespace

int posix::OpenLockFile(const char* path) {
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        // O_NONBLOCK keeps a planted FIFO from hanging the open; the type test follows.
        const int fd = Sys().open(path, kOpenFlags, 0);
        if (fd < 0 && errno == ENOENT) {
            if (!MakeLockFile(path)) {
                return -1;
            }
            continue;
        }
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        const bool looked = Sys().fstat(fd, &info) == 0;
        const int error = looked ? 0 : errno;
        if (!looked || !S_ISREG(info.st_mode)) {
            Sys().close(fd);
            // No system error says that a file is no regular one.
            errno = error;
            return -1;
        }
        return fd;
    }
    return -1;
}

TableLock* LockTable(const char* lockPath, SystemError* error) {
    const auto failed = [error](int code, const char* step) -> TableLock* {
        if (error != nullptr) {
            *error = SystemError{code, step};
        }
        return nullptr;
    };
    for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
        const int fd = posix::OpenLockFile(lockPath);
        if (fd < 0) {
            return failed(errno, "open the lock file");
        }
        if (Retrying([&] { return Sys().flock(fd, LOCK_EX); }) != 0) {
            const int code = errno;
            Sys().close(fd);
            return failed(code, "take the lock of");
        }
        if (StillTheLockFile(fd, lockPath)) {
            auto* lock = new (std::nothrow) TableLock{fd};
            if (lock == nullptr) {
                Sys().close(fd);
                return failed(ENOMEM, "take the lock of");
            }
            return lock;
        }
        // Closing the descriptor lets go of the lock on a file that is no longer the lock.
        Sys().close(fd);
    }
    return failed(0, "take the lock of");
}

void UnlockTable(TableLock* lock) {
    if (lock == nullptr) {
        return;
    }
    // Released before the close, so that a copy of the descriptor that a child of fork holds
    // does not keep it.
    Sys().flock(lock->fd, LOCK_UN);
    Sys().close(lock->fd);
    delete lock;
}

}  // namespace omru::platform
