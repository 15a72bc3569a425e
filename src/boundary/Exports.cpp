// The exports other than OMRUCM_Initialize and OMRUCM_Close: each runs one operation in
// the common frame. 16-bit parameters arrive in 32-bit slots and are cut here.
#include "boundary/Library.h"
#include "installed/InstalledImplementations.h"

using omru::ConflictManager;
using omru::boundary::Low16;
using omru::boundary::Refresh;
using omru::boundary::RunExport;

extern "C" {

// Runs without a refresh, so the answer describes the table this process already holds, not one
// just loaded from the file.
OMRUCM_API CmStatus OMRUCM_GetIsDirty(CmBoolean* isDirty) {
    return RunExport(Refresh::No, [&](ConflictManager& m) { return m.GetIsDirty(isDirty); });
}

// A refresh beforehand would be wasted, since this replaces the table anyway. Unlike a refresh, it
// does so even when the table holds unsaved changes.
OMRUCM_API CmStatus OMRUCM_ReloadFile(void) {
    return RunExport(Refresh::No, [&](ConflictManager& m) { return m.Reload(); });
}

OMRUCM_API CmStatus OMRUCM_ClearEntireTable(void) {
    return RunExport(Refresh::No, [&](ConflictManager& m) { return m.ClearEntireTable(); });
}

// Only a clean table is refreshed, so unsaved changes survive to reach the flush. The mode is cut
// first: 0x10001 becomes 1, CM_FLUSH_IF_UNCHANGED.
OMRUCM_API CmStatus OMRUCM_FlushConflictFile(uint32_t flushMode, CmBoolean* fileChanged) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.Flush(Low16(flushMode), fileChanged); });
}

OMRUCM_API CmStatus OMRUCM_GetConflictTableFilename(char* fileName) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) { return m.LocateTableFile(fileName); });
}

OMRUCM_API CmStatus OMRUCM_GetResourceCount(int32_t* resourceCount) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.GetResourceCount(resourceCount); });
}

// The position is passed whole, so 0x10000 means position 65536, not 0. Since each call may
// refresh, a position or count from an earlier call can be stale once another process has written
// the file.
OMRUCM_API CmStatus OMRUCM_QueryResource(int32_t resourceIndex, uint16_t* interfaceType,
                                         uint16_t* interfaceNumber, char* sessionType,
                                         uint16_t* handlerCount) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        return m.QueryResource(resourceIndex, interfaceType, interfaceNumber, sessionType,
                               handlerCount);
    });
}

OMRUCM_API CmStatus OMRUCM_QueryResourceHandler(int32_t resourceIndex, int32_t handlerIndex,
                                                char* clsid, CmBoolean* userSpecified,
                                                char* comments) {
    // One refresh precedes the lookup, so both positions are resolved against the same table.
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        return m.QueryResourceHandler(resourceIndex, handlerIndex, clsid, userSpecified, comments);
    });
}

OMRUCM_API CmStatus OMRUCM_FindChosenHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                             const char* sessionType, char* clsid,
                                             CmBoolean* userSpecified) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        // Both key numbers are cut as in OMRUCM_CreateHandler, so a key given as 0x10005 finds the
        // resource stored under 5.
        return m.FindChosenHandler(Low16(interfaceType), Low16(interfaceNumber), sessionType, clsid,
                                   userSpecified);
    });
}

OMRUCM_API CmStatus OMRUCM_CreateHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                         const char* sessionType, const char* clsid,
                                         uint32_t userSpecified, const char* comments) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        // The cut decides whether the handler is marked: 0x10000 becomes 0 and leaves it unmarked,
        // while 65535 passes unchanged and is stored as -1.
        return m.CreateHandler(Low16(interfaceType), Low16(interfaceNumber), sessionType, clsid,
                               Low16(userSpecified), comments);
    });
}

OMRUCM_API CmStatus OMRUCM_DeleteHandler(uint32_t interfaceType, uint32_t interfaceNumber,
                                         const char* sessionType, const char* clsid) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        return m.DeleteHandler(Low16(interfaceType), Low16(interfaceNumber), sessionType, clsid);
    });
}

OMRUCM_API CmStatus OMRUCM_DeleteHandlerByGUID(const char* clsid) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.DeleteHandlerByGUID(clsid); });
}

// The position is applied after the refresh. If another process has rewritten the file since the
// caller looked it up, it may name a different resource, and that one is removed.
OMRUCM_API CmStatus OMRUCM_DeleteResourceByIndex(int32_t resourceIndex) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.DeleteResourceByIndex(resourceIndex); });
}

// Unlike OMRUCM_ClearEntireTable this refreshes first, because the disabled and preferred entries
// it keeps should come from the newest file.
OMRUCM_API CmStatus OMRUCM_ClearResourceHandlersFromTable(void) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.ClearResourceHandlersFromTable(); });
}

OMRUCM_API CmStatus OMRUCM_GetStoreConflictsOnly(CmBoolean* storeConflictsOnly) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        return m.GetStoreConflictsOnly(storeConflictsOnly);
    });
}

OMRUCM_API CmStatus OMRUCM_SetStoreConflictsOnly(uint32_t storeConflictsOnly) {
    return RunExport(Refresh::Yes, [&](ConflictManager& m) {
        // A value of 0x10000 is cut to 0, so it stores "no" and removes nothing.
        return m.SetStoreConflictsOnly(Low16(storeConflictsOnly));
    });
}

OMRUCM_API CmStatus OMRUCM_GetOmruEnabled(const char* clsid, CmBoolean* enabled) {
    return RunExport(Refresh::No,
                     [&](ConflictManager& m) { return m.GetOmruEnabled(clsid, enabled); });
}

// The edit lands on the table as held, without picking up a newer file first. If another process
// has already written one, a flush with CM_FLUSH_IF_UNCHANGED writes nothing and the last close
// drops the edit. An argument of 0x10000 is cut to 0 and disables.
OMRUCM_API CmStatus OMRUCM_SetOmruEnabled(const char* clsid, uint32_t enabled) {
    return RunExport(Refresh::No,
                     [&](ConflictManager& m) { return m.SetOmruEnabled(clsid, Low16(enabled)); });
}

// Refreshing first lets the check for a disabled implementation see what other processes have
// saved, unless unsaved changes hold the refresh back.
OMRUCM_API CmStatus OMRUCM_SetOmruPreferred(const char* preferredOmru) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.SetOmruPreferred(preferredOmru); });
}

OMRUCM_API CmStatus OMRUCM_GetOmruPreferred(char* preferredOmru) {
    return RunExport(Refresh::Yes,
                     [&](ConflictManager& m) { return m.GetOmruPreferred(preferredOmru); });
}

// The manager goes unused because the count does not come from the conflict table, so no refresh
// is needed.
OMRUCM_API CmStatus OMRUCM_GetInstalledOmruCount(uint32_t* installedCount) {
    return RunExport(Refresh::No,
                     [&](ConflictManager&) { return omru::installed::Count(installedCount); });
}

OMRUCM_API CmStatus OMRUCM_GetInstalledOmru(uint32_t installedIndex, int16_t* clearedNumber,
                                            char* keyName, char* clearedText, char* friendlyName,
                                            char* clearedOptionalText) {
    // The refresh can replace a clean table in memory, though the result does not draw on it. The
    // index keeps all 32 bits.
    return RunExport(Refresh::Yes, [&](ConflictManager&) {
        return omru::installed::Entry(installedIndex, clearedNumber, keyName, clearedText,
                                      friendlyName, clearedOptionalText);
    });
}

}  // extern "C"
