// What a command ends with: an exit code, and for a failure one line naming cause and status.
// It includes nothing else of the tool, so every part of the tool may include it.
#ifndef OMRUCM_EXIT_H
#define OMRUCM_EXIT_H

#include <string>

#include "omruConfMgr.h"

namespace omrucm {

// The exit codes, as the manual page documents them.
enum ExitCode : int {
    kExitSuccess = 0,
    kExitFailure = 1,           // the library reported an error
    kExitUsage = 2,             // a bad command line, including a malformed GUID string
    kExitNotFound = 3,          // no such entry
    kExitChangedMeanwhile = 4,  // another process wrote the table first; nothing written
};

// What ends a command: the message goes to stderr as one line, with the status named.
struct Failure {
    int exitCode;
    std::string cause;
    CmStatus status;
};

// A command line that the parser took but the command cannot run as it stands: the message
// ends with the command's usage line, and the exit code is kExitUsage.
struct UsageFailure {
    std::string cause;
};

// "CM_ERROR_NOT_FOUND", or "status 0x12345678" for a value outside the catalogue.
std::string StatusName(CmStatus status);

}  // namespace omrucm

#endif
