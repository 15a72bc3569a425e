#include "Exit.h"

#include <cstdio>

namespace omrucm {

std::string StatusName(CmStatus status) {
    switch (status) {
        case CM_SUCCESS: return "CM_SUCCESS";
        case CM_WARN_TABLE_NOT_SAVED: return "CM_WARN_TABLE_NOT_SAVED";
        case CM_WARN_NOTHING_WRITTEN: return "CM_WARN_NOTHING_WRITTEN";
        case CM_ERROR_SYSTEM: return "CM_ERROR_SYSTEM";
        case CM_ERROR_NOT_INITIALIZED: return "CM_ERROR_NOT_INITIALIZED";
        case CM_ERROR_NOT_FOUND: return "CM_ERROR_NOT_FOUND";
        case CM_ERROR_INVALID_GUID: return "CM_ERROR_INVALID_GUID";
        case CM_ERROR_CLOSE_FAILED: return "CM_ERROR_CLOSE_FAILED";
        case CM_ERROR_SETUP: return "CM_ERROR_SETUP";
        case CM_ERROR_ALLOC: return "CM_ERROR_ALLOC";
        case CM_ERROR_NULL_ARGUMENT: return "CM_ERROR_NULL_ARGUMENT";
        case CM_ERROR_INVALID_MODE: return "CM_ERROR_INVALID_MODE";
        case CM_ERROR_FILE_ACCESS: return "CM_ERROR_FILE_ACCESS";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace omrucm
