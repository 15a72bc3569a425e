// export and import: export writes one machine's choices as a document; import makes
// another machine's table equal to that document, in one write.
//
// A document comes from another hand. Import reads it in time linear in its size, with no
// recursion that its nesting drives, and checks it whole before it opens the table: what it
// refuses is refused in one line that names the place, and nothing is written.
#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "Command.h"
#include "DisabledEntries.h"
#include "Edits.h"
#include "Options.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"
#include "Store.h"
#include "Words.h"

namespace omrucm {

namespace {

// Export prints its members in the documented order. Import reads into sorted members: an
// object's look-ups and inserts stay cheap however many members a hostile object holds.
using Json = nlohmann::ordered_json;
using ReadJson = nlohmann::json;

constexpr const char* kFormat = "omrucm-export";
// ChoicesFromDocument accepts exactly this number, so raising it makes import refuse every
// document written before.
constexpr int kFormatVersion = 1;

// An export nests six levels deep (a hex text in a handler in its list in a resource in its
// list in the document). Deeper documents are refused while they are parsed, long before any
// walk of the parsed value (its copies, comparisons, printing) could exhaust the stack.
constexpr std::size_t kMaxNesting = 64;

constexpr std::size_t kMaxSessionType = OMRUCM_SESSION_TYPE_BUFFER_SIZE - 1;
constexpr std::size_t kMaxComment = OMRUCM_COMMENT_BUFFER_SIZE - 1;

// ---- Text ------------------------------------------------------------------------------

// Well-formed UTF-8 as JSON takes it: no overlong forms, no surrogates, nothing past
// U+10FFFF. A string that is not would make the printing of the whole document fail.
bool IsUtf8(const std::string& text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;  // the range of the byte after the lead
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        } else {
            return false;
        }
        if (size - i < length || bytes[i + 1] < low || bytes[i + 1] > high) {
            return false;
        }
        for (std::size_t k = 2; k < length; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// The table's text is 8-bit and never transcoded. Text that is UTF-8 is a JSON string;
// other bytes go as {"hex": "..."} so that the document brings them back unchanged.
Json TextJson(const std::string& text) {
    if (IsUtf8(text)) {
        return text;
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (unsigned char c : text) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return Json{{"hex", hex}};
}

// A text from the document as a message shows it: its start, control characters escaped.
std::string Excerpt(const std::string& text) {
    constexpr std::size_t kShown = 40;
    if (text.size() <= kShown) {
        return Printable(text);
    }
    return Printable(text.substr(0, kShown)) + "... (" + std::to_string(text.size()) + " bytes)";
}

// A value from the document as a message names it: never a container's contents.
std::string Described(const ReadJson& value) {
    switch (value.type()) {
    case ReadJson::value_t::object: return "an object";
    case ReadJson::value_t::array: return "a list";
    case ReadJson::value_t::string: return "\"" + Excerpt(value.get_ref<const std::string&>()) + "\"";
    case ReadJson::value_t::number_integer:
    case ReadJson::value_t::number_unsigned:
    case ReadJson::value_t::number_float:
    case ReadJson::value_t::boolean:
    case ReadJson::value_t::null: return value.dump();
    default: return "a value of another kind";
    }
}

std::string ControlCharacter(unsigned char c) {
    char name[8];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
    return name;
}

// ---- Refusals --------------------------------------------------------------------------

[[noreturn]] void Malformed(const std::string& what) {
    throw Failure{kExitFailure, "the document is not an export of omrucm: " + what, CM_SUCCESS};
}

// A document of the right form whose text the table cannot keep as given.
[[noreturn]] void Unfit(const std::string& what) {
    throw Failure{kExitFailure, "the document cannot be imported: " + what, CM_SUCCESS};
}

// A document that the library would store otherwise than it says.
[[noreturn]] void Unholdable(const std::string& what) {
    throw Failure{kExitFailure, "the library cannot hold this document as it is: " + what + "; nothing written",
                  CM_SUCCESS};
}

// Text for the lines of Differences only; resources are matched by FindByKey. All three fields
// must be set, so a resource with an error must not come here.
std::string Key(const ResourceEntry& resource) {
    return std::to_string(*resource.interfaceType) + " " + std::to_string(*resource.interfaceNumber) + " " +
           Printable(*resource.sessionType);
}

// Where a value stands in the document, as messages name it: resources[3].handlers[0]
// (resource 1 0 PANEL). The text is made only for a message.
struct Place {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t resource = kNone;
    std::size_t handler = kNone;
    const ResourceEntry* key = nullptr;  // once the resource's key is read and fit to show

    std::string Of(const std::string& member) const {
        std::string text;
        if (resource != kNone) {
            text = "resources[" + std::to_string(resource) + "]";
        }
        if (handler != kNone) {
            text += ".handlers[" + std::to_string(handler) + "]";
        }
        if (!member.empty()) {
            text += (text.empty() ? "" : ".") + member;
        }
        if (text.empty()) {
            text = "the document";
        }
        return key != nullptr ? text + " (resource " + Key(*key) + ")" : text;
    }
};

// ---- Reading the document --------------------------------------------------------------

std::string ReadAll(std::istream& in, const std::string& file) {
    std::string text;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) {
        throw Failure{kExitFailure, "cannot read " + file, CM_SUCCESS};
    }
    return text;
}

std::string ReadDocument(const std::string& file) {
    if (file == "-") {
        return ReadAll(std::cin, "the standard input");
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw Failure{kExitFailure,
                      "cannot read " + file + (error != 0 ? ": " + std::string(std::strerror(error)) : ""), CM_SUCCESS};
    }
    return ReadAll(in, file);
}

// Builds the parsed document from the parser's events, as the parser's own builder would,
// and refuses on the way what that parse would take silently or pay for later: nesting
// past the bound, and a member given twice in one object (the parsed object would keep
// the last value alone). Each open container is one level: a list, or an object with the
// member being read, which is also where a message says the problem is.
class DocumentBuilder : public nlohmann::json_sax<ReadJson> {
public:
    ReadJson Take() { return std::move(root_); }

    bool null() override { return Add(nullptr); }
    bool boolean(bool value) override { return Add(value); }
    bool number_integer(number_integer_t value) override { return Add(value); }
    bool number_unsigned(number_unsigned_t value) override { return Add(value); }
    bool number_float(number_float_t value, const string_t&) override { return Add(value); }
    bool string(string_t& value) override { return Add(std::move(value)); }
    bool binary(binary_t& value) override { return Add(ReadJson::binary(std::move(value))); }
    bool start_object(std::size_t) override { return Open(ReadJson::object()); }
    bool start_array(std::size_t) override { return Open(ReadJson::array()); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }

    bool key(string_t& name) override {
        Level& level = levels_.back();
        const auto [member, fresh] = level.container->get_ref<ReadJson::object_t&>().emplace(name, nullptr);
        if (!fresh) {
            Malformed("member \"" + Excerpt(name) + "\" is given twice in " + Where(levels_.size() - 1));
        }
        level.key = &member->first;
        level.member = &member->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const ReadJson::exception& error) override { throw error; }

private:
    struct Level {
        ReadJson* container = nullptr;
        const std::string* key = nullptr;  // an object's member being read
        ReadJson* member = nullptr;
    };

    // Puts the value where the innermost level reads its next element; returns where it is.
    ReadJson* Insert(ReadJson&& value) {
        if (levels_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Level& level = levels_.back();
        if (level.container->is_array()) {
            level.container->push_back(std::move(value));
            return &level.container->back();
        }
        *level.member = std::move(value);
        return level.member;
    }
    bool Add(ReadJson&& value) {
        Insert(std::move(value));
        return true;
    }
    bool Open(ReadJson&& container) {
        ReadJson* placed = Insert(std::move(container));
        if (levels_.size() == kMaxNesting) {
            Malformed("it nests deeper than " + std::to_string(kMaxNesting) + " levels, in " + Where(levels_.size()));
        }
        levels_.push_back(Level{placed});
        return true;
    }
    bool Close() {
        levels_.pop_back();
        return true;
    }

    // The path to the element that the outermost `depth` levels are reading:
    // resources[3].handlers[0]
    std::string Where(std::size_t depth) const {
        constexpr std::size_t kShown = 120;
        std::string path;
        for (std::size_t i = 0; i < depth && path.size() < kShown; ++i) {
            const Level& level = levels_[i];
            if (level.container->is_array()) {
                path += "[" + std::to_string(level.container->size() - 1) + "]";
            } else if (level.key != nullptr) {
                path += (path.empty() ? "" : ".") + Excerpt(*level.key);
            }
        }
        if (path.size() > kShown) {
            path = path.substr(0, kShown) + "...";
        }
        return path.empty() ? "the document" : path;
    }

    ReadJson root_;
    std::vector<Level> levels_;
};

// The parser's message quotes the token it stopped in, which can be a whole string of the
// document: only the token's end is kept, where the parser stopped.
std::string ParseFailure(const std::string& message) {
    constexpr std::size_t kKept = 80;
    const std::string marker = "; last read: '";
    const std::size_t start = message.find(marker);
    std::string bounded = message;
    if (start != std::string::npos && message.size() - start - marker.size() > kKept) {
        bounded = message.substr(0, start + marker.size()) + "..." + message.substr(message.size() - kKept);
    }
    if (bounded.size() > 2 * kKept + 200) {
        bounded = bounded.substr(0, kKept + 200) + "..." + bounded.substr(bounded.size() - kKept);
    }
    return Printable(bounded);
}

ReadJson ParseDocument(const std::string& text, const std::string& file) {
    DocumentBuilder builder;
    try {
        ReadJson::sax_parse(text, &builder);
    } catch (const ReadJson::exception& error) {
        throw Failure{kExitFailure, file + " is not a JSON document: " + ParseFailure(error.what()), CM_SUCCESS};
    }
    return builder.Take();
}

// ---- The document's values -------------------------------------------------------------

const ReadJson& Member(const ReadJson& object, const char* name, const Place& at) {
    if (!object.is_object()) {
        Malformed(at.Of("") + " is not an object: " + Described(object));
    }
    const auto member = object.find(name);
    if (member == object.end()) {
        Malformed("no member " + std::string(name) + " in " + at.Of(""));
    }
    return *member;
}

int Nibble(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// A text as export writes it: a JSON string, or {"hex": "..."} for bytes that are not UTF-8.
// A NUL would end the text where the library's interface reads it, so none is taken.
std::string TextFromJson(const ReadJson& value, const Place& at, const std::string& member) {
    std::string text;
    if (value.is_string()) {
        text = value.get<std::string>();
    } else {
        const auto hex = value.is_object() ? value.find("hex") : value.end();
        if (!value.is_object() || hex == value.end() || !hex->is_string()) {
            Malformed(at.Of(member) + " is not a text: " + Described(value));
        }
        const std::string& digits = hex->get_ref<const std::string&>();
        if (digits.size() % 2 != 0) {
            Malformed(at.Of(member) + " holds a bad hex text");
        }
        text.reserve(digits.size() / 2);
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int high = Nibble(digits[i]);
            const int low = Nibble(digits[i + 1]);
            if (high < 0 || low < 0) {
                Malformed(at.Of(member) + " holds a bad hex text");
            }
            text += static_cast<char>(high << 4 | low);
        }
    }
    if (text.find('\0') != std::string::npos) {
        Unfit(at.Of(member) + " holds U+0000, which no text of the table can hold");
    }
    return text;
}

// A GUID string, checked by the library's rule before the table is opened, upper-cased as
// the library stores it.
std::string GuidFromJson(const ReadJson& value, const Place& at, const std::string& member) {
    const std::string text = TextFromJson(value, at, member);
    if (!PlatformAcceptsGuid(text)) {
        throw Failure{
            kExitFailure,
            "the document cannot be imported: " + at.Of(member) + " is not a GUID string: " + Excerpt(Upper(text)),
            CM_ERROR_INVALID_GUID};
    }
    return Upper(text);
}

std::uint16_t WordFromJson(const ReadJson& value, const Place& at, const char* member) {
    if (!value.is_number_unsigned() || value.get<std::uint64_t>() > 65535) {
        Malformed(at.Of(member) + " is not 0 to 65535: " + Described(value));
    }
    return static_cast<std::uint16_t>(value.get<std::uint64_t>());
}

HandlerEntry HandlerFromJson(const ReadJson& json, const Place& at) {
    HandlerEntry handler;
    handler.clsid = GuidFromJson(Member(json, "clsid", at), at, "clsid");
    handler.userSpecified = WordFromJson(Member(json, "userSpecified", at), at, "userSpecified");
    handler.comments = TextFromJson(Member(json, "comments", at), at, "comments");
    if (handler.comments->size() > kMaxComment) {
        Unfit(at.Of("comments") + " has " + std::to_string(handler.comments->size()) +
              " bytes; a comment has at most " + std::to_string(kMaxComment));
    }
    return handler;
}

ResourceEntry ResourceFromJson(const ReadJson& json, std::size_t index) {
    ResourceEntry resource;
    Place at{index};
    resource.index = static_cast<std::int32_t>(index);
    resource.interfaceType = WordFromJson(Member(json, "interfaceType", at), at, "interfaceType");
    resource.interfaceNumber = WordFromJson(Member(json, "interfaceNumber", at), at, "interfaceNumber");
    const std::string sessionType = Upper(TextFromJson(Member(json, "sessionType", at), at, "sessionType"));
    if (sessionType.size() > kMaxSessionType) {
        Unfit(at.Of("sessionType") + " has " + std::to_string(sessionType.size()) +
              " bytes; a session type has at most " + std::to_string(kMaxSessionType));
    }
    resource.sessionType = sessionType;
    at.key = &resource;
    // A session type names a kind of session; a control character in it is a slip of
    // whatever wrote it (a line end read with the name), which import does not carry over.
    for (unsigned char c : sessionType) {
        if (c < 0x20 || c == 0x7F) {
            Unfit(at.Of("sessionType") + " holds the control character " + ControlCharacter(c) +
                  ", which no session type holds");
        }
    }
    const ReadJson& handlers = Member(json, "handlers", at);
    if (!handlers.is_array()) {
        Malformed(at.Of("handlers") + " is not a list: " + Described(handlers));
    }
    resource.handlers.reserve(handlers.size());
    bool chosenSeen = false;
    for (const ReadJson& h : handlers) {
        at.handler = resource.handlers.size();
        HandlerEntry handler = HandlerFromJson(h, at);
        // The chosen handler is the first one marked, as the library finds it.
        handler.chosen = *handler.userSpecified != 0 && !chosenSeen;
        chosenSeen = chosenSeen || handler.chosen;
        resource.handlers.push_back(std::move(handler));
    }
    return resource;
}

// The document as the table would read once it is imported: GUID strings and session types
// upper-cased, the chosen handler marked as the library finds it.
Snapshot ChoicesFromDocument(const ReadJson& document) {
    const Place top;
    if (!document.is_object()) {
        Malformed("not a JSON object: " + Described(document));
    }
    const ReadJson& format = Member(document, "format", top);
    if (!format.is_string() || format.get<std::string>() != kFormat) {
        Malformed("its format is not " + std::string(kFormat));
    }
    const ReadJson& version = Member(document, "formatVersion", top);
    if (!version.is_number_integer() || version.get<std::int64_t>() != kFormatVersion) {
        throw Failure{kExitFailure,
                      "the document has format version " + Described(version) + "; this omrucm reads version " +
                          std::to_string(kFormatVersion) + " only",
                      CM_SUCCESS};
    }
    Snapshot table;
    const ReadJson& conflictsOnly = Member(document, "storeConflictsOnly", top);
    if (!conflictsOnly.is_boolean()) {
        Malformed("storeConflictsOnly is not true or false: " + Described(conflictsOnly));
    }
    table.storeConflictsOnly = conflictsOnly.get<bool>();
    const ReadJson& preferred = Member(document, "preferred", top);
    if (!preferred.is_null()) {
        table.preferred = GuidFromJson(preferred, top, "preferred");
    }
    const ReadJson& disabledList = Member(document, "disabled", top);
    if (!disabledList.is_array()) {
        Malformed("disabled is not a list: " + Described(disabledList));
    }
    std::set<std::string> disabled;
    for (std::size_t i = 0; i < disabledList.size(); ++i) {
        disabled.insert(GuidFromJson(disabledList[i], top, "disabled[" + std::to_string(i) + "]"));
    }
    table.disabled.assign(disabled.begin(), disabled.end());
    const ReadJson& resources = Member(document, "resources", top);
    if (!resources.is_array()) {
        Malformed("resources is not a list: " + Described(resources));
    }
    table.resources.reserve(resources.size());
    for (const ReadJson& resource : resources) {
        table.resources.push_back(ResourceFromJson(resource, table.resources.size()));
    }
    return table;
}

// ---- What the library would hold -------------------------------------------------------

// A resource key as one string to hash: the two numbers' bytes, then the session type.
std::string KeyBytes(const ResourceEntry& resource) {
    std::string bytes;
    bytes.reserve(4 + resource.sessionType->size());
    for (std::uint16_t word : {*resource.interfaceType, *resource.interfaceNumber}) {
        bytes += static_cast<char>(word >> 8);
        bytes += static_cast<char>(word & 0xFF);
    }
    return bytes += *resource.sessionType;
}

// The first readable resource of each key, as the library finds a key.
using KeyIndex = std::unordered_map<std::string, const ResourceEntry*>;
KeyIndex IndexByKey(const std::vector<ResourceEntry>& resources) {
    KeyIndex index;
    index.reserve(resources.size());
    for (const ResourceEntry& resource : resources) {
        if (!resource.error) {
            index.emplace(KeyBytes(resource), &resource);
        }
    }
    return index;
}

const ResourceEntry* Find(const KeyIndex& index, const ResourceEntry& key) {
    const auto found = index.find(KeyBytes(key));
    return found != index.end() ? found->second : nullptr;
}

// What the library would store otherwise than the document says, named here, before the
// table is opened. The comparison after the edits stays the last word; this says why.
void CheckHoldable(const Snapshot& table) {
    const std::set<std::string> disabled(table.disabled.begin(), table.disabled.end());
    const KeyIndex first = IndexByKey(table.resources);
    std::vector<std::string_view> clsids;
    for (const ResourceEntry& resource : table.resources) {
        const Place at{static_cast<std::size_t>(resource.index), Place::kNone, &resource};
        const ResourceEntry* earlier = Find(first, resource);
        if (earlier != &resource) {
            Unholdable("resources[" + std::to_string(earlier->index) + "] and resources[" +
                       std::to_string(resource.index) + "] are both resource " + Key(resource));
        }
        if (resource.handlers.empty()) {
            Unholdable(at.Of("") + " has no handlers, and a resource goes with its last handler");
        }
        if (table.storeConflictsOnly && resource.handlers.size() < 2) {
            Unholdable(at.Of("") +
                       " has one handler, and with storeConflictsOnly the table keeps only resources that two or "
                       "more implementations claim");
        }
        std::size_t chosen = 0;
        clsids.clear();
        for (const HandlerEntry& handler : resource.handlers) {
            chosen += *handler.userSpecified != 0 ? 1 : 0;
            clsids.push_back(*handler.clsid);
            if (disabled.count(*handler.clsid) != 0) {
                Unholdable(Excerpt(*handler.clsid) + " is disabled, yet a handler of " + at.Of(""));
            }
        }
        if (chosen > 1) {
            Unholdable(at.Of("") + " has " + std::to_string(chosen) +
                       " chosen handlers (a userSpecified other than 0), and the library keeps one");
        }
        std::sort(clsids.begin(), clsids.end());
        const auto twice = std::adjacent_find(clsids.begin(), clsids.end());
        if (twice != clsids.end()) {
            Unholdable(at.Of("") + " names " + Excerpt(std::string(*twice)) + " twice");
        }
    }
}

// The first place where the table as the library holds it after the edits differs from
// the document, for the message of a refusal that the checks above did not foresee.
std::string FirstDifference(const Snapshot& held, const Snapshot& document) {
    if (held.storeConflictsOnly != document.storeConflictsOnly) {
        return "storeConflictsOnly";
    }
    if (held.preferred != document.preferred) {
        return "preferred";
    }
    if (held.disabled != document.disabled) {
        return "disabled";
    }
    for (std::size_t i = 0; i < held.resources.size() && i < document.resources.size(); ++i) {
        if (held.resources[i] != document.resources[i]) {
            return Place{i, Place::kNone, &document.resources[i]}.Of("");
        }
    }
    return "the number of resources";
}

std::string Handlers(const ResourceEntry& resource) {
    std::string text;
    for (const HandlerEntry& handler : resource.handlers) {
        if (!text.empty()) {
            text += ", ";
        }
        text += Printable(handler.clsid.value_or("?")) + (handler.chosen ? " (chosen)" : "");
    }
    return text.empty() ? "no handlers" : text;
}

std::string Named(const std::optional<std::string>& clsid) { return clsid ? Printable(*clsid) : "none"; }

// What a difference does to a choice made on this machine: nothing, or the words that say
// the choice goes.
std::string Drops(const ResourceEntry& local, const ResourceEntry* imported) {
    const std::optional<std::string> mine = ChosenOf(&local);
    if (!mine || ChosenOf(imported) == mine) {
        return {};
    }
    return " (drops the local choice " + Printable(*mine) + ")";
}

// What import changes, one line each, for the person or the tool that runs it.
std::vector<std::string> Differences(const Snapshot& from, const Snapshot& to) {
    std::vector<std::string> lines;
    if (from.storeConflictsOnly != to.storeConflictsOnly) {
        lines.push_back(std::string("store conflicts only: ") + (to.storeConflictsOnly ? "yes" : "no"));
    }
    if (from.preferred != to.preferred || from.preferredError) {
        lines.push_back("preferred: " + Named(to.preferred) +
                        (from.preferred && from.preferred != to.preferred
                             ? " (drops the local preferred " + Named(from.preferred) + ")"
                             : ""));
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
    const KeyIndex before = IndexByKey(from.resources);
    const KeyIndex after = IndexByKey(to.resources);
    for (const ResourceEntry& resource : from.resources) {
        if (resource.error) {
            lines.push_back("remove the unreadable resource at index " + std::to_string(resource.index));
        } else if (Find(after, resource) == nullptr) {
            lines.push_back("remove resource " + Key(resource) + Drops(resource, nullptr));
        }
    }
    for (const ResourceEntry& resource : to.resources) {
        const ResourceEntry* old = Find(before, resource);
        if (old == nullptr) {
            lines.push_back("add resource " + Key(resource) + ": " + Handlers(resource));
        } else if (old->handlers != resource.handlers) {
            lines.push_back("change resource " + Key(resource) + ": " + Handlers(resource) + Drops(*old, &resource));
        }
    }
    if (lines.empty() && from.resources != to.resources) {
        lines.push_back("put the resources in the document's order");
    }
    return lines;
}

// ---- Applying it -----------------------------------------------------------------------

void Check(CmStatus status, const std::optional<std::string>& clsid) {
    if (status == CM_ERROR_INVALID_GUID) {
        throw Failure{kExitFailure,
                      "the document names something that is not a GUID string: " + Excerpt(clsid.value_or("")), status};
    }
    if (status == CM_ERROR_SETUP) {
        throw Failure{kExitFailure,
                      "the document gives a disabled implementation a handler or the preferred mark: " +
                          Excerpt(clsid.value_or("")),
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
    Check(OMRUCM_ClearResourceHandlersFromTable(), std::nullopt);
    if (from.preferred && from.preferred != to.preferred) {
        if (PlatformAcceptsGuid(*from.preferred)) {
            ClearPreferred(Upper(*from.preferred));
        } else if (!to.preferred) {
            throw Failure{kExitFailure,
                          "the table's preferred mark " + Excerpt(*from.preferred) +
                              " is not a GUID string, and only preferring another implementation replaces it; "
                              "nothing written",
                          CM_SUCCESS};
        }
    }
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
    for (const std::string& clsid : to.disabled) {
        Check(OMRUCM_SetOmruEnabled(clsid.c_str(), 0), clsid);
    }
    if (to.preferred) {
        Check(OMRUCM_SetOmruPreferred(to.preferred->c_str()), to.preferred);
    }
    Check(OMRUCM_SetStoreConflictsOnly(to.storeConflictsOnly ? 1 : 0), std::nullopt);
}

// The document, read and checked whole before the table is opened. Its text goes once it
// is parsed, and its parsed form once it is read, before the table's own readings take
// their room.
Snapshot ReadTarget(const std::string& file) {
    Snapshot target;
    {
        const ReadJson document = ParseDocument(ReadDocument(file), file);
        target = ChoicesFromDocument(document);
    }
    CheckHoldable(target);
    return target;
}

Json Document(const Snapshot& table) {
    Json resources = Json::array();
    for (const ResourceEntry& resource : table.resources) {
        Json handlers = Json::array();
        for (const HandlerEntry& handler : resource.handlers) {
            handlers.push_back(Json{{"clsid", TextJson(*handler.clsid)},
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
                {"preferred", table.preferred ? TextJson(*table.preferred) : Json(nullptr)},
                {"disabled", table.disabled},
                {"resources", std::move(resources)}};
}

// The implementations that the document uses and this machine lacks: all of them, and those
// it chooses for a resource or prefers, each with where.
struct Lacking {
    std::vector<std::string> all;
    std::vector<std::string> chosen;
};

Lacking LackingHere(const Snapshot& document) {
    std::set<std::string> installed;
    for (const InstalledName& name : InstalledNames()) {
        installed.insert(name.guid);
    }
    Lacking lacking;
    std::set<std::string> seen;
    const auto note = [&](const std::string& clsid) {
        if (installed.count(clsid) == 0 && seen.insert(clsid).second) {
            lacking.all.push_back(Printable(clsid));
        }
    };
    if (document.preferred) {
        note(*document.preferred);
        if (installed.count(*document.preferred) == 0) {
            lacking.chosen.push_back(Printable(*document.preferred) + " (preferred)");
        }
    }
    for (const ResourceEntry& resource : document.resources) {
        for (const HandlerEntry& handler : resource.handlers) {
            note(*handler.clsid);
            if (handler.chosen && installed.count(*handler.clsid) == 0) {
                lacking.chosen.push_back(Printable(*handler.clsid) + " (chosen for " + Key(resource) + ")");
            }
        }
    }
    return lacking;
}

std::string Refusal(const Lacking& lacking) {
    return "the document chooses implementations that this machine lacks: " + List(lacking.chosen) +
           "; --force imports the choices all the same; nothing written";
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
    command.add_flag("--force", a.force,
                     "import choices and a preferred mark of implementations that this machine lacks");
    AddQuiet(command, a);
}

int RunExport(const Arguments&) {
    Session session(/*readOnly=*/true);
    const Snapshot table = ReadSnapshot(session);
    if (table.Damaged()) {
        throw Failure{kExitFailure, "the table holds entries that cannot be read (see 'omrucm show'); nothing exported",
                      CM_ERROR_SYSTEM};
    }
    std::cout << Document(table).dump(2) << '\n';
    return kExitSuccess;
}

int RunImport(const Arguments& a) {
    const Snapshot target = ReadTarget(a.file);
    const Lacking lacking = LackingHere(target);

    std::unique_ptr<Session> session;
    if (!lacking.chosen.empty() && !a.force && !a.dryRun) {
        throw Failure{kExitFailure, Refusal(lacking), CM_SUCCESS};
    }
    session = std::make_unique<Session>(/*readOnly=*/a.dryRun);
    std::set<std::string> named(target.disabled.begin(), target.disabled.end());
    for (const InstalledEntry& entry : ReadInstalled(nullptr)) {
        named.insert(Upper(entry.keyName));
    }
    const bool refuse = !lacking.chosen.empty() && !a.force;
    std::vector<std::string> lines;
    const bool written = session->Apply([&] {
        // The table's own disabled entries, so that an import enables those the document
        // does not disable, whether or not this machine has them.
        std::set<std::string> here = named;
        const std::set<std::string> entries = DisabledCandidates(session->TableBytes());
        here.insert(entries.begin(), entries.end());
        Snapshot current;
        ReadChoices(current, here);
        lines = Differences(current, target);
        if (lines.empty()) {
            return false;
        }
        MakeEqual(current, target);
        std::set<std::string> after = here;
        after.insert(current.disabled.begin(), current.disabled.end());
        Snapshot result;
        ReadChoices(result, after);
        if (!SameChoices(result, target)) {
            Unholdable("it would read " + FirstDifference(result, target) + " otherwise");
        }
        return !a.dryRun;
    });
    session.reset();
    if (a.quiet) {
        if (refuse) {
            throw Failure{kExitFailure, Refusal(lacking), CM_SUCCESS};
        }
        return kExitSuccess;
    }
    for (const std::string& line : lines) {
        std::cout << "  " << line << '\n';
    }
    if (!lacking.all.empty()) {
        std::cout << "  not installed here: " << List(lacking.all) << '\n';
    }
    if (lines.empty()) {
        std::cout << "Nothing to change: the table equals the document.\n";
    } else if (!written) {
        std::cout << "Would change the table (" << Count(lines.size(), "difference") << "); nothing written.\n";
    } else {
        std::cout << "Changed the table (" << Count(lines.size(), "difference") << ").\n";
    }
    if (refuse) {
        throw Failure{kExitFailure, Refusal(lacking), CM_SUCCESS};
    }
    return kExitSuccess;
}

}  // namespace omrucm
