/*
 * Holds the tool's subcommands as one constant table and hands it out as a view. Each row gives,
 * by position, the name, the usage text, the help text, the function that adds the options and the
 * function that runs the command. Some rows share an options function: GuidEditOptions serves
 * remove-implementation, disable, enable and prefer, and EditOptions serves clear-resources and
 * reset, so a change to either reaches all of its rows. The usage texts are plain strings that
 * nothing ties to those functions, so a new option has to be written in both places.
 */
#include "Command.h"

namespace omrucm {

namespace {

// Plain data with no constructor to run: building the table costs the process nothing. A new
// command is one row here, with its two functions declared in Command.h and defined in a
// file of its own.
constexpr Command kCommands[] = {
    {"show", "[--json]", "Show the table and the installed implementations", ShowOptions, RunShow},
    {"find", "TYPE NUMBER SESSIONTYPE [--json]", "Print the GUID string of a resource's chosen handler", FindOptions,
     RunFind},
    {"conflicts", "[--json]", "Show the resources that more than one implementation can serve, and their choice",
     ConflictsOptions, RunConflicts},
    {"choose", "TYPE NUMBER SESSIONTYPE [GUID] [--force] [--quiet]",
     "Choose a resource's handler (without GUID: from a menu, on a terminal)", ChooseOptions, RunChoose},
    {"unchoose", "TYPE NUMBER SESSIONTYPE [--force] [--quiet]", "Clear the choice of a resource's handler",
     UnchooseOptions, RunUnchoose},
    {"add", "TYPE NUMBER SESSIONTYPE GUID [--chosen] [--comment TEXT] [--force] [--quiet]",
     "Add a handler to a resource, or update it (creates the resource)", AddOptions, RunAdd},
    {"remove", "TYPE NUMBER SESSIONTYPE [GUID] [--force] [--quiet]",
     "Remove one handler from a resource (an emptied resource goes), or without GUID the resource", RemoveOptions,
     RunRemove},
    {"remove-implementation", "GUID [--force] [--quiet]", "Remove an implementation's handlers from every resource",
     GuidEditOptions, RunRemoveImplementation},
    {"remove-resource", "INDEX [--force] [--quiet]", "Remove the resource at a position, as show numbers it",
     RemoveResourceOptions, RunRemoveResource},
    {"clear-resources", "[--force] [--quiet]", "Remove every resource; disabled and preferred implementations stay",
     EditOptions, RunClearResources},
    {"reset", "[--force] [--quiet]", "Replace the whole table by the default table", EditOptions, RunReset},
    {"disable", "GUID [--force] [--quiet]", "Disable an implementation (removes its handlers and its preferred mark)",
     GuidEditOptions, RunDisable},
    {"enable", "GUID [--force] [--quiet]", "Enable a disabled implementation again", GuidEditOptions, RunEnable},
    {"prefer", "GUID [--force] [--quiet]", "Make an installed implementation the preferred one", GuidEditOptions,
     RunPrefer},
    {"conflicts-only", "on|off [--yes] [--force] [--quiet]",
     "Keep only resources with two or more handlers (on removes the others, with --yes)", ConflictsOnlyOptions,
     RunConflictsOnly},
    {"export", "[--json]", "Print the table's choices as a document that import reads", ExportOptions, RunExport},
    {"import", "FILE [--dry-run] [--force] [--quiet]",
     "Make the table equal to a document that export wrote, in one write", ImportOptions, RunImport},
    {"installed", "[--json]", "List the installed implementations", InstalledOptions, RunInstalled},
    {"register", "GUID NAME [--force] [--quiet]",
     "Register an installed implementation under its friendly name, or rename it", RegisterOptions, RunRegister},
    {"unregister", "GUID [--keep-choices] [--quiet]",
     "Unregister an implementation and remove its handlers and preferred mark from the table", UnregisterOptions,
     RunUnregister},
    {"path", "", "Print the table file's path", NoOptions, RunPath},
    {"setup", "[--group NAME | --no-group] [--quiet]", "Make the machine ready for its users (as root; safe to repeat)",
     SetupOptions, RunSetupCommand},
};

}  // namespace

// The span takes its length from the array, so a new row needs no count to be kept in step. It
// points at static storage: a caller may keep it, or a pointer to one of its rows, for the whole
// run and owns nothing. The rows come out in the order written above, and a command without
// arguments, such as path, has an empty usage string rather than a null one.
std::span<const Command> Commands() { return kCommands; }

}  // namespace omrucm
