// The commands that edit the table: one export each, then one write, then one line that says
// what changed or that nothing needed to.
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "Edits.h"
#include "Options.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"
#include "Store.h"
#include "TableRead.h"
#include "Words.h"

namespace omrucm {

namespace {

// The refusals that every command naming an implementation can meet.
void CheckGuidEdit(CmStatus status, const std::string& guid) {
    // Tested before CheckEdit so that the message can quote the text the user gave; every other
    // status, success included, is left to CheckEdit.
    if (status == CM_ERROR_INVALID_GUID) {
        throw NotAGuid(guid, status);
    }
    CheckEdit(status);
}

// For add and prefer, where CM_ERROR_SETUP is reported as a disabled implementation. The commands
// that call CheckGuidEdit directly do not give the status that meaning.
void CheckNotDisabled(CmStatus status, const std::string& guid) {
    if (status == CM_ERROR_SETUP) {
        throw Failure{kExitFailure, "implementation " + guid + " is disabled", status};
    }
    CheckGuidEdit(status, guid);
}

// Only the stored clsid is upper-cased here, so guid must come in upper-case already. A null
// resource counts as one without handlers, which lets callers pass a failed lookup straight in.
bool HasHandler(const ResourceEntry* resource, const std::string& guid) {
    if (resource == nullptr) {
        return false;
    }
    for (const HandlerEntry& handler : resource->handlers) {
        if (handler.clsid && Upper(*handler.clsid) == guid) {
            return true;
        }
    }
    return false;
}

// "1 0 PANEL (the chosen one), 2 0 STREAM": the resources whose handler of guid the edit
// removed.
std::vector<std::string> HandlersRemoved(const Snapshot& before, const Snapshot& after, const std::string& guid) {
    std::vector<std::string> keys;
    for (const ResourceEntry& resource : before.resources) {
        // An entry with an error may lack the key fields that are dereferenced below.
        if (resource.error) {
            continue;
        }
        for (const HandlerEntry& handler : resource.handlers) {
            if (!handler.clsid || Upper(*handler.clsid) != guid) {
                continue;
            }
            // Found again by key and not by position, because the edit may have removed resources
            // that stood before this one.
            const ResourceEntry* now =
                after.FindResource(*resource.interfaceType, *resource.interfaceNumber, *resource.sessionType);
            // A resource that went with its last handler gives null here and so is listed too.
            if (!HasHandler(now, guid)) {
                keys.push_back(ResourceKey(resource) + (handler.chosen ? " (the chosen one)" : ""));
            }
            // One match settles the resource, so its key is listed at most once even if the
            // handler stands in it twice.
            break;
        }
    }
    return keys;
}

std::string Preferred(const Snapshot& snapshot) {
    return snapshot.preferred ? Named(snapshot, Upper(*snapshot.preferred)) : "none";
}

// Compares without folding case: both guid and the snapshot's names have to be upper-case.
bool IsDisabled(const Snapshot& snapshot, const std::string& guid) {
    for (const std::string& disabled : snapshot.disabled) {
        if (disabled == guid) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string GuidArgument(const std::string& text) {
    if (!PlatformAcceptsGuid(text)) {
        // No library call has returned a status at this point, so the matching one is supplied
        // here.
        throw NotAGuid(text, CM_ERROR_INVALID_GUID);
    }
    return Upper(text);
}

// The scope gets a.guid as it stands, not upper-cased. A command that holds its GUID in another
// member must copy it there first, as RunRemove does. What change throws is not caught here, so a
// change can refuse the edit by throwing.
Session::Outcome Edit(const Arguments& a, const std::function<void()>& change) {
    Session session(/*readOnly=*/false);
    Session::Scope scope;
    scope.force = a.force;
    scope.guid = a.guid;
    return session.Edit(scope, change);
}

// Accepts null, so a failed lookup needs no test by the caller. A chosen handler without a clsid
// is passed over, and the first one that has a clsid wins.
std::optional<std::string> ChosenOf(const ResourceEntry* resource) {
    if (resource != nullptr) {
        for (const HandlerEntry& handler : resource->handlers) {
            if (handler.chosen && handler.clsid) {
                return Upper(*handler.clsid);
            }
        }
    }
    return std::nullopt;
}

// Works out what happened by comparing the resource before and after the edit, not from the
// options given. guid must be upper-case, since it is compared with what ChosenOf returns.
std::string ChoiceLine(const Session::Outcome& outcome, const Arguments& a, const std::string& guid) {
    const std::string key = ResourceKey(a.interfaceType, a.interfaceNumber, Upper(a.sessionType));
    const std::string named = Named(outcome.before, guid);
    // The narrowing keeps the low 16 bits, so both values must be at most 65535 by now: 65537
    // would look up 1.
    const auto type = static_cast<std::uint16_t>(a.interfaceType);
    const auto number = static_cast<std::uint16_t>(a.interfaceNumber);
    const ResourceEntry* was = outcome.before.FindResource(type, number, a.sessionType);
    const ResourceEntry* now = outcome.after.FindResource(type, number, a.sessionType);
    const std::optional<std::string> chosenBefore = ChosenOf(was);
    const std::optional<std::string> chosenNow = ChosenOf(now);
    // An empty optional never equals a string, so a resource without a chosen handler, or no
    // resource at all, gives false.
    const bool isChosen = chosenNow == guid;
    if (!outcome.changed) {
        return "nothing to change: " + key + " has " + named + " as its " + (isChosen ? "chosen handler" : "handler") +
               " already";
    }
    // Holds only where guid was not the chosen handler before: for one chosen both before and
    // after, it would say that none was. Both uses below meet that, the first because guid was not
    // among the handlers, the second by its own test.
    const std::string previous = chosenBefore && chosenBefore != guid
                                     ? " (was " + Named(outcome.before, *chosenBefore) + ")"
                                     : std::string(isChosen ? " (no handler was chosen)" : "");
    // The tests run from the largest change to the smallest. This one must come first, because
    // HasHandler is also false for null and a new resource would then be reported as an old one
    // with a new handler.
    if (was == nullptr) {
        return "added resource " + key + " with the handler " + named + (isChosen ? ", chosen" : "");
    }
    if (!HasHandler(was, guid)) {
        return key + ": added the handler " + named + (isChosen ? ", chosen" + previous : "");
    }
    if (isChosen && chosenBefore != guid) {
        return key + ": " + named + " is the chosen handler now" + previous;
    }
    if (!isChosen && chosenBefore == guid) {
        return key + ": " + named + " is no longer the chosen handler; no handler is chosen";
    }
    // What is left is a handler that was there before and whose choice did not move, so the change
    // lies elsewhere, for instance in its comment.
    return key + ": updated the handler " + named;
}

int RunAdd(const Arguments& a) {
    const std::string guid = GuidArgument(a.guid);
    // Runs before the table is opened. A handler added without --chosen skips this check.
    if (a.chosen) {
        RequireInstalled(guid, a.force);
    }
    const Session::Outcome outcome = Edit(a, [&] {
        // The library gets the upper-case form, the messages the text as typed. An absent comment
        // goes in as null and an empty one as an empty string, so the two stay distinct.
        CheckNotDisabled(OMRUCM_CreateHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), guid.c_str(),
                                              a.chosen ? 1 : 0, a.comment ? a.comment->c_str() : nullptr),
                         a.guid);
    });
    Tell(a, ChoiceLine(outcome, a, guid));
    return kExitSuccess;
}

// Looks the resource up by its key at the moment of the edit: another process may have
// added or removed resources since, so a position the user saw may name another one now.
void RemoveResourceByKey(const Arguments& a) {
    std::int32_t count = 0;
    CheckEdit(OMRUCM_GetResourceCount(&count));
    const std::string sessionType = Upper(a.sessionType);
    for (std::int32_t index = 0; index < count; ++index) {
        std::uint16_t type = 0;
        std::uint16_t number = 0;
        std::uint16_t handlers = 0;
        char stored[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = {};
        // An entry that cannot be queried is passed over, so it does not keep a later resource
        // from being found.
        if (OMRUCM_QueryResource(index, &type, &number, stored, &handlers) != CM_SUCCESS) {
            continue;
        }
        if (type == a.interfaceType && number == a.interfaceNumber && Upper(stored) == sessionType) {
            // The walk must end here, since the count read above no longer fits once a resource is
            // deleted. Finding no match is no error: RunRemove sees an unchanged outcome and says
            // so.
            CheckEdit(OMRUCM_DeleteResourceByIndex(index));
            return;
        }
    }
}

int RunRemove(const Arguments& given) {
    const std::string key = ResourceKey(given.interfaceType, given.interfaceNumber, Upper(given.sessionType));
    const auto type = static_cast<std::uint16_t>(given.interfaceType);
    const auto number = static_cast<std::uint16_t>(given.interfaceNumber);
    // Without a GUID the whole resource goes; with one, only that handler, and the resource as
    // well if the snapshot after the edit no longer has it.
    if (!given.handlerGuid) {
        const Session::Outcome outcome = Edit(given, [&] { RemoveResourceByKey(given); });
        const ResourceEntry* was = outcome.before.FindResource(type, number, given.sessionType);
        if (!outcome.changed || was == nullptr) {
            Tell(given, "nothing to change: no resource " + key);
        } else {
            Tell(given, "removed resource " + key + " with its " + Count(was->handlers.size(), "handler"));
        }
        return kExitSuccess;
    }
    // Edit takes the scope's GUID from a.guid, while this command's GUID is in handlerGuid, so a
    // copy carries it over.
    Arguments a = given;
    a.guid = *given.handlerGuid;  // the library refuses an empty one, as any text that is no GUID
    const Session::Outcome outcome = Edit(a, [&] {
        CheckGuidEdit(OMRUCM_DeleteHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), a.guid.c_str()),
                      a.guid);
    });
    const std::string guid = Upper(a.guid);
    const ResourceEntry* was = outcome.before.FindResource(type, number, a.sessionType);
    if (!outcome.changed) {
        Tell(a, was == nullptr ? "nothing to change: no resource " + key
                               : "nothing to change: " + key + " has no handler " + Printable(guid));
        return kExitSuccess;
    }
    const bool chosen = ChosenOf(was) == guid;
    const bool gone = outcome.after.FindResource(type, number, a.sessionType) == nullptr;
    Tell(a, key + ": removed the handler " + Named(outcome.before, guid) + (chosen ? ", the chosen one" : "") +
                (gone ? "; the resource went with its last handler" : ""));
    return kExitSuccess;
}

int RunRemoveImplementation(const Arguments& a) {
    const Session::Outcome outcome =
        Edit(a, [&] { CheckGuidEdit(OMRUCM_DeleteHandlerByGUID(a.guid.c_str()), a.guid); });
    const std::string guid = Upper(a.guid);
    // Named from the two snapshots, since the library call gives back only a status.
    const std::vector<std::string> removed = HandlersRemoved(outcome.before, outcome.after, guid);
    if (!outcome.changed || removed.empty()) {
        Tell(a, "nothing to change: no resource has the handler " + Printable(guid));
    } else {
        Tell(a, "removed the handlers of " + Named(outcome.before, guid) + " from " + List(removed));
    }
    return kExitSuccess;
}

int RunRemoveResource(const Arguments& a) {
    const Session::Outcome outcome = Edit(a, [&] {
        const CmStatus status = OMRUCM_DeleteResourceByIndex(a.index);
        // Caught before CheckEdit so that the message names the index and the exit code is
        // kExitNotFound. The index is used as a position in the table as it is now, unlike the key
        // lookup in RemoveResourceByKey.
        if (status == CM_ERROR_NOT_FOUND) {
            throw Failure{kExitNotFound, "no resource at index " + std::to_string(a.index), status};
        }
        CheckEdit(status);
    });
    const auto at = static_cast<std::size_t>(a.index);
    // A negative index turns into a huge value and fails this test. The snapshot must keep its
    // resources in the library's index order, or the line would name another resource.
    if (at < outcome.before.resources.size()) {
        const ResourceEntry& resource = outcome.before.resources[at];
        Tell(a, "removed resource " + ResourceKey(resource) + " (index " + std::to_string(a.index) + ") with its " +
                    Count(resource.handlers.size(), "handler"));
    }
    return kExitSuccess;
}

int RunClearResources(const Arguments& a) {
    const Session::Outcome outcome = Edit(a, [] { CheckEdit(OMRUCM_ClearResourceHandlersFromTable()); });
    if (!outcome.changed) {
        Tell(a, "nothing to change: the table has no resources");
    } else {
        Tell(a, "removed " + Count(outcome.before.resources.size(), "resource") +
                    "; the disabled and preferred implementations stay");
    }
    return kExitSuccess;
}

// A reset also drops disabled entries that no listing can name, so it cannot be compared
// through the exports: the file itself tells whether it holds the default table already.
int RunReset(const Arguments& a) {
    Session session(/*readOnly=*/false);
    const TableRead read = ReadTable(TablePath());
    // Compared byte for byte: a table that means the same but is spaced differently is still
    // rewritten. A file that is missing or could not be read does not count as the default either,
    // and the reset goes on.
    if (read.outcome == ReadOutcome::Read && read.bytes == kDefaultTableBytes) {
        Tell(a, "nothing to change: the table is the default table already");
        return kExitSuccess;
    }
    // Clearing alone leaves the file as it was; the Write that follows puts the result there. This
    // command does not go through Edit, so it has to call Write itself.
    CheckEdit(OMRUCM_ClearEntireTable());
    session.Write(a.force);
    Tell(a, "replaced the table by the default table");
    return kExitSuccess;
}

int RunDisable(const Arguments& a) {
    const Session::Outcome outcome = Edit(a, [&] { CheckGuidEdit(OMRUCM_SetOmruEnabled(a.guid.c_str(), 0), a.guid); });
    const std::string guid = Upper(a.guid);
    if (!outcome.changed) {
        Tell(a, "nothing to change: " + Named(outcome.before, guid) + " is disabled already");
        return kExitSuccess;
    }
    // Built from the state before the edit, because the handlers and the preferred mark are gone
    // afterwards. With one handler lost and the mark too, the line reads: disabled NAME; removed
    // its handler of 1 0 PANEL (the chosen one); it is no longer the preferred implementation.
    std::string line = "disabled " + Named(outcome.before, guid);
    const std::vector<std::string> removed = HandlersRemoved(outcome.before, outcome.after, guid);
    if (!removed.empty()) {
        line += "; removed its " + std::string(removed.size() == 1 ? "handler" : "handlers") + " of " + List(removed);
    }
    if (outcome.before.preferred && Upper(*outcome.before.preferred) == guid) {
        line += "; it is no longer the preferred implementation";
    }
    Tell(a, line);
    return kExitSuccess;
}

int RunEnable(const Arguments& a) {
    const Session::Outcome outcome = Edit(a, [&] { CheckGuidEdit(OMRUCM_SetOmruEnabled(a.guid.c_str(), 1), a.guid); });
    const std::string guid = Upper(a.guid);
    // A change counts as enabling only if the snapshot before the edit listed the implementation
    // as disabled.
    if (!outcome.changed || !IsDisabled(outcome.before, guid)) {
        Tell(a, "nothing to change: " + Named(outcome.before, guid) + " is enabled already");
    } else {
        Tell(a, "enabled " + Named(outcome.before, guid) + " (the handlers that disabling removed do not come back)");
    }
    return kExitSuccess;
}

int RunPrefer(const Arguments& a) {
    const std::string guid = GuidArgument(a.guid);
    // Comes before Edit, so an implementation that fails this check is refused before the table is
    // opened.
    RequireInstalled(guid, a.force);
    const Session::Outcome outcome = Edit(a, [&] { CheckNotDisabled(OMRUCM_SetOmruPreferred(guid.c_str()), a.guid); });
    if (!outcome.changed) {
        Tell(a, "nothing to change: " + Named(outcome.before, guid) + " is the preferred implementation already");
    } else {
        // The earlier preference comes from the snapshot before the edit, and reads "was none" if
        // there was not any.
        Tell(a, Named(outcome.before, guid) + " is the preferred implementation now (was " + Preferred(outcome.before) +
                    ")");
    }
    return kExitSuccess;
}

// "on" removes the resources that fewer than two implementations claim. It lists them and,
// unless --yes says that is meant, writes nothing: what goes does not come back with "off".
int RunConflictsOnly(const Arguments& a) {
    // Every text but "on" is taken as off here.
    const bool on = a.state == "on";
    // Declared outside the change because it is filled there and printed after the write.
    std::vector<std::string> removed;
    const Session::Outcome outcome = Edit(a, [&] {
        // Both snapshots are read inside the change, around the library call, so that the
        // difference is known while the write can still be called off.
        Snapshot before;
        ReadChoices(before, {});
        CheckEdit(OMRUCM_SetStoreConflictsOnly(on ? 1 : 0));
        Snapshot after;
        ReadChoices(after, {});
        // Starts the list afresh, so that running the change again would not list a resource
        // twice.
        removed.clear();
        for (const ResourceEntry& resource : before.resources) {
            // The error test must come first, as it keeps the absent key fields of an unreadable
            // entry from being dereferenced.
            if (!resource.error && after.FindResource(*resource.interfaceType, *resource.interfaceNumber,
                                                      *resource.sessionType) == nullptr) {
                std::string handlers;
                for (const HandlerEntry& handler : resource.handlers) {
                    handlers += (handlers.empty() ? "" : ", ") + Printable(handler.clsid.value_or("?"));
                }
                removed.push_back("resource " + ResourceKey(resource) +
                                  (handlers.empty() ? " (no handler)" : " (handler " + handlers + ")"));
            } else if (resource.error) {
                removed.push_back("the unreadable resource at index " + std::to_string(resource.index));
            }
        }
        // Throwing from inside the change leaves Edit before anything is written. The status is
        // CM_SUCCESS because no library call failed; the refusal is the tool's own.
        if (!removed.empty() && !a.yes) {
            for (const std::string& line : removed) {
                std::cout << "would remove " << line << '\n';
            }
            throw Failure{kExitFailure,
                          "conflicts-only on would remove " + Count(removed.size(), "resource") +
                              " (listed above), which off does not bring back; --yes removes " +
                              (removed.size() == 1 ? "it" : "them") + "; nothing written",
                          CM_SUCCESS};
        }
    });
    if (!outcome.changed) {
        Tell(a, std::string("nothing to change: store conflicts only is ") + (on ? "on" : "off") + " already");
        return kExitSuccess;
    }
    // Printed only after Edit has returned, so "removed" is never said of a write that failed.
    // These lines go straight to the output and need their own test of quiet.
    if (!a.quiet) {
        for (const std::string& line : removed) {
            std::cout << "removed " << line << '\n';
        }
    }
    Tell(a, std::string("store conflicts only: ") + (on ? "on" : "off") +
                (on ? "; removed " + Count(removed.size(), "resource") : std::string()));
    return kExitSuccess;
}

}  // namespace omrucm
