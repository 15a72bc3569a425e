/* A C caller of the library as a Windows program builds one: the public header, the import
   library at link time, and omruConfMgr.dll loaded with the program, not by LoadLibrary. */
#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <string.h>

#include "omruConfMgr.h"

static int Expect(const char* what, CmStatus status, CmStatus expected) {
    if (status != expected) {
        printf("%s returned 0x%08X, expected 0x%08X\n", what, (unsigned)status, (unsigned)expected);
        return 0;
    }
    return 1;
}

int main(void) {
    char folder[MAX_PATH + 32];
    char path[OMRUCM_PATH_BUFFER_SIZE];
    CmBoolean changed = 7;
    int ok = 1;

    /* The data folder an installer would make. */
    if (FAILED(SHGetFolderPathA(NULL, CSIDL_COMMON_APPDATA, NULL, SHGFP_TYPE_CURRENT, folder))) return 2;
    strcat(folder, "\\Kestrune");
    CreateDirectoryA(folder, NULL);
    strcat(folder, "\\OMRU");
    CreateDirectoryA(folder, NULL);

    if (GetModuleHandleA("omruConfMgr.dll") == NULL) {
        puts("omruConfMgr.dll was not loaded with the program");
        return 3;
    }
    ok &= Expect("OMRUCM_Initialize", OMRUCM_Initialize(), CM_SUCCESS);
    ok &= Expect("OMRUCM_GetConflictTableFilename", OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    ok &= Expect("OMRUCM_SetStoreConflictsOnly", OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    ok &= Expect("OMRUCM_FlushConflictFile", OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed), CM_SUCCESS);
    ok &= Expect("OMRUCM_Close", OMRUCM_Close(), CM_SUCCESS);
    ok &= Expect("OMRUCM_Close", OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    if (!ok) return 1;

    DeleteFileA(path);
    RemoveDirectoryA(folder);
    printf("ok %s\n", path);
    return 0;
}
