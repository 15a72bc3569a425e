// The file-system calls of the POSIX layer, taken through one table so that a test build
// can make any one of them fail (a full disk, a refused rename) and check what survives.
#ifndef OMRU_PLATFORM_POSIX_SYSTEM_CALLS_H
#define OMRU_PLATFORM_POSIX_SYSTEM_CALLS_H

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace omru::platform::posix {

struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dirFd, const char* path, int flags, mode_t mode);
    ssize_t (*read)(int fd, void* data, size_t size);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*stat)(const char* path, struct stat* info);
    int (*lstat)(const char* path, struct stat* info);
    int (*fstat)(int fd, struct stat* info);
    int (*fstatat)(int dirFd, const char* path, struct stat* info, int flags);
    DIR* (*opendir)(const char* path);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    FILE* (*fdopen)(int fd, const char* mode);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    int (*fchmod)(int fd, mode_t mode);
    int (*flock)(int fd, int operation);
    // The mode bits and access control list of one open file onto another (libacl).
    int (*copyPermissions)(const char* fromPath, int fromFd, const char* toPath, int toFd);
    // The extended attributes other than the access control lists (libattr).
    int (*copyAttributes)(const char* fromPath, int fromFd, const char* toPath, int toFd);
};

// The table in use; the real calls unless a test build replaced some of them.
SystemCalls& Sys();

// Calls again for as long as a signal interrupts the call.
template <typename Call>
auto Retrying(Call call) {
    for (;;) {
        auto result = call();
        if (result != -1 || errno != EINTR) {
            return result;
        }
    }
}

}  // namespace omru::platform::posix

#endif
