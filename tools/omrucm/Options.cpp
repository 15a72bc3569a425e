/*
 * Declares the arguments of the commands on their CLI11 parsers and binds each to a field of one
 * Arguments, which parsing fills later, so that object must outlive the parse. Small adders
 * declare one argument or one resource key, and the function of each command combines them.
 * Positional arguments are filled in the order they are added, so the order of these calls is the
 * command's syntax. Numbers, lengths and fixed words are checked while parsing; a GUID passes here
 * as plain text.
 */
#include "Options.h"

#include <algorithm>
#include <iostream>

#include <CLI/CLI.hpp>

#include "omruConfMgr.h"

namespace omrucm {

namespace {

// Accepts decimal digits only (the parser would read 010 as octal and 0x10 as hexadecimal)
// and drops leading zeros before the range check reads the value.
CLI::Validator Decimal() {
    // CLI11 takes a returned text as the error and an empty one as success.
    return CLI::Validator(
        [](std::string& value) -> std::string {
            // Signs and spaces are refused too, so -1 fails here. The empty text must be caught
            // before size() - 1 below, which would wrap around.
            if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos) {
                return "not a decimal number: " + value;
            }
            // The bound of size() - 1 keeps the last digit: "007" becomes "7" and "010" becomes
            // "10", while "000", where no other digit is found, erases two and stays "0".
            value.erase(0, std::min(value.find_first_not_of('0'), value.size() - 1));
            return {};
        },
        "", "DECIMAL");
}

// A text the library stores only when the queries can hand it back through a buffer of
// `capacity` bytes.
CLI::Validator TextLength(std::size_t capacity, const std::string& what, const std::string& name) {
    // `capacity` and `what` are captured by copy, since the parser runs the check after this
    // function has returned.
    return CLI::Validator(
        [capacity, what](std::string& value) -> std::string {
            // One byte is kept for the terminating null: a capacity of 260 accepts 259 bytes and
            // refuses 260. size() counts bytes, so a UTF-8 character outside ASCII takes more than
            // one.
            if (value.size() > capacity - 1) {
                return what + " has at most " + std::to_string(capacity - 1) + " characters";
            }
            return {};
        },
        "", name);
}

// The transform rewrites the text before the range check sees it. The range is what lets callers
// narrow the 32-bit value to 16 bits without loss.
void AddWord(CLI::App& command, const char* name, std::uint32_t& value, const char* help) {
    command.add_option(name, value, help)
        ->required()
        ->type_name("")
        ->transform(Decimal())
        ->check(CLI::Range(0, 65535).description(""));
}

}  // namespace

// The three positionals that together name a resource, added in the order the user types them.
void AddResourceKey(CLI::App& command, Arguments& a) {
    AddWord(command, "TYPE", a.interfaceType, "interface type, 0 to 65535");
    AddWord(command, "NUMBER", a.interfaceNumber, "interface number, 0 to 65535");
    command.add_option("SESSIONTYPE", a.sessionType, "session type, at most 259 characters (case is ignored)")
        ->required()
        ->type_name("")
        ->check(TextLength(OMRUCM_SESSION_TYPE_BUFFER_SIZE, "a session type", "SESSIONTYPE"));
}

// Only the presence of the GUID is checked here; its form is left to the command.
void AddGuid(CLI::App& command, Arguments& a) {
    command.add_option("GUID", a.guid, "GUID string of the implementation, 8-4-4-4-12 hexadecimal digits")
        ->required()
        ->type_name("");
}

// Shared by the commands that edit the table; register declares a --force of its own with another
// meaning.
void AddForce(CLI::App& command, Arguments& a) {
    command.add_flag("--force", a.force,
                     "write even when another process changed the table meanwhile (its change is lost); choose, "
                     "prefer and add --chosen: also an implementation that is not installed");
}

void AddJson(CLI::App& command, Arguments& a) {
    command.add_flag("--json", a.json, "print JSON (its shape is in omrucm(1))");
}

// A friendly name that the library reads back as it was given: at most 255 bytes, and on
// one line, since the library drops a trailing line end from the stored value.
void AddName(CLI::App& command, Arguments& a) {
    command.add_option("NAME", a.name, "friendly name, 1 to 255 bytes on one line")
        ->required()
        ->type_name("")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                if (value.empty() || value.size() > OMRUCM_FRIENDLY_NAME_BUFFER_SIZE - 1) {
                    return "a friendly name has 1 to 255 bytes";
                }
                // Refuses a line end anywhere in the name, not just a trailing one.
                if (value.find_first_of("\r\n") != std::string::npos) {
                    return "a friendly name is one line";
                }
                return {};
            },
            "", "NAME"));
}

void AddQuiet(CLI::App& command, Arguments& a) {
    command.add_flag("--quiet", a.quiet, "print no line saying what changed (errors are still printed)");
}

void Tell(const Arguments& a, const std::string& line) {
    if (!a.quiet) {
        std::cout << line << '\n';
    }
}

// Declares nothing, but has the same signature as the other option functions.
void NoOptions(CLI::App&, Arguments&) {}

void ShowOptions(CLI::App& command, Arguments& a) { AddJson(command, a); }
void InstalledOptions(CLI::App& command, Arguments& a) { AddJson(command, a); }
void FindOptions(CLI::App& command, Arguments& a) {
    AddResourceKey(command, a);
    AddJson(command, a);
}
// The common base of the table-editing commands. It adds flags only, so calling it first does not
// shift their positionals.
void EditOptions(CLI::App& command, Arguments& a) {
    AddForce(command, a);
    AddQuiet(command, a);
}

// Positionals end up as TYPE NUMBER SESSIONTYPE GUID, all required.
void AddOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    AddResourceKey(command, a);
    AddGuid(command, a);
    command.add_flag("--chosen", a.chosen,
                     "mark it as the user's choice for the resource (clears the others' mark); an implementation "
                     "that is not installed needs --force");
    command.add_option("--comment", a.comment, "comment stored with the handler, at most 4095 characters")
        ->type_name("TEXT")
        ->check(TextLength(OMRUCM_COMMENT_BUFFER_SIZE, "a comment", "TEXT"));
}

void RemoveOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    AddResourceKey(command, a);
    // Optional, so it comes after the required key, and it fills `handlerGuid` rather than the
    // `guid` of AddGuid. When it is left out, parsing does not touch the field.
    command
        .add_option("GUID", a.handlerGuid,
                    "GUID string of the handler's implementation; without it the whole resource goes")
        ->type_name("");
}

void GuidEditOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    AddGuid(command, a);
}

void RemoveResourceOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    // Checked like the words of a resource key, but up to the largest std::int32_t: 2147483647
    // passes and 2147483648 is refused.
    command.add_option("INDEX", a.index, "position of the resource, 0 = first")
        ->required()
        ->type_name("")
        ->transform(Decimal())
        ->check(CLI::Range(0, std::numeric_limits<std::int32_t>::max()).description(""));
}

void ConflictsOnlyOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    // The match is exact, so "ON" is refused.
    command.add_option("STATE", a.state, "on or off")->required()->type_name("")->check(CLI::IsMember({"on", "off"}));
    // The parser does not tie the flag to "on"; "off --yes" parses as well.
    command.add_flag("--yes", a.yes,
                     "on: remove the resources with fewer than two handlers (without it, on lists them "
                     "and changes nothing)");
}

void ChooseOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    AddResourceKey(command, a);
    // Optional and last, as in RemoveOptions, but leaving it out asks for a menu here instead of
    // widening the edit.
    command
        .add_option("GUID", a.handlerGuid,
                    "GUID string of the implementation to choose; without it a menu of the resource's handlers "
                    "(on a terminal)")
        ->type_name("");
}

// Takes no GUID: the resource key alone says whose choice is meant.
void UnchooseOptions(CLI::App& command, Arguments& a) {
    EditOptions(command, a);
    AddResourceKey(command, a);
}

void ConflictsOptions(CLI::App& command, Arguments& a) { AddJson(command, a); }

}  // namespace omrucm
