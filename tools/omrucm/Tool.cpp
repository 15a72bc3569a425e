#include "Tool.h"

#include <cstdio>
#include <cstdint>
#include <chrono>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "Render.h"
#include "Snapshot.h"

#ifndef OMRUCM_VERSION
#define OMRUCM_VERSION "unknown"
#endif

namespace omrucm {

void (*beforeFlush)() = nullptr;

std::string StatusName(CmStatus status) {
    switch (status) {
        case CM_SUCCESS: return "CM_SUCCESS";
        case CM_WARN_TABLE_NOT_SAVED: return "CM_WARN_TABLE_NOT_SAVED";
        case CM_WARN_NOTHING_WRITTEN: return "CM_WARN_NOTHING_WRITTEN";
        case CM_ERROR_SYSTEM: return "CM_ERROR_SYSTEM";
        case CM_ERROR_NOT_INITIALIZED: return "CM_ERROR_NOT_INITIALIZED";
        case CM_ERROR_NOT_FOUND: return "CM_ERROR_NOT_FOUND";
        case CM_ERROR_INVALID_GUID: return "CM_ERROR_INVALID_GUID";
        case CM_ERROR_CLOSE_FAILED: return "CM_ERROR_CLOSE_FAILED";
        case CM_ERROR_SETUP: return "CM_ERROR_SETUP";
        case CM_ERROR_ALLOC: return "CM_ERROR_ALLOC";
        case CM_ERROR_NULL_ARGUMENT: return "CM_ERROR_NULL_ARGUMENT";
        case CM_ERROR_INVALID_MODE: return "CM_ERROR_INVALID_MODE";
        case CM_ERROR_FILE_ACCESS: return "CM_ERROR_FILE_ACCESS";
        default: break;
    }
    char text[32];
    std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(status));
    return text;
}

namespace {

// What the command line holds once parsed.
struct Arguments {
    bool json = false;
    bool force = false;
    bool chosen = false;
    std::optional<std::string> comment;
    std::uint32_t interfaceType = 0;
    std::uint32_t interfaceNumber = 0;
    std::string sessionType;
    std::string guid;
    std::int32_t index = 0;
    std::string state;
};

// The library keeps a table file that does not load as ConflictTbl.xml.damaged before the
// default table takes its place; a copy made since the command began is this command's.
void ReportDamagedTable(std::filesystem::file_time_type started) {
    char path[OMRUCM_PATH_BUFFER_SIZE];
    if (OMRUCM_GetConflictTableFilename(path) != CM_SUCCESS) return;
    const std::string copy = std::string(path) + ".damaged";
    std::error_code error;
    const auto written = std::filesystem::last_write_time(copy, error);
    // File times lag the clock by up to a tick of the system's (10 ms, 16 ms on Windows).
    if (!error && written >= started - std::chrono::milliseconds(20)) {
        std::cerr << "omrucm: warning: the table file did not load; it is kept as " << copy
                  << " and the default table took its place\n";
    }
}

// One reference to the table for the life of the command.
class Session {
public:
    Session() {
        const auto started = std::filesystem::file_time_type::clock::now();
        const CmStatus status = OMRUCM_Initialize();
        if (status >= 0) ReportDamagedTable(started);
        switch (status) {
            case CM_SUCCESS: break;
            case CM_WARN_TABLE_NOT_SAVED:
                std::cerr << "omrucm: warning: the table file did not load and the default table in its place "
                             "could not be written; the file is left as it is ("
                          << StatusName(status) << ")\n";
                break;
            case CM_ERROR_SETUP:
                throw Failure{kExitFailure,
                              "cannot open the table: the data folder (Kestrune/OMRU below the all-users "
                              "folder) is missing or not a folder",
                              status};
            case CM_ERROR_FILE_ACCESS:
                throw Failure{kExitFailure,
                              "cannot open the table: the all-users folder cannot be determined, or the "
                              "table's path would be longer than 255 characters",
                              status};
            case CM_ERROR_ALLOC: throw Failure{kExitFailure, "cannot open the table: out of memory", status};
            default: throw Failure{kExitFailure, "cannot open the table", status};
        }
    }
    // The command's own flush is its only write. Whatever is still unsaved here (an edit
    // that failed half-way, one refused because another process wrote first, the hold that
    // show puts on the table) is dropped, so that the last close writes nothing.
    ~Session() {
        CmBoolean dirty = 0;
        if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty != 0) OMRUCM_ReloadFile();
        OMRUCM_Close();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
};

std::string Key(const Arguments& a) {
    return std::to_string(a.interfaceType) + " " + std::to_string(a.interfaceNumber) + " " + a.sessionType;
}

// Turns an edit's status into the tool's answer: only success goes on to the flush.
void CheckEdit(CmStatus status, const Arguments& a) {
    switch (status) {
        case CM_SUCCESS: return;
        case CM_ERROR_INVALID_GUID: throw Failure{kExitUsage, "not a GUID string: " + a.guid, status};
        case CM_ERROR_SETUP: throw Failure{kExitFailure, "implementation " + a.guid + " is disabled", status};
        case CM_ERROR_NOT_FOUND:
            throw Failure{kExitNotFound, "no resource at index " + std::to_string(a.index), status};
        case CM_ERROR_ALLOC: throw Failure{kExitFailure, "out of memory; nothing written", status};
        case CM_ERROR_SYSTEM: throw Failure{kExitFailure, "the table holds an entry that cannot be read", status};
        default: throw Failure{kExitFailure, "the library refused the change", status};
    }
}

// Writes the edit. The default flush mode refuses to overwrite another process's write, so
// nothing that process wrote is lost; --force overwrites it.
int FinishEdit(const Arguments& a) {
    if (beforeFlush != nullptr) beforeFlush();
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty == 0) return kExitSuccess;  // nothing changed
    CmBoolean changed = 0;
    const CmStatus status =
        OMRUCM_FlushConflictFile(a.force ? CM_FLUSH_FORCE : CM_FLUSH_IF_UNCHANGED, &changed);
    if (status == CM_SUCCESS) return kExitSuccess;
    if (status == CM_WARN_NOTHING_WRITTEN) {
        if (changed == 0) return kExitSuccess;
        throw Failure{kExitChangedMeanwhile,
                      "another process changed the table meanwhile; nothing written (--force overwrites "
                      "its change)",
                      status};
    }
    if (status == CM_ERROR_FILE_ACCESS) {
        char path[OMRUCM_PATH_BUFFER_SIZE] = {};
        const bool known = OMRUCM_GetConflictTableFilename(path) == CM_SUCCESS;
        throw Failure{kExitFailure, std::string("cannot write the table file") + (known ? " " : "") + path, status};
    }
    throw Failure{kExitFailure, "cannot write the table", status};
}

int Find(const Arguments& a) {
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    const CmStatus status =
        OMRUCM_FindChosenHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), clsid, &userSpecified);
    if (status == CM_ERROR_NOT_FOUND) throw Failure{kExitNotFound, "no chosen handler for " + Key(a), status};
    if (status != CM_SUCCESS) throw Failure{kExitFailure, "cannot read the chosen handler of " + Key(a), status};
    std::cout << clsid << '\n';
    return kExitSuccess;
}

// Accepts decimal digits only (the parser would read 010 as octal and 0x10 as hexadecimal)
// and drops leading zeros before the range check reads the value.
CLI::Validator Decimal() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
                return "not a decimal number: " + value;
            }
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return {};
        },
        "", "DECIMAL");
}

CLI::Validator SessionTypeLength() {
    return CLI::Validator(
        [](std::string& value) -> std::string {
            if (value.size() > OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1) {
                return "a session type has at most " + std::to_string(OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1) +
                       " characters";
            }
            return {};
        },
        "", "SESSIONTYPE");
}

void AddResourceKey(CLI::App* command, Arguments& a) {
    command->add_option("TYPE", a.interfaceType, "interface type, 0 to 65535")
        ->required()
        ->type_name("")
        ->transform(Decimal())
        ->check(CLI::Range(0, 65535).description(""));
    command->add_option("NUMBER", a.interfaceNumber, "interface number, 0 to 65535")
        ->required()
        ->type_name("")
        ->transform(Decimal())
        ->check(CLI::Range(0, 65535).description(""));
    command->add_option("SESSIONTYPE", a.sessionType, "session type, at most 259 characters (case is ignored)")
        ->required()
        ->type_name("")
        ->check(SessionTypeLength());
}

void AddGuid(CLI::App* command, Arguments& a) {
    command->add_option("GUID", a.guid, "GUID string of the implementation, 8-4-4-4-12 hexadecimal digits")
        ->required()
        ->type_name("");
}

CLI::App* AddEdit(CLI::App& app, const std::string& name, const std::string& description, Arguments& a) {
    CLI::App* command = app.add_subcommand(name, description);
    command->add_flag("--force", a.force,
                      "write even when another process changed the table meanwhile (its change is lost)");
    return command;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int Run(int argc, char** argv) {
    CLI::App app{"Shows and edits the machine's conflict table of side-by-side OMRU implementations.", "omrucm"};
    app.set_version_flag("--version", std::string("omrucm ") + OMRUCM_VERSION);
    // At most one command; a missing one is reported after parsing, so that an unknown
    // word is named as such rather than reported as a missing command.
    app.require_subcommand(0, 1);
    app.footer(
        "Edits are written at once. When another process changed the table meanwhile, nothing is\n"
        "written and the exit code is 4; --force overwrites.\n"
        "Exit codes: 0 success, 1 failure, 2 usage, 3 not found, 4 changed by another process.\n"
        "'omrucm COMMAND --help' describes a command; the manual page omrucm(1) describes them all.");

    Arguments a;
    CLI::App* show = app.add_subcommand("show", "Show the table and the installed implementations");
    show->add_flag("--json", a.json, "print JSON (its shape is in omrucm(1))");

    CLI::App* find = app.add_subcommand("find", "Print the GUID string of a resource's chosen handler");
    AddResourceKey(find, a);

    CLI::App* add = AddEdit(app, "add", "Add a handler to a resource, or update it (creates the resource)", a);
    AddResourceKey(add, a);
    AddGuid(add, a);
    add->add_flag("--chosen", a.chosen, "mark it as the user's choice for the resource (clears the others' mark)");
    add->add_option("--comment", a.comment, "comment stored with the handler")->type_name("TEXT");

    CLI::App* remove = AddEdit(app, "remove", "Remove one handler from a resource (an emptied resource goes)", a);
    AddResourceKey(remove, a);
    AddGuid(remove, a);

    CLI::App* removeImplementation =
        AddEdit(app, "remove-implementation", "Remove an implementation's handlers from every resource", a);
    AddGuid(removeImplementation, a);

    CLI::App* removeResource = AddEdit(app, "remove-resource", "Remove the resource at a position, as show numbers it", a);
    removeResource->add_option("INDEX", a.index, "position of the resource, 0 = first")
        ->required()
        ->type_name("")
        ->transform(Decimal())
        ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()).description(""));

    CLI::App* clearResources = AddEdit(app, "clear-resources",
                                       "Remove every resource; disabled and preferred implementations stay", a);
    CLI::App* reset = AddEdit(app, "reset", "Replace the whole table by the default table", a);

    CLI::App* disable =
        AddEdit(app, "disable", "Disable an implementation (removes its handlers and its preferred mark)", a);
    AddGuid(disable, a);
    CLI::App* enable = AddEdit(app, "enable", "Enable a disabled implementation again", a);
    AddGuid(enable, a);
    CLI::App* prefer = AddEdit(app, "prefer", "Make an implementation the preferred one", a);
    AddGuid(prefer, a);

    CLI::App* conflictsOnly = AddEdit(
        app, "conflicts-only", "Keep only resources with two or more handlers (on prunes the others now)", a);
    conflictsOnly->add_option("STATE", a.state, "on or off")->required()->type_name("")->check(CLI::IsMember({"on", "off"}));

    CLI::App* installed = app.add_subcommand("installed", "List the installed implementations");
    installed->add_flag("--json", a.json, "print JSON (its shape is in omrucm(1))");

    CLI::App* path = app.add_subcommand("path", "Print the table file's path");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) return app.exit(error);  // --help, --version
        std::cerr << "omrucm: " << OneLine(error.what()) << " (see 'omrucm --help')\n";
        return kExitUsage;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << "omrucm: a command is required (see 'omrucm --help')\n";
        return kExitUsage;
    }

    try {
        Session session;
        if (show->parsed()) {
            const Snapshot snapshot = ReadSnapshot();
            if (a.json) {
                PrintShowJson(std::cout, snapshot);
            } else {
                PrintShow(std::cout, snapshot);
            }
            if (snapshot.Damaged()) {
                throw Failure{kExitFailure, "the table holds entries that cannot be read (marked above)",
                              CM_ERROR_SYSTEM};
            }
            return kExitSuccess;
        }
        if (find->parsed()) return Find(a);
        if (installed->parsed()) {
            std::uint32_t unlisted = 0;
            const std::vector<InstalledEntry> list = ReadInstalled(&unlisted);
            if (a.json) {
                PrintInstalledJson(std::cout, list);
            } else {
                PrintInstalled(std::cout, list, unlisted);
            }
            return kExitSuccess;
        }
        if (path->parsed()) {
            std::cout << TablePath() << '\n';
            return kExitSuccess;
        }

        const std::string& st = a.sessionType;
        const char* guid = a.guid.c_str();
        if (add->parsed()) {
            CheckEdit(OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, st.c_str(), guid, a.chosen ? 1 : 0,
                                           a.comment ? a.comment->c_str() : nullptr),
                      a);
        } else if (remove->parsed()) {
            CheckEdit(OMRUCM_DeleteHandler(a.interfaceType, a.interfaceNumber, st.c_str(), guid), a);
        } else if (removeImplementation->parsed()) {
            CheckEdit(OMRUCM_DeleteHandlerByGUID(guid), a);
        } else if (removeResource->parsed()) {
            CheckEdit(OMRUCM_DeleteResourceByIndex(a.index), a);
        } else if (clearResources->parsed()) {
            CheckEdit(OMRUCM_ClearResourceHandlersFromTable(), a);
        } else if (reset->parsed()) {
            CheckEdit(OMRUCM_ClearEntireTable(), a);
        } else if (disable->parsed()) {
            CheckEdit(OMRUCM_SetOmruEnabled(guid, 0), a);
        } else if (enable->parsed()) {
            CheckEdit(OMRUCM_SetOmruEnabled(guid, 1), a);
        } else if (prefer->parsed()) {
            CheckEdit(OMRUCM_SetOmruPreferred(guid), a);
        } else if (conflictsOnly->parsed()) {
            CheckEdit(OMRUCM_SetStoreConflictsOnly(a.state == "on" ? 1 : 0), a);
        }
        return FinishEdit(a);
    } catch (const Failure& failure) {
        std::cerr << "omrucm: " << OneLine(failure.cause) << " (" << StatusName(failure.status) << ")\n";
        return failure.exitCode;
    } catch (const std::exception& error) {
        std::cerr << "omrucm: " << OneLine(error.what()) << '\n';
        return kExitFailure;
    }
}

}  // namespace omrucm
