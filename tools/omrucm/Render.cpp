/*
 * Writes what the tool knows about the conflict table to a stream, either as text with aligned
 * columns or as JSON. For text, the functions collect rows in Columns, which measures them only
 * when printed, and stored strings pass through Printable on the way in. For JSON they build
 * ordered objects that go out through Dump with the strings as stored. The snapshot is only read.
 * A resource whose error is set may lack its type, number and session type, so code that
 * dereferences those fields tests the error first or works on resources already filtered by
 * IsConflict.
 */
#include "Render.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "Exit.h"
#include "Words.h"

namespace omrucm {

namespace {

using Json = nlohmann::ordered_json;

// Columns are counted in characters of UTF-8 text: continuation bytes take no room.
std::size_t Width(const std::string& text) {
    std::size_t width = 0;
    for (unsigned char c : text) {
        // A byte of the form 10xxxxxx continues a character. "é" is C3 A9: C3 masks to C0 and
        // counts, A9 masks to 80 and does not, so the width is 1 for two bytes.
        if ((c & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

// Collects rows of text cells and prints them left-aligned. A heading is simply the first row, so
// it takes part in the measuring like the others. Rows may differ in length, and several callers
// rely on that.
class Columns {
public:
    // Makes a table without a heading, as PrintShow uses for its block of labels and values.
    Columns() = default;
    explicit Columns(std::vector<std::string> heading) { rows.push_back(std::move(heading)); }
    void Add(std::vector<std::string> row) { rows.push_back(std::move(row)); }
    void Print(std::ostream& out, const std::string& indent) const {
        std::vector<std::size_t> widths;
        for (const auto& row : rows) {
            // The widths grow to the longest row seen so far; a shorter row has no say in the
            // columns it does not reach.
            if (widths.size() < row.size()) {
                widths.resize(row.size(), 0);
            }
            for (std::size_t i = 0; i < row.size(); ++i) {
                widths[i] = std::max(widths[i], Width(row[i]));
            }
        }
        for (const auto& row : rows) {
            std::string line = indent;
            for (std::size_t i = 0; i < row.size(); ++i) {
                line += row[i];
                if (i + 1 < row.size()) {
                    // Pads by characters, not bytes, and leaves two blanks between columns: a cell
                    // of 4 in a column of width 6 gets 4 blanks. The subtraction cannot wrap,
                    // because the width is the maximum over these same cells. The last cell of a
                    // row gets no padding.
                    line += std::string(widths[i] - Width(row[i]) + 2, ' ');
                }
            }
            // Empty cells at the end of a row would otherwise leave padding behind them. A row
            // with nothing but empty cells loses its indent too and prints as an empty line.
            while (!line.empty() && line.back() == ' ') {
                line.pop_back();
            }
            out << line << '\n';
        }
    }

private:
    std::vector<std::vector<std::string>> rows;
};

std::string Unreadable(CmStatus status) { return "(unreadable: " + StatusName(status) + ")"; }

// A friendly name equal to the key name adds nothing, so only the GUID string is shown then. An
// implementation that is not installed looks the same here; Named is the variant that says so.
std::string WithName(const Snapshot& snapshot, const std::string& clsid) {
    const InstalledEntry* entry = snapshot.FindInstalled(clsid);
    if (entry == nullptr || entry->friendlyName == entry->keyName) {
        return Printable(clsid);
    }
    return Printable(clsid) + "  (" + Printable(entry->friendlyName) + ")";
}

// The order of the tests matters: without a table that was read, nothing can be said of the state,
// whatever the other field holds. Only after that does an empty value mean that the key name is no
// GUID string, and only a filled one may be dereferenced.
std::string State(const InstalledEntry& entry) {
    if (!entry.tableRead) {
        return "unknown";
    }
    if (!entry.enabled) {
        return "not a GUID string";
    }
    return *entry.enabled ? "enabled" : "disabled";
}

void PrintInstalledRows(std::ostream& out, const std::vector<InstalledEntry>& installed) {
    Columns table({"KEY NAME", "FRIENDLY NAME", "STATE"});
    for (const InstalledEntry& entry : installed) {
        table.Add({Printable(entry.keyName), Printable(entry.friendlyName), State(entry)});
    }
    table.Print(out, "  ");
}

void PrintUnlisted(std::ostream& out, std::uint32_t unlisted) {
    out << "  (" << unlisted
        << " more cannot be listed: a key name longer than 38 characters, or a key that cannot be read)\n";
}

// Missing values become null instead of being left out, so a script finds the same keys in each
// object. Both branches are spelled as Json because the conditional operator needs one common
// type.
Json NullOr(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }
Json NullOr(const std::optional<std::uint16_t>& value) { return value ? Json(*value) : Json(nullptr); }

Json InstalledJson(const std::vector<InstalledEntry>& installed) {
    Json list = Json::array();
    for (const InstalledEntry& entry : installed) {
        // An empty state becomes null, and null alone does not tell an unread table from a key
        // name that is no GUID string, which State words differently.
        list.push_back(Json{{"keyName", entry.keyName},
                            {"friendlyName", entry.friendlyName},
                            {"enabled", entry.enabled ? Json(*entry.enabled) : Json(nullptr)}});
    }
    return list;
}

// The table's text is 8-bit and never transcoded; JSON wants UTF-8, so bytes that are not
// UTF-8 become U+FFFD instead of failing the whole output.
void Dump(std::ostream& out, const Json& json) {
    // The arguments are an indent of 2 blanks and no ASCII escaping, so UTF-8 text goes out as it
    // is. JSON escapes control characters below 0x20 itself, which is why callers hand over
    // strings without Printable.
    out << json.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace

std::string Printable(const std::string& text) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative, fall
    // below 0x20 and break UTF-8 text into escapes. A tab, 0x09, comes out as the four characters
    // \x09.
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string ResourceKey(std::uint32_t interfaceType, std::uint32_t interfaceNumber, const std::string& sessionType) {
    return std::to_string(interfaceType) + " " + std::to_string(interfaceNumber) + " " + Printable(sessionType);
}

std::string ResourceKey(const ResourceEntry& resource) {
    // An entry with an error has no key to rely on, so its position in the table names it instead
    // of the three optional fields.
    if (resource.error) {
        return "at index " + std::to_string(resource.index);
    }
    return ResourceKey(*resource.interfaceType, *resource.interfaceNumber, *resource.sessionType);
}

std::string Named(const Snapshot& snapshot, const std::string& clsid) {
    const InstalledEntry* entry = snapshot.FindInstalled(clsid);
    if (entry == nullptr) {
        return Printable(clsid) + " (not installed)";
    }
    return entry->friendlyName == entry->keyName ? Printable(clsid)
                                                 : Printable(clsid) + " (" + Printable(entry->friendlyName) + ")";
}

// Only the session type is matched loosely: the candidates are the readable resources with exactly
// this type and number. For 1 0 "panell" the text begins "no such resource 1 0 PANELL", and if
// Nearest returns "PANEL" it goes on " (did you mean 1 0 PANEL?)". With no near candidate the
// suggestion is left out.
std::string NoSuchResource(const Snapshot& snapshot, std::uint32_t interfaceType, std::uint32_t interfaceNumber,
                           const std::string& sessionType) {
    std::vector<std::string> near;
    for (const ResourceEntry& resource : snapshot.resources) {
        if (!resource.error && resource.interfaceType == interfaceType && resource.interfaceNumber == interfaceNumber) {
            near.push_back(*resource.sessionType);
        }
    }
    std::string text = "no such resource " + ResourceKey(interfaceType, interfaceNumber, Upper(sessionType));
    if (const std::optional<std::string> nearest = Nearest(sessionType, near)) {
        text += " (did you mean " + ResourceKey(interfaceType, interfaceNumber, *nearest) + "?)";
    }
    return text;
}

namespace {

// Leaving out resources with an error is also what lets PrintConflicts and PrintConflictsJson
// dereference the three key fields without a test of their own. A handler with an error still
// counts towards the two.
bool IsConflict(const ResourceEntry& resource) { return !resource.error && resource.handlers.size() > 1; }

std::string FriendlyName(const Snapshot& snapshot, const HandlerEntry& handler) {
    // The error comes first, since a handler that could not be read must not be reported as "not
    // installed".
    if (handler.error) {
        return Unreadable(*handler.error);
    }
    const InstalledEntry* entry = snapshot.FindInstalled(handler.clsid.value_or(""));
    return entry != nullptr ? Printable(entry->friendlyName) : "(not installed)";
}

}  // namespace

void PrintConflicts(std::ostream& out, const Snapshot& snapshot) {
    std::size_t count = 0;
    // The rows are gathered before anything is printed, because the line above the table carries
    // the count, which is known only after the loop.
    Columns table({"TYPE", "NUMBER", "SESSION TYPE", "HANDLER", "CHOSEN", "IMPLEMENTATION"});
    for (const ResourceEntry& resource : snapshot.resources) {
        if (!IsConflict(resource)) {
            continue;
        }
        ++count;
        bool first = true;
        for (const HandlerEntry& handler : resource.handlers) {
            // The resource's key stands on its first handler's row only; the blank cells below it
            // show that the rows belong together.
            std::vector<std::string> row = {"", "", ""};
            if (first) {
                row = {std::to_string(*resource.interfaceType), std::to_string(*resource.interfaceNumber),
                       Printable(*resource.sessionType)};
            }
            first = false;
            row.push_back(Printable(handler.clsid.value_or("")));
            row.push_back(handler.chosen ? "yes" : "");
            row.push_back(FriendlyName(snapshot, handler));
            table.Add(std::move(row));
        }
    }
    if (count == 0) {
        out << "No resource has more than one handler.\n";
        return;
    }
    out << "Resources with more than one handler: " << count << '\n';
    table.Print(out, "  ");
}

void PrintConflictsJson(std::ostream& out, const Snapshot& snapshot) {
    Json conflicts = Json::array();
    for (const ResourceEntry& resource : snapshot.resources) {
        if (!IsConflict(resource)) {
            continue;
        }
        Json handlers = Json::array();
        // Stays null when no handler is marked as chosen. Should more than one be marked, the last
        // one in table order is reported here, while each handler keeps its own flag in the list.
        Json chosen = nullptr;
        for (const HandlerEntry& handler : resource.handlers) {
            const InstalledEntry* entry = snapshot.FindInstalled(handler.clsid.value_or(""));
            handlers.push_back(Json{{"clsid", NullOr(handler.clsid)},
                                    {"chosen", handler.chosen},
                                    {"friendlyName", entry != nullptr ? Json(entry->friendlyName) : Json(nullptr)}});
            if (handler.chosen) {
                chosen = NullOr(handler.clsid);
            }
        }
        conflicts.push_back(Json{{"index", resource.index},
                                 {"interfaceType", *resource.interfaceType},
                                 {"interfaceNumber", *resource.interfaceNumber},
                                 {"sessionType", *resource.sessionType},
                                 {"chosen", std::move(chosen)},
                                 {"handlers", std::move(handlers)}});
    }
    Dump(out, Json{{"formatVersion", 1}, {"conflicts", std::move(conflicts)}});
}

// The caller maps a typed number n to element n - 1 of the result; 0 stands for no chosen handler
// and has no element. Handlers that cannot be read are skipped and take no number, so the numbers
// may differ from positions in the resource: with three handlers and the second unreadable, number
// 2 is the third handler.
std::vector<std::string> PrintHandlerMenu(std::ostream& out, const Snapshot& snapshot, const ResourceEntry& resource) {
    std::vector<std::string> guids;
    Columns table({"  Selection", "Implementation", "Friendly name"});
    bool anyChosen = false;
    for (const HandlerEntry& handler : resource.handlers) {
        if (handler.error || !handler.clsid) {
            continue;
        }
        // This has to come before the row is added, since the new size is the handler's number,
        // starting at 1. The result holds the upper-case form, while the menu shows the string as
        // stored.
        guids.push_back(Upper(*handler.clsid));
        anyChosen = anyChosen || handler.chosen;
        table.Add({std::string(handler.chosen ? "* " : "  ") + std::to_string(guids.size()), Printable(*handler.clsid),
                   FriendlyName(snapshot, handler)});
    }
    // The star marks what is kept by default, so it falls to 0 when none of the listed handlers is
    // chosen, even if a skipped one was.
    table.Add({std::string(anyChosen ? "  " : "* ") + "0", "(no chosen handler)", ""});
    out << "There " << (guids.size() == 1 ? "is " : "are ") << Count(guids.size(), "handler") << " of resource "
        << ResourceKey(resource) << ".\n\n";
    table.Print(out, "");
    // The prompt ends without a newline, so it is flushed to appear before the caller waits for an
    // answer.
    out << "\nPress <enter> to keep the current choice[*], or type selection number: " << std::flush;
    return guids;
}

void PrintShow(std::ostream& out, const Snapshot& snapshot) {
    const std::string pad(2, ' ');
    Columns head;
    head.Add({"Table file:", Printable(snapshot.tablePath)});
    head.Add({"Store conflicts only:", snapshot.storeConflictsOnly ? "yes" : "no"});
    // The error is looked at first; otherwise a value that could not be read would show as "none".
    if (snapshot.preferredError) {
        head.Add({"Preferred:", Unreadable(*snapshot.preferredError)});
    } else {
        head.Add({"Preferred:", snapshot.preferred ? WithName(snapshot, *snapshot.preferred) : "none"});
    }
    if (snapshot.disabled.empty()) {
        head.Add({"Disabled:", "none among the installed and named implementations"});
    }
    for (std::size_t i = 0; i < snapshot.disabled.size(); ++i) {
        head.Add({i == 0 ? "Disabled:" : "", WithName(snapshot, snapshot.disabled[i])});
    }
    head.Print(out, "");

    out << "\nResources: " << snapshot.resources.size() << '\n';
    if (!snapshot.resources.empty()) {
        Columns table({"INDEX", "TYPE", "NUMBER", "SESSION TYPE", "HANDLER", "CHOSEN", "IMPLEMENTATION", "COMMENT"});
        for (const ResourceEntry& resource : snapshot.resources) {
            // These four cells identify the resource. Where it could not be read, the error takes
            // the TYPE cell and the next two stay blank, but the index is still shown.
            std::vector<std::string> key = {std::to_string(resource.index), "", "", ""};
            if (resource.error) {
                key[1] = Unreadable(*resource.error);
            } else {
                key[1] = std::to_string(*resource.interfaceType);
                key[2] = std::to_string(*resource.interfaceNumber);
                key[3] = Printable(*resource.sessionType);
            }
            // Without this a resource that has no handlers would vanish from the table although
            // the count above includes it. The row ends after four cells.
            if (resource.handlers.empty()) {
                table.Add(key);
            }
            bool first = true;
            for (const HandlerEntry& handler : resource.handlers) {
                std::vector<std::string> row = first ? key : std::vector<std::string>{"", "", "", ""};
                first = false;
                row.push_back(handler.clsid ? Printable(*handler.clsid) : "");
                // The error takes the CHOSEN cell and the row ends there, so the implementation
                // and comment of an unreadable handler are not shown.
                if (handler.error) {
                    row.push_back(Unreadable(*handler.error));
                } else {
                    row.push_back(handler.chosen ? "yes" : "");
                    const InstalledEntry* entry = snapshot.FindInstalled(handler.clsid.value_or(""));
                    row.push_back(entry != nullptr ? Printable(entry->friendlyName) : "(not installed)");
                    row.push_back(Printable(handler.comments.value_or("")));
                }
                table.Add(std::move(row));
            }
        }
        table.Print(out, pad);
    }

    out << "\nInstalled implementations: " << snapshot.installed.size() << '\n';
    if (!snapshot.installed.empty()) {
        PrintInstalledRows(out, snapshot.installed);
    }
    // These entries are not part of the count above: 3 listed and 1 unlisted print as "Installed
    // implementations: 3", then the rows, then "(1 more cannot be listed".
    if (snapshot.unlistedInstalled != 0) {
        PrintUnlisted(out, snapshot.unlistedInstalled);
    }
}

// Unlike the conflicts output, this one includes resources with an error, so their key fields go
// through NullOr instead of being dereferenced.
void PrintShowJson(std::ostream& out, const Snapshot& snapshot) {
    Json resources = Json::array();
    for (const ResourceEntry& resource : snapshot.resources) {
        Json handlers = Json::array();
        for (const HandlerEntry& handler : resource.handlers) {
            Json h{{"clsid", NullOr(handler.clsid)},
                   {"chosen", handler.chosen},
                   {"userSpecified", NullOr(handler.userSpecified)},
                   {"comments", NullOr(handler.comments)}};
            // The error keys, here and for the resource and the preferred handler below, are added
            // only on failure; a script tests whether they are present, not whether they are null.
            if (handler.error) {
                h["error"] = StatusName(*handler.error);
            }
            handlers.push_back(std::move(h));
        }
        Json r{{"index", resource.index},
               {"interfaceType", NullOr(resource.interfaceType)},
               {"interfaceNumber", NullOr(resource.interfaceNumber)},
               {"sessionType", NullOr(resource.sessionType)},
               {"handlers", std::move(handlers)}};
        if (resource.error) {
            r["error"] = StatusName(*resource.error);
        }
        resources.push_back(std::move(r));
    }
    Json json{{"formatVersion", 1},
              {"tablePath", snapshot.tablePath},
              {"storeConflictsOnly", snapshot.storeConflictsOnly},
              {"preferred", NullOr(snapshot.preferred)},
              {"disabled", snapshot.disabled},
              {"resources", std::move(resources)},
              {"installed", InstalledJson(snapshot.installed)}};
    if (snapshot.preferredError) {
        json["preferredError"] = StatusName(*snapshot.preferredError);
    }
    Dump(out, json);
}

void PrintInstalled(std::ostream& out, const std::vector<InstalledEntry>& installed, std::uint32_t unlisted) {
    if (installed.empty()) {
        out << "No installed implementations.\n";
    } else {
        PrintInstalledRows(out, installed);
    }
    // Tested apart from the empty list, so that a store in which no entry can be listed prints
    // both lines.
    if (unlisted != 0) {
        PrintUnlisted(out, unlisted);
    }
}

namespace {

// One finding in two forms: the code is a fixed word for scripts, the text a phrase for people.
// Both point to string literals, so copies of the struct need no ownership.
struct Problem {
    const char* code;
    const char* text;
};

// Each kind other than kListed returns from the switch. A listed entry leaves it and can still
// have an unreadable friendly name; an empty result means there is nothing to report.
std::optional<Problem> ProblemOf(const StoreEntry& entry) {
    switch (entry.kind) {
    case StoreEntry::Kind::kTooLong:
        return Problem{"name-too-long", "cannot be listed: a name longer than 38 characters"};
    case StoreEntry::Kind::kUnreadable: return Problem{"unreadable", "cannot be listed: this account may not read it"};
    case StoreEntry::Kind::kNotAFolder:
        return Problem{"not-a-folder", "ignored: not a folder, so not an implementation"};
    case StoreEntry::Kind::kListed: break;
    }
    if (entry.friendlyNameUnreadable) {
        return Problem{"friendly-name-unreadable",
                       "listed by its key name: this account may not read its friendly name"};
    }
    return std::nullopt;
}

}  // namespace

void PrintStoreNotes(std::ostream& out, const StoreListing& store, const std::optional<std::string>& tableProblem) {
    if (!store.exists) {
        out << "  (the installed-implementations key " << Printable(store.location) << " is missing)\n";
    }
    // Testing for existence again keeps a missing key from being reported a second time as
    // unreadable.
    if (store.exists && !store.readable) {
        out << "  (the installed-implementations key " << Printable(store.location) << " cannot be read)\n";
    }
    for (const StoreEntry& entry : store.entries) {
        if (const std::optional<Problem> problem = ProblemOf(entry)) {
            out << "  " << Printable(entry.name) << ": " << problem->text << '\n';
        }
    }
    if (tableProblem) {
        out << "  (enabled states unknown: " << Printable(*tableProblem) << ")\n";
    }
}

// Carries the same findings as PrintStoreNotes, but in a fixed shape: the key's two flags are
// given even when all is well, the problems are an empty array when there are none, and the table
// error is null.
void PrintInstalledJson(std::ostream& out, const std::vector<InstalledEntry>& installed, const StoreListing& store,
                        const std::optional<std::string>& tableProblem) {
    Json problems = Json::array();
    for (const StoreEntry& entry : store.entries) {
        if (const std::optional<Problem> problem = ProblemOf(entry)) {
            problems.push_back(Json{{"name", entry.name}, {"problem", problem->code}, {"description", problem->text}});
        }
    }
    Dump(out, Json{{"formatVersion", 1},
                   {"installed", InstalledJson(installed)},
                   {"key", Json{{"location", store.location}, {"exists", store.exists}, {"readable", store.readable}}},
                   {"problems", std::move(problems)},
                   {"tableError", tableProblem ? Json(*tableProblem) : Json(nullptr)}});
}

void PrintFindJson(std::ostream& out, std::uint32_t interfaceType, std::uint32_t interfaceNumber,
                   const std::string& sessionType, const std::string& clsid, CmBoolean userSpecified) {
    Dump(out, Json{{"formatVersion", 1},
                   {"interfaceType", interfaceType},
                   {"interfaceNumber", interfaceNumber},
                   {"sessionType", sessionType},
                   {"clsid", clsid},
                   {"userSpecified", userSpecified}});
}

}  // namespace omrucm
