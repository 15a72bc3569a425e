// What the Win32 layer's write shares with its read of the table (TableFile.cpp): the version
// stamp of a file, from a handle open on it.
#ifndef OMRU_PLATFORM_WIN32_TABLE_FILE_WIN32_H
#define OMRU_PLATFORM_WIN32_TABLE_FILE_WIN32_H

#include <windows.h>

#include "platform/TableFile.h"

namespace omru::platform::win32 {

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& information);

}  // namespace omru::platform::win32

#endif
