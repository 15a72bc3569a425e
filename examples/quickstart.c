/* Opens the table, writes it, and shows where it lives and what it holds. */
#include <stdio.h>

#include "omruConfMgr.h"

/* Prints the status in hexadecimal and returns non-zero for warnings as well as success, since
   only errors are negative: 0x3FFF0077 passes, 0xBFFF003A does not. */
static int check(const char* what, CmStatus status) {
    printf("%-32s 0x%08X\n", what, (unsigned)status);
    return status >= 0;
}

int main(void) {
    char path[OMRUCM_PATH_BUFFER_SIZE];
    CmBoolean dirty = 0;
    CmBoolean changed = 0;
    if (!check("OMRUCM_Initialize", OMRUCM_Initialize())) return 1;
    check("OMRUCM_GetConflictTableFilename", OMRUCM_GetConflictTableFilename(path));
    /* Puts the default table in place of the loaded one, so the flush below replaces what the
       machine's shared file held. */
    check("OMRUCM_ClearEntireTable", OMRUCM_ClearEntireTable());
    check("OMRUCM_GetIsDirty", OMRUCM_GetIsDirty(&dirty));
    printf("  dirty: %u\n", (unsigned)dirty);
    check("OMRUCM_FlushConflictFile", OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed));
    printf("  changed on disk meanwhile: %u\n", (unsigned)changed);
    check("OMRUCM_Close", OMRUCM_Close());

    printf("\nTable file: %s\n", path);
    FILE* file = fopen(path, "rb");
    if (file == NULL) return 1;
    /* An int, so that EOF stays distinct from a 0xFF byte. */
    int c;
    while ((c = fgetc(file)) != EOF) {
        if (c == '\r')
            fputs("\\r", stdout);
        else
            putchar(c);
    }
    fclose(file);
    return 0;
}
