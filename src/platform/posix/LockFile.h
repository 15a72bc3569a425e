// Opening the lock file of the machine-wide lock, apart so that its defences can be tested
// on a file of the test's own.
#ifndef OMRU_PLATFORM_POSIX_LOCK_FILE_H
#define OMRU_PLATFORM_POSIX_LOCK_FILE_H

namespace omru::platform::posix {

// Opens (creating it 0644 when missing) the regular file `path` read-only, never through a
// symbolic link and without blocking on a FIFO; -1 when that is not possible.
int OpenLockFile(const char* path);

}  // namespace omru::platform::posix

#endif
