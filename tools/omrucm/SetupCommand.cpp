// setup as a row of the command table; the work itself is the platform's (Setup.cpp,
// SetupWin32.cpp). It opens no table: the data folder may not exist yet.
#include <CLI/CLI.hpp>

#include "Command.h"
#include "Setup.h"

namespace omrucm {

void SetupOptions(CLI::App& command, Arguments& a) {
    command.add_option("--group", a.group, "the group whose members may edit the table (Linux)")->type_name("NAME");
}

int RunSetupCommand(const Arguments& a) { return RunSetup(a.group); }

}  // namespace omrucm
