// omrucm setup: makes a machine ready for its users. Unlike the other commands it opens no
// table, since the data folder need not exist yet.
#ifndef OMRUCM_SETUP_H
#define OMRUCM_SETUP_H

#include <optional>
#include <string>

namespace omrucm {

struct SetupRequest {
    std::optional<std::string> group;  // the group whose members may edit
    bool noGroup = false;              // root alone edits, whatever group the folder has
    bool quiet = false;                // print nothing but errors
};

// Creates or mends the data folder (POSIX: root:GROUP 2775 with a group, else root:root
// 0755; without either option the folder keeps the group that may edit it now; Windows: a
// rule that lets the local Users group modify its files), the installed-implementations
// folder and (POSIX) the table's lock file in the data folder, root:GROUP 0640, and hands
// the table back to root:GROUP 0664, written anew, so that no account that wrote it keeps a
// right to it. Removes the lock file in /run/lock and its boot-time line that an earlier
// setup made. Prints one line for each thing it looked at, saying what it did; safe to run
// again. Returns the exit code.
int RunSetup(const SetupRequest& request);

}  // namespace omrucm

#endif
