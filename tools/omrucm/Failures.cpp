#include "Failures.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace omrucm {

namespace {

// Whether this account may write `path`; `error` is the system's reason for a refusal. The
// effective ids and groups decide, as they do for the library's own writes. An access check
// opens nothing, so it neither blocks on a FIFO nor reads a file; a missing table is no
// refusal (the folder decides whether one can be made).
bool Refused(const std::string& path, int& error) {
#ifdef _WIN32
    const int result = ::_access(path.c_str(), 2);
#else
    const int result = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
#endif
    if (result == 0 || errno == ENOENT) {
        return false;
    }
    error = errno;
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

#ifndef _WIN32
bool InProcessGroups(gid_t gid) {
    if (::getegid() == gid) {
        return true;
    }
    const int count = ::getgroups(0, nullptr);
    if (count <= 0) {
        return false;
    }
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    const int got = ::getgroups(count, groups.data());
    for (int i = 0; i < got; ++i) {
        if (groups[static_cast<std::size_t>(i)] == gid) {
            return true;
        }
    }
    return false;
}
#endif

// What gets this account the right to write: the data folder's group, named, and the step
// that gets the account into it. The Python package words its exception alike.
std::string Remedy(const std::string& folder, int error) {
#ifdef _WIN32
    (void)folder;
    (void)error;
    return {};
#else
    if (error != EACCES || ::geteuid() == 0) {
        return {};  // a read-only or immutable file, or root: no membership helps
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        return {};
    }
    if ((info.st_mode & S_IWGRP) == 0) {
        return "the data folder lets no group edit the table; ask an administrator to set the machine up: omrucm "
               "setup --group NAME";
    }
    const group* entry = ::getgrgid(info.st_gid);
    const std::string groupName = entry != nullptr ? entry->gr_name : std::to_string(info.st_gid);
    bool listed = false;
    const passwd* account = ::getpwuid(::geteuid());
    const std::string user = account != nullptr ? account->pw_name : std::to_string(::geteuid());
    if (account != nullptr && account->pw_gid == info.st_gid) {
        listed = true;
    }
    for (char** member = entry != nullptr ? entry->gr_mem : nullptr; member != nullptr && *member != nullptr;
         ++member) {
        listed = listed || user == *member;
    }
    if (InProcessGroups(info.st_gid)) {
        // A member already: the file itself lacks the group's rights (written by hand, or by a
        // member since removed); setup hands it back to the group.
        return "edits need write access for the group " + groupName +
               " that owns the data folder; ask an administrator: omrucm setup --group " + groupName;
    }
    const std::string needs = "edits need membership of the group " + groupName + " that owns the data folder";
    if (listed) {
        // The group database has the account, this process's groups do not: they were fixed
        // at login.
        return needs + "; " + user + " was added to it after this session began: log in again or use newgrp " +
               groupName;
    }
    return needs + "; ask an administrator: adduser " + user + " " + groupName + ", then log in again";
#endif
}

constexpr const char* kReadRemedy = "reading needs read access to the table; see omrucm setup";

}  // namespace

std::string SystemReason(int error) {
#ifdef _WIN32
    // The seam's errors on Windows are GetLastError values, which strerror does not know.
    char text[256] = {};
    const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                          static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
    std::string reason = length != 0 ? std::string(text, length) : "error " + std::to_string(error);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
        reason.pop_back();
    }
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
#else
    return ErrnoReason(error);
#endif
}

std::string ErrnoReason(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

std::string SeamFailure(const omru::platform::SystemError& error, const std::string& path) {
    const std::string step = error.Failed() ? error.step : "write";
    return "cannot " + step + " " + path + (error.code != 0 ? " (" + SystemReason(error.code) + ")" : "");
}

Failure WriteFailure(const std::string& tablePath, CmStatus status) {
    const std::string folder = FolderOf(tablePath);
    // The table first: an account outside the group may write neither, and the table is what
    // it meant to write.
    for (const std::string& path : {tablePath, folder}) {
        int error = 0;
        if (Refused(path, error)) {
            const std::string remedy = Remedy(folder, error);
            return Failure{
                kExitFailure,
                "may not write " + path + " (" + ErrnoReason(error) + ")" + (remedy.empty() ? "" : ": " + remedy),
                status};
        }
    }
    return Failure{kExitFailure, "cannot write the table file " + tablePath, status};
}

std::optional<Failure> ReadFailure(const std::string& tablePath, const TableRead& read) {
    switch (read.outcome) {
    case ReadOutcome::Read:
    case ReadOutcome::Missing:
    case ReadOutcome::TooLong: return std::nullopt;
    case ReadOutcome::Refused:
        return Failure{kExitFailure,
                       "may not read " + tablePath + " (" + SystemReason(read.systemError) + "): " + kReadRemedy,
                       CM_ERROR_FILE_ACCESS};
    case ReadOutcome::ForeignLink:
        return Failure{kExitFailure,
                       "will not read " + tablePath +
                           ": a symbolic link of another account (only links of root and of the reading account "
                           "are followed); an administrator can remove it",
                       CM_ERROR_FILE_ACCESS};
    case ReadOutcome::NotAFile:
        return Failure{
            kExitFailure,
            "will not read " + tablePath +
                ": not a regular file (a FIFO, a device or a folder is never read); an administrator can remove it",
            CM_ERROR_FILE_ACCESS};
    case ReadOutcome::Shortage: break;
    }
    return Failure{kExitFailure, "cannot read " + tablePath + " (" + SystemReason(read.systemError) + ")",
                   CM_ERROR_ALLOC};
}

}  // namespace omrucm
