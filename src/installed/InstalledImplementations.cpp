// The implementations the installed-implementations key lists. Nothing here reads the
// table: each call opens the key afresh and closes every key it opened before it returns.
#include "installed/InstalledImplementations.h"

#include <cstring>
#include <memory>

#include "platform/Platform.h"

namespace omru::installed {

namespace {

// The capacities handed to the key store; callers must supply at least these.
constexpr std::size_t kKeyNameCapacity = OMRUCM_KEY_NAME_BUFFER_SIZE;
constexpr std::size_t kFriendlyNameCapacity = OMRUCM_FRIENDLY_NAME_BUFFER_SIZE;

struct KeyCloser {
    void operator()(platform::RegistryKey* key) const { platform::CloseKey(key); }
};
using OpenKey = std::unique_ptr<platform::RegistryKey, KeyCloser>;

}  // namespace

CmStatus Count(std::uint32_t* installedCount) {
    if (installedCount == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    *installedCount = 0;
    const OpenKey key(platform::OpenInstalledKey());
    if (!key) {
        return CM_ERROR_NOT_FOUND;
    }
    // A count that cannot be read is reported as none.
    std::uint32_t count = 0;
    (void)platform::CountSubkeys(key.get(), count);
    *installedCount = count;
    return CM_SUCCESS;
}

CmStatus Entry(std::uint32_t installedIndex, std::int16_t* clearedNumber, char* keyName,
               char* clearedText, char* friendlyName, char* clearedOptionalText) {
    if (keyName == nullptr || friendlyName == nullptr || clearedText == nullptr ||
        clearedNumber == nullptr) {
        return CM_ERROR_NULL_ARGUMENT;
    }
    const OpenKey key(platform::OpenInstalledKey());
    if (!key) {
        return CM_ERROR_NOT_FOUND;
    }
    // Also fails for a name longer than the capacity: such a subkey is counted, not listed.
    if (!platform::EnumerateSubkey(key.get(), installedIndex, keyName, kKeyNameCapacity)) {
        return CM_ERROR_NOT_FOUND;
    }
    const OpenKey subkey(platform::OpenSubkey(key.get(), keyName));
    if (!subkey) {
        return CM_ERROR_NOT_FOUND;
    }
    if (!platform::ReadDefaultValue(subkey.get(), friendlyName, kFriendlyNameCapacity)) {
        // The name fits the friendly name's buffer: it has at most 38 characters.
        std::strcpy(friendlyName, keyName);
    }
    clearedText[0] = '\0';
    if (clearedOptionalText != nullptr) {
        clearedOptionalText[0] = '\0';
    }
    *clearedNumber = 0;
    // The subkey is closed before the key: destruction runs in reverse order.
    return CM_SUCCESS;
}

}  // namespace omru::installed
