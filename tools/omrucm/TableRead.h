// The table file as the tool looks at it itself: only through the library's own safe read and
// version stamp (platform/TableFile.h, linked from the library's build), never through a
// stream or a file-system call of the tool's. So the tool opens the table as every program
// of the machine does: no open that blocks, no link of another account, regular files only,
// read up to the bound.
#ifndef OMRUCM_TABLE_READ_H
#define OMRUCM_TABLE_READ_H

#include <cstdint>
#include <string>

#include "platform/TableFile.h"

namespace omrucm {

using omru::platform::FileVersion;
using omru::platform::ReadOutcome;

// The default table as the library writes it.
inline constexpr const char* kDefaultTableBytes = "<Conflicts storeConflictsOnly=\"no\" />\r\n";

struct TableRead {
    ReadOutcome outcome = ReadOutcome::Refused;
    int systemError = 0;  // for Refused and Shortage
    std::string bytes;    // the whole file, for Read
    FileVersion version;
};

// The file at `path`, whole, as a load of the library reads it (up to OMRUCM_TABLE_MAX_BYTES).
TableRead ReadTable(const std::string& path);

// The version of the file at `path` now, as the library's change detection sees it.
FileVersion TableVersion(const std::string& path);

// A time on the clock of the last-write times in a FileVersion (nanoseconds since the Unix
// epoch on POSIX, 100-nanosecond steps since 1601 on Windows) that is no later than the
// last-write time of any file written from now on.
std::uint64_t FileClockStart();

// Whether the file exists and was last written at or after `started` (FileClockStart).
bool WrittenSince(const FileVersion& version, std::uint64_t started);

}  // namespace omrucm

#endif
