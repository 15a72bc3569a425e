// The commands that edit the table: one export each, then one write.
#include <functional>
#include <string>

#include "Command.h"
#include "Session.h"
#include "Snapshot.h"
#include "TableRead.h"

namespace omrucm {

namespace {

// The refusals that every command naming an implementation can meet.
void CheckGuidEdit(CmStatus status, const Arguments& a) {
    if (status == CM_ERROR_INVALID_GUID) {
        throw NotAGuid(a.guid, status);
    }
    CheckEdit(status);
}

void CheckNotDisabled(CmStatus status, const Arguments& a) {
    if (status == CM_ERROR_SETUP) {
        throw Failure{kExitFailure, "implementation " + a.guid + " is disabled", status};
    }
    CheckGuidEdit(status, a);
}

// Opens the table, makes the change and writes it: every edit command is one of these.
int Edit(const Arguments& a, const std::function<void()>& change) {
    Session session(/*readOnly=*/false);
    Session::Scope scope;
    scope.force = a.force;
    scope.guid = a.guid;
    return session.Edit(scope, change);
}

}  // namespace

int RunAdd(const Arguments& a) {
    return Edit(a, [&] {
        CheckNotDisabled(OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), a.guid.c_str(),
                                              a.chosen ? 1 : 0, a.comment ? a.comment->c_str() : nullptr),
                         a);
    });
}

// Looks the resource up by its key at the moment of the edit: another process may have
// added or removed resources since, so a position the user saw may name another one now.
void RemoveResourceByKey(const Arguments& a) {
    std::int32_t count = 0;
    CheckEdit(OMRUCM_GetResourceCount(&count));
    const std::string sessionType = Upper(a.sessionType);
    for (std::int32_t index = 0; index < count; ++index) {
        std::uint16_t type = 0;
        std::uint16_t number = 0;
        std::uint16_t handlers = 0;
        char stored[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = {};
        if (OMRUCM_QueryResource(index, &type, &number, stored, &handlers) != CM_SUCCESS) {
            continue;
        }
        if (type == a.interfaceType && number == a.interfaceNumber && Upper(stored) == sessionType) {
            CheckEdit(OMRUCM_DeleteResourceByIndex(index));
            return;
        }
    }
}

int RunRemove(const Arguments& given) {
    if (!given.handlerGuid) {
        return Edit(given, [&] { RemoveResourceByKey(given); });
    }
    Arguments a = given;
    a.guid = *given.handlerGuid;  // the library refuses an empty one, as any text that is no GUID
    return Edit(a, [&] {
        CheckGuidEdit(OMRUCM_DeleteHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), a.guid.c_str()),
                      a);
    });
}

int RunRemoveImplementation(const Arguments& a) {
    return Edit(a, [&] { CheckGuidEdit(OMRUCM_DeleteHandlerByGUID(a.guid.c_str()), a); });
}

int RunRemoveResource(const Arguments& a) {
    return Edit(a, [&] {
        const CmStatus status = OMRUCM_DeleteResourceByIndex(a.index);
        if (status == CM_ERROR_NOT_FOUND) {
            throw Failure{kExitNotFound, "no resource at index " + std::to_string(a.index), status};
        }
        CheckEdit(status);
    });
}

int RunClearResources(const Arguments& a) {
    return Edit(a, [] { CheckEdit(OMRUCM_ClearResourceHandlersFromTable()); });
}

// A reset also drops disabled entries that no listing can name, so it cannot be compared
// through the exports: the file itself tells whether it holds the default table already.
int RunReset(const Arguments& a) {
    Session session(/*readOnly=*/false);
    const TableRead read = ReadTable(TablePath());
    if (read.outcome == ReadOutcome::Read && read.bytes == kDefaultTableBytes) {
        return kExitSuccess;
    }
    CheckEdit(OMRUCM_ClearEntireTable());
    return session.Write(a.force);
}

int RunDisable(const Arguments& a) {
    return Edit(a, [&] { CheckGuidEdit(OMRUCM_SetOmruEnabled(a.guid.c_str(), 0), a); });
}

int RunEnable(const Arguments& a) {
    return Edit(a, [&] { CheckGuidEdit(OMRUCM_SetOmruEnabled(a.guid.c_str(), 1), a); });
}

int RunPrefer(const Arguments& a) {
    return Edit(a, [&] { CheckNotDisabled(OMRUCM_SetOmruPreferred(a.guid.c_str()), a); });
}

int RunConflictsOnly(const Arguments& a) {
    return Edit(a, [&] { CheckEdit(OMRUCM_SetStoreConflictsOnly(a.state == "on" ? 1 : 0)); });
}

}  // namespace omrucm
