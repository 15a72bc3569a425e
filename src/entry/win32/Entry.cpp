// The library's entry point: attach and detach of the process. Thread notifications are
// switched off; should one arrive anyway, nothing happens.
#include <windows.h>

#include "boundary/Entry.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        ::DisableThreadLibraryCalls(module);
        omru::boundary::OnProcessAttach();
        break;
    case DLL_PROCESS_DETACH: omru::boundary::OnProcessDetach(); break;
    default: break;
    }
    return TRUE;
}
