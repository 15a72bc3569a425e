/* A program built against the installed package: opens the table, names its file, closes. */
#include <stdio.h>

#include <omruConfMgr.h>

int main(void) {
    char path[OMRUCM_PATH_BUFFER_SIZE];
    CmStatus status = OMRUCM_Initialize();
    if (status != CM_SUCCESS) {
        printf("OMRUCM_Initialize: 0x%08X\n", (unsigned)status);
        return 1;
    }
    status = OMRUCM_GetConflictTableFilename(path);
    if (status != CM_SUCCESS) {
        printf("OMRUCM_GetConflictTableFilename: %s\n", OMRUCM_StatusName(status));
        return 1;
    }
    printf("table %s\n", path);
    return OMRUCM_Close() == CM_SUCCESS ? 0 : 1;
}
