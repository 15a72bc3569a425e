// omrucm: the conflict table from the command line, built on the library's public header.
#ifndef OMRUCM_TOOL_H
#define OMRUCM_TOOL_H

#include "Session.h"

namespace omrucm {

// The whole tool: parses the command line, runs one command, returns the exit code.
int Run(int argc, char** argv);

}  // namespace omrucm

#endif
