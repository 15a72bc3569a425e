// The tool's commands as one table: each row names a command, says how to call it, adds its
// options to the parser and runs it. The parser is built from the table and the row that
// the command line names is run; each command turns its own statuses into messages.
#ifndef OMRUCM_COMMAND_H
#define OMRUCM_COMMAND_H

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

namespace CLI {
class App;
}

namespace omrucm {

// What the command line holds once parsed; each command fills the members it uses.
struct Arguments {
    bool json = false;
    bool force = false;
    bool chosen = false;
    std::optional<std::string> comment;
    std::uint32_t interfaceType = 0;
    std::uint32_t interfaceNumber = 0;
    std::string sessionType;
    std::string guid;
    std::optional<std::string> handlerGuid;  // remove, choose: absent means the whole resource, the menu
    std::int32_t index = 0;
    std::string state;
    std::string name;  // register: the friendly name
    bool keepChoices = false;
    std::string file;  // import: the document
    bool dryRun = false;
    std::optional<std::string> group;  // setup: the group whose members may edit
    bool noGroup = false;              // setup: take editing away from the folder's group
    bool quiet = false;                // no line saying what an edit changed
    bool yes = false;                  // conflicts-only on: removing resources is meant
};

struct Command {
    const char* name;
    const char* usage;  // what follows the name on a usage line
    const char* help;   // one line for 'omrucm --help'
    void (*options)(CLI::App& command, Arguments& arguments);
    int (*run)(const Arguments& arguments);  // returns the exit code or throws Failure
};

// Every command, in the order that 'omrucm --help' lists them.
std::span<const Command> Commands();

// The rows' functions, grouped by the file that holds them.
void ShowOptions(CLI::App& command, Arguments& a);
int RunShow(const Arguments& a);
void FindOptions(CLI::App& command, Arguments& a);
int RunFind(const Arguments& a);
void InstalledOptions(CLI::App& command, Arguments& a);
int RunInstalled(const Arguments& a);
void NoOptions(CLI::App& command, Arguments& a);
int RunPath(const Arguments& a);
// What show and conflicts share: a view of the table read once, printed as JSON for --json,
// else as text; a table with entries that cannot be read then fails with `damaged` as cause.
struct Snapshot;
using SnapshotPrinter = void (*)(std::ostream& out, const Snapshot& snapshot);
int PrintSnapshotView(bool json, SnapshotPrinter asJson, SnapshotPrinter asText, const char* damaged);

void AddOptions(CLI::App& command, Arguments& a);
int RunAdd(const Arguments& a);
void RemoveOptions(CLI::App& command, Arguments& a);
int RunRemove(const Arguments& a);
void GuidEditOptions(CLI::App& command, Arguments& a);
int RunRemoveImplementation(const Arguments& a);
void RemoveResourceOptions(CLI::App& command, Arguments& a);
int RunRemoveResource(const Arguments& a);
void EditOptions(CLI::App& command, Arguments& a);
int RunClearResources(const Arguments& a);
int RunReset(const Arguments& a);
int RunDisable(const Arguments& a);
int RunEnable(const Arguments& a);
int RunPrefer(const Arguments& a);
void ConflictsOnlyOptions(CLI::App& command, Arguments& a);
int RunConflictsOnly(const Arguments& a);
void ChooseOptions(CLI::App& command, Arguments& a);
int RunChoose(const Arguments& a);
void UnchooseOptions(CLI::App& command, Arguments& a);
int RunUnchoose(const Arguments& a);
void ConflictsOptions(CLI::App& command, Arguments& a);
int RunConflicts(const Arguments& a);

void RegisterOptions(CLI::App& command, Arguments& a);
int RunRegister(const Arguments& a);
void UnregisterOptions(CLI::App& command, Arguments& a);
int RunUnregister(const Arguments& a);

void ExportOptions(CLI::App& command, Arguments& a);
int RunExport(const Arguments& a);
void ImportOptions(CLI::App& command, Arguments& a);
int RunImport(const Arguments& a);

void SetupOptions(CLI::App& command, Arguments& a);
int RunSetupCommand(const Arguments& a);

}  // namespace omrucm

#endif
