// The table's lock file of the POSIX layer, apart so that its defences, and what happens when
// it is replaced, can be tested on a file of the test's own.
#ifndef OMRU_PLATFORM_POSIX_LOCK_FILE_H
#define OMRU_PLATFORM_POSIX_LOCK_FILE_H

namespace omru::platform::posix {

// Opens the regular file `path` read-only, never through a symbolic link and without
// blocking on a FIFO; where it is missing, creates it exclusively with the group of its
// folder and mode 0640 (others may read too where the folder lets everyone write), whatever
// the umask. -1 when that is not possible, with errno set (0 for a file that is no regular
// file).
int OpenLockFile(const char* path);

}  // namespace omru::platform::posix

#endif
