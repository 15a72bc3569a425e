// Reports the peak resident memory of a fresh process that holds one table. The library's
// figure and TinyXML's are taken in processes that differ in nothing else:
//   omru_bench_memory baseline        nothing loaded
//   omru_bench_memory library         OMRUCM_Initialize of the table OMRU_COMMON_APPDATA names
//   omru_bench_memory tinyxml FILE    a TiXmlDocument of FILE, without the library
// Prints "<peak KiB> <resources seen>"; exits non-zero when the table did not load.
#include <cstdio>
#include <cstring>

#include <tinyxml.h>

#include "BenchSupport.h"
#include "omruConfMgr.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "baseline") == 0) {
        std::printf("%ld 0\n", omru::bench::PeakResidentKiB());
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "library") == 0) {
        if (OMRUCM_Initialize() < 0) {
            return 1;
        }
        int32_t count = -1;
        if (OMRUCM_GetResourceCount(&count) != CM_SUCCESS) {
            return 1;
        }
        std::printf("%ld %d\n", omru::bench::PeakResidentKiB(), count);
        return OMRUCM_Close() == CM_SUCCESS ? 0 : 1;
    }
    if (argc >= 3 && std::strcmp(argv[1], "tinyxml") == 0) {
        TiXmlDocument document;
        if (!document.LoadFile(argv[2]) || document.RootElement() == nullptr) {
            return 1;
        }
        int count = 0;
        for (TiXmlElement* e = document.RootElement()->FirstChildElement("Resource"); e != nullptr;
             e = e->NextSiblingElement("Resource")) {
            ++count;
        }
        std::printf("%ld %d\n", omru::bench::PeakResidentKiB(), count);
        return 0;
    }
    std::fprintf(stderr, "usage: omru_bench_memory baseline | library | tinyxml FILE\n");
    return 2;
}
