/* The least a program can do through the library to answer what an `omrucm` command
 * answers; the benchmark runs it as a whole process, next to the tool.
 *   omru_bench_floor                        loads the library and ends at once, exit code 2
 *   omru_bench_floor find TYPE NUMBER SESSIONTYPE
 *                                           prints the chosen handler of one resource
 *   omru_bench_floor walk                   prints every resource and handler (show, export)
 *   omru_bench_floor build FILE             makes the table hold the handlers that FILE lists,
 *                                           one a line: TYPE NUMBER SESSIONTYPE CLSID MARK,
 *                                           in one write (import) */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "omruConfMgr.h"

static int Find(char** argv) {
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    CmBoolean userSpecified = 0;
    const CmStatus status = OMRUCM_FindChosenHandler(
        (uint32_t)strtoul(argv[0], NULL, 10), (uint32_t)strtoul(argv[1], NULL, 10), argv[2], clsid, &userSpecified);
    if (status == CM_SUCCESS) {
        puts(clsid);
    }
    return status == CM_SUCCESS ? 0 : 3;
}

static int Walk(void) {
    int32_t count = 0;
    if (OMRUCM_GetResourceCount(&count) != CM_SUCCESS) {
        return 3;
    }
    static char comments[OMRUCM_COMMENT_BUFFER_SIZE];
    for (int32_t r = 0; r < count; ++r) {
        uint16_t type = 0;
        uint16_t number = 0;
        uint16_t handlers = 0;
        char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE];
        if (OMRUCM_QueryResource(r, &type, &number, session, &handlers) != CM_SUCCESS) {
            return 3;
        }
        printf("%d %u %u %s\n", (int)r, (unsigned)type, (unsigned)number, session);
        for (int32_t h = 0; h < handlers; ++h) {
            char clsid[OMRUCM_GUID_BUFFER_SIZE];
            CmBoolean userSpecified = 0;
            if (OMRUCM_QueryResourceHandler(r, h, clsid, &userSpecified, comments) != CM_SUCCESS) {
                return 3;
            }
            printf("  %s %u %s\n", clsid, (unsigned)userSpecified, comments);
        }
    }
    return 0;
}

static int Build(const char* file) {
    FILE* list = fopen(file, "r");
    if (list == NULL) {
        return 3;
    }
    int ok = OMRUCM_ClearResourceHandlersFromTable() == CM_SUCCESS;
    unsigned type = 0;
    unsigned number = 0;
    char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE];
    char clsid[64];
    unsigned mark = 0;
    while (ok && fscanf(list, "%u %u %259s %63s %u", &type, &number, session, clsid, &mark) == 5) {
        ok = OMRUCM_CreateHandler(type, number, session, clsid, mark, "") == CM_SUCCESS;
    }
    fclose(list);
    CmBoolean changed = 0;
    ok = ok && OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed) == CM_SUCCESS;
    return ok ? 0 : 3;
}

int main(int argc, char** argv) {
    const char* mode = argc >= 2 ? argv[1] : "";
    const int find = strcmp(mode, "find") == 0 && argc == 5;
    const int walk = strcmp(mode, "walk") == 0 && argc == 2;
    const int build = strcmp(mode, "build") == 0 && argc == 3;
    if (!find && !walk && !build) {
        return 2;
    }
    if (OMRUCM_Initialize() < 0) {
        return 1;
    }
    const int code = find ? Find(argv + 2) : walk ? Walk() : Build(argv[2]);
    OMRUCM_Close();
    return code;
}
