#include "Failures.h"

#include <cctype>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace omrucm {

namespace {

// The system's words for an error, as the middle of a sentence.
std::string Reason(int error) {
    std::string reason = std::strerror(error);
    if (!reason.empty()) {
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return reason;
}

// Whether this account may write `path`; `reason` is the system's word for a refusal. An
// access check opens nothing, so it neither blocks on a FIFO nor reads a file.
bool Refused(const std::string& path, std::string& reason) {
#ifdef _WIN32
    const int result = ::_access(path.c_str(), 2);
#else
    const int result = ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS);
#endif
    if (result == 0 || errno == ENOENT) {
        return false;
    }
    reason = Reason(errno);
    return true;
}

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

constexpr const char* kWriteRemedy = "edits need write access to the data folder and the table; see omrucm setup";
constexpr const char* kReadRemedy = "reading needs read access to the table; see omrucm setup";

}  // namespace

Failure WriteFailure(const std::string& tablePath, CmStatus status) {
    std::string reason;
    const std::string folder = FolderOf(tablePath);
    if (Refused(folder, reason)) {
        return Failure{kExitFailure, "may not write " + folder + " (" + reason + "): " + kWriteRemedy, status};
    }
    if (Refused(tablePath, reason)) {
        return Failure{kExitFailure, "may not write " + tablePath + " (" + reason + "): " + kWriteRemedy, status};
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
                       "may not read " + tablePath + " (" + Reason(read.systemError) + "): " + kReadRemedy,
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
    return Failure{kExitFailure, "cannot read " + tablePath + " (" + Reason(read.systemError) + ")", CM_ERROR_ALLOC};
}

}  // namespace omrucm
