// The writer that the crash test kills: a tight loop of edits and flushes. Write number s
// leaves a table whose every entry carries s: the resource (1, 0, "SEQ") and s % 7 + 1
// resources (2, k, "R"), each with one handler whose comment is s. It starts from the number
// the table on disk holds, so a table that loads tells which write it is the result of.
//   omru_crash_writer [LAST [report]]   LAST: the last write (-1: none, write until killed);
//                                        report: "written s" on stdout after each write
// so that the test can kill it once a write is on disk, however slowly the machine runs it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "omruConfMgr.h"

namespace {

const char* const kGuid = "5EC0E5EC-0000-4000-8000-00000000C0DE";

long StoredSequence() {
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    char comments[64] = "";
    CmBoolean user = 0;
    if (OMRUCM_QueryResourceHandler(0, 0, clsid, &user, comments) != CM_SUCCESS) {
        return 0;
    }
    return std::strtol(comments, nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    const long limit = argc > 1 ? std::strtol(argv[1], nullptr, 10) : -1;
    const bool report = argc > 2 && std::string(argv[2]) == "report";
    if (OMRUCM_Initialize() < 0) {
        return 2;
    }
    for (long s = StoredSequence() + 1; limit < 0 || s <= limit; ++s) {
        const std::string text = std::to_string(s);
        OMRUCM_ClearResourceHandlersFromTable();
        if (OMRUCM_CreateHandler(1, 0, "SEQ", kGuid, 1, text.c_str()) != CM_SUCCESS) {
            return 3;
        }
        for (long k = 0; k <= s % 7; ++k) {
            if (OMRUCM_CreateHandler(2, static_cast<std::uint32_t>(k), "R", kGuid, 0, text.c_str()) != CM_SUCCESS) {
                return 3;
            }
        }
        if (OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr) != CM_SUCCESS) {
            return 4;
        }
        if (report) {
            std::printf("written %ld\n", s);
            std::fflush(stdout);
        }
    }
    return OMRUCM_Close() == CM_SUCCESS ? 0 : 5;
}
