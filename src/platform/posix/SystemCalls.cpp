#include "platform/posix/SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace omru::platform::posix {

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

}  // namespace

SystemCalls& Sys() {
    static SystemCalls calls = {
        OpenFile,  ::write, ::fsync,   ::close,   ::rename, ::unlink,
        ::stat,    ::lstat, ::fstat,   ::opendir, ::readdir, ::fdopen,
    };
    return calls;
}

}  // namespace omru::platform::posix
