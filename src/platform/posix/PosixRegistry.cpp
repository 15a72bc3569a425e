// The installed-implementations key on POSIX: a directory store. The key is the directory
// <registry root>/OMRU.GlobalRM/VendorSpecificRMs; each subdirectory is one subkey, and the
// file "default" inside it holds the subkey's default value. An open key is an open
// directory descriptor, so "cannot be opened" means what it does for the registry: the
// directory is missing, is no directory, or may not be read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "omruLayout.h"
#include "platform/Platform.h"
#include "platform/posix/SystemCalls.h"

namespace omru::platform {

using posix::Retrying;
using posix::Sys;

struct RegistryKey {
    int fd = -1;
    // The subkey names in enumeration order, read on first use and kept while the key is
    // open, so that a count and the positions it implies agree within one call.
    bool listed = false;
    bool listingRead = false;
    std::vector<std::string> subkeys;
};

namespace {

constexpr const char* kDefaultRoot = OMRU_LAYOUT_REGISTRY_ROOT;
constexpr const char* kInstalledKeyPath = "/" OMRU_LAYOUT_KEY_PARENT "/" OMRU_LAYOUT_KEY_NAME;
constexpr const char* kDefaultValueFile = "default";

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO planted as the value file from hanging the open.
constexpr int kValueFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

RegistryKey* WrapDirectory(int fd) {
    if (fd < 0) {
        return nullptr;
    }
    auto* key = new (std::nothrow) RegistryKey;
    if (key == nullptr) {
        Sys().close(fd);
        return nullptr;
    }
    key->fd = fd;
    return key;
}

bool IsSubkeyEntry(int directoryFd, const struct dirent& entry) {
    const char* name = entry.d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        return false;
    }
    if (entry.d_type == DT_DIR) {
        return true;
    }
    // A link counts when it leads to a directory; some file systems give no type at all.
    if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) {
        return false;
    }
    struct stat info {};
    return Sys().fstatat(directoryFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
}

bool ReadListing(const RegistryKey& key, std::vector<std::string>& names) {
    // The key's own descriptor stays with the key; the listing walks a second one.
    const int fd = Retrying([&] { return Sys().openat(key.fd, ".", kDirectoryFlags, 0); });
    if (fd < 0) {
        return false;
    }
    DIR* directory = Sys().fdopendir(fd);
    if (directory == nullptr) {
        Sys().close(fd);
        return false;
    }
    bool ok = true;
    try {
        for (;;) {
            errno = 0;
            const struct dirent* entry = Sys().readdir(directory);
            if (entry == nullptr) {
                ok = errno == 0;
                break;
            }
            if (IsSubkeyEntry(fd, *entry)) {
                names.emplace_back(entry->d_name);
            }
        }
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            return std::strcmp(a.c_str(), b.c_str()) < 0;
        });
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    Sys().closedir(directory);
    return ok;
}

// The listing of an open key; null when the directory could not be read to its end.
const std::vector<std::string>* Listing(RegistryKey* key) {
    if (!key->listed) {
        key->listed = true;
        key->listingRead = ReadListing(*key, key->subkeys);
    }
    return key->listingRead ? &key->subkeys : nullptr;
}

// A subkey is named by one directory entry, never by a path leading elsewhere.
bool IsPlainName(const char* name) {
    return name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

}  // namespace

RegistryKey* OpenInstalledKey() {
    const char* root = secure_getenv("OMRU_REGISTRY_ROOT");
    if (root == nullptr || root[0] == '\0') {
        root = kDefaultRoot;
    }
    // Like the all-users folder, the root must not depend on the caller's working folder.
    if (root[0] != '/') {
        return nullptr;
    }
    std::string path;
    try {
        path = std::string(root) + kInstalledKeyPath;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return WrapDirectory(Retrying([&] { return Sys().open(path.c_str(), kDirectoryFlags, 0); }));
}

RegistryKey* OpenSubkey(RegistryKey* key, const char* name) {
    if (!IsPlainName(name)) {
        return nullptr;
    }
    return WrapDirectory(Retrying([&] { return Sys().openat(key->fd, name, kDirectoryFlags, 0); }));
}

bool CountSubkeys(RegistryKey* key, std::uint32_t& count) {
    const std::vector<std::string>* names = Listing(key);
    if (names == nullptr) {
        return false;
    }
    count = static_cast<std::uint32_t>(
        std::min<std::size_t>(names->size(), std::numeric_limits<std::uint32_t>::max()));
    return true;
}

bool EnumerateSubkey(RegistryKey* key, std::uint32_t index, char* name, std::size_t capacity) {
    const std::vector<std::string>* names = Listing(key);
    if (names == nullptr || index >= names->size()) {
        return false;
    }
    const std::string& found = (*names)[index];
    if (found.size() >= capacity) {
        return false;
    }
    std::memcpy(name, found.c_str(), found.size() + 1);
    return true;
}

bool ReadDefaultValue(RegistryKey* key, char* value, std::size_t capacity) {
    if (capacity == 0) {
        return false;
    }
    const int fd =
        Retrying([&] { return Sys().openat(key->fd, kDefaultValueFile, kValueFlags, 0); });
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (Sys().fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        Sys().close(fd);
        return false;
    }
    // Room for the longest value that fits, its CR LF, and one byte more to tell that a
    // file is too long without reading all of it.
    std::string content;
    try {
        content.resize(capacity + 2);
    } catch (const std::bad_alloc&) {
        Sys().close(fd);
        return false;
    }
    std::size_t size = 0;
    bool ok = true;
    while (size < content.size()) {
        const ssize_t got =
            Retrying([&] { return Sys().read(fd, &content[size], content.size() - size); });
        if (got < 0) {
            ok = false;
            break;
        }
        if (got == 0) {
            break;
        }
        size += static_cast<std::size_t>(got);
    }
    Sys().close(fd);
    if (!ok || std::memchr(content.data(), '\0', size) != nullptr) {
        return false;
    }
    // One line end, as `echo` leaves it, is not part of the value.
    if (size >= 1 && content[size - 1] == '\n') {
        --size;
        if (size >= 1 && content[size - 1] == '\r') {
            --size;
        }
    }
    if (size >= capacity) {
        return false;
    }
    std::memcpy(value, content.data(), size);
    value[size] = '\0';
    return true;
}

void CloseKey(RegistryKey* key) {
    if (key == nullptr) {
        return;
    }
    Sys().close(key->fd);
    delete key;
}

}  // namespace omru::platform
