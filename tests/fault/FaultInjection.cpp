#include "fault/FaultInjection.h"

#ifdef _WIN32
#include "platform/win32/SystemCalls.h"
#else
#include <execinfo.h>
#include <unistd.h>

#include "platform/posix/SystemCalls.h"
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
    // The descriptors or handles written through since the fault was armed and not closed.
    std::intptr_t written[16] = {};
    std::size_t writtenCount = 0;
    std::size_t recorded = 0;
    IoCall calls[kMaxRecorded] = {};
};

IoState& Io() {
    static IoState state;
    return state;
}

#ifdef _WIN32
namespace layer = platform::win32;
constexpr IoCall kWriteCall = IoCall::WriteFile;
#else
namespace layer = platform::posix;
constexpr IoCall kWriteCall = IoCall::Write;
#endif

layer::SystemCalls& Real() {
    static layer::SystemCalls real = layer::Sys();
    return real;
}

// The failed call's error, where the layer looks for it.
void SetError(int error) {
#ifdef _WIN32
    ::SetLastError(static_cast<DWORD>(error));
#else
    errno = error;
#endif
}

int LastError() {
#ifdef _WIN32
    return static_cast<int>(::GetLastError());
#else
    return errno;
#endif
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
        SetError(state.error);
        return true;
    }
    return false;
}

void RememberWritten(std::intptr_t handle) {
    IoState& state = Io();
    for (std::size_t i = 0; i < state.writtenCount; ++i) {
        if (state.written[i] == handle) {
            return;
        }
    }
    if (state.counting && state.writtenCount < sizeof state.written / sizeof state.written[0]) {
        state.written[state.writtenCount++] = handle;
    }
}

// True when `handle` was written through; it is forgotten, as it is being closed.
bool ForgetWritten(std::intptr_t handle) {
    IoState& state = Io();
    for (std::size_t i = 0; i < state.writtenCount; ++i) {
        if (state.written[i] == handle) {
            state.written[i] = state.written[--state.writtenCount];
            return true;
        }
    }
    return false;
}

// What a call that is not faulted tells the injection: which handles hold written data.
template <IoCall>
struct Track {
    template <typename... Arguments>
    static void Called(Arguments...) {}
};

// What a faulted call does besides failing: most do nothing more.
template <IoCall, typename Result>
struct OnFault {
    template <typename Real, typename... Arguments>
    static Result Fail(Result failure, Real, Arguments...) {
        return failure;
    }
};

// A close that reports an error has still released the descriptor, the stream or the handle.
template <typename Result, typename Handle>
Result ReleaseAnyway(Result failure, Result (*real)(Handle), Handle handle) {
    const int error = LastError();
    real(handle);
    SetError(error);
    return failure;
}

#ifdef _WIN32
template <>
struct Track<IoCall::WriteFile> {
    static void Called(HANDLE file, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED) {
        RememberWritten(reinterpret_cast<std::intptr_t>(file));
    }
};

template <>
struct Track<IoCall::CloseHandle> {
    static void Called(HANDLE handle) { ForgetWritten(reinterpret_cast<std::intptr_t>(handle)); }
};

// A close that fails after writes lost them, as a file system that could not store them
// does: the file is left empty, so that a caller which ignores the error writes a wrong file.
template <>
struct OnFault<IoCall::CloseHandle, BOOL> {
    static BOOL Fail(BOOL failure, BOOL(WINAPI* real)(HANDLE), HANDLE handle) {
        if (ForgetWritten(reinterpret_cast<std::intptr_t>(handle))) {
            LARGE_INTEGER start{};
            ::SetFilePointerEx(handle, start, nullptr, FILE_BEGIN);
            ::SetEndOfFile(handle);
        }
        return ReleaseAnyway(failure, real, handle);
    }
};

template <>
struct OnFault<IoCall::FindClose, BOOL> {
    static BOOL Fail(BOOL failure, BOOL(WINAPI* real)(HANDLE), HANDLE search) {
        return ReleaseAnyway(failure, real, search);
    }
};

// A call that returns its error rather than set it: a faulted one returns the injected error.
template <typename Result>
struct ReturnsTheError {
    template <typename Real, typename... Arguments>
    static Result Fail(Result, Real, Arguments...) {
        return static_cast<Result>(Io().error);
    }
};

// The registry's calls, and two of the security calls.
template <IoCall call>
struct OnFault<call, LONG> : ReturnsTheError<LONG> {};
template <>
struct OnFault<IoCall::GetNamedSecurityInfoA, DWORD> : ReturnsTheError<DWORD> {};
template <>
struct OnFault<IoCall::SetNamedSecurityInfoA, DWORD> : ReturnsTheError<DWORD> {};

template <>
struct OnFault<IoCall::RegCloseKey, LONG> {
    static LONG Fail(LONG, LONG(WINAPI* real)(HKEY), HKEY key) {
        real(key);
        return static_cast<LONG>(Io().error);
    }
};

template <>
struct OnFault<IoCall::SHGetFolderPathA, HRESULT> {
    template <typename Real, typename... Arguments>
    static HRESULT Fail(HRESULT, Real, Arguments...) {
        return HRESULT_FROM_WIN32(static_cast<DWORD>(Io().error));
    }
};

template <>
struct OnFault<IoCall::WriteFile, BOOL> {
    static BOOL Fail(BOOL failure, BOOL(WINAPI* real)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED), HANDLE file,
                     LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
        IoState& state = Io();
        if (state.error == ERROR_DISK_FULL && size > 1) {
            // A disk that fills up part-way: the call stores what fits, the next one fails.
            state.failNextWrite = true;
            RememberWritten(reinterpret_cast<std::intptr_t>(file));
            return real(file, data, size / 2, written, overlapped);
        }
        return failure;
    }
};
#else
template <>
struct Track<IoCall::Write> {
    static void Called(int fd, const void*, size_t) { RememberWritten(fd); }
};

template <>
struct Track<IoCall::Close> {
    static void Called(int fd) { ForgetWritten(fd); }
};

// A close that fails after writes lost them, as a file system that could not store them
// does: the file is left empty, so that a caller which ignores the error writes a wrong file.
template <>
struct OnFault<IoCall::Close, int> {
    static int Fail(int failure, int (*real)(int), int fd) {
        if (ForgetWritten(fd) && ::ftruncate(fd, 0) != 0) {
            // The file keeps what was written; the close still reports its error.
        }
        return ReleaseAnyway(failure, real, fd);
    }
};

template <>
struct OnFault<IoCall::Closedir, int> {
    static int Fail(int failure, int (*real)(DIR*), DIR* dir) { return ReleaseAnyway(failure, real, dir); }
};

template <>
struct OnFault<IoCall::Write, ssize_t> {
    static ssize_t Fail(ssize_t failure, ssize_t (*real)(int, const void*, size_t), int fd, const void* data,
                        size_t size) {
        IoState& state = Io();
        if (state.error == ENOSPC && size > 1) {
            // A disk that fills up part-way: the call stores what fits, the next one fails.
            state.failNextWrite = true;
            RememberWritten(fd);
            return real(fd, data, size / 2);
        }
        return failure;
    }
};
#endif

// The write after a half write: a full disk takes no more, and the fault is not counted again.
template <IoCall call>
bool FailsAfterHalfWrite() {
    IoState& state = Io();
    if (call == kWriteCall && state.failNextWrite) {
        state.failNextWrite = false;
#ifdef _WIN32
        SetError(ERROR_DISK_FULL);
#else
        SetError(ENOSPC);
#endif
        return true;
    }
    return false;
}

#define OMRU_IO_ARGUMENTS(...) __VA_ARGS__
#define OMRU_IO_HOOK(member, Name, Result, failure, parameters, arguments, printed, real)                    \
    Result OMRU_SYSTEM_CALL_API Hooked##Name parameters {                                                    \
        if (FailsAfterHalfWrite<IoCall::Name>()) {                                                           \
            return failure;                                                                                  \
        }                                                                                                    \
        if (Hit(IoCall::Name)) {                                                                             \
            return OnFault<IoCall::Name, Result>::Fail(failure, Real().member, OMRU_IO_ARGUMENTS arguments); \
        }                                                                                                    \
        Track<IoCall::Name>::Called(OMRU_IO_ARGUMENTS arguments);                                            \
        return Real().member arguments;                                                                      \
    }
OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_HOOK)
#undef OMRU_IO_HOOK
#undef OMRU_IO_ARGUMENTS

}  // namespace

const char* IoCallName(IoCall call) {
    switch (call) {
#define OMRU_IO_CALL_NAME(member, Name, Result, failure, parameters, arguments, printed, real) \
    case IoCall::Name: return printed;
        OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_CALL_NAME)
#undef OMRU_IO_CALL_NAME
    }
    return "?";
}

#ifdef _WIN32
std::vector<int> InterestingErrors(IoCall call) {
    switch (call) {
    case IoCall::CreateFileA:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_TOO_MANY_OPEN_FILES,
                ERROR_NOT_ENOUGH_MEMORY};
    case IoCall::WriteFile: return {ERROR_DISK_FULL, ERROR_WRITE_FAULT};
    case IoCall::FlushFileBuffers: return {ERROR_WRITE_FAULT, ERROR_DISK_FULL};
    case IoCall::CloseHandle: return {ERROR_WRITE_FAULT};
    case IoCall::ReplaceFileA:
        return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED,
                ERROR_UNABLE_TO_MOVE_REPLACEMENT};
    case IoCall::MoveFileExA:
    case IoCall::CopyFileA:
    case IoCall::DeleteFileA: return {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_FAULT};
    case IoCall::WaitForSingleObject:
    case IoCall::ReleaseMutex: return {ERROR_INVALID_HANDLE};
    case IoCall::GetFileAttributesA:
    case IoCall::GetFileAttributesExA:
    case IoCall::FindFirstFileA: return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE};
    // The run time is out of memory or of descriptor slots.
    case IoCall::OpenOsfhandle:
    case IoCall::Fdopen: return {ERROR_NOT_ENOUGH_MEMORY};
    case IoCall::SHGetFolderPathA: return {ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED};
    // A key that is refused or gone, a name or value longer than the buffer.
    case IoCall::RegOpenKeyExA: return {ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY};
    case IoCall::RegQueryInfoKeyA: return {ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY};
    case IoCall::RegEnumKeyExA:
    case IoCall::RegQueryValueExA: return {ERROR_MORE_DATA, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED};
    case IoCall::RegCloseKey: return {ERROR_INVALID_HANDLE};
    default: return {ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE};
    }
}

std::string ErrorName(int error) {
    switch (error) {
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_SHARING_VIOLATION: return "ERROR_SHARING_VIOLATION";
    case ERROR_DISK_FULL: return "ERROR_DISK_FULL";
    case ERROR_TOO_MANY_OPEN_FILES: return "ERROR_TOO_MANY_OPEN_FILES";
    case ERROR_NOT_ENOUGH_MEMORY: return "ERROR_NOT_ENOUGH_MEMORY";
    case ERROR_WRITE_FAULT: return "ERROR_WRITE_FAULT";
    case ERROR_GEN_FAILURE: return "ERROR_GEN_FAILURE";
    case ERROR_INVALID_HANDLE: return "ERROR_INVALID_HANDLE";
    case ERROR_UNABLE_TO_REMOVE_REPLACED: return "ERROR_UNABLE_TO_REMOVE_REPLACED";
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT: return "ERROR_UNABLE_TO_MOVE_REPLACEMENT";
    case ERROR_PATH_NOT_FOUND: return "ERROR_PATH_NOT_FOUND";
    case ERROR_FILE_NOT_FOUND: return "ERROR_FILE_NOT_FOUND";
    case ERROR_MORE_DATA: return "ERROR_MORE_DATA";
    default: return "error " + std::to_string(error);
    }
}
#else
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
    case IoCall::Linkat: return {EIO, ENOSPC, EEXIST};
    case IoCall::Stat:
    case IoCall::Lstat:
    case IoCall::Fstat:
    case IoCall::Fstatat: return {EIO, EACCES, ENOMEM};
    case IoCall::Readlink: return {EIO, EACCES, ENOMEM};
    case IoCall::Faccessat: return {EACCES, EROFS, EIO};
    case IoCall::Opendir:
    case IoCall::Fdopendir: return {EACCES, EMFILE};
    case IoCall::Readdir: return {EIO};
    case IoCall::Closedir: return {EIO};
    case IoCall::Fdopen: return {ENOMEM};
    case IoCall::Fchown: return {EPERM, EIO};
    case IoCall::Fchmod: return {EPERM, EIO};
    case IoCall::Futimens: return {EPERM, EIO};
    case IoCall::Flock: return {ENOLCK, EWOULDBLOCK};
    // Only a wait for another holder reads the clock and pauses: the sweep meets them after
    // a failed flock alone, so PosixLockTest fails them for the whole of a wait.
    case IoCall::ClockGettime: return {EINVAL};
    case IoCall::Nanosleep: return {EINTR};
    case IoCall::OpenMemstream: return {ENOMEM};
    case IoCall::Dup: return {EMFILE};
    case IoCall::Getrandom: return {EAGAIN, ENOSYS};
    case IoCall::CopyPermissions: return {EIO, ENOTSUP};
    case IoCall::CopyAttributes: return {EIO, ENOSPC};
    }
    return {EIO};
}

#endif

void InstallIoHooks() {
    IoState& state = Io();
    if (state.installed) {
        return;
    }
#ifndef _WIN32
    // The first backtrace loads the unwinder, which allocates: not inside a fault.
    void* frames[4];
    ::backtrace(frames, 4);
#endif
    Real();
    layer::SystemCalls& calls = layer::Sys();
#define OMRU_IO_INSTALL(member, Name, Result, failure, parameters, arguments, printed, real) \
    calls.member = Hooked##Name;
    OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_INSTALL)
#undef OMRU_IO_INSTALL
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
    state.writtenCount = 0;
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

#ifndef _WIN32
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
    case EROFS: return "EROFS";
    case EWOULDBLOCK: return "EWOULDBLOCK";
    case EINVAL: return "EINVAL";
    case EINTR: return "EINTR";
    case ENOSYS: return "ENOSYS";
    case EEXIST: return "EEXIST";
    default: return "errno " + std::to_string(error);
    }
}
#endif

}  // namespace omru::fault
