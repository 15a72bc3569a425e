// register and unregister: a vendor's installer adds its implementation to the
// installed-implementations key, and its removal takes it out again together with the
// table's choices that name it.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Command.h"
#include "Options.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"
#include "Store.h"

#if defined(_WIN32)
#include <windows.h>
#include <rpc.h>
#endif

namespace omrucm {

// The rule of the library's own check. The tool applies it itself rather than ask an open
// table: opening one where none exists yet would create it, and an installer registering
// from its postinst would then make the machine's first table as root, with its own umask,
// before any member of the editing group could.
bool PlatformAcceptsGuid(const std::string& text) {
#if defined(_WIN32)
    UUID uuid;
    return UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text.c_str())), &uuid) == RPC_S_OK;
#else
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen != (text[i] == '-')) {
            return false;
        }
        if (!hyphen && std::isxdigit(static_cast<unsigned char>(text[i])) == 0) {
            return false;
        }
    }
    return true;
#endif
}

namespace {

// The upper-case form, as the library stores it.
std::string CheckedGuid(const std::string& guid) {
    if (PlatformAcceptsGuid(guid)) {
        return Upper(guid);
    }
    Failure failure = NotAGuid(guid, CM_ERROR_INVALID_GUID);
    if (guid.size() > 2 && guid.front() == '{' && guid.back() == '}' &&
        PlatformAcceptsGuid(guid.substr(1, guid.size() - 2))) {
        failure.cause += "; write it without the braces: " + guid.substr(1, guid.size() - 2);
    }
    throw failure;
}

std::string Key(const ResourceEntry& resource) {
    return std::to_string(resource.interfaceType.value_or(0)) + " " +
           std::to_string(resource.interfaceNumber.value_or(0)) + " " + resource.sessionType.value_or("");
}

// What the table names of guid, as lines for the person who unregisters it.
std::vector<std::string> ChoicesOf(const Snapshot& table, const std::string& guid) {
    std::vector<std::string> lines;
    for (const ResourceEntry& resource : table.resources) {
        for (const HandlerEntry& handler : resource.handlers) {
            if (handler.clsid && Upper(*handler.clsid) == guid) {
                lines.push_back("removed its handler of " + Key(resource) +
                                (handler.chosen ? " (the chosen one)" : ""));
            }
        }
    }
    if (table.preferred && Upper(*table.preferred) == guid) {
        lines.push_back("removed its preferred mark");
    }
    return lines;
}

// Only disabling removes both an implementation's handlers and its preferred mark. So the
// implementation is disabled and enabled again, or, if it was disabled to begin with,
// enabled and disabled again: its disabled state ends as it began.
void RemoveChoices(const std::string& guid) {
    CmBoolean enabled = 1;
    CheckEdit(OMRUCM_GetOmruEnabled(guid.c_str(), &enabled));
    const CmBoolean order[2] = {static_cast<CmBoolean>(enabled != 0 ? 0 : 1),
                                static_cast<CmBoolean>(enabled != 0 ? 1 : 0)};
    for (const CmBoolean state : order) {
        CheckEdit(OMRUCM_SetOmruEnabled(guid.c_str(), state));
    }
}

// Returns the lines that say what went; none when the table named nothing of guid.
std::vector<std::string> ForgetChoices(const std::string& guid) {
    std::unique_ptr<Session> session;
    try {
        session = std::make_unique<Session>(/*readOnly=*/false);
    } catch (const Failure& failure) {
        // No data folder, no table: nothing there can name the implementation.
        if (failure.status == CM_ERROR_SETUP) {
            return {};
        }
        throw;
    }
    std::vector<std::string> lines;
    session->Apply([&] {
        Snapshot table;
        ReadChoices(table, {guid});
        lines = ChoicesOf(table, guid);
        if (lines.empty()) {
            return false;
        }
        RemoveChoices(guid);
        return true;
    });
    return lines;
}

}  // namespace

void RegisterOptions(CLI::App& command, Arguments& a) {
    AddGuid(command, a);
    AddName(command, a);
    command.add_flag("--force", a.force, "replace a file that stands where the entry's folder belongs");
    AddQuiet(command, a);
}

void UnregisterOptions(CLI::App& command, Arguments& a) {
    AddGuid(command, a);
    command.add_flag("--keep-choices", a.keepChoices,
                     "leave the table's handlers and preferred mark of the implementation as they are");
    AddQuiet(command, a);
}

int RunRegister(const Arguments& a) {
    const std::string guid = CheckedGuid(a.guid);
    std::string oldName;
    switch (RegisterEntry(guid, a.name, a.force, oldName)) {
    case RegisterOutcome::kAdded: Tell(a, "registered " + guid + " as '" + a.name + "'"); break;
    case RegisterOutcome::kRenamed:
        Tell(a, "renamed " + guid + ": '" + Printable(oldName) + "' -> '" + a.name + "'");
        break;
    case RegisterOutcome::kUnchanged:
        Tell(a, guid + " is registered as '" + a.name + "' already; nothing to do");
        break;
    }
    return kExitSuccess;
}

int RunUnregister(const Arguments& a) {
    const std::string guid = CheckedGuid(a.guid);
    std::vector<std::string> lines;
    if (!a.keepChoices) {
        lines = ForgetChoices(guid);
    }
    if (UnregisterEntry(guid)) {
        lines.insert(lines.begin(), "unregistered " + guid);
    }
    if (lines.empty()) {
        Tell(a, guid + " is not registered" + (a.keepChoices ? "" : " and the table does not name it") +
                    "; nothing to do");
    }
    for (const std::string& line : lines) {
        Tell(a, line);
    }
    return kExitSuccess;
}

}  // namespace omrucm
