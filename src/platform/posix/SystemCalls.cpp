#include "platform/posix/SystemCalls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace omru::platform::posix {

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int OpenFileAt(int dirFd, const char* path, int flags, mode_t mode) { return ::openat(dirFd, path, flags, mode); }

}  // namespace

SystemCalls& Sys() {
    static SystemCalls calls = {
        .open = OpenFile,
        .openat = OpenFileAt,
        .read = ::read,
        .write = ::write,
        .fsync = ::fsync,
        .close = ::close,
        .rename = ::rename,
        .unlink = ::unlink,
        .stat = ::stat,
        .lstat = ::lstat,
        .fstat = ::fstat,
        .fstatat = ::fstatat,
        .opendir = ::opendir,
        .fdopendir = ::fdopendir,
        .readdir = ::readdir,
        .closedir = ::closedir,
        .fdopen = ::fdopen,
    };
    return calls;
}

}  // namespace omru::platform::posix
