// How the POSIX layer makes the files of the data folder (the table's temporary files and the
// lock file): a file is made without a name, given what it must have, and only then named,
// so that no other process sees it half made; and a maker outside the folder's group gives
// the group no more than everyone gets.
#ifndef OMRU_PLATFORM_POSIX_NEW_FILES_H
#define OMRU_PLATFORM_POSIX_NEW_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <string>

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

// The folder of `path`.
inline std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// A new file without a name in `folder`, open for reading and writing by this account alone;
// -1 with errno set when it cannot be made. `unsupported` is true when the file system (or
// the kernel) makes no files without a name: the caller then makes it under its name.
inline int OpenUnnamed(const std::string& folder, bool& unsupported) {
    const int fd = Sys().open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    unsupported = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    return fd;
}

// Names the file that OpenUnnamed made, exclusively: -1 with errno EEXIST when the name is
// taken. Without /proc (errno ENOENT) the file cannot be named through its descriptor.
inline int NameUnnamed(int fd, const std::string& path) {
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    return Sys().linkat(AT_FDCWD, self, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW);
}

}  // namespace omru::platform::posix

#endif
