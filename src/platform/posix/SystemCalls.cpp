#include "platform/posix/SystemCalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>

namespace omru::platform::posix {

namespace {

int OpenFile(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int OpenFileAt(int dirFd, const char* path, int flags, mode_t mode) {
    return ::openat(dirFd, path, flags, mode);
}
int DuplicateDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }
int CopyPermissions(const char* fromPath, int fromFd, const char* toPath, int toFd) {
    return ::perm_copy_fd(fromPath, fromFd, toPath, toFd, nullptr);
}
int CopyAttributes(const char* fromPath, int fromFd, const char* toPath, int toFd) {
    // The default check leaves out the access control lists (copied with the mode bits)
    // and the attributes that the system keeps for itself.
    return ::attr_copy_fd(fromPath, fromFd, toPath, toFd, nullptr, nullptr);
}

}  // namespace

SystemCalls& Sys() {
    static SystemCalls calls = {OMRU_POSIX_SYSTEM_CALLS(OMRU_SYSTEM_CALL_REAL)};
    return calls;
}

}  // namespace omru::platform::posix
