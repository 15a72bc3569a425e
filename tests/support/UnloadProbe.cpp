// Loads the library named on the command line, opens three references, changes the table,
// and unloads it without closing: the unload hook must close them all.
#include <dlfcn.h>

#include <cstdio>

#include "omruConfMgr.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return 3;
    auto initialize = reinterpret_cast<CmStatus (*)()>(dlsym(library, "OMRUCM_Initialize"));
    auto clear = reinterpret_cast<CmStatus (*)()>(dlsym(library, "OMRUCM_ClearEntireTable"));
    if (initialize == nullptr || clear == nullptr) return 4;
    const CmStatus a = initialize();
    const CmStatus b = initialize();
    const CmStatus c = initialize();
    const CmStatus d = clear();
    if (dlclose(library) != 0) return 5;
    std::printf("%x %x %x %x unloaded\n", static_cast<unsigned>(a), static_cast<unsigned>(b),
                static_cast<unsigned>(c), static_cast<unsigned>(d));
    return 0;
}
