// The installed-implementations key on POSIX: <registry root>/OMRU.GlobalRM/VendorSpecificRMs,
// one folder per implementation, its friendly name in the file "default". The rules of what
// counts are the library's (README, "Installed implementations").
#include "Store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "Exit.h"
#include "FileWrite.h"
#include "omruLayout.h"
#include "Snapshot.h"

namespace omrucm {

namespace {

constexpr const char* kDefaultRoot = OMRU_LAYOUT_REGISTRY_ROOT;
constexpr std::size_t kKeyNameCapacity = OMRUCM_KEY_NAME_BUFFER_SIZE - 1;
constexpr std::size_t kFriendlyNameCapacity = OMRUCM_FRIENDLY_NAME_BUFFER_SIZE - 1;
// Entries are read by every account that lists the implementations, whatever the umask of
// the installer that registered them.
constexpr mode_t kFolderMode = 0755;
constexpr mode_t kFileMode = 0644;

std::string Root() {
    const char* root = secure_getenv("OMRU_REGISTRY_ROOT");
    if (root == nullptr || root[0] == '\0') {
        return kDefaultRoot;
    }
    if (root[0] != '/') {
        throw Failure{kExitFailure, std::string("OMRU_REGISTRY_ROOT is not an absolute path: ") + root, CM_SUCCESS};
    }
    return root;
}

std::string GroupPath() { return Root() + "/" OMRU_LAYOUT_KEY_PARENT; }
std::string KeyPath() { return GroupPath() + "/" OMRU_LAYOUT_KEY_NAME; }

// A failed call as one line: what was done, where, why, and what helps.
[[noreturn]] void ThrowSystem(const std::string& what, const std::string& path, int error) {
    std::string cause = what + " " + path + ": " + std::strerror(error);
    if (error == EACCES || error == EPERM || error == EROFS) {
        cause += " (this needs the right to write there, as root has)";
    }
    throw Failure{kExitFailure, cause, CM_SUCCESS};
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void SyncFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    ::fsync(fd);
    ::close(fd);
}

// Creates the missing folders of path, each readable by everyone.
void MakeFolders(const std::string& path) {
    std::string prefix;
    std::size_t at = 0;
    while (at != std::string::npos) {
        at = path.find('/', at + 1);
        prefix = path.substr(0, at);
        if (IsFolder(prefix)) {
            continue;
        }
        if (::mkdir(prefix.c_str(), kFolderMode) != 0 && errno != EEXIST) {
            ThrowSystem("cannot create", prefix, errno);
        }
        if (::chmod(prefix.c_str(), kFolderMode) != 0) {
            ThrowSystem("cannot set the mode of", prefix, errno);
        }
    }
}

// The default value as the library reads it: one trailing LF or CR LF dropped; none when it
// does not fit or holds a zero byte.
std::optional<std::string> ReadFriendlyName(const std::string& folder, bool& unreadable) {
    unreadable = false;
    const std::string path = folder + "/default";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        unreadable = errno == EACCES;
        return std::nullopt;
    }
    struct stat info {};
    std::string content;
    char buffer[512];
    ssize_t got = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        while (content.size() <= kFriendlyNameCapacity + 2 && (got = ::read(fd, buffer, sizeof buffer)) > 0) {
            content.append(buffer, static_cast<std::size_t>(got));
        }
    } else {
        got = -1;
    }
    ::close(fd);
    if (got < 0 || content.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    if (!content.empty() && content.back() == '\n') {
        content.pop_back();
        if (!content.empty() && content.back() == '\r') {
            content.pop_back();
        }
    }
    if (content.size() > kFriendlyNameCapacity) {
        return std::nullopt;
    }
    return content;
}

// The name under which the key holds guid, compared without regard to case, if any.
std::optional<std::string> FindEntry(const std::string& key, const std::string& guid) {
    DIR* folder = ::opendir(key.c_str());
    if (folder == nullptr) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowSystem("cannot read", key, errno);
    }
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(folder)) {
        if (Upper(entry->d_name) == guid) {
            found = entry->d_name;
            if (found == guid) {
                break;  // the upper-case one wins over a variant
            }
        }
    }
    ::closedir(folder);
    return found;
}

// Writes the friendly name as the entry's default value, readable by everyone, in the
// library's steps: the file there is replaced whole or stays as it was.
void WriteFriendlyName(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/default";
    FileWrite file(path, name + "\n", FileRights{omru::platform::kKeepId, omru::platform::kKeepId, kFileMode});
    if (!file.Prepared() || !file.Commit()) {
        if (file.Error().Failed() && file.Error().code != 0) {
            ThrowSystem(std::string("cannot ") + file.Error().step, path, file.Error().code);
        }
        throw Failure{kExitFailure, file.Failure(), CM_SUCCESS};
    }
}

// A new entry is made in a folder beside the key and moved in whole: the library lists the
// key's folders, and a half-made entry must never be among them.
std::string MakePrivateFolder() {
    std::string path = GroupPath() + "/.omrucm-XXXXXX";
    if (::mkdtemp(path.data()) == nullptr) {
        ThrowSystem("cannot create a folder in", GroupPath(), errno);
    }
    return path;
}

void RemoveQuietly(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void AddEntry(const std::string& key, const std::string& guid, const std::string& name) {
    const std::string folder = MakePrivateFolder();
    try {
        if (::chmod(folder.c_str(), kFolderMode) != 0) {
            ThrowSystem("cannot set the mode of", folder, errno);
        }
        WriteFriendlyName(folder, name);
        if (::rename(folder.c_str(), (key + "/" + guid).c_str()) != 0) {
            ThrowSystem("cannot create", key + "/" + guid, errno);
        }
    } catch (...) {
        RemoveQuietly(folder);
        throw;
    }
    SyncFolder(key);
}

}  // namespace

StoreListing ListStore() {
    StoreListing listing;
    listing.location = KeyPath();
    DIR* folder = ::opendir(listing.location.c_str());
    if (folder == nullptr) {
        listing.exists = errno != ENOENT && errno != ENOTDIR;
        return listing;
    }
    listing.exists = listing.readable = true;
    while (const dirent* found = ::readdir(folder)) {
        StoreEntry entry;
        entry.name = found->d_name;
        if (entry.name == "." || entry.name == "..") {
            continue;
        }
        const std::string path = listing.location + "/" + entry.name;
        if (!IsFolder(path)) {
            entry.kind = StoreEntry::Kind::kNotAFolder;
        } else if (entry.name.size() > kKeyNameCapacity) {
            entry.kind = StoreEntry::Kind::kTooLong;
        } else if (::access(path.c_str(), R_OK | X_OK) != 0) {
            entry.kind = StoreEntry::Kind::kUnreadable;
        } else {
            entry.friendlyName = ReadFriendlyName(path, entry.friendlyNameUnreadable);
        }
        listing.entries.push_back(std::move(entry));
    }
    ::closedir(folder);
    std::sort(listing.entries.begin(), listing.entries.end(),
              [](const StoreEntry& a, const StoreEntry& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
    return listing;
}

RegisterOutcome RegisterEntry(const std::string& guid, const std::string& name, bool force, std::string& oldName) {
    const std::string key = KeyPath();
    MakeFolders(key);
    const std::optional<std::string> existing = FindEntry(key, guid);
    if (!existing) {
        AddEntry(key, guid, name);
        return RegisterOutcome::kAdded;
    }
    const std::string path = key + "/" + *existing;
    if (!IsFolder(path)) {
        if (!force) {
            throw Failure{kExitFailure, path + " is a file where a folder belongs; --force replaces it", CM_SUCCESS};
        }
        if (::unlink(path.c_str()) != 0) {
            ThrowSystem("cannot remove", path, errno);
        }
        AddEntry(key, guid, name);
        return RegisterOutcome::kAdded;
    }
    bool unreadable = false;
    oldName = ReadFriendlyName(path, unreadable).value_or("");
    if (oldName == name && !unreadable) {
        return RegisterOutcome::kUnchanged;
    }
    WriteFriendlyName(path, name);
    if (::chmod(path.c_str(), kFolderMode) != 0) {
        ThrowSystem("cannot set the mode of", path, errno);
    }
    return RegisterOutcome::kRenamed;
}

bool UnregisterEntry(const std::string& guid) {
    const std::string key = KeyPath();
    const std::optional<std::string> existing = FindEntry(key, guid);
    if (!existing) {
        return false;
    }
    // Moved out of the key in one step, then removed: no listing sees half an entry.
    const std::string holder = MakePrivateFolder();
    const std::string path = key + "/" + *existing;
    if (::rename(path.c_str(), (holder + "/entry").c_str()) != 0) {
        const int error = errno;
        RemoveQuietly(holder);
        ThrowSystem("cannot remove", path, error);
    }
    SyncFolder(key);
    RemoveQuietly(holder);
    return true;
}

}  // namespace omrucm
