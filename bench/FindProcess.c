/* The least a program can do to answer what `omrucm find` answers: open the library, find
 * the chosen handler of one resource, print it, close. The benchmark runs it as a whole
 * process, next to the tool. Without arguments it ends at once, with exit code 2: what
 * loading the library and its dependencies costs.
 *   omru_bench_find [TYPE NUMBER SESSIONTYPE] */
#include <stdio.h>
#include <stdlib.h>

#include "omruConfMgr.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        return 2;
    }
    if (OMRUCM_Initialize() < 0) {
        return 1;
    }
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    CmBoolean userSpecified = 0;
    const CmStatus status = OMRUCM_FindChosenHandler(
        (uint32_t)strtoul(argv[1], NULL, 10), (uint32_t)strtoul(argv[2], NULL, 10), argv[3], clsid, &userSpecified);
    if (status == CM_SUCCESS) {
        puts(clsid);
    }
    OMRUCM_Close();
    return status == CM_SUCCESS ? 0 : 3;
}
