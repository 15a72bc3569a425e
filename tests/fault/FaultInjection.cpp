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
#include <functional>
#include <utility>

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

struct Before {
    bool set = false;
    IoCall call{};
    std::function<void()> action;
};

Before& BeforeState() {
    static Before before;
    return before;
}

template <IoCall call>
void RunBefore() {
    Before& before = BeforeState();
    if (before.set && before.call == call) {
        before.action();
    }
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

// A close of a key that reports an error has still released the key.
template <>
struct OnFault<IoCall::RegCloseKey, LONG> {
    static LONG Fail(LONG failure, LONG(WINAPI* real)(HKEY), HKEY key) {
        real(key);
        return failure;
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
// `error` is the error that the row's failure is made of.
#define OMRU_IO_HOOK(member, Name, Result, failure, parameters, arguments, printed, real, errors)            \
    Result OMRU_SYSTEM_CALL_API Hooked##Name parameters {                                                    \
        RunBefore<IoCall::Name>();                                                                           \
        if (FailsAfterHalfWrite<IoCall::Name>()) {                                                           \
            [[maybe_unused]] const int error = LastError();                                                  \
            return failure;                                                                                  \
        }                                                                                                    \
        if (Hit(IoCall::Name)) {                                                                             \
            [[maybe_unused]] const int error = Io().error;                                                   \
            return OnFault<IoCall::Name, Result>::Fail(failure, Real().member, OMRU_IO_ARGUMENTS arguments); \
        }                                                                                                    \
        Track<IoCall::Name>::Called(OMRU_IO_ARGUMENTS arguments);                                            \
        return Real().member arguments;                                                                      \
    }
OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_HOOK)
#undef OMRU_IO_HOOK

}  // namespace

const char* IoCallName(IoCall call) {
    switch (call) {
#define OMRU_IO_CALL_NAME(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
    case IoCall::Name: return printed;
        OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_CALL_NAME)
#undef OMRU_IO_CALL_NAME
    }
    return "?";
}

std::vector<int> InterestingErrors(IoCall call) {
    switch (call) {
#define OMRU_IO_ERRORS(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
    case IoCall::Name: return {OMRU_IO_ARGUMENTS errors};
        OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_ERRORS)
#undef OMRU_IO_ERRORS
    }
    return {};
}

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
#define OMRU_IO_INSTALL(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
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

void BeforeCall(IoCall call, std::function<void()> action) { BeforeState() = Before{true, call, std::move(action)}; }

void ClearBeforeCall() { BeforeState() = Before{}; }

// The names come from the rows' lists of errors as they are spelt there.
std::string ErrorName(int error) {
    struct Row {
        std::vector<int> values;
        const char* names;
    };
    static const Row rows[] = {
#define OMRU_IO_ERROR_NAMES(member, Name, Result, failure, parameters, arguments, printed, real, errors) \
    {{OMRU_IO_ARGUMENTS errors}, #errors},
        OMRU_FAULT_SYSTEM_CALLS(OMRU_IO_ERROR_NAMES)
#undef OMRU_IO_ERROR_NAMES
    };
    for (const Row& row : rows) {
        // "(A, B, C)": the Nth name is the Nth value's.
        const char* name = row.names + 1;
        for (const int value : row.values) {
            const std::size_t length = std::strcspn(name, ",)");
            if (value == error) {
                return std::string(name, length);
            }
            name += length + std::strspn(name + length, ", ");
        }
    }
#ifdef _WIN32
    return "error " + std::to_string(error);
#else
    return "errno " + std::to_string(error);
#endif
}

#undef OMRU_IO_ARGUMENTS

}  // namespace omru::fault
