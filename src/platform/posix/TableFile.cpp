// The safe read of the table and its version stamp on POSIX (platform/TableFile.h).
//
// The data folder is shared by the accounts that may edit the table, and anything in it may
// have been put there by one of them: a link to a file of root's, a FIFO, a file of /proc
// that reads without end, a file of gigabytes. So a link is followed only when its owner is
// root or this account (another account's link would make this process read, or a write
// replace, a file of this process's choosing that the link's owner chose); the open cannot
// block and is made on a name that is no link at that moment; the type is tested on the
// descriptor; and the bytes read are counted against the bound.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "platform/BoundedRead.h"
#include "platform/TableFile.h"
#include "platform/posix/SystemCalls.h"
#include "platform/posix/TableFilePosix.h"

namespace omru::platform {

using posix::Resolved;
using posix::Retrying;
using posix::Sys;

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxHops = 40;
// How often a read looks at the path again when its entry changed between the look-up and
// the open (a regular file became a link or went away).
constexpr int kOpenAttempts = 4;
// The read's unit, and the room kept past a file's reported size for the read that finds its
// end (and for the zeros a parser adds after the text).
constexpr std::size_t kPiece = 4096;

std::uint64_t Nanoseconds(const struct timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool MayFollow(const struct stat& link) { return link.st_uid == 0 || link.st_uid == ::geteuid(); }

class Descriptor {
public:
    explicit Descriptor(int opened) : fd(opened) {}
    ~Descriptor() { Sys().close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// Reads the open file whole into `bytes`, up to `limit` bytes counted as they come.
ReadResult ReadOpened(int fd, std::size_t limit, std::string& bytes, FileVersion& version) {
    struct stat info {};
    if (Sys().fstat(fd, &info) != 0) {
        const int error = errno;
        return {posix::IsShortage(error) ? ReadOutcome::Shortage : ReadOutcome::Refused, error};
    }
    if (!S_ISREG(info.st_mode)) {
        return {ReadOutcome::NotAFile, 0};
    }
    version = posix::VersionOf(info);
    const std::uint64_t reported = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    int error = 0;
    try {
        switch (ReadBounded(limit, reported, kPiece, bytes, [&](char* data, std::size_t room) {
            const ssize_t got = Retrying([&] { return Sys().read(fd, data, room); });
            error = got < 0 ? errno : 0;
            return static_cast<long long>(got);
        })) {
        case BoundedOutcome::Whole: return {ReadOutcome::Read, 0};
        case BoundedOutcome::TooLong: return {ReadOutcome::TooLong, 0};
        case BoundedOutcome::Failed: break;
        }
    } catch (const std::bad_alloc&) {
        return {ReadOutcome::Shortage, ENOMEM};
    }
    return {ReadOutcome::Refused, error};
}

ReadResult ReadResolved(const char* path, std::size_t limit, std::string& bytes,
                        FileVersion& version) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat entry {};
        std::string target;
        int error = 0;
        switch (posix::ResolveLinks(path, entry, target, error)) {
        case Resolved::File: break;
        case Resolved::Missing: return {ReadOutcome::Missing, 0};
        case Resolved::ForeignLink: return {ReadOutcome::ForeignLink, 0};
        case Resolved::Refused: return {ReadOutcome::Refused, error};
        case Resolved::Shortage: return {ReadOutcome::Shortage, error};
        }
        if (!S_ISREG(entry.st_mode)) {
            return {ReadOutcome::NotAFile, 0};
        }
        // O_NOFOLLOW: the name was no link when it was looked at, and must be none now.
        // O_NONBLOCK: should it have become a FIFO meanwhile, the open does not wait for a
        // writer; the type is tested on the descriptor.
        const int fd = Sys().open(target.empty() ? path : target.c_str(),
                                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
        if (fd < 0) {
            error = errno;
            if (error == ELOOP || error == ENOENT) {
                continue;
            }
            return {posix::IsShortage(error) ? ReadOutcome::Shortage : ReadOutcome::Refused, error};
        }
        const Descriptor opened(fd);
        return ReadOpened(fd, limit, bytes, version);
    }
    return {ReadOutcome::Refused, ELOOP};
}

}  // namespace

namespace posix {

FileVersion VersionOf(const struct stat& info) {
    // Times before the epoch wrap around. The two that would come out as the values kept for
    // "no file" and "not known" (the epoch itself and one nanosecond before it) move to
    // values that otherwise only times after the year 2262 have.
    std::uint64_t time = Nanoseconds(info.st_mtim);
    if (time == kNoFileTime || time == kUnknownFileTime) {
        time ^= std::uint64_t{1} << 63;
    }
    return FileVersion{time, static_cast<std::uint64_t>(info.st_dev),
                       static_cast<std::uint64_t>(info.st_ino),
                       static_cast<std::uint64_t>(info.st_size), Nanoseconds(info.st_ctim)};
}

bool IsShortage(int error) { return CauseOf(error) != Cause::Other; }

Resolved ResolveLinks(const char* path, struct stat& entry, std::string& target, int& error) {
    for (int hops = 0; hops <= kMaxHops; ++hops) {
        const char* now = hops == 0 ? path : target.c_str();
        if (Sys().lstat(now, &entry) != 0) {
            error = errno;
            if (error == ENOENT) {
                return Resolved::Missing;
            }
            return IsShortage(error) ? Resolved::Shortage : Resolved::Refused;
        }
        if (!S_ISLNK(entry.st_mode)) {
            return Resolved::File;
        }
        if (!MayFollow(entry)) {
            return Resolved::ForeignLink;
        }
        char link[4096];
        const ssize_t length = Sys().readlink(now, link, sizeof link);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof link) {
            error = length < 0 ? errno : ENAMETOOLONG;
            return IsShortage(error) ? Resolved::Shortage : Resolved::Refused;
        }
        std::string next(link, static_cast<std::size_t>(length));
        if (next.empty() || next[0] != '/') {
            next = DirectoryOf(now) + "/" + next;
        }
        target = std::move(next);
    }
    error = ELOOP;
    return Resolved::Refused;
}

}  // namespace posix

ReadResult ReadTableFile(const char* path, std::size_t limit, std::string& bytes,
                         FileVersion& version) {
    try {
        return ReadResolved(path, limit, bytes, version);
    } catch (const std::bad_alloc&) {
        return {ReadOutcome::Shortage, ENOMEM};
    }
}

Cause CauseOf(int code) {
    if (code == ENOMEM) {
        return Cause::NoMemory;
    }
    return code == EMFILE || code == ENFILE ? Cause::NoDescriptor : Cause::Other;
}

FileVersion StatTable(const char* path) {
    struct stat entry {};
    std::string target;
    int error = 0;
    try {
        switch (posix::ResolveLinks(path, entry, target, error)) {
        case Resolved::File:
        case Resolved::ForeignLink: return posix::VersionOf(entry);
        case Resolved::Missing: return kMissingFile;
        // A look-up that failed says nothing of what is there: taken for a missing file, it
        // would let a write that expects none go over a file it never looked at.
        case Resolved::Refused:
        case Resolved::Shortage: return kUnknownVersion;
        }
    } catch (const std::bad_alloc&) {
    }
    return kUnknownVersion;
}

}  // namespace omru::platform
