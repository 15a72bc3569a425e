// The verbs of choosing: choose a resource's handler (by its GUID string, or from a menu on
// a terminal), unchoose it, and the conflicts that a choice settles.
#include <cctype>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <stdio.h>
#else
#include <unistd.h>
#endif

#include "Command.h"
#include "Edits.h"
#include "Options.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"
#include "Store.h"

namespace omrucm {

namespace {

bool OnTerminal() {
#ifdef _WIN32
    return ::_isatty(::_fileno(stdin)) != 0 && ::_isatty(::_fileno(stdout)) != 0;
#else
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
#endif
}

std::string Key(const Arguments& a) { return ResourceKey(a.interfaceType, a.interfaceNumber, Upper(a.sessionType)); }

const ResourceEntry* Find(const Snapshot& snapshot, const Arguments& a) {
    return snapshot.FindResource(static_cast<std::uint16_t>(a.interfaceType),
                                 static_cast<std::uint16_t>(a.interfaceNumber), a.sessionType);
}

// Makes guid the resource's chosen handler, adding it as a handler where it is none; its
// comment stays. `fromMenu`: the menu offered it as a handler, and a handler it must still be.
int Choose(const Arguments& given, const std::string& guid, bool fromMenu) {
    RequireInstalled(guid, given.force);
    Arguments a = given;
    a.guid = guid;
    const Session::Outcome outcome = Edit(a, [&] {
        Snapshot now;
        ReadChoices(now, {});
        std::optional<std::string> comment;
        if (const ResourceEntry* resource = Find(now, a)) {
            for (const HandlerEntry& handler : resource->handlers) {
                if (handler.clsid && Upper(*handler.clsid) == guid) {
                    comment = handler.comments;
                    break;
                }
            }
        }
        if (fromMenu && !comment) {
            throw Failure{
                kExitChangedMeanwhile,
                "another process changed the handlers of " + Key(a) + " meanwhile; nothing written (run choose again)",
                CM_WARN_NOTHING_WRITTEN};
        }
        const CmStatus status = OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(),
                                                     guid.c_str(), 1, comment ? comment->c_str() : nullptr);
        if (status == CM_ERROR_SETUP) {
            throw Failure{kExitFailure, "implementation " + guid + " is disabled", status};
        }
        CheckEdit(status);
    });
    Tell(a, ChoiceLine(outcome, a, guid));
    return kExitSuccess;
}

// Clears every mark of the resource's handlers: the first marked one is the chosen handler,
// and a table from other hands can mark more than one.
int Unchoose(const Arguments& a) {
    std::optional<std::string> was;
    const Session::Outcome outcome = Edit(a, [&] {
        Snapshot now;
        ReadChoices(now, {});
        const ResourceEntry* resource = Find(now, a);
        if (resource == nullptr) {
            throw Failure{kExitNotFound,
                          NoSuchResource(now, a.interfaceType, a.interfaceNumber, a.sessionType) + "; nothing written",
                          CM_ERROR_NOT_FOUND};
        }
        was = ChosenOf(resource);
        for (const HandlerEntry& handler : resource->handlers) {
            if (handler.clsid && handler.userSpecified.value_or(0) != 0) {
                CheckEdit(OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(),
                                               handler.clsid->c_str(), 0, handler.comments.value_or("").c_str()));
            }
        }
    });
    if (!outcome.changed || !was) {
        Tell(a, "nothing to change: " + Key(a) + " has no chosen handler");
    } else {
        Tell(a, Key(a) + ": no handler is chosen now (was " + Named(outcome.before, *was) + ")");
    }
    return kExitSuccess;
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])) != 0) {
        ++begin;
    }
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])) != 0) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// What the person at the terminal picks: a GUID string, "" for no chosen handler, nothing to
// keep the choice as it is. The table is read as a command that only reads reads it, and let
// go before the choice is written.
std::optional<std::string> Pick(const Arguments& a) {
    std::vector<std::string> guids;
    {
        Session session(/*readOnly=*/true);
        const Snapshot snapshot = ReadSnapshot(session);
        const ResourceEntry* resource = Find(snapshot, a);
        if (resource == nullptr) {
            throw Failure{kExitNotFound, NoSuchResource(snapshot, a.interfaceType, a.interfaceNumber, a.sessionType),
                          CM_ERROR_NOT_FOUND};
        }
        guids = PrintHandlerMenu(std::cout, snapshot, *resource);
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string typed = Trimmed(line);
        if (typed.empty()) {
            return std::nullopt;
        }
        if (typed.size() <= 9 && typed.find_first_not_of("0123456789") == std::string::npos) {
            const std::size_t number = std::stoul(typed);
            if (number == 0) {
                return std::string();
            }
            if (number <= guids.size()) {
                return guids[number - 1];
            }
        }
        std::cout << "Type a number from 0 to " << guids.size() << ", or press <enter>: " << std::flush;
    }
    std::cout << '\n';
    return std::nullopt;
}

}  // namespace

int RunChoose(const Arguments& a) {
    if (a.handlerGuid) {
        return Choose(a, GuidArgument(*a.handlerGuid), /*fromMenu=*/false);
    }
    if (!OnTerminal()) {
        throw UsageFailure{
            "without a GUID string, choose asks on a terminal, and this is none; name the handler: "
            "omrucm choose " +
            Key(a) + " GUID"};
    }
    const std::optional<std::string> picked = Pick(a);
    if (!picked) {
        Tell(a, "nothing to change: the choice of " + Key(a) + " stays as it is");
        return kExitSuccess;
    }
    if (picked->empty()) {
        return Unchoose(a);
    }
    return Choose(a, *picked, /*fromMenu=*/true);
}

int RunUnchoose(const Arguments& a) { return Unchoose(a); }

int RunConflicts(const Arguments& a) {
    return PrintSnapshotView(a.json, PrintConflictsJson, PrintConflicts,
                             "the table holds entries that cannot be read (see 'omrucm show')");
}

}  // namespace omrucm
