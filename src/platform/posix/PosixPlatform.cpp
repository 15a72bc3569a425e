// The POSIX stand-ins for the Windows services: an flock-based machine lock, the
// all-users folder from OMRU_COMMON_APPDATA, modification times, and atomic replacement of
// the table file.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>

#include "platform/Platform.h"
#include "platform/posix/LockFile.h"
#include "platform/posix/SystemCalls.h"

namespace omru::platform {

using posix::Retrying;
using posix::Sys;

namespace {

std::uint64_t ModificationTime(const struct stat& info) {
    // Times before the epoch wrap around. The two that would come out as the values kept
    // for "no file" and "not known" (the epoch itself and one nanosecond before it) move to
    // values that otherwise only times after the year 2262 have.
    const std::uint64_t time = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                               static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return time == kNoFileTime || time == kUnknownFileTime ? time ^ (std::uint64_t{1} << 63) : time;
}

bool IsLater(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// ---- The machine-wide lock --------------------------------------------------------------
//
// A lock file outside the data folder, held with flock(2): shared by every process that
// opens the same file, released by the kernel when its holder dies in any way. flock locks
// belong to an open file description, not a thread, so a process-wide mutex first
// serialises the threads of this process. The file is opened read-only (flock needs no
// write access), never followed through a link, and created 0644, so another account can
// share the lock but cannot make the library write anywhere through it.

struct MachineLock {
    int fd = -1;
    // Which file the descriptor holds open, taken when it was opened: it never changes.
    dev_t device = 0;
    ino_t inode = 0;
};

}  // namespace omru::platform

namespace omru::platform::posix {

int OpenLockFile(const char* path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // O_NONBLOCK keeps a planted FIFO from hanging the open; the type test follows.
        int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path, O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
            if (fd < 0 && errno == EEXIST) {
                continue;
            }
            if (fd >= 0) {
                // Independent of this process's umask: every account must be able to open it.
                ::fchmod(fd, 0644);
            }
        }
        if (fd < 0) {
            return -1;
        }
        struct stat info {};
        if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

}  // namespace omru::platform::posix

namespace omru::platform {

namespace {

pthread_mutex_t processMutex = PTHREAD_MUTEX_INITIALIZER;
MachineLock* forkSensitiveLock = nullptr;

constexpr const char* kRunLockFile = "/run/lock/omruConfMgr.lock";

const char* LockFilePath() {
    struct stat info {};
    if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) {
        return kRunLockFile;
    }
    return "/tmp/omruConfMgr.lock";
}

// Opens the lock file into `lock`; fd -1 when it cannot be opened.
void OpenInto(MachineLock& lock) {
    lock.fd = posix::OpenLockFile(LockFilePath());
    struct stat info {};
    if (lock.fd >= 0 && ::fstat(lock.fd, &info) != 0) {
        ::close(lock.fd);
        lock.fd = -1;
    }
    lock.device = info.st_dev;
    lock.inode = info.st_ino;
}

// The lock file may have been removed and created anew while this process held it open;
// then the lock it holds is no longer the one other processes take. This runs inside every
// export, so it costs one look-up where it can: a file found in /run/lock means that /run/lock
// is the directory LockFilePath chooses.
bool StillTheLockFile(const MachineLock& lock) {
    struct stat named {};
    if (::stat(kRunLockFile, &named) != 0 && ::stat(LockFilePath(), &named) != 0) {
        return false;
    }
    return named.st_dev == lock.device && named.st_ino == lock.inode;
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
    if (Retrying([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        return Try::Locked;
    }
    return errno == EWOULDBLOCK ? Try::Held : Try::Failed;
}

long ElapsedNs(const struct timespec& since) {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since.tv_sec) * 1000000000L + (now.tv_nsec - since.tv_nsec);
}

void WaitForFileLock(int fd) {
    Try tried = TryLock(fd);
    if (tried == Try::Held) {
        struct timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        long pause = kFirstPauseNs;
        while (tried == Try::Held && ElapsedNs(start) < kPollingNs) {
            struct timespec interval {0, pause};
            ::nanosleep(&interval, nullptr);
            tried = TryLock(fd);
            pause = pause * 2 < kLongestPauseNs ? pause * 2 : kLongestPauseNs;
        }
    }
    if (tried != Try::Locked) {
        // Any failure but "held by another" goes to the blocking call too, as before.
        Retrying([&] { return ::flock(fd, LOCK_EX); });
    }
}

// A child of fork shares the parent's open file description and with it any flock: it
// opens a description of its own. Holding the process mutex across fork keeps the copy of
// the mutex consistent.
void BeforeFork() { pthread_mutex_lock(&processMutex); }
void AfterForkInParent() { pthread_mutex_unlock(&processMutex); }
void AfterForkInChild() {
    if (forkSensitiveLock != nullptr && forkSensitiveLock->fd >= 0) {
        ::close(forkSensitiveLock->fd);
        OpenInto(*forkSensitiveLock);
    }
    pthread_mutex_unlock(&processMutex);
}

}  // namespace

MachineLock* OpenMachineLock() {
    MachineLock opened;
    OpenInto(opened);
    if (opened.fd < 0) {
        return nullptr;
    }
    auto* lock = new (std::nothrow) MachineLock(opened);
    if (lock == nullptr) {
        ::close(opened.fd);
        return nullptr;
    }
    static const bool registered = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild) == 0;
    (void)registered;
    forkSensitiveLock = lock;
    return lock;
}

void AcquireMachineLock(MachineLock* lock) {
    pthread_mutex_lock(&processMutex);
    if (lock == nullptr) {
        return;
    }
    for (int attempt = 0; attempt < 8 && lock->fd >= 0; ++attempt) {
        WaitForFileLock(lock->fd);
        if (StillTheLockFile(*lock)) {
            return;
        }
        ::close(lock->fd);
        OpenInto(*lock);
    }
}

void ReleaseMachineLock(MachineLock* lock) {
    if (lock != nullptr && lock->fd >= 0) {
        ::flock(lock->fd, LOCK_UN);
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
        ::close(lock->fd);
    }
    delete lock;
}

// ---- Folders and files ------------------------------------------------------------------

char PathSeparator() { return '/'; }

bool CommonAppDataFolder(std::string& folder) {
    const char* value = secure_getenv("OMRU_COMMON_APPDATA");
    if (value == nullptr || value[0] == '\0') {
        folder = "/var/lib";
        return true;
    }
    if (value[0] != '/') {
        return false;
    }
    folder = value;
    return true;
}

bool IsDirectory(const char* path) {
    struct stat info {};
    return Sys().stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

bool ReadLastWriteTime(const char* path, std::uint64_t& time) {
    struct stat info {};
    if (Sys().stat(path, &info) != 0) {
        return false;
    }
    time = ModificationTime(info);
    return true;
}

namespace {

// The machine is short of memory or descriptors: the file may be fine.
bool IsShortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

[[noreturn]] void CloseAndThrow(int fd) {
    Sys().close(fd);
    throw std::bad_alloc();
}

}  // namespace

std::FILE* OpenForReading(const char* path) {
    const int fd = Sys().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        if (IsShortage(errno)) {
            throw std::bad_alloc();
        }
        return nullptr;
    }
    struct stat info {};
    if (Sys().fstat(fd, &info) != 0) {
        if (IsShortage(errno)) {
            CloseAndThrow(fd);
        }
        Sys().close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        Sys().close(fd);
        return nullptr;
    }
    std::FILE* file = Sys().fdopen(fd, "rb");
    if (file == nullptr) {
        CloseAndThrow(fd);
    }
    return file;
}

struct MemoryStream {
    std::FILE* file = nullptr;
    char* buffer = nullptr;
    std::size_t size = 0;
};

MemoryStream* OpenMemoryStream() {
    auto* stream = new (std::nothrow) MemoryStream;
    if (stream == nullptr) {
        return nullptr;
    }
    stream->file = ::open_memstream(&stream->buffer, &stream->size);
    if (stream->file == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

std::FILE* MemoryStreamFile(MemoryStream* stream) { return stream->file; }

bool CloseMemoryStream(MemoryStream* stream, std::string& bytes) {
    const bool ok = std::fclose(stream->file) == 0 && stream->buffer != nullptr;
    bool copied = false;
    if (ok) {
        try {
            bytes.assign(stream->buffer, stream->size);
            copied = true;
        } catch (...) {
        }
    }
    std::free(stream->buffer);
    delete stream;
    return copied;
}

namespace {

// Follows a chain of links to the file they name, so that a table path that is a link
// stays one; the link's target is what gets replaced.
bool ResolveLinks(const char* path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (Sys().lstat(target.c_str(), &info) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        char link[4096];
        const ssize_t length = ::readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) {
            return false;
        }
        link[length] = '\0';
        target = link[0] == '/' ? std::string(link) : DirectoryOf(target) + "/" + link;
    }
    return false;
}

bool WriteAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = Retrying([&] { return Sys().write(fd, data, left); });
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Makes the new file's modification time later than the replaced one's even when both
// writes fall within one tick of the file system's clock, so no reader misses a write.
// False when that cannot be made sure of.
bool MakeLaterThan(int fd, const struct timespec& previous) {
    static const long steps[] = {1, 1000, 1000000, 10000000, 1000000000, 2000000000};
    for (const long step : steps) {
        struct stat info {};
        if (Sys().fstat(fd, &info) != 0) {
            return false;
        }
        if (IsLater(info.st_mtim, previous)) {
            return true;
        }
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = previous;
        times[1].tv_sec += step / 1000000000;
        times[1].tv_nsec += step % 1000000000;
        if (times[1].tv_nsec >= 1000000000) {
            times[1].tv_sec += 1;
            times[1].tv_nsec -= 1000000000;
        }
        ::futimens(fd, times);
    }
    // An old time far in the future: the new one differs from it all the same.
    return true;
}

void SyncDirectory(const std::string& directory) {
    const int fd = Sys().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        Sys().fsync(fd);
        Sys().close(fd);
    }
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes) {
    std::string target;
    if (!ResolveLinks(path, target)) {
        return false;
    }
    struct stat old {};
    const bool exists = Sys().stat(target.c_str(), &old) == 0;
    // Only a missing file may be written without knowing the one it replaces: its
    // permission bits and its time, which the new file must be later than.
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (exists) {
        if (!S_ISREG(old.st_mode)) {
            return false;
        }
        // A rename could replace a file this process may not write; refuse it instead, as
        // writing the file in place would be refused.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
    }

    // One fixed temporary name: every write holds the machine-wide lock, so a file of that
    // name is a leftover of a writer that died, and it goes before the new one is made.
    const std::string directory = DirectoryOf(target);
    const std::size_t slash = target.rfind('/');
    const std::string temporary =
        directory + "/." + (slash == std::string::npos ? target : target.substr(slash + 1)) + ".tmp";
    Sys().unlink(temporary.c_str());
    const int fd = Sys().open(temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
        return false;
    }
    bool ok = WriteAll(fd, bytes);
    if (ok && exists) {
        // The replaced file keeps its permission bits and, where this process may, its owner.
        ::fchmod(fd, old.st_mode & 07777);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
            (void)::fchown(fd, old.st_uid, old.st_gid);
            ::fchmod(fd, old.st_mode & 07777);
        }
        ok = MakeLaterThan(fd, old.st_mtim);
    }
    ok = ok && Sys().fsync(fd) == 0;
    ok = Sys().close(fd) == 0 && ok;
    ok = ok && Sys().rename(temporary.c_str(), target.c_str()) == 0;
    if (!ok) {
        Sys().unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(directory);
    return true;
}

namespace {

// Copies what is left of `from` into `to`; allocates nothing, so that no descriptor is
// left open by a failed allocation.
bool CopyData(int from, int to) {
    char chunk[8192];
    for (;;) {
        const ssize_t got = Retrying([&] { return Sys().read(from, chunk, sizeof chunk); });
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = Retrying([&] { return Sys().write(to, chunk + done, static_cast<std::size_t>(got - done)); });
            if (written <= 0) {
                return false;
            }
            done += written;
        }
    }
}

}  // namespace

bool KeepCopy(const char* path, const char* copyPath) {
    // The copy is made under a temporary name and then takes its own in one rename, as a
    // write of the table does; a file of the temporary name is a leftover of a copy that
    // died. It is this process's alone until it has the file's permission bits.
    const std::string copy = copyPath;
    const std::string directory = DirectoryOf(copy);
    const std::size_t slash = copy.rfind('/');
    const std::string temporary =
        directory + "/." + (slash == std::string::npos ? copy : copy.substr(slash + 1)) + ".tmp";
    const int source = Sys().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (source < 0) {
        return false;
    }
    struct stat info {};
    if (Sys().fstat(source, &info) != 0 || !S_ISREG(info.st_mode)) {
        Sys().close(source);
        return false;
    }
    Sys().unlink(temporary.c_str());
    const int fd = Sys().open(temporary.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0) {
        Sys().close(source);
        return false;
    }
    bool ok = CopyData(source, fd);
    Sys().close(source);
    ok = ok && ::fchmod(fd, info.st_mode & 0777) == 0;
    ok = ok && Sys().fsync(fd) == 0;
    ok = Sys().close(fd) == 0 && ok;
    ok = ok && Sys().rename(temporary.c_str(), copyPath) == 0;
    if (!ok) {
        Sys().unlink(temporary.c_str());
        return false;
    }
    SyncDirectory(directory);
    return true;
}

// ---- GUID strings -----------------------------------------------------------------------

bool IsValidGuidString(const char* text) {
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[36] == '\0';
}

}  // namespace omru::platform
