// omrucm setup on POSIX: the folders and the table's lock file, owned by root, and what an
// earlier setup left that the library no longer uses.
#include "Setup.h"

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
#include "Failures.h"
#include "FileWrite.h"
#include "omruLayout.h"
#include "TableRead.h"

namespace omrucm {

namespace {

// What an earlier setup wrote for the machine-wide lock file in /run/lock, which the lock in
// the data folder replaced: the line that made systemd-tmpfiles create it at every boot, and
// the file itself. Only this exact line is removed; a file an administrator changed stays.
constexpr const char* kOldTmpfilesText = OMRU_LAYOUT_OLD_TMPFILES_TEXT;
constexpr const char* kOldLockFile = OMRU_LAYOUT_OLD_LOCK_FILE;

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

bool quiet = false;

void Say(const std::string& line) {
    if (!quiet) {
        std::cout << "omrucm setup: " << line << '\n';
    }
}

void Report(const std::string& what, const std::string& path, const std::string& action) {
    Say(what + " " + path + ": " + action);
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

// Holds the table's lock, taken as every writer of the table takes it (the library's own
// code), for as long as it lives.
class TableLock {
public:
    explicit TableLock(const std::string& path) {
        omru::platform::SystemError error;
        lock = omru::platform::LockTable(path.c_str(), &error);
        if (lock == nullptr) {
            throw SetupError{SeamFailure(error, path)};
        }
    }
    ~TableLock() { omru::platform::UnlockTable(lock); }
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

private:
    omru::platform::TableLock* lock = nullptr;
};

// Writes `bytes` as a new file root:GROUP with `mode` in the library's steps and gives it the
// table's name, while the file there is still the version `version`; false when another
// version took its place first.
bool ReplaceTable(const std::string& table, const std::string& bytes, const FileVersion& version, gid_t gid,
                  mode_t mode, struct stat& after) {
    FileWrite file(table, bytes, FileRights{0, gid, mode});
    if (!file.Prepared()) {
        throw SetupError{file.Failure()};
    }
    if (TableVersion(table) != version) {
        return false;
    }
    if (!file.Commit()) {
        throw SetupError{file.Failure()};
    }
    if (::lstat(table.c_str(), &after) != 0) {
        throw SetupError{SystemError("cannot look at the table", table)};
    }
    return true;
}

// Hands the table back to root and the group (or root alone), with the group's write right
// where there is a group. A table that a member wrote last is that member's, who could
// otherwise go on writing it, or change its rights, after leaving the group: so it is written
// anew, as a file of root's that no account has opened, under the table's lock, as every
// writer replaces the table. A table of root's with the right group and mode is left as it is.
void HandBackTable(const std::string& table, const std::string& lock, gid_t gid, mode_t mode) {
    struct stat before {};
    if (::lstat(table.c_str(), &before) != 0) {
        if (errno == ENOENT) {
            return;  // the first edit makes it, with the folder's group
        }
        throw SetupError{SystemError("cannot look at the table", table)};
    }
    if (!S_ISREG(before.st_mode)) {
        Report("table", table, "not a regular file, so no program reads it; left as it is (remove it)");
        return;
    }
    if (before.st_uid == 0 && before.st_gid == gid && (before.st_mode & 07777) == mode && before.st_nlink == 1) {
        Report("table", table, "already " + Describe(before));
        return;
    }
    const TableLock held(lock);
    for (int attempt = 0; attempt < 10; ++attempt) {
        TableRead read = ReadTable(table);
        if (read.outcome == ReadOutcome::Missing) {
            return;
        }
        if (read.outcome != ReadOutcome::Read) {
            Report("table", table,
                   read.outcome == ReadOutcome::TooLong ? "longer than " + std::to_string(OMRUCM_TABLE_MAX_BYTES) +
                                                              " bytes, so no program reads it; left as it is"
                                                        : "cannot be read as a table file; left as it is");
            return;
        }
        struct stat after {};
        if (ReplaceTable(table, read.bytes, read.version, gid, mode, after)) {
            Report("table", table,
                   "was " + Describe(before) + ", now " + Describe(after) +
                       " (written anew: no account keeps a right to the old file)");
            return;
        }
    }
    throw SetupError{"the table " + table + " keeps changing; run setup again"};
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
        (before.st_mode & 07777) == OMRU_LAYOUT_LOCK_MODE) {
        Report("lock file", path, "already " + Describe(before));
        return;
    }
    const std::string failure = WriteWholeFile(path, "", FileRights{0, gid, OMRU_LAYOUT_LOCK_MODE});
    if (!failure.empty()) {
        throw SetupError{failure + " (the lock file)"};
    }
    struct stat after {};
    ::lstat(path.c_str(), &after);
    Report("lock file", path,
           exists ? "replaced one that was " + Describe(before) + ", now " + Describe(after)
                  : "created, " + Describe(after));
}

// Removes the boot-time line and the lock file that an earlier setup made in /run/lock.
void RemoveOldLockFile(const std::string& tmpfilesFolder) {
    const std::string line = Join(tmpfilesFolder, OMRU_LAYOUT_OLD_TMPFILES_NAME);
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

// A name without an entry is a mistake on the command line, hence kExitUsage.
gid_t GroupId(const std::string& name) {
    errno = 0;
    const group* entry = ::getgrnam(name.c_str());
    if (entry == nullptr) {
        throw SetupError{"no group named " + name + " (create it first: addgroup --system " + name + ")", kExitUsage};
    }
    return entry->gr_gid;
}

// The group whose members may edit the data folder now: a group of the folder's that may
// write it; none for a folder of root's group, one that no group may write, or no folder.
std::optional<gid_t> EditingGroup(const std::string& data) {
    struct stat info {};
    if (::stat(data.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_gid == 0 ||
        (info.st_mode & S_IWGRP) == 0) {
        return std::nullopt;
    }
    return info.st_gid;
}

}  // namespace

int RunSetup(const SetupRequest& request) {
    quiet = request.quiet;
    try {
        if (::geteuid() != 0) {
            throw SetupError{"setup changes folders of the system's and must run as root (sudo omrucm setup)"};
        }
        const std::string data = Join(FolderFromEnvironment("OMRU_COMMON_APPDATA", OMRU_LAYOUT_COMMON_APPDATA),
                                      OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME);
        const std::string key = Join(FolderFromEnvironment("OMRU_REGISTRY_ROOT", OMRU_LAYOUT_REGISTRY_ROOT),
                                     OMRU_LAYOUT_KEY_PARENT "/" OMRU_LAYOUT_KEY_NAME);
        std::optional<gid_t> gid;
        if (request.group) {
            gid = GroupId(*request.group);
        } else if (!request.noGroup) {
            gid = EditingGroup(data);
            if (gid) {
                Say("keeping the group " + GroupName(*gid) +
                    " that may edit the table now (--group NAME gives it to another group, --no-group to root "
                    "alone)");
            }
        }
        const std::optional<std::string> group = gid ? std::optional<std::string>(GroupName(*gid)) : std::nullopt;
        ::umask(022);
        EnsureFolder("data folder", data, gid.value_or(0), gid ? OMRU_LAYOUT_DATA_MODE : 0755);
        const std::string lock = Join(data, OMRU_LAYOUT_LOCK_FILE);
        EnsureLockFile(lock, gid.value_or(0));
        HandBackTable(Join(data, OMRU_LAYOUT_TABLE_FILE), lock, gid.value_or(0), gid ? OMRU_LAYOUT_TABLE_MODE : 0644);
        EnsureFolder("installed-implementations folder", key, 0, 0755);
        RemoveOldLockFile(FolderFromEnvironment("OMRU_TMPFILES_DIR", OMRU_LAYOUT_OLD_TMPFILES_DIR));
        if (group) {
            Say("members of " + *group + " may now edit the table (add one with: adduser USER " + *group +
                "; it counts from their next login; after removing one, run setup again)");
        } else {
            Say("only root may edit the table; every account may read it");
        }
        return kExitSuccess;
    } catch (const SetupError& error) {
        std::cerr << "omrucm: setup: " << error.cause << '\n';
        return error.exitCode;
    }
}

}  // namespace omrucm
