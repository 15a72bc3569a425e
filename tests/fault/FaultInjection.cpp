#include "fault/FaultInjection.h"

#include <execinfo.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix/SystemCalls.h"

namespace omru::fault {

// ---- File-system calls ------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxRecorded = 1 << 14;

struct IoState {
    bool installed = false;
    bool counting = false;
    bool armed = false;
    std::uint64_t failAt = 0;
    int error = 0;
    std::uint64_t counted = 0;
    bool met = false;
    bool failNextWrite = false;
    std::size_t recorded = 0;
    IoCall calls[kMaxRecorded] = {};
};

IoState& Io() {
    static IoState state;
    return state;
}

platform::posix::SystemCalls& Real() {
    static platform::posix::SystemCalls real = platform::posix::Sys();
    return real;
}

// True when this call is the one to fail; errno is then set.
bool Hit(IoCall call) {
    IoState& state = Io();
    if (!state.counting) {
        return false;
    }
    if (state.recorded < kMaxRecorded) {
        state.calls[state.recorded++] = call;
    }
    state.counted += 1;
    if (state.armed && state.counted == state.failAt) {
        state.met = true;
        errno = state.error;
        return true;
    }
    return false;
}

int Open(const char* path, int flags, mode_t mode) {
    return Hit(IoCall::Open) ? -1 : Real().open(path, flags, mode);
}

int Openat(int dirFd, const char* path, int flags, mode_t mode) {
    return Hit(IoCall::Openat) ? -1 : Real().openat(dirFd, path, flags, mode);
}

ssize_t Read(int fd, void* data, size_t size) { return Hit(IoCall::Read) ? -1 : Real().read(fd, data, size); }

ssize_t Write(int fd, const void* data, size_t size) {
    IoState& state = Io();
    if (state.failNextWrite) {
        state.failNextWrite = false;
        errno = ENOSPC;
        return -1;
    }
    if (Hit(IoCall::Write)) {
        if (state.error == ENOSPC && size > 1) {
            // A disk that fills up part-way: the call stores what fits, the next one fails.
            state.failNextWrite = true;
            return Real().write(fd, data, size / 2);
        }
        return -1;
    }
    return Real().write(fd, data, size);
}

int Fsync(int fd) { return Hit(IoCall::Fsync) ? -1 : Real().fsync(fd); }

int Close(int fd) {
    if (Hit(IoCall::Close)) {
        // A close that reports an error has still released the descriptor.
        const int error = errno;
        Real().close(fd);
        errno = error;
        return -1;
    }
    return Real().close(fd);
}

int Rename(const char* from, const char* to) { return Hit(IoCall::Rename) ? -1 : Real().rename(from, to); }
int Unlink(const char* path) { return Hit(IoCall::Unlink) ? -1 : Real().unlink(path); }
int Stat(const char* path, struct stat* info) { return Hit(IoCall::Stat) ? -1 : Real().stat(path, info); }
int Lstat(const char* path, struct stat* info) { return Hit(IoCall::Lstat) ? -1 : Real().lstat(path, info); }
int Fstat(int fd, struct stat* info) { return Hit(IoCall::Fstat) ? -1 : Real().fstat(fd, info); }
int Fstatat(int dirFd, const char* path, struct stat* info, int flags) {
    return Hit(IoCall::Fstatat) ? -1 : Real().fstatat(dirFd, path, info, flags);
}
DIR* Opendir(const char* path) { return Hit(IoCall::Opendir) ? nullptr : Real().opendir(path); }
DIR* Fdopendir(int fd) { return Hit(IoCall::Fdopendir) ? nullptr : Real().fdopendir(fd); }
int Closedir(DIR* dir) {
    if (Hit(IoCall::Closedir)) {
        const int error = errno;
        Real().closedir(dir);
        errno = error;
        return -1;
    }
    return Real().closedir(dir);
}
struct dirent* Readdir(DIR* dir) { return Hit(IoCall::Readdir) ? nullptr : Real().readdir(dir); }
std::FILE* Fdopen(int fd, const char* mode) { return Hit(IoCall::Fdopen) ? nullptr : Real().fdopen(fd, mode); }
int Fchown(int fd, uid_t owner, gid_t group) { return Hit(IoCall::Fchown) ? -1 : Real().fchown(fd, owner, group); }
int Fchmod(int fd, mode_t mode) { return Hit(IoCall::Fchmod) ? -1 : Real().fchmod(fd, mode); }
int Flock(int fd, int operation) { return Hit(IoCall::Flock) ? -1 : Real().flock(fd, operation); }
int CopyPermissions(const char* fromPath, int fromFd, const char* toPath, int toFd) {
    return Hit(IoCall::CopyPermissions) ? -1 : Real().copyPermissions(fromPath, fromFd, toPath, toFd);
}
int CopyAttributes(const char* fromPath, int fromFd, const char* toPath, int toFd) {
    return Hit(IoCall::CopyAttributes) ? -1 : Real().copyAttributes(fromPath, fromFd, toPath, toFd);
}

}  // namespace

const char* IoCallName(IoCall call) {
    switch (call) {
    case IoCall::Open: return "open";
    case IoCall::Openat: return "openat";
    case IoCall::Read: return "read";
    case IoCall::Write: return "write";
    case IoCall::Fsync: return "fsync";
    case IoCall::Close: return "close";
    case IoCall::Rename: return "rename";
    case IoCall::Unlink: return "unlink";
    case IoCall::Stat: return "stat";
    case IoCall::Lstat: return "lstat";
    case IoCall::Fstat: return "fstat";
    case IoCall::Fstatat: return "fstatat";
    case IoCall::Opendir: return "opendir";
    case IoCall::Fdopendir: return "fdopendir";
    case IoCall::Readdir: return "readdir";
    case IoCall::Closedir: return "closedir";
    case IoCall::Fdopen: return "fdopen";
    case IoCall::Fchown: return "fchown";
    case IoCall::Fchmod: return "fchmod";
    case IoCall::Flock: return "flock";
    case IoCall::CopyPermissions: return "perm_copy_fd";
    case IoCall::CopyAttributes: return "attr_copy_fd";
    }
    return "?";
}

std::vector<int> InterestingErrors(IoCall call) {
    switch (call) {
    case IoCall::Open:
    case IoCall::Openat: return {EACCES, ENOSPC, EIO, EMFILE, ENOMEM};
    case IoCall::Read: return {EIO};
    case IoCall::Write: return {ENOSPC, EIO};
    case IoCall::Fsync: return {EIO, ENOSPC};
    case IoCall::Close: return {EIO};
    case IoCall::Rename: return {EACCES, EIO, ENOSPC};
    case IoCall::Unlink: return {EIO, EACCES};
    case IoCall::Stat:
    case IoCall::Lstat:
    case IoCall::Fstat:
    case IoCall::Fstatat: return {EIO, EACCES, ENOMEM};
    case IoCall::Opendir:
    case IoCall::Fdopendir: return {EACCES, EMFILE};
    case IoCall::Readdir: return {EIO};
    case IoCall::Closedir: return {EIO};
    case IoCall::Fdopen: return {ENOMEM};
    case IoCall::Fchown: return {EPERM, EIO};
    case IoCall::Fchmod: return {EPERM, EIO};
    case IoCall::Flock: return {ENOLCK, EWOULDBLOCK};
    case IoCall::CopyPermissions: return {EIO, ENOTSUP};
    case IoCall::CopyAttributes: return {EIO, ENOSPC};
    }
    return {EIO};
}

void InstallIoHooks() {
    IoState& state = Io();
    if (state.installed) {
        return;
    }
    // The first backtrace loads the unwinder, which allocates: not inside a fault.
    void* frames[4];
    ::backtrace(frames, 4);
    Real();
    platform::posix::SystemCalls& calls = platform::posix::Sys();
    calls.open = Open;
    calls.openat = Openat;
    calls.read = Read;
    calls.write = Write;
    calls.fsync = Fsync;
    calls.close = Close;
    calls.rename = Rename;
    calls.unlink = Unlink;
    calls.stat = Stat;
    calls.lstat = Lstat;
    calls.fstat = Fstat;
    calls.fstatat = Fstatat;
    calls.opendir = Opendir;
    calls.fdopendir = Fdopendir;
    calls.readdir = Readdir;
    calls.closedir = Closedir;
    calls.fdopen = Fdopen;
    calls.fchown = Fchown;
    calls.fchmod = Fchmod;
    calls.flock = Flock;
    calls.copyPermissions = CopyPermissions;
    calls.copyAttributes = CopyAttributes;
    state.installed = true;
}

void FailIo(std::uint64_t n, int error) {
    IoState& state = Io();
    state.failAt = n;
    state.error = error;
    state.counted = 0;
    state.recorded = 0;
    state.met = false;
    state.failNextWrite = false;
    state.armed = true;
    state.counting = true;
}

void DisarmIo() {
    Io().armed = false;
    Io().counting = false;
    Io().failNextWrite = false;
}

bool IoFaultMet() { return Io().met; }

const std::vector<IoCall>& IoCallsSeen() {
    static std::vector<IoCall> seen;
    seen.assign(Io().calls, Io().calls + Io().recorded);
    return seen;
}

void StartIoRecording() {
    FailIo(0, 0);
    Io().armed = false;
}

std::string ErrorName(int error) {
    switch (error) {
    case EACCES: return "EACCES";
    case ENOSPC: return "ENOSPC";
    case EIO: return "EIO";
    case EMFILE: return "EMFILE";
    case ENOMEM: return "ENOMEM";
    case EPERM: return "EPERM";
    case ENOTSUP: return "ENOTSUP";
    case ENOLCK: return "ENOLCK";
    case EWOULDBLOCK: return "EWOULDBLOCK";
    default: return "errno " + std::to_string(error);
    }
}

}  // namespace omru::fault
