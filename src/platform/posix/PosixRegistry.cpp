// The installed-implementations key on POSIX: a directory store. Not built yet.
#include "platform/Platform.h"

namespace omru::platform {

RegistryKey* OpenInstalledKey() { return nullptr; }
RegistryKey* OpenSubkey(RegistryKey*, const char*) { return nullptr; }
bool CountSubkeys(RegistryKey*, std::uint32_t&) { return false; }
bool EnumerateSubkey(RegistryKey*, std::uint32_t, char*, std::size_t) { return false; }
bool ReadDefaultValue(RegistryKey*, char*, std::size_t) { return false; }
void CloseKey(RegistryKey*) {}

}  // namespace omru::platform
