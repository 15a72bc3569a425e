// Why this account cannot read or write the table, as the tool tells its user: the library
// reports only CM_ERROR_FILE_ACCESS, so the tool looks at the file and its folder itself.
#ifndef OMRUCM_FAILURES_H
#define OMRUCM_FAILURES_H

#include <optional>
#include <string>

#include "Exit.h"

namespace omrucm {

enum class Access { Read, Write };

// Why this account may not read (or write) the table at `tablePath`, and what would help.
// For reading, nullopt means that the account may read it or that there is no table. A write
// failure whose cause cannot be found names the file alone.
std::optional<Failure> AccessFailure(Access access, const std::string& tablePath, CmStatus status);

}  // namespace omrucm

#endif
