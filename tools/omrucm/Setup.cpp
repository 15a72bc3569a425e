// omrucm setup on POSIX: the folders and the table's lock file, owned by root, and what an
// earlier setup left that the library no longer uses.
#include "Setup.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "Exit.h"

namespace omrucm {

namespace {

// What an earlier setup wrote for the machine-wide lock file in /run/lock, which the lock in
// the data folder replaced: the line that made systemd-tmpfiles create it at every boot, and
// the file itself. Only this exact line is removed; a file an administrator changed stays.
constexpr const char* kOldTmpfilesText =
    "# The machine-wide lock of omruConfMgr: created by root at every boot, so that no account can take it.\n"
    "f /run/lock/omruConfMgr.lock 0644 root root -\n";
constexpr const char* kOldLockFile = "/run/lock/omruConfMgr.lock";

struct SetupError {
    std::string cause;
    int exitCode = kExitFailure;
};

// The folder named by `variable` (read as the library reads it), else `fallback`.
std::string FolderFromEnvironment(const char* variable, const char* fallback) {
    const char* value = secure_getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    if (value[0] != '/') {
        throw SetupError{std::string(variable) + " is not an absolute path: " + value};
    }
    std::string folder = value;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

std::string Join(const std::string& folder, const std::string& rest) {
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

std::string OwnerName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

std::string Describe(const struct stat& info) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return OwnerName(info.st_uid) + ":" + GroupName(info.st_gid) + " " + mode;
}

std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + " (" + std::strerror(errno) + ")";
}

void Report(const std::string& what, const std::string& path, const std::string& action) {
    std::cout << "omrucm setup: " << what << " " << path << ": " << action << '\n';
}

[[noreturn]] void FailClosing(int fd, const std::string& what, const std::string& path) {
    const int error = errno;
    if (fd >= 0) {
        ::close(fd);
    }
    errno = error;
    throw SetupError{SystemError(what, path)};
}

// Creates the missing folders of `path` above it, root:root 0755 as any system folder.
void MakeParents(const std::string& path) {
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) == 0) {
            if (::chmod(parent.c_str(), 0755) != 0) {
                throw SetupError{SystemError("cannot set the mode of", parent)};
            }
            Report("folder", parent, "created, root:root 0755");
        } else if (errno != EEXIST) {
            throw SetupError{SystemError("cannot create the folder", parent)};
        }
    }
}

// Makes `path` a folder of root's with the given group and mode, creating it when missing.
void EnsureFolder(const std::string& what, const std::string& path, gid_t gid, mode_t mode) {
    MakeParents(path);
    bool created = ::mkdir(path.c_str(), 0700) == 0;
    if (!created && errno != EEXIST) {
        throw SetupError{SystemError("cannot create the " + what, path)};
    }
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0) {
        throw SetupError{SystemError("cannot look at the " + what, path)};
    }
    if (!S_ISDIR(before.st_mode)) {
        throw SetupError{"the " + what + " " + path + " exists but is not a folder"};
    }
    const bool right = before.st_uid == 0 && before.st_gid == gid && (before.st_mode & 07777) == mode;
    if (!right) {
        // The owner first: a change of owner clears the set-group-id bit.
        if (::chown(path.c_str(), 0, gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
            throw SetupError{SystemError("cannot set the owner and mode of the " + what, path)};
        }
    }
    struct stat after {};
    ::stat(path.c_str(), &after);
    if (created) {
        Report(what, path, "created, " + Describe(after));
    } else if (!right) {
        Report(what, path, "was " + Describe(before) + ", now " + Describe(after));
    } else {
        Report(what, path, "already " + Describe(after));
    }
}

// Gives an existing table to the group, so that its members may edit it.
void ShareExistingTable(const std::string& table, gid_t gid) {
    struct stat before {};
    if (::lstat(table.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return;
    }
    const mode_t mode = (before.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (before.st_gid == gid && (before.st_mode & 07777) == mode) {
        Report("table", table, "already " + Describe(before));
        return;
    }
    const int fd = ::open(table.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 || ::fchown(fd, static_cast<uid_t>(-1), gid) != 0 || ::fchmod(fd, mode) != 0) {
        FailClosing(fd, "cannot give the table to the group:", table);
    }
    struct stat after {};
    ::fstat(fd, &after);
    ::close(fd);
    Report("table", table, "was " + Describe(before) + ", now " + Describe(after));
}

// Makes the table's lock file in the data folder a plain file of root's with the group and
// mode 0640: the group's members take it for their writes, and no other account can open it
// and hold their writes off. One that another account made, or one that is no plain file, is
// replaced in one rename, so that the path names a lock file at every moment; a writer that
// waits on the old one notices, and takes the new one.
void EnsureLockFile(const std::string& path, gid_t gid) {
    struct stat before {};
    const bool exists = ::lstat(path.c_str(), &before) == 0;
    if (exists && S_ISREG(before.st_mode) && before.st_uid == 0 && before.st_gid == gid &&
        (before.st_mode & 07777) == 0640) {
        Report("lock file", path, "already " + Describe(before));
        return;
    }
    const std::size_t slash = path.rfind('/');
    std::string temporary = path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw SetupError{SystemError("cannot create the lock file", path)};
    }
    if (::fchown(fd, 0, gid) != 0 || ::fchmod(fd, 0640) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        ::close(fd);
        errno = error;
        throw SetupError{SystemError("cannot create the lock file", path)};
    }
    struct stat after {};
    ::fstat(fd, &after);
    ::close(fd);
    Report("lock file", path,
           exists ? "replaced one that was " + Describe(before) + ", now " + Describe(after)
                  : "created, " + Describe(after));
}

// Removes the boot-time line and the lock file that an earlier setup made in /run/lock.
void RemoveOldLockFile(const std::string& tmpfilesFolder) {
    const std::string line = Join(tmpfilesFolder, "omruConfMgr.conf");
    std::ifstream existing(line, std::ios::binary);
    std::ostringstream text;
    text << existing.rdbuf();
    if (existing.is_open() && text.str() == kOldTmpfilesText) {
        existing.close();
        if (::unlink(line.c_str()) != 0) {
            throw SetupError{SystemError("cannot remove the old boot-time lock file line", line)};
        }
        Report("old boot-time lock file line", line, "removed");
    }
    struct stat old {};
    if (::lstat(kOldLockFile, &old) == 0 && S_ISREG(old.st_mode)) {
        if (::unlink(kOldLockFile) != 0) {
            throw SetupError{SystemError("cannot remove the old lock file", kOldLockFile)};
        }
        Report("old lock file", kOldLockFile, "removed (the lock is in the data folder now)");
    }
}

gid_t GroupId(const std::string& name) {
    errno = 0;
    const group* entry = ::getgrnam(name.c_str());
    if (entry == nullptr) {
        throw SetupError{"no group named " + name + " (create it first: addgroup --system " + name + ")", kExitUsage};
    }
    return entry->gr_gid;
}

}  // namespace

int RunSetup(const std::optional<std::string>& group) {
    try {
        if (::geteuid() != 0) {
            throw SetupError{"setup changes folders of the system's and must run as root (sudo omrucm setup)"};
        }
        const gid_t gid = group ? GroupId(*group) : 0;
        const std::string data = Join(FolderFromEnvironment("OMRU_COMMON_APPDATA", "/var/lib"), "Kestrune/OMRU");
        const std::string key = Join(FolderFromEnvironment("OMRU_REGISTRY_ROOT", "/etc/Kestrune/OMRU/registry"),
                                     "OMRU.GlobalRM/VendorSpecificRMs");
        ::umask(022);
        EnsureFolder("data folder", data, gid, group ? 02775 : 0755);
        if (group) {
            ShareExistingTable(Join(data, "ConflictTbl.xml"), gid);
        }
        EnsureFolder("installed-implementations folder", key, 0, 0755);
        EnsureLockFile(Join(data, "ConflictTbl.lock"), gid);
        RemoveOldLockFile(FolderFromEnvironment("OMRU_TMPFILES_DIR", "/etc/tmpfiles.d"));
        if (group) {
            std::cout << "omrucm setup: members of " << *group << " may now edit the table (add one with: adduser USER "
                      << *group << "; it counts from their next login)\n";
        } else {
            std::cout << "omrucm setup: only root may edit the table; every account may read it\n";
        }
        return kExitSuccess;
    } catch (const SetupError& error) {
        std::cerr << "omrucm: setup: " << error.cause << '\n';
        return error.exitCode;
    }
}

}  // namespace omrucm
