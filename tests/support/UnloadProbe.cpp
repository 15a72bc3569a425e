// Loads the library named on the command line, opens three references, changes the table,
// and unloads it without closing: the unload hook must close them all.
#include <cstdio>

#include "omruConfMgr.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using Export = CmStatus (*)();

#ifdef _WIN32
using Library = HMODULE;
Library Load(const char* path) { return ::LoadLibraryA(path); }
Export Find(Library library, const char* name) {
    return reinterpret_cast<Export>(reinterpret_cast<void*>(::GetProcAddress(library, name)));
}
bool Unload(Library library) { return ::FreeLibrary(library) != 0; }
// Unloaded means gone from the process, not only one load count fewer.
bool IsGone(const char* path) { return ::GetModuleHandleA(path) == nullptr; }
#else
using Library = void*;
Library Load(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_LOCAL); }
Export Find(Library library, const char* name) { return reinterpret_cast<Export>(::dlsym(library, name)); }
bool Unload(Library library) { return ::dlclose(library) == 0; }
bool IsGone(const char* path) { return ::dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr; }
#endif

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
#ifdef _WIN32
    // The answer ends in LF alone, as on POSIX.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    Library library = Load(argv[1]);
    if (library == nullptr) return 3;
    const Export initialize = Find(library, "OMRUCM_Initialize");
    const Export clear = Find(library, "OMRUCM_ClearEntireTable");
    if (initialize == nullptr || clear == nullptr) return 4;
    const CmStatus a = initialize();
    const CmStatus b = initialize();
    const CmStatus c = initialize();
    const CmStatus d = clear();
    if (!Unload(library)) return 5;
    if (!IsGone(argv[1])) return 6;
    std::printf("%x %x %x %x unloaded\n", static_cast<unsigned>(a), static_cast<unsigned>(b), static_cast<unsigned>(c),
                static_cast<unsigned>(d));
    return 0;
}
