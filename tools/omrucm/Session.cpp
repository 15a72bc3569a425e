#include "Session.h"

#include <iostream>
#include <string>

namespace omrucm {

void (*beforeFlush)() = nullptr;

Session::Session() {
    const CmStatus status = OMRUCM_Initialize();
    switch (status) {
        case CM_SUCCESS: break;
        case CM_WARN_TABLE_NOT_SAVED:
            std::cerr << "omrucm: warning: the table file did not load and the default table in its place "
                         "could not be written ("
                      << StatusName(status) << ")\n";
            break;
        case CM_ERROR_SETUP:
            throw Failure{kExitFailure,
                          "cannot open the table: the data folder (Kestrune/OMRU below the all-users "
                          "folder) is missing or not a folder",
                          status};
        case CM_ERROR_FILE_ACCESS:
            throw Failure{kExitFailure,
                          "cannot open the table: the all-users folder cannot be determined, or the "
                          "table's path would be longer than 255 characters",
                          status};
        case CM_ERROR_ALLOC: throw Failure{kExitFailure, "cannot open the table: out of memory", status};
        default: throw Failure{kExitFailure, "cannot open the table", status};
    }
}

Session::~Session() {
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty != 0) OMRUCM_ReloadFile();
    OMRUCM_Close();
}

int Session::Write(bool force) {
    if (beforeFlush != nullptr) beforeFlush();
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty == 0) return kExitSuccess;  // nothing changed
    CmBoolean changed = 0;
    const CmStatus status = OMRUCM_FlushConflictFile(force ? CM_FLUSH_FORCE : CM_FLUSH_IF_UNCHANGED, &changed);
    if (status == CM_SUCCESS) return kExitSuccess;
    if (status == CM_WARN_NOTHING_WRITTEN) {
        if (changed == 0) return kExitSuccess;
        throw Failure{kExitChangedMeanwhile,
                      "another process changed the table meanwhile; nothing written (--force overwrites "
                      "its change)",
                      status};
    }
    if (status == CM_ERROR_FILE_ACCESS) {
        char path[OMRUCM_PATH_BUFFER_SIZE] = {};
        const bool known = OMRUCM_GetConflictTableFilename(path) == CM_SUCCESS;
        throw Failure{kExitFailure, std::string("cannot write the table file") + (known ? " " : "") + path, status};
    }
    throw Failure{kExitFailure, "cannot write the table", status};
}

void CheckEdit(CmStatus status) {
    switch (status) {
        case CM_SUCCESS: return;
        case CM_ERROR_ALLOC: throw Failure{kExitFailure, "out of memory; nothing written", status};
        case CM_ERROR_SYSTEM: throw Failure{kExitFailure, "the table holds an entry that cannot be read", status};
        default: throw Failure{kExitFailure, "the library refused the change", status};
    }
}

Failure NotAGuid(const std::string& guid, CmStatus status) {
    return Failure{kExitUsage, "not a GUID string: " + guid, status};
}

}  // namespace omrucm
