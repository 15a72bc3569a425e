// export and import: export writes one machine's choices as a document; import makes
// another machine's table equal to that document, in one write.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "Options.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"

namespace omrucm {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFormat = "omrucm-export";
// ChoicesFromDocument accepts exactly this number, so raising it makes import refuse every
// document written before.
constexpr int kFormatVersion = 1;

// The table's text is 8-bit and never transcoded. Text that is UTF-8 is a JSON string;
// other bytes go as {"hex": "..."} so that the document brings them back unchanged.
bool IsUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xE2 >> 4 is 0xE, so 3 bytes. A stray
        // continuation byte such as 0x82 matches no case and gives 0.
        const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The length is checked before the following bytes are read. In the 4 bytes 63 61 66 E9,
        // the E9 at index 3 asks for 3 bytes, 3 + 3 exceeds 4, and the text goes out as {"hex":
        // "636166E9"}.
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

Json TextJson(const std::string& text) {
    if (IsUtf8(text)) {
        return text;
    }
    std::string hex;
    for (unsigned char c : text) {
        // Two digits and the terminator. The loop variable is unsigned, so a byte from 0x80 up is
        // not sign-extended into more digits.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(c));
        hex += pair;
    }
    return Json{{"hex", hex}};
}

[[noreturn]] void Malformed(const std::string& what) {
    throw Failure{kExitFailure, "the document is not an export of omrucm: " + what, CM_SUCCESS};
}

// The inverse of TextJson: a string is taken as it stands, an object must carry its bytes in
// "hex", in digits of either case. what names the member in the message.
std::string TextFromJson(const Json& json, const char* what) {
    if (json.is_string()) {
        return json.get<std::string>();
    }
    // The order matters: operator[] on a const object requires the key to exist, so contains must
    // come first.
    if (!json.is_object() || !json.contains("hex") || !json["hex"].is_string()) {
        Malformed(std::string(what) + " is no text");
    }
    const std::string hex = json["hex"].get<std::string>();
    // This keeps std::stoi below from throwing or from accepting a sign or a blank: each pair is
    // then two hex digits, 00 to FF.
    if (hex.size() % 2 != 0 || hex.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        Malformed(std::string(what) + " holds a bad hex text");
    }
    std::string text;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return text;
}

std::uint16_t WordFromJson(const Json& json, const char* what) {
    // The parser stores an integer without a minus sign as unsigned, so -1 and 1.0 fail the first
    // test. The range is tested before narrowing, since 65536 would otherwise wrap to 0.
    if (!json.is_number_unsigned() || json.get<std::uint64_t>() > 65535) {
        Malformed(std::string(what) + " is not 0 to 65535");
    }
    return static_cast<std::uint16_t>(json.get<std::uint64_t>());
}

// Returns a reference into object, so the document must outlive the result. The presence test is
// also what makes the const operator[] valid.
const Json& Member(const Json& object, const char* name) {
    if (!object.is_object() || !object.contains(name)) {
        Malformed(std::string("no member ") + name);
    }
    return object[name];
}

// Dereferences the optional fields without a test, so the table must have been read without
// damage; RunExport checks that first. The chosen mark is not written, because import derives it
// from userSpecified. The ordered JSON type keeps the members in the order given here.
Json Document(const Snapshot& table) {
    Json resources = Json::array();
    for (const ResourceEntry& resource : table.resources) {
        Json handlers = Json::array();
        for (const HandlerEntry& handler : resource.handlers) {
            handlers.push_back(Json{{"clsid", *handler.clsid},
                                    {"userSpecified", *handler.userSpecified},
                                    {"comments", TextJson(*handler.comments)}});
        }
        resources.push_back(Json{{"interfaceType", *resource.interfaceType},
                                 {"interfaceNumber", *resource.interfaceNumber},
                                 {"sessionType", TextJson(*resource.sessionType)},
                                 {"handlers", std::move(handlers)}});
    }
    return Json{{"format", kFormat},
                {"formatVersion", kFormatVersion},
                {"storeConflictsOnly", table.storeConflictsOnly},
                {"preferred", table.preferred ? Json(*table.preferred) : Json(nullptr)},
                {"disabled", table.disabled},
                {"resources", std::move(resources)}};
}

// The document as the table would read once it is imported: GUID strings and session types
// upper-cased, the chosen handler marked as the library finds it.
Snapshot ChoicesFromDocument(const Json& document) {
    if (!document.is_object()) {
        Malformed("not a JSON object");
    }
    const Json& format = Member(document, "format");
    if (!format.is_string() || format.get<std::string>() != kFormat) {
        Malformed("its format is not " + std::string(kFormat));
    }
    // The version is tested before the other members are looked at, so a document of another
    // version is reported as that and not as one with a missing member.
    const Json& version = Member(document, "formatVersion");
    if (!version.is_number_integer() || version.get<std::int64_t>() != kFormatVersion) {
        throw Failure{kExitFailure,
                      "the document has format version " + version.dump() + "; this omrucm reads version " +
                          std::to_string(kFormatVersion) + " only",
                      CM_SUCCESS};
    }
    Snapshot table;
    const Json& conflictsOnly = Member(document, "storeConflictsOnly");
    if (!conflictsOnly.is_boolean()) {
        Malformed("storeConflictsOnly is not true or false");
    }
    table.storeConflictsOnly = conflictsOnly.get<bool>();
    const Json& preferred = Member(document, "preferred");
    if (!preferred.is_null() && !preferred.is_string()) {
        Malformed("preferred is not a GUID string or null");
    }
    if (preferred.is_string()) {
        table.preferred = Upper(preferred.get<std::string>());
    }
    // The set makes a GUID that is listed twice, or in two spellings of case, count once, and
    // hands the list on sorted.
    std::set<std::string> disabled;
    const Json& disabledList = Member(document, "disabled");
    if (!disabledList.is_array()) {
        Malformed("disabled is not a list");
    }
    for (const Json& clsid : disabledList) {
        if (!clsid.is_string()) {
            Malformed("disabled holds something other than GUID strings");
        }
        disabled.insert(Upper(clsid.get<std::string>()));
    }
    table.disabled.assign(disabled.begin(), disabled.end());
    const Json& resources = Member(document, "resources");
    if (!resources.is_array()) {
        Malformed("resources is not a list");
    }
    for (const Json& r : resources) {
        ResourceEntry resource;
        resource.index = static_cast<std::int32_t>(table.resources.size());
        resource.interfaceType = WordFromJson(Member(r, "interfaceType"), "interfaceType");
        resource.interfaceNumber = WordFromJson(Member(r, "interfaceNumber"), "interfaceNumber");
        resource.sessionType = Upper(TextFromJson(Member(r, "sessionType"), "sessionType"));
        // Counted in bytes after hex is decoded; the buffer size includes the terminator, so the
        // longest text is one less.
        if (resource.sessionType->size() > OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1) {
            Malformed("a session type is too long");
        }
        const Json& handlers = Member(r, "handlers");
        if (!handlers.is_array()) {
            Malformed("handlers is not a list");
        }
        bool chosenSeen = false;
        for (const Json& h : handlers) {
            HandlerEntry handler;
            const Json& clsid = Member(h, "clsid");
            if (!clsid.is_string()) {
                Malformed("a clsid is not a GUID string");
            }
            handler.clsid = Upper(clsid.get<std::string>());
            handler.userSpecified = WordFromJson(Member(h, "userSpecified"), "userSpecified");
            handler.comments = TextFromJson(Member(h, "comments"), "comments");
            // Only the first handler with a nonzero userSpecified is chosen. With the values 0, 1,
            // 1 the second one is; the third keeps its 1 but is not marked.
            handler.chosen = *handler.userSpecified != 0 && !chosenSeen;
            chosenSeen = chosenSeen || handler.chosen;
            resource.handlers.push_back(std::move(handler));
        }
        table.resources.push_back(std::move(resource));
    }
    return table;
}

// Text for the lines of Differences only; resources are matched by FindByKey. All three fields
// must be set, so a resource with an error must not come here.
std::string Key(const ResourceEntry& resource) {
    return std::to_string(*resource.interfaceType) + " " + std::to_string(*resource.interfaceNumber) + " " +
           Printable(*resource.sessionType);
}

std::string Handlers(const ResourceEntry& resource) {
    std::string text;
    for (const HandlerEntry& handler : resource.handlers) {
        if (!text.empty()) {
            text += ", ";
        }
        text += handler.clsid.value_or("?") + (handler.chosen ? " (chosen)" : "");
    }
    return text.empty() ? "no handlers" : text;
}

// Entries with an error never match. Session types compare exactly, byte for byte. The result
// points into resources and is null when nothing matches.
const ResourceEntry* FindByKey(const std::vector<ResourceEntry>& resources, const ResourceEntry& key) {
    for (const ResourceEntry& resource : resources) {
        if (!resource.error && resource.interfaceType == key.interfaceType &&
            resource.interfaceNumber == key.interfaceNumber && resource.sessionType == key.sessionType) {
            return &resource;
        }
    }
    return nullptr;
}

std::string Named(const std::optional<std::string>& clsid) { return clsid ? *clsid : "none"; }

// What import changes, one line each, for the person or the tool that runs it.
std::vector<std::string> Differences(const Snapshot& from, const Snapshot& to) {
    std::vector<std::string> lines;
    if (from.storeConflictsOnly != to.storeConflictsOnly) {
        lines.push_back(std::string("store conflicts only: ") + (to.storeConflictsOnly ? "yes" : "no"));
    }
    // A preferred mark that could not be read counts as a difference even when both sides show
    // none, so that import replaces it.
    if (from.preferred != to.preferred || from.preferredError) {
        lines.push_back("preferred: " + Named(to.preferred));
    }
    const std::set<std::string> was(from.disabled.begin(), from.disabled.end());
    const std::set<std::string> will(to.disabled.begin(), to.disabled.end());
    for (const std::string& clsid : was) {
        if (will.count(clsid) == 0) {
            lines.push_back("enable " + clsid);
        }
    }
    for (const std::string& clsid : will) {
        if (was.count(clsid) == 0) {
            lines.push_back("disable " + clsid);
        }
    }
    for (const ResourceEntry& resource : from.resources) {
        if (resource.error) {
            lines.push_back("remove the unreadable resource at index " + std::to_string(resource.index));
        } else if (FindByKey(to.resources, resource) == nullptr) {
            lines.push_back("remove resource " + Key(resource));
        }
    }
    for (const ResourceEntry& resource : to.resources) {
        const ResourceEntry* old = FindByKey(from.resources, resource);
        if (old == nullptr) {
            lines.push_back("add resource " + Key(resource) + ": " + Handlers(resource));
        } else if (old->handlers != resource.handlers) {
            lines.push_back("change resource " + Key(resource) + ": " + Handlers(resource));
        }
    }
    // With A, B in the table and B, A in the document, each resource finds its equal above and no
    // line arises; this one keeps such an import from being taken for no change.
    if (lines.empty() && from.resources != to.resources) {
        lines.push_back("put the resources in the document's order");
    }
    return lines;
}

// Turns the two statuses that the document's own content can cause into messages about the
// document; CheckEdit handles the rest. clsid only serves the message.
void Check(CmStatus status, const std::optional<std::string>& clsid) {
    if (status == CM_ERROR_INVALID_GUID) {
        throw Failure{kExitFailure, "the document names something that is not a GUID string: " + clsid.value_or(""),
                      status};
    }
    if (status == CM_ERROR_SETUP) {
        throw Failure{
            kExitFailure,
            "the document gives a disabled implementation a handler or the preferred mark: " + clsid.value_or(""),
            status};
    }
    CheckEdit(status);
}

// Clearing the preferred mark has no call of its own: disabling removes it (and the
// implementation's handlers, which are gone here already), enabling again undoes the rest.
void ClearPreferred(const std::string& clsid) {
    CmBoolean enabled = 1;
    Check(OMRUCM_GetOmruEnabled(clsid.c_str(), &enabled), clsid);
    // The first call flips the present state and the second restores it: an enabled implementation
    // goes 0 then 1, a disabled one 1 then 0. Either way one of the two calls disables it, and
    // that drops the mark.
    const CmBoolean first = enabled != 0 ? 0 : 1;
    Check(OMRUCM_SetOmruEnabled(clsid.c_str(), first), clsid);
    Check(OMRUCM_SetOmruEnabled(clsid.c_str(), static_cast<CmBoolean>(first == 0 ? 1 : 0)), clsid);
}

// Makes the held table equal to target, one export at a time; nothing is written here.
void MakeEqual(const Snapshot& from, const Snapshot& to) {
    Check(OMRUCM_SetStoreConflictsOnly(0), std::nullopt);  // no pruning while resources come in
    // The handlers go before ClearPreferred runs, because its disabling step would remove that
    // implementation's handlers anyway.
    Check(OMRUCM_ClearResourceHandlersFromTable(), std::nullopt);
    if (from.preferred && from.preferred != to.preferred) {
        ClearPreferred(Upper(*from.preferred));
    }
    // All that were disabled are enabled before handlers are created, since the library does not
    // accept a handler for a disabled implementation.
    for (const std::string& clsid : from.disabled) {
        Check(OMRUCM_SetOmruEnabled(clsid.c_str(), 1), clsid);
    }
    for (const ResourceEntry& resource : to.resources) {
        for (const HandlerEntry& handler : resource.handlers) {
            Check(
                OMRUCM_CreateHandler(*resource.interfaceType, *resource.interfaceNumber, resource.sessionType->c_str(),
                                     handler.clsid->c_str(), *handler.userSpecified, handler.comments->c_str()),
                handler.clsid);
        }
    }
    // Disabling takes away an implementation's preferred mark, so the mark is set after this loop
    // and not before it.
    for (const std::string& clsid : to.disabled) {
        Check(OMRUCM_SetOmruEnabled(clsid.c_str(), 0), clsid);
    }
    if (to.preferred) {
        Check(OMRUCM_SetOmruPreferred(to.preferred->c_str()), to.preferred);
    }
    // Set last, once all handlers are in place, because pruning would otherwise act on a table
    // that is only half filled.
    Check(OMRUCM_SetStoreConflictsOnly(to.storeConflictsOnly ? 1 : 0), std::nullopt);
}

// Bytes of all comments together. RunImport adds this to the file size when it reads the edited
// table back.
std::size_t TextSize(const Snapshot& table) {
    std::size_t size = 0;
    for (const ResourceEntry& resource : table.resources) {
        for (const HandlerEntry& handler : resource.handlers) {
            size += handler.comments->size();
        }
    }
    return size;
}

std::string ReadDocument(const std::string& file) {
    if (file == "-") {
        return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    // Binary mode keeps line ends as they are on Windows too.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw Failure{kExitFailure, "cannot read " + file, CM_SUCCESS};
    }
    // The extra parentheses keep this from being parsed as the declaration of a function.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); a read that broke off does, and its partial
    // text must not be taken for the document.
    if (in.bad()) {
        throw Failure{kExitFailure, "cannot read " + file, CM_SUCCESS};
    }
    return text;
}

}  // namespace

// RunExport ignores its arguments, so the output is the same with and without the flag.
void ExportOptions(CLI::App& command, Arguments& a) {
    command.add_flag("--json", a.json, "print the document as JSON, the only form it has (its shape is in omrucm(1))");
}

void ImportOptions(CLI::App& command, Arguments& a) {
    command.add_option("FILE", a.file, "a document that 'omrucm export' wrote; - reads it from stdin")
        ->required()
        ->type_name("");
    command.add_flag("--dry-run", a.dryRun, "print what would change and write nothing");
}

int RunExport(const Arguments&) {
    Session session(/*readOnly=*/true);
    const Snapshot table = ReadSnapshot();
    // Tested before anything is printed, so a refused export leaves no partial document on the
    // output; Document also relies on it.
    if (table.Damaged()) {
        throw Failure{kExitFailure, "the table holds entries that cannot be read (see 'omrucm show'); nothing exported",
                      CM_ERROR_SYSTEM};
    }
    std::cout << Document(table).dump(2) << '\n';
    return kExitSuccess;
}

int RunImport(const Arguments& a) {
    Json document;
    try {
        // The document is read and checked in full before the session opens, so a malformed one
        // fails without the table being touched. A Failure from ReadDocument passes through this
        // catch unchanged.
        document = Json::parse(ReadDocument(a.file));
    } catch (const Json::parse_error& error) {
        throw Failure{kExitFailure, a.file + " is not a JSON document: " + error.what(), CM_SUCCESS};
    }
    const Snapshot target = ChoicesFromDocument(document);

    Session session(/*readOnly=*/a.dryRun);
    // The implementations whose state is read from the table: those the document disables, which
    // need not be installed here, and those that are installed.
    std::set<std::string> named(target.disabled.begin(), target.disabled.end());
    for (const InstalledEntry& entry : ReadInstalled(nullptr)) {
        named.insert(Upper(entry.keyName));
    }
    std::vector<std::string> lines;
    // The lambda's result decides about the write: false leaves the table as it was. A dry run
    // still makes the edits in the held table and reads them back, so it also fails on a document
    // that the library cannot hold.
    const bool written = session.Apply([&](const ReadHold& hold) {
        Snapshot current;
        ReadChoices(current, static_cast<std::size_t>(hold.fileSize) + 1, named);
        lines = Differences(current, target);
        if (lines.empty()) {
            return false;
        }
        MakeEqual(current, target);
        std::set<std::string> after = named;
        // Adds what the table had disabled, so that the read-back also covers implementations that
        // MakeEqual has just enabled and that neither list names.
        after.insert(current.disabled.begin(), current.disabled.end());
        Snapshot result;
        // The file on disk does not hold the document's comments yet, so their size is added: a
        // file of 4000 bytes and 300 bytes of comments give 4301.
        ReadChoices(result, static_cast<std::size_t>(hold.fileSize) + TextSize(target) + 1, after);
        // Compares what the library now holds with what was asked for. Throwing here leaves the
        // lambda before it can ask for the write.
        if (!SameChoices(result, target)) {
            throw Failure{kExitFailure,
                          "the library cannot hold this document as it is (two chosen handlers in one resource, a "
                          "handler named twice, or a resource named twice); nothing written",
                          CM_SUCCESS};
        }
        return !a.dryRun;
    });
    // Printed only after Apply has returned, so a failed import lists no changes as if they had
    // been made.
    for (const std::string& line : lines) {
        std::cout << "  " << line << '\n';
    }
    // Tested before written, which is false both when nothing differs and in a dry run.
    if (lines.empty()) {
        std::cout << "Nothing to change: the table equals the document.\n";
    } else if (!written) {
        std::cout << "Would change the table (" << lines.size() << " differences); nothing written.\n";
    } else {
        std::cout << "Changed the table (" << lines.size() << " differences).\n";
    }
    return kExitSuccess;
}

}  // namespace omrucm
