// omrucm: the conflict table from the command line, built on the library's public header.
#ifndef OMRUCM_TOOL_H
#define OMRUCM_TOOL_H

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

// "CM_ERROR_NOT_FOUND", or "status 0x12345678" for a value outside the catalogue.
std::string StatusName(CmStatus status);

// Runs between an edit and the flush that writes it. Null in the shipped tool; a test build
// sets it to let another process write the table at exactly that moment.
extern void (*beforeFlush)();

// The whole tool: parses the command line, runs one command, returns the exit code.
int Run(int argc, char** argv);

}  // namespace omrucm

#endif
