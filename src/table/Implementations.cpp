// Disabled and preferred implementations.
#include "table/ConflictManager.h"

namespace omru {

// Not built yet.
CmStatus ConflictManager::GetOmruEnabled(const char*, CmBoolean*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::SetOmruEnabled(const char*, std::uint16_t) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::SetOmruPreferred(const char*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::GetOmruPreferred(char*) { return CM_ERROR_SYSTEM; }

}  // namespace omru
