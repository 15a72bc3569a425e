// How the POSIX layer gives a file it makes the group and rights of the folder it is in,
// where the maker is not a member of that group: shared by the table's writes and the lock
// file.
#ifndef OMRU_PLATFORM_POSIX_RIGHTS_H
#define OMRU_PLATFORM_POSIX_RIGHTS_H

#include <sys/stat.h>
#include <sys/types.h>

#include "platform/posix/SystemCalls.h"

namespace omru::platform::posix {

// Sets the group of the open file; false when this account may not give it that group.
inline bool SetGroup(int fd, const struct stat& now, gid_t group) {
    return now.st_gid == group || Sys().fchown(fd, static_cast<uid_t>(-1), group) == 0;
}

// The group's rights no wider than everyone's: for a file whose intended group could not be
// set, so that the members of whichever group it has gain nothing.
inline mode_t NarrowGroupToOthers(mode_t mode) {
    return (mode & ~static_cast<mode_t>(S_IRWXG)) | ((mode & S_IRWXO) << 3);
}

}  // namespace omru::platform::posix

#endif
