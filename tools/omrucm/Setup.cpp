// omrucm setup on POSIX: the folders, the lock file and its boot-time line, owned by root.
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

// The line that makes systemd-tmpfiles create the lock file at every boot: root's, so that
// no account can take the lock from the machine by creating it first.
constexpr const char* kTmpfilesText =
    "# The machine-wide lock of omruConfMgr: created by root at every boot, so that no account can take it.\n"
    "f /run/lock/omruConfMgr.lock 0644 root root -\n";

// Thrown by the helpers below and caught only in RunSetup, which prints `cause` after "omrucm:
// setup: " and returns `exitCode`. A helper that has a more fitting code than the general failure
// passes its own, as GroupId does.
struct SetupError {
    std::string cause;
    int exitCode = kExitFailure;
};

// The folder named by `variable` (read as the library reads it), else `fallback`.
std::string FolderFromEnvironment(const char* variable, const char* fallback) {
    // secure_getenv also returns null when the program runs with raised privileges, such as
    // set-user-ID, so the fallback is used then. An empty value counts as unset.
    const char* value = secure_getenv(variable);
    if (value == nullptr || value[0] == '\0') {
        return fallback;
    }
    if (value[0] != '/') {
        throw SetupError{std::string(variable) + " is not an absolute path: " + value};
    }
    std::string folder = value;
    // Join adds its own slash, so trailing ones go: "/srv//" becomes "/srv". The size test keeps
    // "/" from becoming empty.
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    return folder;
}

// The root folder already ends in its slash: "/" and "x" give "/x", while "/srv" and "x" give
// "/srv/x".
std::string Join(const std::string& folder, const std::string& rest) {
    return folder == "/" ? "/" + rest : folder + "/" + rest;
}

// An id without an account entry is shown as its number, so a report can be printed for any owner.
std::string OwnerName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry != nullptr ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry != nullptr ? entry->gr_name : std::to_string(gid);
}

// Gives text such as "root:root 0755". The mask drops the file-type bits and keeps the set-id and
// sticky bits, so the mode is at most four octal digits and fits the buffer.
std::string Describe(const struct stat& info) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return OwnerName(info.st_uid) + ":" + GroupName(info.st_gid) + " " + mode;
}

// Reads errno, so call it straight after the failed call, before anything else can change errno.
std::string SystemError(const std::string& what, const std::string& path) {
    return what + " " + path + " (" + std::strerror(errno) + ")";
}

void Report(const std::string& what, const std::string& path, const std::string& action) {
    std::cout << "omrucm setup: " << what << " " << path << ": " << action << '\n';
}

// Closing may change errno, so the value of the failed call is saved and put back before
// SystemError reads it. A negative `fd` means that open itself failed and there is nothing to
// close.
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
    // The search starts after the leading slash and stops at the last one: for "/a/b/c" it makes
    // "/a", then "/a/b", and leaves "c" to the caller. A parent that exists keeps its owner and
    // mode.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) == 0) {
            // mkdir's mode is cut by the umask; chmod sets it exactly.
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
    // A new folder starts closed to other accounts and is opened only once its owner and group are
    // right. An existing one is no error here; the checks below decide about it.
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
    // Both modes that RunSetup passes differ from 0700, so a folder just created always goes
    // through chown and chmod.
    const bool right = before.st_uid == 0 && before.st_gid == gid && (before.st_mode & 07777) == mode;
    if (!right) {
        // The owner first: a change of owner clears the set-group-id bit.
        if (::chown(path.c_str(), 0, gid) != 0 || ::chmod(path.c_str(), mode) != 0) {
            throw SetupError{SystemError("cannot set the owner and mode of the " + what, path)};
        }
    }
    // Looked at again so that the report shows what the folder has now, not what was asked for.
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
    // No table yet is no error. lstat does not follow a symbolic link, so a link is left alone,
    // like anything else that is not a plain file.
    if (::lstat(table.c_str(), &before) != 0 || !S_ISREG(before.st_mode)) {
        return;
    }
    // Only adds group read and write: 0600 becomes 0660 and 0644 becomes 0664.
    const mode_t mode = (before.st_mode & 07777) | S_IRGRP | S_IWGRP;
    if (before.st_gid == gid && (before.st_mode & 07777) == mode) {
        Report("table", table, "already " + Describe(before));
        return;
    }
    // Group and mode are changed through one descriptor, so both reach the same file even if the
    // name is given to another meanwhile. O_NOFOLLOW refuses a link put there since the lstat, and
    // O_NONBLOCK keeps open from waiting on a pipe.
    const int fd = ::open(table.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // A uid of -1 leaves the owner as it is. The mode comes last because a change of group can
    // clear set-id bits.
    if (fd < 0 || ::fchown(fd, static_cast<uid_t>(-1), gid) != 0 || ::fchmod(fd, mode) != 0) {
        FailClosing(fd, "cannot give the table to the group:", table);
    }
    struct stat after {};
    ::fstat(fd, &after);
    ::close(fd);
    Report("table", table, "was " + Describe(before) + ", now " + Describe(after));
}

// The library's choice of lock file: /run/lock when the machine has it.
std::string LockFilePath() {
    struct stat info {};
    if (::stat("/run/lock", &info) == 0 && S_ISDIR(info.st_mode)) {
        return "/run/lock/omruConfMgr.lock";
    }
    return "/tmp/omruConfMgr.lock";
}

// Makes the lock file a plain file of root's with mode 0644. One that another account made,
// or one that is no plain file, is replaced: processes that hold the old one notice and open
// the new one.
void EnsureLockFile(const std::string& path) {
    struct stat before {};
    const bool exists = ::lstat(path.c_str(), &before) == 0;
    // The owner must be root as well as the mode right, because an owner can change the mode
    // again.
    if (exists && S_ISREG(before.st_mode) && before.st_uid == 0 && (before.st_mode & 07777) == 0644) {
        Report("lock file", path, "already " + Describe(before));
        return;
    }
    // Removes only the name; a process that has the old file open keeps it until it closes it.
    if (exists && ::unlink(path.c_str()) != 0) {
        throw SetupError{SystemError("cannot remove the lock file", path)};
    }
    // O_EXCL makes open fail if something took the name after the unlink, so the descriptor is
    // surely a new file made here. fchmod then sets the mode whatever the umask is.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 || ::fchown(fd, 0, 0) != 0 || ::fchmod(fd, 0644) != 0) {
        FailClosing(fd, "cannot create the lock file", path);
    }
    struct stat after {};
    ::fstat(fd, &after);
    ::close(fd);
    Report("lock file", path,
           exists ? "replaced one that was " + Describe(before) + ", now " + Describe(after)
                  : "created, " + Describe(after));
}

// Compares the whole file with kTmpfilesText, so any difference, even in the comment line, leads
// to a rewrite.
void EnsureTmpfilesLine(const std::string& folder) {
    const std::string path = Join(folder, "omruConfMgr.conf");
    std::ifstream existing(path, std::ios::binary);
    std::ostringstream text;
    text << existing.rdbuf();
    if (existing.is_open() && text.str() == kTmpfilesText) {
        Report("boot-time lock file line", path, "already there");
        return;
    }
    MakeParents(path);
    // Written beside the target and renamed over it, so a reader finds the old text or the new,
    // never half of it. systemd-tmpfiles reads only names ending in .conf and passes over a
    // leftover ".new".
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << kTmpfilesText;
        // This one test also covers a failed open or write, since the stream stays in its failed
        // state. The block then closes the file before the rename.
        if (!out.flush()) {
            throw SetupError{SystemError("cannot write", temporary)};
        }
    }
    if (::chmod(temporary.c_str(), 0644) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw SetupError{SystemError("cannot write", path)};
    }
    // `existing` was opened before the rename, so it still tells whether there was a file at the
    // start.
    Report("boot-time lock file line", path, existing.is_open() ? "rewritten" : "written");
}

// A name without an entry is a mistake on the command line, hence kExitUsage.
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
        // Resolved before the first change, so an unknown group leaves the machine untouched.
        // Without a group, gid 0 and mode 0755 also take a data folder shared by an earlier run
        // back to root:root.
        const gid_t gid = group ? GroupId(*group) : 0;
        const std::string data = Join(FolderFromEnvironment("OMRU_COMMON_APPDATA", "/var/lib"), "Kestrune/OMRU");
        const std::string key = Join(FolderFromEnvironment("OMRU_REGISTRY_ROOT", "/etc/Kestrune/OMRU/registry"),
                                     "OMRU.GlobalRM/VendorSpecificRMs");
        ::umask(022);
        // The set-group-id bit in 02775 gives files created in the folder the folder's group,
        // whoever creates them.
        EnsureFolder("data folder", data, gid, group ? 02775 : 0755);
        if (group) {
            ShareExistingTable(Join(data, "ConflictTbl.xml"), gid);
        }
        // Stays root:root 0755 even with a group: its members may edit the table, not what counts
        // as installed.
        EnsureFolder("installed-implementations folder", key, 0, 0755);
        // Made now because the tmpfiles line written next takes effect only when systemd-tmpfiles
        // runs.
        EnsureLockFile(LockFilePath());
        EnsureTmpfilesLine(FolderFromEnvironment("OMRU_TMPFILES_DIR", "/etc/tmpfiles.d"));
        if (group) {
            std::cout << "omrucm setup: members of " << *group << " may now edit the table (add one with: adduser USER "
                      << *group << "; it counts from their next login)\n";
        } else {
            std::cout << "omrucm setup: only root may edit the table; every account may read it\n";
        }
        return kExitSuccess;
    } catch (const SetupError& error) {
        // Steps done before the failure stay done; the next run finds them right and reports them
        // as "already".
        std::cerr << "omrucm: setup: " << error.cause << '\n';
        return error.exitCode;
    }
}

}  // namespace omrucm
