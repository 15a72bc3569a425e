// Handler edits: create, update and delete handlers and resources; store conflicts only.
#include "table/ConflictManager.h"

namespace omru {

// Not built yet.
CmStatus ConflictManager::CreateHandler(std::uint16_t, std::uint16_t, const char*, const char*,
                                        std::uint16_t, const char*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::DeleteHandler(std::uint16_t, std::uint16_t, const char*,
                                        const char*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::DeleteHandlerByGUID(const char*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::DeleteResourceByIndex(std::int32_t) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::ClearResourceHandlersFromTable() { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::GetStoreConflictsOnly(CmBoolean*) { return CM_ERROR_SYSTEM; }
CmStatus ConflictManager::SetStoreConflictsOnly(std::uint16_t) { return CM_ERROR_SYSTEM; }

}  // namespace omru
