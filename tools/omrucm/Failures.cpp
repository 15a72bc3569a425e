/*
 * Explains a failed read or write by asking the system what this account may do with the table and
 * its folder. AccessFailure probes the paths through Try, and the first refusal supplies the
 * reason in the message. A missing path is not a refusal. The caller's status is passed through
 * unchanged.
 */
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

enum class Probe { Allowed, Missing, Refused };

// Whether this account may read or write `path`; `reason` is the system's word for a refusal.
Probe Try(const std::string& path, Access access, std::string& reason) {
#ifdef _WIN32
    const int wanted = access == Access::Read ? 4 : 2;
    const int result = ::_access(path.c_str(), wanted);
#else
    const int wanted = access == Access::Read ? R_OK : W_OK;
    // AT_EACCESS asks about the effective user and group, which decide a real open; by default the
    // real ones would be checked.
    const int result = ::faccessat(AT_FDCWD, path.c_str(), wanted, AT_EACCESS);
#endif
    if (result == 0) {
        return Probe::Allowed;
    }
    if (errno == ENOENT) {
        return Probe::Missing;
    }
    reason = std::strerror(errno);
    if (!reason.empty()) {
        // Lower case suits the middle of a message: "Permission denied" becomes "permission
        // denied". The cast matters because tolower is undefined for negative values.
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return Probe::Refused;
}

// Both separators count: "data/t.xml" gives "data", and a bare "t.xml" gives ".".
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

constexpr const char* kWriteRemedy = "edits need write access to the data folder and the table; see omrucm setup";
constexpr const char* kReadRemedy = "reading needs read access to the table; see omrucm setup";

}  // namespace

std::optional<Failure> AccessFailure(Access access, const std::string& tablePath, CmStatus status) {
    std::string reason;
    if (access == Access::Read) {
        if (Try(tablePath, Access::Read, reason) != Probe::Refused) {
            return std::nullopt;
        }
        return Failure{kExitFailure, "may not read " + tablePath + " (" + reason + "): " + kReadRemedy, status};
    }
    // The folder comes first, so when both are refused the message names the folder.
    const std::string folder = FolderOf(tablePath);
    if (Try(folder, Access::Write, reason) == Probe::Refused) {
        return Failure{kExitFailure, "may not write " + folder + " (" + reason + "): " + kWriteRemedy, status};
    }
    if (Try(tablePath, Access::Write, reason) == Probe::Refused) {
        return Failure{kExitFailure, "may not write " + tablePath + " (" + reason + "): " + kWriteRemedy, status};
    }
    return Failure{kExitFailure, "cannot write the table file " + tablePath, status};
}

}  // namespace omrucm
