// Why this account cannot read or write the table, as the tool tells its user. The library
// reports only CM_ERROR_FILE_ACCESS for a write; the tool looks at the folder and the file
// for the cause. What a read found comes from the library's own safe read (TableRead).
#ifndef OMRUCM_FAILURES_H
#define OMRUCM_FAILURES_H

#include <optional>
#include <string>

#include "Exit.h"
#include "platform/SystemError.h"
#include "TableRead.h"

namespace omrucm {

// The system's words for an error of the platform seam (errno; Windows: GetLastError), as the
// middle of a sentence.
std::string SystemReason(int error);
// The same for an errno value of the C library, on Windows too.
std::string ErrnoReason(int error);
// A failure at the seam as one line: "cannot STEP PATH (reason)".
std::string SeamFailure(const omru::platform::SystemError& error, const std::string& path);

// Why this account may not write the table at `tablePath`, and what would help; a write
// failure whose cause cannot be found names the file alone.
Failure WriteFailure(const std::string& tablePath, CmStatus status);

// The failure for a table file that the read found but may not read (the system refused it,
// a link of another account, no regular file) or could not read for lack of memory or
// descriptors; nullopt for a file that was read, is missing or is over the size bound.
std::optional<Failure> ReadFailure(const std::string& tablePath, const TableRead& read);

}  // namespace omrucm

#endif
