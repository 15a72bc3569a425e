// The POSIX stand-ins for the Windows services: the all-users folder from
// OMRU_COMMON_APPDATA and the primitives of the atomic replacement of the table file. The
// locks are in LockFile.cpp, the table's read and version stamp in TableFile.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "omruLayout.h"
#include "platform/FilePrimitives.h"
#include "platform/Platform.h"
#include "platform/posix/NewFiles.h"
#include "platform/posix/SystemCalls.h"
#include "platform/posix/TableFilePosix.h"

namespace omru::platform {

using files::Lookup;
using posix::NarrowGroupToOthers;
using posix::Retrying;
using posix::SetGroup;
using posix::Sys;

namespace {

bool IsLater(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

}  // namespace

// ---- Folders and files ------------------------------------------------------------------

char PathSeparator() { return '/'; }

bool CommonAppDataFolder(std::string& folder) {
    const char* value = secure_getenv("OMRU_COMMON_APPDATA");
    if (value == nullptr || value[0] == '\0') {
        folder = OMRU_LAYOUT_COMMON_APPDATA;
        return true;
    }
    if (value[0] != '/') {
        return false;
    }
    folder = value;
    return true;
}

bool IsDirectory(const char* path) {
    struct stat info {};
    return Sys().stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

struct MemoryStream {
    std::FILE* file = nullptr;
    char* buffer = nullptr;
    std::size_t size = 0;
};

MemoryStream* OpenMemoryStream() {
    auto* stream = new (std::nothrow) MemoryStream;
    if (stream == nullptr) {
        return nullptr;
    }
    stream->file = Sys().openMemstream(&stream->buffer, &stream->size);
    if (stream->file == nullptr) {
        delete stream;
        return nullptr;
    }
    return stream;
}

std::FILE* MemoryStreamFile(MemoryStream* stream) { return stream->file; }

bool CloseMemoryStream(MemoryStream* stream, std::string& bytes) {
    const bool ok = std::fclose(stream->file) == 0 && stream->buffer != nullptr;
    bool copied = false;
    if (ok) {
        try {
            bytes.assign(stream->buffer, stream->size);
            copied = true;
        } catch (...) {
        }
    }
    std::free(stream->buffer);
    delete stream;
    return copied;
}

// ---- The primitives of a write (the sequence is in platform/ReplaceFile.cpp) -------------
//
// A write's temporary file is held under flock while its writer lives (writers prepare their
// files at the same time, the table's lock is held only for the rename), so no writer
// touches another's file, and a file of that pattern whose flock can be taken was left by a
// writer that died. The flock sits on a second
// descriptor of the file: the one written through is closed, and its result read, before
// the rename, while the file is still marked as a living writer's until it has its name.

struct files::Original {
    int fd = -1;
    struct stat info {};
    std::string path;
};

struct files::Temporary {
    std::string path;
    int fd = -1;
    int lockFd = -1;
    // Whether `path` names this write's file: only then is it removed when the write fails.
    bool named = false;
    bool committed = false;
};

namespace {

// Temporary files of a writer that died are removed at once when their flock can be taken;
// one that this account may not open is removed once it is this old, since no write takes
// that long.
constexpr time_t kStaleSeconds = 60;

void CloseIfOpen(int& fd) {
    if (fd >= 0) {
        Sys().close(fd);
        fd = -1;
    }
}

bool WriteAll(int fd, const char* data, std::size_t left) {
    while (left > 0) {
        const ssize_t written = Retrying([&] { return Sys().write(fd, data, left); });
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Steps the modification time past `previous`, more each time the file system's clock
// rounds it away; false when that cannot be made sure of.
bool MakeModifiedAfter(int fd, const struct timespec& previous) {
    static const long steps[] = {1, 1000, 1000000, 10000000, 1000000000, 2000000000};
    for (const long step : steps) {
        struct stat info {};
        if (Sys().fstat(fd, &info) != 0) {
            return false;
        }
        if (IsLater(info.st_mtim, previous)) {
            return true;
        }
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1] = previous;
        times[1].tv_sec += step / 1000000000;
        times[1].tv_nsec += step % 1000000000;
        if (times[1].tv_nsec >= 1000000000) {
            times[1].tv_sec += 1;
            times[1].tv_nsec -= 1000000000;
        }
        if (Sys().futimens(fd, times) != 0) {
            return false;
        }
    }
    // An old time far in the future: the new one differs from it all the same.
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void RemoveIfLeftOver(const std::string& path) {
    struct stat named {};
    if (Sys().lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return;
    }
    const int fd =
        Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        struct timespec now {};
        // Without a clock nothing counts as stale: a living writer's file must never go.
        if (errno == EACCES && Sys().clockGettime(CLOCK_REALTIME, &now) == 0 &&
            named.st_mtim.tv_sec + kStaleSeconds < now.tv_sec) {
            Sys().unlink(path.c_str());
        }
        return;
    }
    struct stat opened {};
    // The flock of a living writer is held; the kernel dropped that of a dead one.
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0 && Sys().fstat(fd, &opened) == 0 &&
        SameFile(opened, named)) {
        Sys().unlink(path.c_str());
    }
    Sys().close(fd);
}

// Sets the owner of the open file where this account may; false when the file system
// failed, which is no refusal of the owner but a failed write.
bool SetOwnerWherePermitted(int fd, const struct stat& now, uid_t owner) {
    return now.st_uid == owner || Sys().fchown(fd, owner, static_cast<gid_t>(-1)) == 0 ||
           errno == EPERM;
}

// Gives the temporary file the original's owner (where this account may set it) and group
// (where it belongs to it: set apart from the owner, so that a writer who is not the owner
// still keeps the group), then its mode bits, access control list and extended attributes.
// The rights come last, so the file is never open to more accounts than the original.
bool CopyMetadata(int fd, const files::Temporary& temporary, const files::Original& original) {
    const struct stat& old = original.info;
    struct stat now {};
    if (Sys().fstat(fd, &now) != 0 || !SetOwnerWherePermitted(fd, now, old.st_uid)) {
        return false;
    }
    const bool groupKept = SetGroup(fd, now, old.st_gid);
    if (Sys().copyAttributes(original.path.c_str(), original.fd, temporary.path.c_str(), fd) != 0 &&
        errno != EPERM && errno != EACCES && errno != ENOTSUP) {
        // Attributes this account may not read or set (trusted, security) stay behind;
        // anything else is a failed write.
        return false;
    }
    if (!groupKept) {
        return Sys().fchmod(fd, NarrowGroupToOthers(old.st_mode & 07777)) == 0;
    }
    if (Sys().copyPermissions(original.path.c_str(), original.fd, temporary.path.c_str(), fd) !=
        0) {
        return false;
    }
    // The access control list carries the permission bits but not set-id and sticky bits.
    return (old.st_mode & 07000) == 0 || Sys().fchmod(fd, old.st_mode & 07777) == 0;
}

// A table created where none existed: the folder's group, and rights from the folder rather
// than from the caller's umask: owner read-write, group read (and write where the folder
// lets the group write), others read (and write where the folder lets everyone write).
bool ApplyNewTableRights(int fd, const std::string& directory) {
    struct stat folder {};
    struct stat now {};
    if (Sys().stat(directory.c_str(), &folder) != 0 || Sys().fstat(fd, &now) != 0) {
        return false;
    }
    mode_t mode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;
    mode |= (folder.st_mode & S_IWGRP) != 0 ? S_IWGRP : 0;
    mode |= (folder.st_mode & S_IWOTH) != 0 ? S_IWOTH : 0;
    if (!SetGroup(fd, now, folder.st_gid)) {
        mode = NarrowGroupToOthers(mode);
    }
    return Sys().fchmod(fd, mode) == 0;
}

// Opens the file a write replaces, for its metadata: -1 with errno ENOENT when there is none.
int OpenForMetadata(const std::string& target) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = Sys().open(target.c_str(), O_RDONLY | flags, 0);
    if (fd < 0 && errno == EACCES) {
        // A table this account may write but not read: its attributes are read all the same.
        fd = Sys().open(target.c_str(), O_WRONLY | flags, 0);
    }
    return fd;
}

}  // namespace

// The chain of links that the table's read follows; the file it leads to is what gets
// replaced, and a link to nothing lets the write create its target.
bool files::FollowLinks(const char* path, std::string& target) {
    struct stat entry {};
    int error = 0;
    target.clear();
    const posix::Resolved resolved = posix::ResolveLinks(path, entry, target, error);
    if (resolved == posix::Resolved::Shortage) {
        throw std::bad_alloc();
    }
    if (target.empty()) {
        target = path;
    }
    return resolved == posix::Resolved::File || resolved == posix::Resolved::Missing;
}

bool files::IsSeparator(char c) { return c == '/'; }

namespace {

Lookup LookUpReplaced(files::Original& opened) {
    opened.fd = OpenForMetadata(opened.path);
    if (opened.fd < 0) {
        return errno == ENOENT ? Lookup::Missing : Lookup::Refused;
    }
    if (Sys().fstat(opened.fd, &opened.info) != 0 || !S_ISREG(opened.info.st_mode)) {
        return Lookup::Refused;
    }
    // A rename could replace a file this process may not write; refuse it instead, as
    // writing the file in place would be refused.
    if (Sys().faccessat(AT_FDCWD, opened.path.c_str(), W_OK, AT_EACCESS) != 0) {
        return Lookup::Refused;
    }
    return Lookup::Found;
}

}  // namespace

files::Lookup files::OpenReplaced(const std::string& target, Original*& original) {
    auto* opened = new Original{-1, {}, target};
    const Lookup lookup = LookUpReplaced(*opened);
    if (lookup == Lookup::Found) {
        original = opened;
    } else {
        CloseOriginal(opened);
        original = nullptr;
    }
    return lookup;
}

files::Original* files::OpenCopied(const std::string& target) {
    auto* opened = new Original{-1, {}, target};
    opened->fd =
        Sys().open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (opened->fd < 0 || Sys().fstat(opened->fd, &opened->info) != 0 ||
        !S_ISREG(opened->info.st_mode)) {
        CloseOriginal(opened);
        return nullptr;
    }
    return opened;
}

FileVersion files::VersionOfOriginal(const Original* original) {
    return posix::VersionOf(original->info);
}

void files::CloseOriginal(Original* original) {
    if (original != nullptr) {
        CloseIfOpen(original->fd);
        delete original;
    }
}

bool files::RandomBytes(unsigned char* bytes, std::size_t count) {
    return Sys().getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count);
}

std::uint64_t files::NameNoise() {
    // A failed clock leaves zero: the process number still tells writers apart.
    struct timespec now {};
    Sys().clockGettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
           static_cast<std::uint64_t>(::getpid()) << 20;
}

namespace {

enum class Made { Yes, Taken, Failed, Unsupported };

// Marks the new file open as `temporary.fd` as a living writer's: an flock on a second
// descriptor, which stays open until the write is over.
bool Mark(files::Temporary& temporary) {
    temporary.lockFd = Sys().dup(temporary.fd);
    return temporary.lockFd >= 0 && Sys().flock(temporary.lockFd, LOCK_EX | LOCK_NB) == 0;
}

// Writers prepare their files at the same time, each removing what dead writers left, so a
// file must carry its mark from the moment it has its name: it is made without a name
// (O_TMPFILE), marked, and then named, exclusively, through its descriptor.
Made MakeMarkedThenNamed(files::Temporary& temporary) {
    bool unsupported = false;
    temporary.fd = posix::OpenUnnamed(posix::FolderOf(temporary.path), unsupported);
    if (temporary.fd < 0) {
        return unsupported ? Made::Unsupported : Made::Failed;
    }
    if (!Mark(temporary)) {
        return Made::Failed;
    }
    if (posix::NameUnnamed(temporary.fd, temporary.path) != 0) {
        return errno == EEXIST ? Made::Taken : errno == ENOENT ? Made::Unsupported : Made::Failed;
    }
    temporary.named = true;
    return Made::Yes;
}

// Where the file system makes no file without a name: made under its name and then marked.
// Should another writer's clean-up take it for a dead writer's in between, this write fails;
// nothing else is lost.
Made MakeNamedThenMarked(files::Temporary& temporary) {
    temporary.fd = Sys().open(temporary.path.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (temporary.fd < 0) {
        return errno == EEXIST ? Made::Taken : Made::Failed;
    }
    temporary.named = true;
    return Mark(temporary) ? Made::Yes : Made::Failed;
}

}  // namespace

// Readable and writable by its owner alone, whatever the umask, until it gets its rights.
files::Temporary* files::CreateTemporary(const std::string& path, const Original*, bool& taken) {
    struct Releaser {
        void operator()(Temporary* temporary) const { ReleaseTemporary(temporary); }
    };
    std::unique_ptr<Temporary, Releaser> temporary(new Temporary{path});
    Made made = MakeMarkedThenNamed(*temporary);
    if (made == Made::Unsupported) {
        CloseIfOpen(temporary->fd);
        CloseIfOpen(temporary->lockFd);
        made = MakeNamedThenMarked(*temporary);
    }
    taken = made == Made::Taken;
    return made == Made::Yes ? temporary.release() : nullptr;
}

bool files::WriteTemporary(Temporary* temporary, const char* data, std::size_t size) {
    return WriteAll(temporary->fd, data, size);
}

bool files::MakeLaterThan(Temporary* temporary, const Original* replaced) {
    return MakeModifiedAfter(temporary->fd, replaced->info.st_mtim);
}

bool files::TakeRights(Temporary* temporary, const Original* original,
                       const std::string& directory) {
    return original != nullptr ? CopyMetadata(temporary->fd, *temporary, *original)
                               : ApplyNewTableRights(temporary->fd, directory);
}

int files::LastSystemError() { return errno; }

bool files::GiveRights(Temporary* temporary, const FileRights& rights) {
    return Sys().fchown(temporary->fd, static_cast<uid_t>(rights.owner),
                        static_cast<gid_t>(rights.group)) == 0 &&
           Sys().fchmod(temporary->fd, static_cast<mode_t>(rights.mode)) == 0;
}

// The descriptor that marks the file as a living writer's is a copy of the one written
// through, open for writing too: the time and rights are set through it.
bool files::RetakeFrom(Temporary* temporary, const Original* original,
                       const std::string& directory) {
    const int fd = temporary->lockFd;
    if (original == nullptr) {
        return ApplyNewTableRights(fd, directory);
    }
    return MakeModifiedAfter(fd, original->info.st_mtim) && CopyMetadata(fd, *temporary, *original);
}

bool files::SyncTemporary(Temporary* temporary) { return Sys().fsync(temporary->fd) == 0; }

bool files::CloseWriting(Temporary* temporary) {
    const int fd = temporary->fd;
    temporary->fd = -1;
    // The descriptor is gone whatever close says; an error says the content may not be stored.
    return Sys().close(fd) == 0;
}

bool files::Commit(Temporary* temporary, const std::string& target, const Original*) {
    temporary->committed = Sys().rename(temporary->path.c_str(), target.c_str()) == 0;
    return temporary->committed;
}

// The descriptor that marks the file as a living writer's still names it after the rename,
// which itself changes the file's status-change time.
bool files::WrittenVersion(Temporary* temporary, FileVersion& version) {
    struct stat info {};
    if (Sys().fstat(temporary->lockFd, &info) != 0) {
        return false;
    }
    version = posix::VersionOf(info);
    return true;
}

void files::ReleaseTemporary(Temporary* temporary) {
    if (temporary == nullptr) {
        return;
    }
    if (temporary->named && !temporary->committed) {
        // Removed while its flock is still held, so that no cleaner races for it.
        Sys().unlink(temporary->path.c_str());
    }
    CloseIfOpen(temporary->fd);
    CloseIfOpen(temporary->lockFd);
    delete temporary;
}

void files::RemoveLeftovers(const std::string& directory, const std::string& name) {
    DIR* dir = Sys().opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> found;
    try {
        while (struct dirent* entry = Sys().readdir(dir)) {
            if (IsTemporaryName(entry->d_name, name)) {
                found.emplace_back(entry->d_name);
            }
        }
    } catch (const std::bad_alloc&) {
        // The clean-up waits for the next write; this one can still succeed.
        found.clear();
    }
    Sys().closedir(dir);
    for (const std::string& entry : found) {
        RemoveIfLeftOver(directory + "/" + entry);
    }
}

void files::SyncFolder(const std::string& directory) {
    const int fd = Sys().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        Sys().fsync(fd);
        Sys().close(fd);
    }
}

// ---- GUID strings -----------------------------------------------------------------------

bool IsValidGuidString(const char* text) {
    // The characters are read in order, so that a shorter text is never read past its end.
    // The hyphens' places are one mask: one test a character, not four comparisons with the
    // place (every export taking a GUID checks it, and the fuzz build traces comparisons).
    constexpr std::uint64_t kHyphens = (1ull << 8) | (1ull << 13) | (1ull << 18) | (1ull << 23);
    for (unsigned i = 0; i < 36; ++i) {
        const char c = text[i];
        if (((kHyphens >> i) & 1u) != 0) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text[36] == '\0';
}

}  // namespace omru::platform
