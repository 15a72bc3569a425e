// The installed-implementations key on Windows: HKEY_CLASSES_ROOT\OMRU.GlobalRM\VendorSpecificRMs,
// one subkey per implementation, its friendly name in the subkey's default value.
#include "Store.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

#include "Exit.h"
#include "omruLayout.h"

namespace omrucm {

namespace {

constexpr const char* kKeyPath = OMRU_LAYOUT_KEY_PARENT "\\" OMRU_LAYOUT_KEY_NAME;
constexpr DWORD kKeyNameCapacity = OMRUCM_KEY_NAME_BUFFER_SIZE - 1;
// The registry counts a string value's stored terminator in its size, so this is the whole buffer,
// while the key name's limit above leaves the terminator out.
constexpr DWORD kFriendlyNameCapacity = OMRUCM_FRIENDLY_NAME_BUFFER_SIZE;

std::string Location() { return std::string("HKEY_CLASSES_ROOT\\") + kKeyPath; }

// Windows' own text for the code becomes the reason. The status is CM_SUCCESS because no library
// call failed, and Fail in Tool.cpp then prints no status name.
[[noreturn]] void ThrowRegistry(const std::string& what, const std::string& key, LONG error) {
    char text[256] = {};
    // System messages can hold insert markers such as %1; no arguments are passed for them, so
    // they must be left alone.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(error), 0,
                   text, sizeof text, nullptr);
    std::string reason(text);
    // System messages end in CR LF, which would split the line before the hint about rights is
    // appended.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' ')) {
        reason.pop_back();
    }
    // text is still all zero when Windows has no message for the code; the number is then named
    // instead.
    if (reason.empty()) {
        reason = "error " + std::to_string(error);
    }
    std::string cause = what + " " + key + ": " + reason;
    if (error == ERROR_ACCESS_DENIED) {
        cause += " (this needs an administrator's rights)";
    }
    throw Failure{kExitFailure, cause, CM_SUCCESS};
}

// Owns one registry handle and closes it at the end of its scope, also when a Failure is thrown.
// Copying is off because two owners would close the same handle twice.
class Key {
public:
    Key() = default;
    ~Key() {
        if (handle != nullptr) {
            RegCloseKey(handle);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY handle = nullptr;
};

// A value too long for the buffer gives ERROR_MORE_DATA and ends as nullopt with unreadable false,
// just like a missing value; only a refused read sets unreadable.
std::optional<std::string> ReadFriendlyName(HKEY key, bool& unreadable) {
    unreadable = false;
    char value[kFriendlyNameCapacity + 1] = {};
    DWORD size = kFriendlyNameCapacity;
    const LONG result = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    if (result != ERROR_SUCCESS) {
        unreadable = result == ERROR_ACCESS_DENIED;
        return std::nullopt;
    }
    std::string text(value, std::min<DWORD>(size, kFriendlyNameCapacity));
    // size includes the terminator when one was stored: "ABC" can come back as 4 bytes, and
    // dropping the trailing zero leaves its 3 characters.
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

}  // namespace

StoreListing ListStore() {
    StoreListing listing;
    listing.location = Location();
    Key key;
    const LONG opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, kKeyPath, 0, KEY_READ, &key.handle);
    if (opened != ERROR_SUCCESS) {
        // Any other error, such as a refused open, is taken to mean that the key is there: exists
        // is true, readable stays false and entries stays empty.
        listing.exists = opened != ERROR_FILE_NOT_FOUND && opened != ERROR_PATH_NOT_FOUND;
        return listing;
    }
    listing.exists = listing.readable = true;
    for (DWORD index = 0;; ++index) {
        char name[256] = {};
        DWORD length = sizeof name;
        const LONG result = RegEnumKeyExA(key.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            break;
        }
        StoreEntry entry;
        entry.name.assign(name, length);
        Key subkey;
        if (entry.name.size() > kKeyNameCapacity) {
            entry.kind = StoreEntry::Kind::kTooLong;
        } else if (RegOpenKeyExA(key.handle, name, 0, KEY_READ, &subkey.handle) != ERROR_SUCCESS) {
            entry.kind = StoreEntry::Kind::kUnreadable;
        } else {
            entry.friendlyName = ReadFriendlyName(subkey.handle, entry.friendlyNameUnreadable);
        }
        listing.entries.push_back(std::move(entry));
    }
    return listing;
}

RegisterOutcome RegisterEntry(const std::string& guid, const std::string& name, bool, std::string& oldName) {
    const std::string path = std::string(kKeyPath) + "\\" + guid;
    Key key;
    DWORD disposition = 0;
    const LONG created = RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, &key.handle, &disposition);
    if (created != ERROR_SUCCESS) {
        ThrowRegistry("cannot create", "HKEY_CLASSES_ROOT\\" + path, created);
    }
    RegisterOutcome outcome = RegisterOutcome::kAdded;
    if (disposition == REG_OPENED_EXISTING_KEY) {
        bool unreadable = false;
        const std::optional<std::string> stored = ReadFriendlyName(key.handle, unreadable);
        oldName = stored.value_or("");
        if (stored && *stored == name) {
            return RegisterOutcome::kUnchanged;
        }
        outcome = RegisterOutcome::kRenamed;
    }
    const LONG set = RegSetValueExA(key.handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                                    static_cast<DWORD>(name.size() + 1));
    if (set != ERROR_SUCCESS) {
        // A key this call created goes again rather than stay without its name.
        if (outcome == RegisterOutcome::kAdded) {
            RegDeleteKeyA(HKEY_CLASSES_ROOT, path.c_str());
        }
        ThrowRegistry("cannot write", "HKEY_CLASSES_ROOT\\" + path, set);
    }
    RegFlushKey(key.handle);
    return outcome;
}

bool UnregisterEntry(const std::string& guid) {
    Key key;
    const LONG opened = RegOpenKeyExA(HKEY_CLASSES_ROOT, kKeyPath, 0, KEY_READ | KEY_WRITE, &key.handle);
    if (opened == ERROR_FILE_NOT_FOUND || opened == ERROR_PATH_NOT_FOUND) {
        return false;
    }
    if (opened != ERROR_SUCCESS) {
        ThrowRegistry("cannot open", Location(), opened);
    }
    // Key names compare without regard to case in the registry itself.
    const LONG deleted = RegDeleteTreeA(key.handle, guid.c_str());
    if (deleted == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    if (deleted != ERROR_SUCCESS) {
        ThrowRegistry("cannot remove", Location() + "\\" + guid, deleted);
    }
    RegFlushKey(key.handle);
    return true;
}

}  // namespace omrucm
