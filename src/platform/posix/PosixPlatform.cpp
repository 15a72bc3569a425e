// The POSIX stand-ins for the Windows services: the all-users folder from
// OMRU_COMMON_APPDATA, modification times, and atomic replacement of the table file. The
// machine-wide lock is in LockFile.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ctime>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platform/posix/SystemCalls.h"

namespace omru::platform {

using posix::Retrying;
using posix::Sys;

namespace {

std::uint64_t ModificationTime(const struct stat& info) {
    // Times before the epoch wrap around. The two that would come out as the values kept
    // for "no file" and "not known" (the epoch itself and one nanosecond before it) move to
    // values that otherwise only times after the year 2262 have.
    const std::uint64_t time = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
                               static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    return time == kNoFileTime || time == kUnknownFileTime ? time ^ (std::uint64_t{1} << 63) : time;
}

bool IsLater(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

std::string DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

// ---- Folders and files ------------------------------------------------------------------

char PathSeparator() { return '/'; }

bool CommonAppDataFolder(std::string& folder) {
    const char* value = secure_getenv("OMRU_COMMON_APPDATA");
    if (value == nullptr || value[0] == '\0') {
        folder = "/var/lib";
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

bool ReadLastWriteTime(const char* path, std::uint64_t& time) {
    struct stat info {};
    if (Sys().stat(path, &info) != 0) {
        return false;
    }
    time = ModificationTime(info);
    return true;
}

namespace {

// The machine is short of memory or descriptors: the file may be fine.
bool IsShortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }

[[noreturn]] void CloseAndThrow(int fd) {
    Sys().close(fd);
    throw std::bad_alloc();
}

}  // namespace

std::FILE* OpenForReading(const char* path) {
    const int fd = Sys().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
    if (fd < 0) {
        if (IsShortage(errno)) {
            throw std::bad_alloc();
        }
        return nullptr;
    }
    struct stat info {};
    if (Sys().fstat(fd, &info) != 0) {
        if (IsShortage(errno)) {
            CloseAndThrow(fd);
        }
        Sys().close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        Sys().close(fd);
        return nullptr;
    }
    std::FILE* file = Sys().fdopen(fd, "rb");
    if (file == nullptr) {
        CloseAndThrow(fd);
    }
    return file;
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

namespace {

// Follows a chain of links to the file they name, so that a table path that is a link
// stays one; the link's target is what gets replaced.
bool ResolveLinks(const char* path, std::string& target) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (Sys().lstat(target.c_str(), &info) != 0) {
            return errno == ENOENT;
        }
        if (!S_ISLNK(info.st_mode)) {
            return true;
        }
        char link[4096];
        const ssize_t length = Sys().readlink(target.c_str(), link, sizeof link - 1);
        if (length < 0) {
            return false;
        }
        link[length] = '\0';
        target = link[0] == '/' ? std::string(link) : DirectoryOf(target) + "/" + link;
    }
    return false;
}

bool WriteAll(int fd, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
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

// Makes the new file's modification time later than the replaced one's even when both
// writes fall within one tick of the file system's clock, so no reader misses a write.
// False when that cannot be made sure of.
bool MakeLaterThan(int fd, const struct timespec& previous) {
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

void SyncDirectory(const std::string& directory) {
    const int fd = Sys().open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        Sys().fsync(fd);
        Sys().close(fd);
    }
}

}  // namespace

// ---- The steps of a write ----------------------------------------------------------------
//
// A write puts the new content in a temporary file of its own in the table's folder, gives
// it the replaced file's owner, group, access control list and other attributes while it is
// still the writer's alone, and then renames it over the table. Each write's temporary file
// has a unique name and is held under flock while the writer lives, so a writer that does
// not hold the machine-wide lock never touches another's file, and a file of that pattern
// whose flock can be taken was left by a writer that died.

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr const char kUniqueAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Temporary files of a writer that died are removed at once when their flock can be taken;
// one that this account may not open is removed once it is this old, since no write takes
// that long.
constexpr time_t kStaleSeconds = 60;

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when `entry` names a temporary file of a write of `name`: "." + name + "." and six
// letters or digits, or the one fixed name that earlier versions used.
bool IsTemporaryName(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (entry.size() != prefix.size() + kUniqueLength || entry.compare(0, prefix.size(), prefix) != 0) {
        return entry == prefix + "tmp";
    }
    for (std::size_t i = prefix.size(); i < entry.size(); ++i) {
        if (std::strchr(kUniqueAlphabet, entry[i]) == nullptr) {
            return false;
        }
    }
    return true;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void RemoveIfLeftOver(const std::string& path) {
    struct stat named {};
    if (Sys().lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) {
        return;
    }
    const int fd = Sys().open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) {
        if (errno == EACCES && named.st_mtim.tv_sec + kStaleSeconds < ::time(nullptr)) {
            Sys().unlink(path.c_str());
        }
        return;
    }
    struct stat opened {};
    // The flock of a living writer is held; the kernel dropped that of a dead one.
    if (Sys().flock(fd, LOCK_EX | LOCK_NB) == 0 && Sys().fstat(fd, &opened) == 0 && SameFile(opened, named)) {
        Sys().unlink(path.c_str());
    }
    Sys().close(fd);
}

// Removes what writers of `name` that died left in `directory`.
void RemoveLeftovers(const std::string& directory, const std::string& name) {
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

void FillUnique(char* letters) {
    unsigned char random[kUniqueLength];
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof random)) {
        // No entropy yet: the exclusive create still keeps two writers apart.
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        std::uint64_t mixed = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15u ^
                              static_cast<std::uint64_t>(::getpid()) << 20;
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(mixed >> 56);
            mixed = mixed * 6364136223846793005u + 1442695040888963407u;
        }
    }
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
        letters[i] = kUniqueAlphabet[random[i] % (sizeof kUniqueAlphabet - 1)];
    }
}

// A temporary file of a unique name next to the table, readable and writable by its owner
// alone whatever the umask, whose flock is held for as long as it is open. It is removed
// when it goes without having been renamed.
class PrivateTemporary {
public:
    // `prefix` is the folder, "/." and the table's name and "."; Fd() is -1 when no file
    // could be made.
    explicit PrivateTemporary(std::string prefix) : path(std::move(prefix) + std::string(kUniqueLength, 'X')) {
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            FillUnique(&path[path.size() - kUniqueLength]);
            fd = Sys().open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
            if (fd < 0 && errno != EEXIST) {
                return;
            }
        }
        if (fd >= 0 && Sys().flock(fd, LOCK_EX | LOCK_NB) != 0) {
            Discard();
        }
    }
    ~PrivateTemporary() { Discard(); }
    PrivateTemporary(const PrivateTemporary&) = delete;
    PrivateTemporary& operator=(const PrivateTemporary&) = delete;

    int Fd() const { return fd; }
    const std::string& Path() const { return path; }

    // Gives the file the name `target`; the flock is held until then, so that no cleaner
    // takes it for a leftover.
    bool RenameTo(const std::string& target) {
        if (Sys().rename(path.c_str(), target.c_str()) != 0) {
            return false;
        }
        // fsync stored the file before the rename: an error of the close says no more.
        Sys().close(fd);
        fd = -1;
        return true;
    }

private:
    void Discard() {
        if (fd >= 0) {
            Sys().unlink(path.c_str());
            Sys().close(fd);
            fd = -1;
        }
    }

    std::string path;
    int fd = -1;
};

// Sets the group of the open file; false when this account may not give it that group.
bool SetGroup(int fd, const struct stat& now, gid_t group) {
    return now.st_gid == group || Sys().fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

// The group's rights no wider than everyone's: for a file whose intended group could not be
// set, so that the members of whichever group it has gain nothing.
mode_t NarrowGroupToOthers(mode_t mode) { return (mode & ~static_cast<mode_t>(S_IRWXG)) | ((mode & S_IRWXO) << 3); }

// Gives the temporary file the replaced file's owner (where this account may set it) and
// group (where it belongs to it: set apart from the owner, so that a writer who is not the
// owner still keeps the group), then its mode bits, access control list and extended
// attributes. The rights come last, so the file is never open to more accounts than the
// table it replaces.
bool CopyMetadata(int fd, const std::string& temporary, int oldFd, const std::string& target,
                  const struct stat& old) {
    struct stat now {};
    if (Sys().fstat(fd, &now) != 0) {
        return false;
    }
    if (now.st_uid != old.st_uid) {
        (void)Sys().fchown(fd, old.st_uid, static_cast<gid_t>(-1));
    }
    const bool groupKept = SetGroup(fd, now, old.st_gid);
    if (Sys().copyAttributes(target.c_str(), oldFd, temporary.c_str(), fd) != 0 && errno != EPERM &&
        errno != EACCES && errno != ENOTSUP) {
        // Attributes this account may not read or set (trusted, security) stay behind;
        // anything else is a failed write.
        return false;
    }
    if (!groupKept) {
        return Sys().fchmod(fd, NarrowGroupToOthers(old.st_mode & 07777)) == 0;
    }
    if (Sys().copyPermissions(target.c_str(), oldFd, temporary.c_str(), fd) != 0) {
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
int OpenReplaced(const std::string& target) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = Sys().open(target.c_str(), O_RDONLY | flags, 0);
    if (fd < 0 && errno == EACCES) {
        // A table this account may write but not read: its attributes are read all the same.
        fd = Sys().open(target.c_str(), O_WRONLY | flags, 0);
    }
    return fd;
}

class Descriptor {
public:
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0) {
            Sys().close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// Writes and stamps the temporary file; `old` is null for a new table.
bool FillTemporary(int fd, const std::string& bytes, const struct stat* old) {
    return WriteAll(fd, bytes) && (old == nullptr || MakeLaterThan(fd, old->st_mtim));
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes) {
    std::string target;
    if (!ResolveLinks(path, target)) {
        return false;
    }
    const std::string directory = DirectoryOf(target);
    const std::string name = BaseName(target);
    const Descriptor replaced(OpenReplaced(target));
    struct stat old {};
    const bool exists = replaced.Get() >= 0;
    // Only a missing file may be written without knowing the one it replaces: its owner,
    // rights and time, which the new file must be later than.
    if (!exists && errno != ENOENT) {
        return false;
    }
    if (exists) {
        if (Sys().fstat(replaced.Get(), &old) != 0 || !S_ISREG(old.st_mode)) {
            return false;
        }
        // A rename could replace a file this process may not write; refuse it instead, as
        // writing the file in place would be refused.
        if (Sys().faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
    }

    RemoveLeftovers(directory, name);
    PrivateTemporary temporary(directory + "/." + name + ".");
    const int fd = temporary.Fd();
    if (fd < 0 || !FillTemporary(fd, bytes, exists ? &old : nullptr)) {
        return false;
    }
    const bool ready = exists ? CopyMetadata(fd, temporary.Path(), replaced.Get(), target, old)
                              : ApplyNewTableRights(fd, directory);
    // One flush to stable storage for the content and the rights together.
    if (!ready || Sys().fsync(fd) != 0 || !temporary.RenameTo(target)) {
        return false;
    }
    SyncDirectory(directory);
    return true;
}

namespace {

// Copies what is left of `from` into `to`; allocates nothing, so that no descriptor is
// left open by a failed allocation.
bool CopyData(int from, int to) {
    char chunk[8192];
    for (;;) {
        const ssize_t got = Retrying([&] { return Sys().read(from, chunk, sizeof chunk); });
        if (got <= 0) {
            return got == 0;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t written = Retrying([&] { return Sys().write(to, chunk + done, static_cast<std::size_t>(got - done)); });
            if (written <= 0) {
                return false;
            }
            done += written;
        }
    }
}

}  // namespace

bool KeepCopy(const char* path, const char* copyPath) {
    // The copy is written as the table is: a private temporary file of a unique name gets
    // the damaged file's content, owner, group and rights, then takes its name in one
    // rename. The table file itself is never moved, so its path always names a whole file.
    const std::string copy = copyPath;
    const std::string directory = DirectoryOf(copy);
    const std::string name = BaseName(copy);
    const Descriptor source(Sys().open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    struct stat info {};
    if (source.Get() < 0 || Sys().fstat(source.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    RemoveLeftovers(directory, name);
    PrivateTemporary temporary(directory + "/." + name + ".");
    const int fd = temporary.Fd();
    if (fd < 0 || !CopyData(source.Get(), fd) || !CopyMetadata(fd, temporary.Path(), source.Get(), path, info) ||
        Sys().fsync(fd) != 0 || !temporary.RenameTo(copy)) {
        return false;
    }
    SyncDirectory(directory);
    return true;
}

// ---- GUID strings -----------------------------------------------------------------------

bool IsValidGuidString(const char* text) {
    for (int i = 0; i < 36; ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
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
