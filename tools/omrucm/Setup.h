// omrucm setup: makes a machine ready for its users. Unlike the other commands it opens no
// table, since the data folder need not exist yet.
#ifndef OMRUCM_SETUP_H
#define OMRUCM_SETUP_H

#include <optional>
#include <string>

namespace omrucm {

// Creates or mends the data folder (POSIX: root:GROUP 2775 with a group, else root:root
// 0755; Windows: a rule that lets the local Users group modify its files), the
// installed-implementations folder and (POSIX) the table's lock file in the data folder,
// root:GROUP 0640, removing the lock file in /run/lock and its boot-time line that an
// earlier setup made. Prints one line for each thing it looked at, saying what it did; safe
// to run again. Returns the exit code.
int RunSetup(const std::optional<std::string>& group);

}  // namespace omrucm

#endif
