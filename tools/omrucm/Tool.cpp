#include "Tool.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Command.h"
#include "Render.h"
#include "Words.h"

#ifndef OMRUCM_VERSION
#define OMRUCM_VERSION "unknown"
#endif

namespace omrucm {

namespace {

const Command* Lookup(const char* name) {
    for (const Command& command : Commands()) {
        if (std::strcmp(command.name, name) == 0) {
            return &command;
        }
    }
    return nullptr;
}

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

std::string Usage(const Command* command) {
    if (command == nullptr) {
        return "usage: omrucm COMMAND [ARGUMENTS] (see 'omrucm --help')";
    }
    std::string usage = std::string("usage: omrucm ") + command->name;
    if (*command->usage != '\0') {
        usage += std::string(" ") + command->usage;
    }
    return usage + " (see 'omrucm " + command->name + " --help')";
}

// A failure that involved no library status (a file or the registry refused) names none.
int Fail(const std::string& cause, CmStatus status, int exitCode) {
    std::cerr << "omrucm: " << OneLine(cause);
    if (status != CM_SUCCESS) {
        std::cerr << " (" << StatusName(status) << ")";
    }
    std::cerr << '\n';
    return exitCode;
}

// What was printed must have arrived: a full disk or a closed pipe is a failure.
int Delivered(int exitCode) {
    errno = 0;
    if (std::cout.flush()) {
        return exitCode;
    }
    const int error = errno;
    std::cerr << "omrucm: cannot write the output" << (error != 0 ? std::string(": ") + std::strerror(error) : "")
              << '\n';
    return kExitFailure;
}

// The first word names no command: the nearest one, when one is near, and the usage line.
int UnknownCommand(const std::string& word) {
    std::vector<std::string> names;
    for (const Command& command : Commands()) {
        names.emplace_back(command.name);
    }
    std::cerr << "omrucm: unknown command '" << Printable(word) << "'";
    if (const std::optional<std::string> nearest = Nearest(word, names)) {
        std::cerr << " (did you mean '" << *nearest << "'?)";
    }
    std::cerr << "; " << Usage(nullptr) << '\n';
    return kExitUsage;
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

    // Only the named command's options are built; the others need just their names for the
    // list that --help prints.
    Arguments arguments;
    const Command* named = argc > 1 ? Lookup(argv[1]) : nullptr;
    if (argc > 1 && named == nullptr && argv[1][0] != '-') {
        return UnknownCommand(argv[1]);
    }
    std::vector<std::pair<const CLI::App*, const Command*>> parsers;
    for (const Command& command : Commands()) {
        CLI::App* parser = app.add_subcommand(command.name, command.help);
        if (named == nullptr || named == &command) {
            command.options(*parser, arguments);
        }
        parsers.emplace_back(parser, &command);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return Delivered(app.exit(error));  // --help, --version
        }
        std::cerr << "omrucm: " << OneLine(error.what()) << "; " << Usage(named) << '\n';
        return kExitUsage;
    }
    const Command* chosen = nullptr;
    for (const auto& [parser, command] : parsers) {
        if (parser->parsed()) {
            chosen = command;
        }
    }
    if (chosen == nullptr) {
        std::cerr << "omrucm: a command is required; " << Usage(nullptr) << '\n';
        return kExitUsage;
    }

    try {
        return Delivered(chosen->run(arguments));
    } catch (const Failure& failure) {
        Delivered(kExitSuccess);
        return Fail(failure.cause, failure.status, failure.exitCode);
    } catch (const UsageFailure& failure) {
        Delivered(kExitSuccess);
        std::cerr << "omrucm: " << OneLine(failure.cause) << "; " << Usage(chosen) << '\n';
        return kExitUsage;
    } catch (const std::exception& error) {
        std::cerr << "omrucm: " << OneLine(error.what()) << '\n';
        return kExitFailure;
    }
}

}  // namespace omrucm
