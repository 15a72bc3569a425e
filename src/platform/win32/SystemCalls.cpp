#include "platform/win32/SystemCalls.h"

#include <io.h>

namespace omru::platform::win32 {

namespace {

// The run time's calls in the table's calling convention.
int WINAPI OpenDescriptor(HANDLE handle, int flags) {
    // On success the descriptor owns the handle: closing it closes both, so CloseHandle must not
    // follow.
    return ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
}
FILE* WINAPI OpenStream(int fd, const char* mode) { return ::_fdopen(fd, mode); }

}  // namespace

SystemCalls& Sys() {
    static SystemCalls calls = {OMRU_WIN32_SYSTEM_CALLS(OMRU_SYSTEM_CALL_REAL)};
    return calls;
}

}  // namespace omru::platform::win32
