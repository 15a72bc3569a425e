// The implementations the installed-implementations key lists.
#include "table/ConflictManager.h"

namespace omru {

// Not built yet.
CmStatus ConflictManager::GetInstalledOmruCount(std::uint32_t*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::GetInstalledOmru(std::uint32_t, std::int16_t*, char*, char*, char*,
                                           char*) { return CM_ERROR_SYSTEM; }

}  // namespace omru
