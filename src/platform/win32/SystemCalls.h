// The file, folder, mutex and registry calls of the Win32 layer, taken through one table so
// that a test build can make any one of them fail (a full disk, a refused replace) and check
// what survives. The calls are listed in SystemCallList.h.
#ifndef OMRU_PLATFORM_WIN32_SYSTEM_CALLS_H
#define OMRU_PLATFORM_WIN32_SYSTEM_CALLS_H

#include <windows.h>
#include <aclapi.h>
#include <ntsecapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>

// The calling convention of the calls, for functions that stand in for them.
#define OMRU_SYSTEM_CALL_API WINAPI

#include "platform/SystemCallTable.h"
#include "platform/win32/SystemCallList.h"

namespace omru::platform::win32 {

struct SystemCalls {
    OMRU_WIN32_SYSTEM_CALLS(OMRU_SYSTEM_CALL_FIELD)
};

// The table in use; the real calls unless a test build replaced some of them.
SystemCalls& Sys();

}  // namespace omru::platform::win32

#endif
