// The commands that edit the table: one export each, then one write.
#include <string>

#include "Command.h"
#include "Session.h"

namespace omrucm {

namespace {

// The refusals that every command naming an implementation can meet.
void CheckGuidEdit(CmStatus status, const Arguments& a) {
    if (status == CM_ERROR_INVALID_GUID) throw NotAGuid(a.guid, status);
    CheckEdit(status);
}

void CheckNotDisabled(CmStatus status, const Arguments& a) {
    if (status == CM_ERROR_SETUP) throw Failure{kExitFailure, "implementation " + a.guid + " is disabled", status};
    CheckGuidEdit(status, a);
}

// Opens the table, makes the change and writes it: every edit command is one of these.
template <typename Change>
int Edit(const Arguments& a, Change change) {
    Session session;
    change();
    return session.Write(a.force);
}

}  // namespace

int RunAdd(const Arguments& a) {
    return Edit(a, [&] {
        CheckNotDisabled(OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(),
                                              a.guid.c_str(), a.chosen ? 1 : 0,
                                              a.comment ? a.comment->c_str() : nullptr),
                         a);
    });
}

int RunRemove(const Arguments& a) {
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

int RunReset(const Arguments& a) {
    return Edit(a, [] { CheckEdit(OMRUCM_ClearEntireTable()); });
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
