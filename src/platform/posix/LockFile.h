// The lock file of the machine-wide lock, apart so that its defences, and what happens when
// it is replaced, can be tested on a file of the test's own.
#ifndef OMRU_PLATFORM_POSIX_LOCK_FILE_H
#define OMRU_PLATFORM_POSIX_LOCK_FILE_H

namespace omru::platform {
struct MachineLock;
}  // namespace omru::platform

namespace omru::platform::posix {

// Opens (creating it 0644 when missing) the regular file `path` read-only, never through a
// symbolic link and without blocking on a FIFO; -1 when that is not possible.
int OpenLockFile(const char* path);

// The lock file every process of the machine shares: in /run/lock, or in /tmp where that
// folder does not exist.
const char* MachineLockPath();

// The machine-wide lock on the file `path` in place of the machine's, for tests that replace
// or remove the lock file; `path` must outlive the lock.
MachineLock* OpenMachineLockAt(const char* path);

}  // namespace omru::platform::posix

#endif
