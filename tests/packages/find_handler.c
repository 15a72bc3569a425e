/* A program built against the installed development package with pkg-config: prints the
   GUID string of the handler chosen for a resource, as any client of the table would. */
#include <stdio.h>
#include <stdlib.h>

#include <omruConfMgr.h>

int main(int argc, char** argv) {
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    CmBoolean userSpecified = 0;
    CmStatus status;

    if (argc != 4) {
        fprintf(stderr, "usage: find_handler TYPE NUMBER SESSIONTYPE\n");
        return 2;
    }
    status = OMRUCM_Initialize();
    if (status < 0) {
        fprintf(stderr, "OMRUCM_Initialize: 0x%08X\n", (unsigned)status);
        return 1;
    }
    status = OMRUCM_FindChosenHandler((uint32_t)strtoul(argv[1], NULL, 10), (uint32_t)strtoul(argv[2], NULL, 10),
                                      argv[3], clsid, &userSpecified);
    if (status == CM_SUCCESS)
        printf("%s\n", clsid);
    else
        fprintf(stderr, "OMRUCM_FindChosenHandler: 0x%08X\n", (unsigned)status);
    if (OMRUCM_Close() != CM_SUCCESS) return 1;
    return status == CM_SUCCESS ? 0 : 1;
}
