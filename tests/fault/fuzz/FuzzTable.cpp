// libFuzzer target: loads an arbitrary table file, runs every query over all of it, then a
// fuzzed sequence of query and edit exports with fuzzed arguments, and finally writes the
// table. Every caller buffer has the size the interface documents and is guarded: nothing
// may be written past that size, nor past the terminating zero of the copied text. A table
// the library writes must load again.
//
// The files live in a file system in memory behind the platform's call table
// (fault/MemoryFileSystem.h), so a run costs no disk: the library's real write sequence, safe
// read, lock and damaged-copy path run on it. Between the exports the sequence may also act
// as the machine and the other processes do: a call that fails with one of its errors, a
// table that another process rewrote (with forged times, too), a link, a FIFO or a folder
// at the table's or the lock's path, a lock held by another writer that replaces the table
// while this one waits, leftovers of writers that died or still live, a full disk, a coarse
// or stopped clock, short reads and writes, no files without a name. Whatever happens, the
// table file is the one the library found or a whole table it wrote, later than the one it
// replaced, and a damaged table is kept before it is replaced.
//
// The input is the table file; when it holds the line "#OPS" the bytes after it drive the
// operations, otherwise the input's own bytes do (taken from its end). "{{N|text}}" in the
// table stands for N copies of text (Expand.h).
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <tinyxml.h>

#include "Expand.h"
#include "boundary/Library.h"
#include "omruLayout.h"
#include "fault/MemoryFileSystem.h"
#include "omruConfMgr.h"
#include "table/ConflictManager.h"
#include "table/MarkupLimits.h"
#include "table/QueryIndex.h"
#include "table/TableWalk.h"

namespace {

namespace memory = omru::fault::memory;
using omru::fault::IoCall;

const std::string kRoot = "/fuzz";
const std::string kDataFolder = kRoot + "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME;
const std::string kTablePath = kDataFolder + "/" OMRU_LAYOUT_TABLE_FILE;
const std::string kLockPath = kDataFolder + "/" OMRU_LAYOUT_LOCK_FILE;
const std::string kDamagedPath = kTablePath + OMRU_LAYOUT_DAMAGED_SUFFIX;
const std::string kKeyPath = kRoot + "/registry/" OMRU_LAYOUT_KEY_PARENT "/" OMRU_LAYOUT_KEY_NAME;
// An account other than this process's, for the files and links of another user.
constexpr uid_t kOtherAccount = 4242;

constexpr unsigned char kSentinel = 0xA5;
constexpr std::size_t kGuard = 64;

[[noreturn]] void Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "fuzz invariant broken: %s %s\n", what, detail);
    std::abort();
}

bool AllSentinel(const unsigned char* data, std::size_t length) {
    static const std::vector<unsigned char> block(4096, kSentinel);
    while (length > 0) {
        const std::size_t part = std::min(length, block.size());
        if (std::memcmp(data, block.data(), part) != 0) {
            return false;
        }
        data += part;
        length -= part;
    }
    return true;
}

// A caller buffer of the documented size with a guard behind it.
class Buffer {
public:
    explicit Buffer(std::size_t documented) : size(documented), bytes(documented + kGuard, kSentinel) {}
    char* Data() { return reinterpret_cast<char*>(bytes.data()); }
    // Nothing past the documented size, nor past the terminating zero of what was copied.
    // (With the C library's memchr and memcmp: a loop of our own, instrumented for the
    // fuzzer's coverage, took most of each run's time for the large comment buffers.)
    void Check(const char* export_, bool mustHoldText) const {
        const void* zero = std::memchr(bytes.data(), 0, size);
        const bool terminated = zero != nullptr;
        if (mustHoldText && !terminated) {
            Fail(export_, "reported success without a terminated text in the buffer");
        }
        const std::size_t end =
            terminated ? static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes.data()) : size;
        const std::size_t from = terminated ? end + 1 : size;
        if (!AllSentinel(bytes.data() + from, bytes.size() - from)) {
            Fail(export_, "wrote past the text or the documented size");
        }
        // When the text is not terminated, nothing of it may have been written at all.
        if (!terminated && !AllSentinel(bytes.data(), size)) {
            Fail(export_, "wrote an unterminated text");
        }
    }

private:
    std::size_t size;
    std::vector<unsigned char> bytes;
};

// The check before the parse must see what the parser sees: whenever it lets a text
// through, the document the parser builds of it (as far as it got) keeps the limits.
void CheckLimitsHold(const std::string& table) {
    // One allocation of the exact size, so that a read past the padding is caught.
    const std::size_t end = std::min(table.find('\0'), table.size());
    std::string text;
    text.reserve(end + omru::markup::kParserPadding);
    text.append(table, 0, end);
    text.append(omru::markup::kParserPadding, '\0');
    text.shrink_to_fit();
    if (!omru::markup::WithinLimits(text.c_str())) {
        return;
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    int depth = 0;
    const TiXmlNode* node = document.FirstChild();
    while (node != nullptr) {
        if (const TiXmlElement* element = node->ToElement()) {
            int attributes = 0;
            for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) {
                ++attributes;
            }
            if (attributes > omru::markup::kMaxAttributes) {
                Fail("the check let through an element with too many attributes");
            }
            if (depth + 1 > omru::markup::kMaxNesting) {
                Fail("the check let through elements nested too deep");
            }
        }
        if (node->FirstChild() != nullptr) {
            if (node->ToElement() != nullptr) {
                ++depth;
            }
            node = node->FirstChild();
            continue;
        }
        while (node != &document && node->NextSibling() == nullptr) {
            node = node->Parent();
            if (node->ToElement() != nullptr) {
                --depth;
            }
        }
        node = node != &document ? node->NextSibling() : nullptr;
    }
}

std::string ReadAll(const std::string& path) {
    std::string bytes;
    memory::ReadFile(path, bytes);
    return bytes;
}

// Whether the bytes load as a table as the library's load reads them: CR LF and a lone CR as
// LF, a zero byte as the end, within the markup limits. (The library also bounds the size.)
bool Loads(const std::string& bytes) {
    std::string text;
    const std::size_t end = std::min(bytes.find('\0'), bytes.size());
    text.reserve(end + omru::markup::kParserPadding);
    for (std::size_t from = 0; from < end;) {
        const std::size_t cr = std::min(bytes.find('\r', from), end);
        text.append(bytes, from, cr - from);
        if (cr < end && (cr + 1 >= end || bytes[cr + 1] != '\n')) {
            text += '\n';
        }
        from = cr + 1;
    }
    text.append(omru::markup::kParserPadding, '\0');
    text.shrink_to_fit();
    if (!omru::markup::WithinLimits(text.c_str())) {
        return false;
    }
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !document.Error() && document.RootElement() != nullptr;
}

void WriteTable(const std::uint8_t* data, std::size_t size) {
    std::string table = omru::fuzz::Expand(data, size);
    CheckLimitsHold(table);
    if (!memory::PutFile(kTablePath, std::move(table), 0644, ::geteuid())) {
        Fail("cannot write the table file");
    }
}

void CheckNoStrays() {
    for (const std::string& name : memory::List(kDataFolder)) {
        // The table, its lock file and the copy of a damaged table are the library's to keep.
        if (kDataFolder + "/" + name != kTablePath && kDataFolder + "/" + name != kDamagedPath &&
            kDataFolder + "/" + name != kLockPath) {
            Fail("a stray file in the data folder:", name.c_str());
        }
    }
}

const char* const kGuids[] = {
    "0A1B2C3D-0000-4000-8000-00000000000A",
    "0a1b2c3d-0000-4000-8000-00000000000b",
    "0A1B2C3D-0000-4000-8000-0000000000DD",
    "FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF",
};

struct ResourceKey {
    std::uint32_t type;
    std::uint32_t number;
    std::string session;
};

struct Arguments {
    FuzzedDataProvider& in;
    std::size_t commentSize;
    std::vector<std::string> seenSessions;
    std::vector<std::string> seenGuids;
    std::vector<ResourceKey> seenKeys;

    std::string Text(std::size_t max) { return in.ConsumeRandomLengthString(max); }

    // A session type: one the table holds, or any text (a long one included).
    std::string Session() {
        if (!seenSessions.empty() && in.ConsumeBool()) {
            return seenSessions[in.ConsumeIntegralInRange<std::size_t>(0, seenSessions.size() - 1)];
        }
        return Text(300);
    }

    // A GUID string argument: one the table holds, a valid one, or any text.
    std::string Guid() {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            if (!seenGuids.empty()) {
                return seenGuids[in.ConsumeIntegralInRange<std::size_t>(0, seenGuids.size() - 1)];
            }
            [[fallthrough]];
        case 1: return kGuids[in.ConsumeIntegralInRange<int>(0, 3)];
        default: return Text(48);
        }
    }

    std::int32_t Index() {
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: return in.ConsumeIntegral<std::int32_t>();
        default: return in.ConsumeIntegralInRange<std::int32_t>(-1, 8);
        }
    }

    std::uint32_t Slot() {
        return in.ConsumeBool() ? in.ConsumeIntegral<std::uint32_t>() : in.ConsumeIntegralInRange<std::uint32_t>(0, 8);
    }

    // A resource key: one the table holds (the lookups and edits of existing resources are
    // what the index must follow), or any.
    ResourceKey Key() {
        if (!seenKeys.empty() && in.ConsumeBool()) {
            return seenKeys[in.ConsumeIntegralInRange<std::size_t>(0, seenKeys.size() - 1)];
        }
        const std::uint32_t type = Slot();
        const std::uint32_t number = Slot();
        return {type, number, Session()};
    }

    bool Null() { return in.ConsumeIntegralInRange<int>(0, 15) == 0; }
};

void QueryResource(Arguments& a, std::int32_t index) {
    std::uint16_t type = 0, number = 0, handlers = 0;
    Buffer session(OMRUCM_SESSION_TYPE_BUFFER_SIZE);
    const CmStatus status = OMRUCM_QueryResource(index, &type, &number, session.Data(), &handlers);
    session.Check("QueryResource", status == CM_SUCCESS);
    if (status == CM_SUCCESS) {
        a.seenSessions.push_back(session.Data());
        a.seenKeys.push_back({type, number, session.Data()});
    }
}

void QueryHandler(Arguments& a, std::int32_t resource, std::int32_t handler, bool withComments) {
    Buffer clsid(OMRUCM_GUID_BUFFER_SIZE);
    Buffer comments(a.commentSize);
    CmBoolean user = 0;
    const CmStatus status =
        OMRUCM_QueryResourceHandler(resource, handler, clsid.Data(), &user, withComments ? comments.Data() : nullptr);
    clsid.Check("QueryResourceHandler clsid", status == CM_SUCCESS);
    comments.Check("QueryResourceHandler comments", status == CM_SUCCESS && withComments);
    if (status == CM_SUCCESS) {
        a.seenGuids.push_back(clsid.Data());
    }
}

void FindChosen(Arguments& a, std::uint32_t type, std::uint32_t number, const std::string& session) {
    Buffer clsid(OMRUCM_GUID_BUFFER_SIZE);
    CmBoolean user = 0;
    const CmStatus status = OMRUCM_FindChosenHandler(type, number, session.c_str(), clsid.Data(), &user);
    clsid.Check("FindChosenHandler", status == CM_SUCCESS);
    (void)a;
}

void Preferred() {
    Buffer preferred(OMRUCM_GUID_BUFFER_SIZE);
    const CmStatus status = OMRUCM_GetOmruPreferred(preferred.Data());
    preferred.Check("GetOmruPreferred", status == CM_SUCCESS);
}

void Installed(std::uint32_t index) {
    std::int16_t number = 7;
    Buffer key(OMRUCM_KEY_NAME_BUFFER_SIZE);
    Buffer cleared(1);
    Buffer friendly(OMRUCM_FRIENDLY_NAME_BUFFER_SIZE);
    Buffer optional(1);
    const CmStatus status =
        OMRUCM_GetInstalledOmru(index, &number, key.Data(), cleared.Data(), friendly.Data(), optional.Data());
    key.Check("GetInstalledOmru keyName", status == CM_SUCCESS);
    cleared.Check("GetInstalledOmru clearedText", status == CM_SUCCESS);
    friendly.Check("GetInstalledOmru friendlyName", status == CM_SUCCESS);
    optional.Check("GetInstalledOmru clearedOptionalText", status == CM_SUCCESS);
}

// Every query over everything the table holds.
void QueryAll(Arguments& a) {
    std::int32_t count = 0;
    OMRUCM_GetResourceCount(&count);
    for (std::int32_t r = 0; r <= count && r < 64; ++r) {
        QueryResource(a, r);
        std::uint16_t type = 0, number = 0, handlers = 0;
        Buffer session(OMRUCM_SESSION_TYPE_BUFFER_SIZE);
        if (OMRUCM_QueryResource(r, &type, &number, session.Data(), &handlers) == CM_SUCCESS) {
            FindChosen(a, type, number, session.Data());
        }
        for (std::int32_t h = 0; h <= handlers && h < 64; ++h) {
            QueryHandler(a, r, h, true);
        }
    }
    CmBoolean value = 0;
    OMRUCM_GetStoreConflictsOnly(&value);
    Preferred();
    for (const std::string& guid : a.seenGuids) {
        OMRUCM_GetOmruEnabled(guid.c_str(), &value);
    }
    Buffer path(OMRUCM_PATH_BUFFER_SIZE);
    path.Check("GetConflictTableFilename", OMRUCM_GetConflictTableFilename(path.Data()) == CM_SUCCESS);
    std::uint32_t installed = 0;
    OMRUCM_GetInstalledOmruCount(&installed);
    for (std::uint32_t i = 0; i <= installed && i < 4; ++i) {
        Installed(i);
    }
}

// One answer of FindChosenHandler or QueryResource, as the caller sees it.
struct Answer {
    CmStatus status = 0;
    CmBoolean user = 0xBEEF;
    std::uint16_t type = 0xBEEF, number = 0xBEEF, handlers = 0xBEEF;
    char text[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "untouched";
    bool operator!=(const Answer& o) const {
        return status != o.status || user != o.user || type != o.type || number != o.number || handlers != o.handlers ||
               std::strcmp(text, o.text) != 0;
    }
};

std::string Flipped(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    return text;
}

// The lookups answer from an index of the table, which some edits update rather than
// drop: after every operation that may have changed what they answer (LastCheck), the
// exports and an index built afresh must answer as the walks of the document as it is now.
void CheckIndexAgreesWithWalks(const Arguments& a) {
    std::int32_t count = -1;
    OMRUCM_GetResourceCount(&count);  // first, as its refresh may load the table again
    omru::ConflictManager* manager = omru::boundary::State().managerInstance;
    TiXmlElement* root = manager->TableRoot();
    omru::QueryIndex fresh;
    const bool built = fresh.Build(root);
    if (count != omru::WalkForResourceCount(root) || (built && fresh.ResourceCount() != count)) {
        Fail("the resource count differs from the walk's");
    }
    for (std::int32_t r = 0; r <= count && r < 16; ++r) {
        Answer walked, exported, indexed;
        const omru::ResourceFacts facts = omru::FactsOf(omru::WalkForResource(root, r));
        walked.status = facts.Report(&walked.type, &walked.number, walked.text, &walked.handlers);
        exported.status = OMRUCM_QueryResource(r, &exported.type, &exported.number, exported.text, &exported.handlers);
        indexed.status = fresh.Resource(r).Report(&indexed.type, &indexed.number, indexed.text, &indexed.handlers);
        if (exported != walked || (built && indexed != walked)) {
            Fail("QueryResource differs from the walk's answer");
        }
    }
    for (std::int32_t r = 0; r < count && r < 16; ++r) {
        std::uint16_t type = 0, number = 0, handlers = 0;
        char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE];
        if (OMRUCM_QueryResource(r, &type, &number, session, &handlers) != CM_SUCCESS) {
            continue;
        }
        for (const std::string& asked : {std::string(session), Flipped(session)}) {
            for (const std::uint16_t t : {type, static_cast<std::uint16_t>(type + 1)}) {
                Answer walked, exported, indexed;
                walked.status =
                    omru::WalkForChosenHandler(root, t, number, asked.c_str()).Report(walked.text, &walked.user);
                exported.status = OMRUCM_FindChosenHandler(t, number, asked.c_str(), exported.text, &exported.user);
                indexed.status = fresh.FindChosenHandler(t, number, asked.c_str()).Report(indexed.text, &indexed.user);
                if (exported != walked || (built && indexed != walked)) {
                    Fail("FindChosenHandler differs from the walk's answer");
                }
            }
        }
    }
    // The fixed GUIDs and up to eight other ones among the first the table gave out: a table
    // holds the same clsid many times, and asking twice tells nothing new.
    std::vector<std::string> guids(std::begin(kGuids), std::end(kGuids));
    for (std::size_t i = 0; i < a.seenGuids.size() && i < 64 && guids.size() < std::size(kGuids) + 8; ++i) {
        if (std::find(guids.begin(), guids.end(), a.seenGuids[i]) == guids.end()) {
            guids.push_back(a.seenGuids[i]);
        }
    }
    for (const std::string& guid : guids) {
        for (const std::string& asked : {guid, Flipped(guid)}) {
            CmBoolean enabled = 7;
            const CmStatus status = OMRUCM_GetOmruEnabled(asked.c_str(), &enabled);
            const bool walked = omru::WalkForDisabledEntry(root, asked.c_str()) == nullptr;
            const bool indexed = fresh.FindDisabledEntry(asked.c_str()) == nullptr;
            if (status == CM_SUCCESS && (enabled != 0) != walked) {
                Fail("GetOmruEnabled differs from the walk's answer");
            }
            if (built && indexed != walked) {
                Fail("the index's disabled entry differs from the walk's");
            }
        }
    }
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    return text;
}

// Set while a call of the export under way is to fail: a look at the file that fails tells
// a refresh that the file changed, and the export then loads the document anew.
bool faultArmed = false;

// CreateHandler finds its resource through the index while there is one: a success must
// have edited the resource the walk finds for the key, or added one where the walk finds
// none. Under a fault the export may load the table again and free the nodes looked at
// before it, so it is only called then.
void CreateHandlerChecked(std::uint32_t type, std::uint32_t number, const char* session, const char* guid,
                          std::uint32_t user, const char* comments) {
    if (faultArmed) {
        OMRUCM_CreateHandler(type, number, session, guid, user, comments);
        return;
    }
    std::int32_t count = 0;
    OMRUCM_GetResourceCount(&count);  // its refresh may load the table again
    TiXmlElement* root = omru::boundary::State().managerInstance->TableRoot();
    TiXmlElement* before = nullptr;
    const TiXmlNode* last = nullptr;
    if (root != nullptr && session != nullptr) {
        before = omru::walk::FindResource(root, static_cast<std::uint16_t>(type), static_cast<std::uint16_t>(number),
                                          Upper(session).c_str());
        last = root->LastChild();
    }
    if (OMRUCM_CreateHandler(type, number, session, guid, user, comments) != CM_SUCCESS || root == nullptr) {
        return;
    }
    TiXmlElement* edited = before;
    if (before == nullptr) {
        edited = root->LastChild() != last && root->LastChild() != nullptr ? root->LastChild()->ToElement() : nullptr;
        if (edited == nullptr || edited->ValueStr() != "Resource") {
            Fail("CreateHandler added no resource where the walk finds none");
        }
    } else if (root->LastChild() != last) {
        Fail("CreateHandler added a resource where the walk finds one");
    }
    const std::string clsid = Upper(guid);
    for (TiXmlElement* handler = omru::walk::NextNamedChildElement(edited, "Manager", nullptr); handler != nullptr;
         handler = omru::walk::NextNamedChildElement(edited, "Manager", handler)) {
        const char* stored = handler->Attribute("clsid");
        if (stored != nullptr && Upper(stored) == clsid) {
            int mark = 0;
            if (omru::walk::ReadIntAttribute(handler, "userSpecified", &mark) != TIXML_SUCCESS ||
                mark != static_cast<std::int16_t>(user)) {
                Fail("CreateHandler left another mark on the caller's handler");
            }
            return;
        }
    }
    Fail("CreateHandler's resource lacks the caller's handler");
}

constexpr int kLibraryOperations = 22;

// One export with fuzzed arguments.
void CallExport(Arguments& a, int op) {
    CmBoolean value = 0;
    switch (op) {
    case 0: {
        std::int32_t count = 0;
        OMRUCM_GetResourceCount(a.Null() ? nullptr : &count);
        break;
    }
    case 1: QueryResource(a, a.Index()); break;
    case 2: QueryHandler(a, a.Index(), a.Index(), a.in.ConsumeBool()); break;
    case 3: {
        const ResourceKey key = a.Key();
        FindChosen(a, key.type, key.number, key.session);
        break;
    }
    case 4: {
        const ResourceKey key = a.Key();
        const std::string guid = a.Guid();
        const std::string comments = a.Text(200);
        const bool nullSession = a.Null();
        const bool nullGuid = a.Null();
        const std::uint32_t user = a.Slot();
        CreateHandlerChecked(key.type, key.number, nullSession ? nullptr : key.session.c_str(),
                             nullGuid ? nullptr : guid.c_str(), user, a.in.ConsumeBool() ? comments.c_str() : nullptr);
        break;
    }
    case 5: {
        const ResourceKey key = a.Key();
        const std::string guid = a.Guid();
        OMRUCM_DeleteHandler(key.type, key.number, key.session.c_str(), a.Null() ? nullptr : guid.c_str());
        break;
    }
    case 6: {
        const std::string guid = a.Guid();
        OMRUCM_DeleteHandlerByGUID(a.Null() ? nullptr : guid.c_str());
        break;
    }
    case 7: OMRUCM_DeleteResourceByIndex(a.Index()); break;
    case 8: OMRUCM_ClearResourceHandlersFromTable(); break;
    case 9: OMRUCM_GetStoreConflictsOnly(a.Null() ? nullptr : &value); break;
    case 10: OMRUCM_SetStoreConflictsOnly(a.Slot()); break;
    case 11: {
        const std::string guid = a.Guid();
        OMRUCM_GetOmruEnabled(guid.c_str(), a.Null() ? nullptr : &value);
        break;
    }
    case 12: {
        const std::string guid = a.Guid();
        OMRUCM_SetOmruEnabled(a.Null() ? nullptr : guid.c_str(), a.Slot());
        break;
    }
    case 13: {
        const std::string guid = a.Guid();
        OMRUCM_SetOmruPreferred(a.Null() ? nullptr : guid.c_str());
        break;
    }
    case 14: Preferred(); break;
    case 15: OMRUCM_GetIsDirty(a.Null() ? nullptr : &value); break;
    case 16: OMRUCM_ClearEntireTable(); break;
    case 17: OMRUCM_ReloadFile(); break;
    case 18: {
        CmBoolean changed = 7;
        OMRUCM_FlushConflictFile(a.Slot(), a.Null() ? nullptr : &changed);
        break;
    }
    case 19: Installed(a.Slot()); break;
    case 20: QueryAll(a); break;
    default: {
        std::uint32_t count = 0;
        OMRUCM_GetInstalledOmruCount(&count);
        break;
    }
    }
}

// ---- The machine around the library --------------------------------------------------------

// OMRU_FUZZ_TRACE=1 prints the steps of a run, to read what led to a finding.
bool tracing = false;

void Trace(const char* what, long a = -1, long b = -1) {
    if (tracing) {
        std::fprintf(stderr, "step: %s %ld %ld\n", what, a, b);
    }
}

// What the table file holds as far as this run knows, so that a change the library made can be
// told from one the run made as another process.
struct World {
    // The table path holds this regular file.
    bool known = false;
    memory::FileState table;
    // That file is one the library wrote, and loads.
    bool loads = false;
    // The files of other writers that the run put in the data folder.
    std::vector<std::string> leftovers;
};

World world;

// Takes note of the table file as the run (or another process of it) left it.
void NoteTable() {
    world.known = memory::Look(kTablePath, world.table);
    world.loads = false;
}

// Whether the copy of a damaged table holds `bytes` (a missing copy holds nothing), read in
// place.
bool DamagedCopyHolds(const std::string& bytes) {
    memory::FileState copy;
    return memory::Look(kDamagedPath, copy) ? *copy.bytes == bytes : bytes.empty();
}

void CheckTableAfterCall() {
    memory::FileState now;
    const bool regular = memory::Look(kTablePath, now);
    if (!world.known || now == world.table) {
        NoteTable();
        return;
    }
    if (!regular) {
        Fail("the table file is gone, or no regular file any more");
    }
    if (now.inode == world.table.inode) {
        Fail("the table file was written in place");
    }
    // The library replaced it: with a whole table, later than the file it replaced, and a
    // damaged table was kept before it went.
    if (*now.bytes != *world.table.bytes) {
        if (!Loads(*now.bytes)) {
            std::fprintf(stderr, "%s\n", now.bytes->c_str());
            Fail("the library left a table file that does not load");
        }
        // The copy is looked at first: the replaced file is nearly always a damaged one the
        // library kept, and loading it again costs a parse of the largest text of the run.
        if (!world.loads && !DamagedCopyHolds(*world.table.bytes) && !Loads(*world.table.bytes)) {
            std::fprintf(stderr, "replaced:\n%s\nkept:\n%s\n", world.table.bytes->c_str(),
                         ReadAll(kDamagedPath).c_str());
            Fail("a damaged table was replaced without its copy");
        }
    }
    if (now.modified <= world.table.modified) {
        Fail("a write left the table with a time no later than the replaced file's");
    }
    // Checked above when it changed; otherwise it holds the bytes of the one before.
    const bool loads = *now.bytes != *world.table.bytes || world.loads;
    NoteTable();
    world.loads = loads;
}

memory::Behaviour BehaviourOf(std::uint8_t bits) {
    static const std::uint64_t kGranularities[] = {1, 1, 1000000, 2000000000};
    static const std::uint64_t kTicks[] = {1000, 1, 0, 1000000000};
    static const std::size_t kTransfers[] = {0, 0, 1000, 4093};
    memory::Behaviour behaviour;
    behaviour.granularity = kGranularities[bits & 3];
    behaviour.tick = kTicks[(bits >> 2) & 3];
    behaviour.transfer = kTransfers[(bits >> 4) & 3];
    behaviour.noUnnamedFiles = (bits & 0x40) != 0;
    behaviour.noProc = (bits & 0x80) != 0;
    return behaviour;
}

// The machine as a setup leaves it, with the run's table file.
void BuildMachine(const std::uint8_t* data, std::size_t size) {
    for (const std::string& folder : {kRoot, kRoot + "/" OMRU_LAYOUT_DATA_PARENT, kDataFolder, kRoot + "/registry",
                                      kRoot + "/registry/" OMRU_LAYOUT_KEY_PARENT, kKeyPath}) {
        memory::MakeFolder(folder, 0755);
    }
    memory::MakeFolder(kKeyPath + "/" + kGuids[0], 0755);
    memory::PutFile(kKeyPath + "/" + kGuids[0] + "/default", "Vendor A\n", 0644, 0);
    memory::MakeFolder(kKeyPath + "/a-subkey-name-longer-than-thirty-eight-characters", 0755);
    WriteTable(data, size);
    NoteTable();
}

// A table another process may write: a valid one, or one that does not load.
std::string ForeignTable(Arguments& a) {
    switch (a.in.ConsumeIntegralInRange<int>(0, 2)) {
    case 0:
        return "<?xml version=\"1.0\" ?>\r\n<Conflicts>\r\n    <Resource type=\"1\" number=\"2\" "
               "sessionType=\"PANEL\">\r\n        <Manager clsid=\"" +
               std::string(kGuids[2]) + "\" userSpecified=\"1\" />\r\n    </Resource>\r\n</Conflicts>\r\n";
    case 1: return "<Conflicts><!--" + a.Text(64) + "--></Conflicts>";
    default: return a.Text(200);
    }
}

// Another process replaces the table (a rename of its own: a new file), at times an account
// that owns it may forge.
void ForeignWrite(Arguments& a) {
    static const mode_t kModes[] = {0644, 0664, 0600, 0444};
    const std::string bytes = ForeignTable(a);
    const uid_t owner = a.in.ConsumeBool() ? ::geteuid() : kOtherAccount;
    const mode_t mode = kModes[a.in.ConsumeIntegralInRange<int>(0, 3)];
    const std::uint64_t before = world.known ? world.table.modified : 0;
    memory::PutFile(kTablePath, bytes, mode, owner);
    switch (a.in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: memory::SetModified(kTablePath, before); break;
    case 1: memory::SetModified(kTablePath, 0); break;
    case 2: memory::SetModified(kTablePath, memory::Now() + 1000000000000u); break;
    default: break;
    }
    NoteTable();
}

// Something at `path` that is no regular file of this account's.
void Plant(Arguments& a, const std::string& path) {
    const std::string elsewhere = kDataFolder + "/elsewhere";
    switch (a.in.ConsumeIntegralInRange<int>(0, 6)) {
    case 0: memory::PutFifo(path); break;
    case 1: memory::MakeFolder(path, 0755); break;
    case 2:
        memory::PutFile(elsewhere, ForeignTable(a), 0644, 0);
        memory::PutLink(path, elsewhere, kOtherAccount);
        break;
    case 3: memory::PutLink(path, elsewhere + "-missing", ::geteuid()); break;
    case 4:
        memory::PutFile(elsewhere, ForeignTable(a), 0644, ::geteuid());
        memory::PutLink(path, "elsewhere", ::geteuid());
        break;
    case 5: memory::PutLink(path, path, ::geteuid()); break;
    default: memory::Remove(path); break;
    }
}

// What writers left in the data folder: a dead one's file, a living one's, the fixed name of
// earlier versions, or a leftover of the damaged copy's write.
void Leftover(Arguments& a) {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string unique;
    for (int i = 0; i < 6; ++i) {
        unique += kLetters[a.in.ConsumeIntegralInRange<std::size_t>(0, sizeof kLetters - 2)];
    }
    const int kind = a.in.ConsumeIntegralInRange<int>(0, 3);
    const std::string hidden = kDataFolder + "/." OMRU_LAYOUT_TABLE_FILE;
    const std::string path = kind == 2   ? hidden + ".tmp"
                             : kind == 3 ? hidden + OMRU_LAYOUT_DAMAGED_SUFFIX "." + unique
                                         : hidden + "." + unique;
    memory::PutFile(path, a.Text(100), 0600, a.in.ConsumeBool() ? ::geteuid() : kOtherAccount);
    world.leftovers.push_back(path);
    if (kind == 1) {
        memory::HoldLock(path, nullptr);
    }
}

void ChangeMachine(Arguments& a, int op) {
    switch (op) {
    case 0: ForeignWrite(a); break;
    case 1: memory::Remove(kTablePath); break;
    case 2: Plant(a, kTablePath); break;
    case 3: Plant(a, kLockPath); break;
    case 4:
        // Another writer holds the lock; while this process waits, it replaces the table.
        memory::HoldLock(kLockPath, [&a] {
            if (a.in.ConsumeBool()) {
                ForeignWrite(a);
            }
        });
        break;
    case 5: Leftover(a); break;
    case 6: {
        memory::Behaviour behaviour = memory::CurrentBehaviour();
        behaviour.capacity = a.in.ConsumeIntegralInRange<std::uint64_t>(1, 1 << 16);
        memory::SetBehaviour(behaviour);
        break;
    }
    default: {
        memory::Behaviour behaviour = BehaviourOf(a.in.ConsumeIntegral<std::uint8_t>());
        behaviour.capacity = memory::CurrentBehaviour().capacity;
        memory::SetBehaviour(behaviour);
        break;
    }
    }
    NoteTable();
}

// Removes what the run put in the library's way: the machine is as a setup left it, but for
// the table's content, and the other processes are gone.
void RestoreMachine() {
    memory::Disarm();
    memory::EndOtherProcesses();
    memory::Behaviour behaviour = memory::CurrentBehaviour();
    behaviour.capacity = 0;
    memory::SetBehaviour(behaviour);
    std::string bytes;
    for (const std::string& path : {kTablePath, kLockPath}) {
        if (!memory::ReadFile(path, bytes)) {
            memory::Remove(path);
        }
    }
    // The files a link at the table's path led to go, and with them what a write through the
    // link left when a call failed (its temporary file when the removal failed): no write of
    // theirs comes again to remove it.
    for (const std::string& name : memory::List(kDataFolder)) {
        if (name.rfind("elsewhere", 0) == 0 || name.rfind(".elsewhere", 0) == 0) {
            memory::Remove(kDataFolder + "/" + name);
        }
    }
    NoteTable();
}

// A start that could not write the default table in place of a damaged one (a planted file
// in the way) still holds an instance; one that failed holds none, and is tried again on the
// machine as a setup left it.
bool Initialize() {
    if (OMRUCM_Initialize() >= 0) {
        return true;
    }
    RestoreMachine();
    return OMRUCM_Initialize() == CM_SUCCESS;
}

constexpr int kMachineChanges = 8;

// The exports of CallExport that only read: they change neither the document nor the index
// built of it, unless their refresh loads the table again.
bool OnlyReads(int op) {
    switch (op) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 9:
    case 11:
    case 14:
    case 15:
    case 19:
    case 20:
    case 21: return true;
    default: return false;
    }
}

enum class Step {
    Machine,  // only the machine changed: no export ran, the next meets it with its refresh
    Read,     // one export of those OnlyReads names, no call failing
    Other,
};

// One step of the sequence: an export, the machine changed, an export with one call failing,
// or the last close and a new start.
Step RunOne(Arguments& a) {
    const int op = a.in.ConsumeIntegralInRange<int>(0, kLibraryOperations + kMachineChanges + 2);
    Step step = Step::Other;
    if (op < kLibraryOperations) {
        Trace("export", op);
        CallExport(a, op);
        step = OnlyReads(op) ? Step::Read : Step::Other;
    } else if (op < kLibraryOperations + kMachineChanges) {
        Trace("machine", op - kLibraryOperations);
        ChangeMachine(a, op - kLibraryOperations);
        return Step::Machine;
    } else if (op == kLibraryOperations + kMachineChanges) {
        // One call of the export fails: the nth of one kind, or the nth of any.
        const std::uint32_t nth = a.in.ConsumeIntegralInRange<std::uint32_t>(1, 8);
        const std::size_t error = a.in.ConsumeIntegralInRange<std::size_t>(0, 3);
        if (a.in.ConsumeBool()) {
            const std::uint32_t any = nth * a.in.ConsumeIntegralInRange<std::uint32_t>(1, 16);
            Trace("fail any call", any, static_cast<long>(error));
            memory::FailAnyCall(any, error);
        } else {
            const auto call = static_cast<IoCall>(a.in.ConsumeIntegralInRange<std::size_t>(0, memory::CallKinds() - 1));
            Trace(omru::fault::IoCallName(call), nth, static_cast<long>(error));
            memory::FailCall(call, nth, error);
        }
        const int faulted = a.in.ConsumeIntegralInRange<int>(0, kLibraryOperations - 1);
        Trace("export", faulted);
        faultArmed = true;
        CallExport(a, faulted);
        faultArmed = false;
        memory::Disarm();
    } else {
        // The last close writes the table; the next start loads it again.
        Trace("close and start");
        if (a.in.ConsumeBool()) {
            memory::FailAnyCall(a.in.ConsumeIntegralInRange<std::uint32_t>(1, 64),
                                a.in.ConsumeIntegralInRange<std::size_t>(0, 3));
        }
        OMRUCM_Close();
        memory::Disarm();
        CheckTableAfterCall();
        if (!Initialize()) {
            Fail("Initialize did not succeed on a writable data folder");
        }
    }
    CheckTableAfterCall();
    return step;
}

// The calls that open, read or change a file: an export that made none of them loaded
// nothing, so its document is the one it found.
std::uint64_t FileCalls() {
    std::uint64_t calls = 0;
    for (const IoCall call : {IoCall::Open, IoCall::Openat, IoCall::Read, IoCall::Write, IoCall::Rename, IoCall::Unlink,
                              IoCall::Linkat, IoCall::Opendir, IoCall::Fdopendir}) {
        calls += memory::CallsMade(call);
    }
    return calls;
}

// What the last check of the index against the walks saw. The check asks the same questions
// of the same document and index again only if something changed since: the machine (the
// next export's refresh may load the table), an export that edits, fails a call or starts
// anew, a file read or written, or a GUID the table gave out that the check asks about.
struct LastCheck {
    bool machineChanged = true;
    std::uint64_t fileCalls = 0;
    std::size_t guidsSeen = 0;

    static std::size_t GuidsAsked(const Arguments& a) { return std::min<std::size_t>(a.seenGuids.size(), 64); }
    bool Holds(Step step, const Arguments& a) const {
        return step == Step::Read && !machineChanged && fileCalls == FileCalls() && guidsSeen == GuidsAsked(a);
    }
    void Note(const Arguments& a) {
        machineChanged = false;
        fileCalls = FileCalls();
        guidsSeen = GuidsAsked(a);
    }
};

}  // namespace

// AddressSanitizer's strstr measures the whole rest of the text at every call, which makes the
// limit pass's search for the end of each comment quadratic in the document: a table of many
// comments then takes seconds a run. The text is always terminated, and the limit pass is
// linear without the sanitizer.
// Recording the stack of every allocation and release, which a report of a use after free
// prints, took a tenth of each run, spent almost all on runs that find nothing: to read
// those stacks, run the input that found the fault again with
// ASAN_OPTIONS=malloc_context_size=30 (the environment's options win over these).
extern "C" const char* __asan_default_options() { return "intercept_strstr=0:malloc_context_size=0"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    memory::Install();
    tracing = std::getenv("OMRU_FUZZ_TRACE") != nullptr;
    ::setenv("OMRU_COMMON_APPDATA", kRoot.c_str(), 1);
    ::setenv("OMRU_REGISTRY_ROOT", (kRoot + "/registry").c_str(), 1);
    omru::boundary::OnProcessAttach();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char kMarker[] = "\n#OPS\n";
    std::size_t tableSize = size;
    const std::uint8_t* ops = data;
    std::size_t opsSize = size;
    for (std::size_t i = 0; i + sizeof kMarker - 1 <= size; ++i) {
        if (std::memcmp(data + i, kMarker, sizeof kMarker - 1) == 0) {
            tableSize = i;
            ops = data + i + sizeof kMarker - 1;
            opsSize = size - tableSize - (sizeof kMarker - 1);
            break;
        }
    }
    FuzzedDataProvider provider(ops, opsSize);
    memory::SetBehaviour(BehaviourOf(provider.ConsumeIntegral<std::uint8_t>()));
    BuildMachine(data, tableSize);
    // Each run starts its own instance: one left over from the run before would carry its
    // versions of files that this run's happen to share.
    if (omru::boundary::State().referenceCount != 0) {
        Fail("an instance of the run before is still open");
    }
    if (OMRUCM_Initialize() != CM_SUCCESS) {
        Fail("Initialize did not succeed on a writable data folder");
    }
    CheckTableAfterCall();
    Arguments arguments{provider, OMRUCM_COMMENT_BUFFER_SIZE, {}, {}, {}};
    QueryAll(arguments);
    CheckIndexAgreesWithWalks(arguments);
    LastCheck last;
    last.Note(arguments);
    for (int n = 0; n < 64 && provider.remaining_bytes() > 0; ++n) {
        const Step step = RunOne(arguments);
        if (step == Step::Machine) {
            last.machineChanged = true;
        } else if (!last.Holds(step, arguments)) {
            CheckIndexAgreesWithWalks(arguments);
            last.Note(arguments);
        }
    }
    RestoreMachine();
    // Whatever the table became, what the library writes of it loads again.
    OMRUCM_SetStoreConflictsOnly(0);
    const CmStatus flushed = OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr);
    if (flushed == CM_SUCCESS) {
        const std::string first = ReadAll(kTablePath);
        if (!Loads(first)) {
            std::fprintf(stderr, "%s\n", first.c_str());
            Fail("the library wrote a table that does not load");
        }
        // ... and loads as the same table: loaded and written again, it is the same bytes.
        CmBoolean dirty = 7;
        if (OMRUCM_ReloadFile() != CM_SUCCESS || OMRUCM_GetIsDirty(&dirty) != CM_SUCCESS || dirty != 0) {
            Fail("the library wrote a table that it does not load");
        }
        OMRUCM_SetStoreConflictsOnly(0);
        if (OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr) != CM_SUCCESS || ReadAll(kTablePath) != first) {
            Fail("the library wrote a table that loads as another table");
        }
    }
    // A table that cannot be written (one that would not load again) fails the final write
    // of the last close too; nothing else may.
    const CmStatus closed = OMRUCM_Close();
    if (closed != CM_SUCCESS && !(closed == CM_ERROR_CLOSE_FAILED && flushed == CM_ERROR_FILE_ACCESS)) {
        Fail("the last close failed");
    }
    if (flushed != CM_SUCCESS) {
        // No write came to remove what the other writers left.
        for (const std::string& path : world.leftovers) {
            memory::Remove(path);
        }
    }
    CheckNoStrays();
    if (memory::OpenDescriptors() != 0) {
        Fail("the library holds descriptors after its last close");
    }
    // Nothing of the run stays allocated, so that the fuzzer's leak check has nothing to
    // suspect.
    world = World{};
    memory::Reset(memory::Behaviour{});
    return 0;
}
