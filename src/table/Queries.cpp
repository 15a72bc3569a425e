// Resource queries: read-only walks over the table.
#include "table/ConflictManager.h"

namespace omru {

// Not built yet.
CmStatus ConflictManager::GetResourceCount(std::int32_t*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::QueryResource(std::int32_t, std::uint16_t*, std::uint16_t*, char*,
                                        std::uint16_t*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::QueryResourceHandler(std::int32_t, std::int32_t, char*, CmBoolean*,
                                               char*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::FindChosenHandler(std::uint16_t, std::uint16_t, const char*, char*,
                                            CmBoolean*) { return CM_ERROR_SYSTEM; }

}  // namespace omru
