// setup as a row of the command table; the work itself is the platform's (Setup.cpp,
// SetupWin32.cpp). It opens no table: the data folder may not exist yet.
#include <CLI/CLI.hpp>

#include "Command.h"
#include "Options.h"
#include "Setup.h"

namespace omrucm {

void SetupOptions(CLI::App& command, Arguments& a) {
    CLI::Option* group =
        command
            .add_option("--group", a.group,
                        "the group whose members may edit the table (Linux; without it, the group that may edit now "
                        "keeps that right)")
            ->type_name("NAME");
    command.add_flag("--no-group", a.noGroup, "take editing away from every group: root alone edits (Linux)")
        ->excludes(group);
    AddQuiet(command, a);
}

int RunSetupCommand(const Arguments& a) { return RunSetup(SetupRequest{a.group, a.noGroup, a.quiet}); }

}  // namespace omrucm
