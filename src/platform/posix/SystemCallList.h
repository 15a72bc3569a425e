// The system calls of the POSIX layer (files, folders, the lock's clock and pause, the
// stream into memory), one row each. Every other piece is made from these rows: the call
// table and its real calls (SystemCalls.h, SystemCalls.cpp) and, in the test builds, the
// fault hooks and the names the sweeps print. A call added here is taken through the table
// and swept without another line elsewhere; only the fuzz target's file system in memory
// (tests/fault/MemoryFileSystem.cpp) must learn to answer it, and stops the run, naming the
// call, until it does.
//
// X(member, Name, result, failure, (parameters), (arguments), "printed name", real call,
//   (errors))
//   member     the table's field, called as Sys().member(...)
//   Name       the call's name in the tests' IoCall
//   failure    what the call returns when it fails (errno then holds the error)
//   real call  what the table holds unless a test build replaced it
//   errors     the errno values a failure of the call may bring, the ones a fault sweep
//              injects there
#ifndef OMRU_PLATFORM_POSIX_SYSTEM_CALL_LIST_H
#define OMRU_PLATFORM_POSIX_SYSTEM_CALL_LIST_H

// clang-format off
#define OMRU_POSIX_SYSTEM_CALLS(X) \
    X(open, Open, int, -1, (const char* path, int flags, mode_t mode), (path, flags, mode), "open", OpenFile, (EACCES, ENOSPC, EIO, EMFILE, ENOMEM)) \
    X(openat, Openat, int, -1, (int dirFd, const char* path, int flags, mode_t mode), (dirFd, path, flags, mode), "openat", OpenFileAt, (EACCES, ENOSPC, EIO, EMFILE, ENOMEM)) \
    X(read, Read, ssize_t, -1, (int fd, void* data, size_t size), (fd, data, size), "read", ::read, (EIO)) \
    X(write, Write, ssize_t, -1, (int fd, const void* data, size_t size), (fd, data, size), "write", ::write, (ENOSPC, EIO)) \
    X(fsync, Fsync, int, -1, (int fd), (fd), "fsync", ::fsync, (EIO, ENOSPC)) \
    X(close, Close, int, -1, (int fd), (fd), "close", ::close, (EIO)) \
    X(rename, Rename, int, -1, (const char* from, const char* to), (from, to), "rename", ::rename, (EACCES, EIO, ENOSPC)) \
    X(unlink, Unlink, int, -1, (const char* path), (path), "unlink", ::unlink, (EIO, EACCES)) \
    X(linkat, Linkat, int, -1, (int fromDirFd, const char* from, int toDirFd, const char* to, int flags), (fromDirFd, from, toDirFd, to, flags), "linkat", ::linkat, (EIO, ENOSPC, EEXIST)) \
    X(stat, Stat, int, -1, (const char* path, struct stat* info), (path, info), "stat", ::stat, (EIO, EACCES, ENOMEM)) \
    X(lstat, Lstat, int, -1, (const char* path, struct stat* info), (path, info), "lstat", ::lstat, (EIO, EACCES, ENOMEM)) \
    X(fstat, Fstat, int, -1, (int fd, struct stat* info), (fd, info), "fstat", ::fstat, (EIO, EACCES, ENOMEM)) \
    X(fstatat, Fstatat, int, -1, (int dirFd, const char* path, struct stat* info, int flags), (dirFd, path, info, flags), "fstatat", ::fstatat, (EIO, EACCES, ENOMEM)) \
    X(readlink, Readlink, ssize_t, -1, (const char* path, char* buffer, size_t size), (path, buffer, size), "readlink", ::readlink, (EIO, EACCES, ENOMEM)) \
    X(faccessat, Faccessat, int, -1, (int dirFd, const char* path, int mode, int flags), (dirFd, path, mode, flags), "faccessat", ::faccessat, (EACCES, EROFS, EIO)) \
    X(opendir, Opendir, DIR*, nullptr, (const char* path), (path), "opendir", ::opendir, (EACCES, EMFILE)) \
    X(fdopendir, Fdopendir, DIR*, nullptr, (int fd), (fd), "fdopendir", ::fdopendir, (EACCES, EMFILE)) \
    X(readdir, Readdir, struct dirent*, nullptr, (DIR* dir), (dir), "readdir", ::readdir, (EIO)) \
    X(closedir, Closedir, int, -1, (DIR* dir), (dir), "closedir", ::closedir, (EIO)) \
    X(fdopen, Fdopen, FILE*, nullptr, (int fd, const char* mode), (fd, mode), "fdopen", ::fdopen, (ENOMEM)) \
    X(fchown, Fchown, int, -1, (int fd, uid_t owner, gid_t group), (fd, owner, group), "fchown", ::fchown, (EPERM, EIO)) \
    X(fchmod, Fchmod, int, -1, (int fd, mode_t mode), (fd, mode), "fchmod", ::fchmod, (EPERM, EIO)) \
    X(futimens, Futimens, int, -1, (int fd, const struct timespec* times), (fd, times), "futimens", ::futimens, (EPERM, EIO)) \
    X(flock, Flock, int, -1, (int fd, int operation), (fd, operation), "flock", ::flock, (ENOLCK, EWOULDBLOCK)) \
    /* The clock and the pause of the lock's wait for another holder. */ \
    X(clockGettime, ClockGettime, int, -1, (clockid_t clock, struct timespec* now), (clock, now), "clock_gettime", ::clock_gettime, (EINVAL)) \
    X(nanosleep, Nanosleep, int, -1, (const struct timespec* interval, struct timespec* left), (interval, left), "nanosleep", ::nanosleep, (EINTR)) \
    /* The stream the XML printer writes into where it cannot print into a string. */ \
    X(openMemstream, OpenMemstream, FILE*, nullptr, (char** buffer, size_t* size), (buffer, size), "open_memstream", ::open_memstream, (ENOMEM)) \
    /* A second descriptor of an open file, closed on exec like the first. */ \
    X(dup, Dup, int, -1, (int fd), (fd), "fcntl(F_DUPFD_CLOEXEC)", DuplicateDescriptor, (EMFILE)) \
    /* Random bytes for the names of temporary files. */ \
    X(getrandom, Getrandom, ssize_t, -1, (void* buffer, size_t size, unsigned int flags), (buffer, size, flags), "getrandom", ::getrandom, (EAGAIN, ENOSYS)) \
    /* The mode bits and access control list of one open file onto another (libacl). */ \
    X(copyPermissions, CopyPermissions, int, -1, (const char* fromPath, int fromFd, const char* toPath, int toFd), (fromPath, fromFd, toPath, toFd), "perm_copy_fd", CopyPermissions, (EIO, ENOTSUP)) \
    /* The extended attributes other than the access control lists (libattr). */ \
    X(copyAttributes, CopyAttributes, int, -1, (const char* fromPath, int fromFd, const char* toPath, int toFd), (fromPath, fromFd, toPath, toFd), "attr_copy_fd", CopyAttributes, (EIO, ENOSPC))
// clang-format on

#endif
