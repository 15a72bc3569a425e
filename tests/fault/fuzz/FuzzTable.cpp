// libFuzzer target: loads an arbitrary table file, runs every query over all of it, then a
// fuzzed sequence of query and edit exports with fuzzed arguments, and finally writes the
// table. Every caller buffer has the size the interface documents and is guarded: nothing
// may be written past that size, nor past the terminating zero of the copied text. A table
// the library writes must load again.
//
// The input is the table file; when it holds the line "#OPS" the bytes after it drive the
// operations, otherwise the input's own bytes do (taken from its end). So that small
// inputs reach files nested deep or with many attributes, "{{N|text}}" in the table stands
// for N copies of text (N at most 100000, 512 KiB in all), each with "##" replaced by its
// number.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <tinyxml.h>

#include "boundary/Library.h"
#include "omruConfMgr.h"
#include "table/ConflictManager.h"
#include "table/MarkupLimits.h"
#include "table/QueryIndex.h"

namespace {

std::string scratch;
std::string dataFolder;
std::string tablePath;

void RemoveScratch() {
    std::error_code error;
    std::filesystem::remove_all(scratch, error);
    if (error) {
        std::fprintf(stderr, "could not remove %s: %s\n", scratch.c_str(), error.message().c_str());
    }
}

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

constexpr std::size_t kMaxExpanded = 512 << 10;

// The table with every "{{N|text}}" written out.
std::string Expand(const std::uint8_t* data, std::size_t size) {
    const std::string in(reinterpret_cast<const char*>(data), size);
    std::string out;
    std::size_t from = 0;
    for (std::size_t open = in.find("{{"); open != std::string::npos; open = in.find("{{", from)) {
        const std::size_t bar = in.find('|', open);
        const std::size_t close = bar == std::string::npos ? bar : in.find("}}", bar);
        if (close == std::string::npos) {
            break;
        }
        out.append(in, from, open - from);
        const std::string count = in.substr(open + 2, bar - open - 2);
        const unsigned long copies = count.empty() || count.size() > 6 ? 0 : std::strtoul(count.c_str(), nullptr, 10);
        const std::string text = in.substr(bar + 1, close - bar - 1);
        for (unsigned long n = 0; n < copies && n <= 100000 && out.size() < kMaxExpanded; ++n) {
            std::string copy = text;
            for (std::size_t mark = copy.find("##"); mark != std::string::npos; mark = copy.find("##", mark)) {
                const std::string number = std::to_string(n);
                copy.replace(mark, 2, number);
                mark += number.size();
            }
            out += copy;
        }
        from = close + 2;
    }
    out.append(in, from, std::string::npos);
    return out;
}

// The check before the parse must see what the parser sees: whenever it lets a text
// through, the document the parser builds of it (as far as it got) keeps the limits.
void CheckLimitsHold(const std::string& table) {
    std::string text = table.substr(0, table.find('\0'));
    text.append(omru::markup::kParserPadding, '\0');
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
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
            bytes.append(chunk, got);
        }
        std::fclose(file);
    }
    return bytes;
}

void WriteTable(const std::uint8_t* data, std::size_t size) {
    const std::string table = Expand(data, size);
    CheckLimitsHold(table);
    std::FILE* file = std::fopen(tablePath.c_str(), "wb");
    if (file == nullptr) {
        Fail("cannot write the table file");
    }
    std::fwrite(table.data(), 1, table.size(), file);
    std::fclose(file);
}

void CheckNoStrays() {
    DIR* dir = ::opendir(dataFolder.c_str());
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // The table, its lock file and the copy of a damaged table are the library's to keep.
        if (name != "." && name != ".." && name != "ConflictTbl.xml" && name != "ConflictTbl.xml.damaged" &&
            name != "ConflictTbl.lock") {
            Fail("a stray file in the data folder:", name.c_str());
        }
    }
    ::closedir(dir);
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
// drop: after every operation, the exports and an index built afresh must answer as the
// walks of the document as it is now.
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
    std::vector<std::string> sessions;
    for (std::int32_t r = 0; r <= count && r < 16; ++r) {
        Answer walked, exported, indexed;
        const omru::ResourceFacts facts = omru::FactsOf(omru::WalkForResource(root, r));
        walked.status = facts.Report(&walked.type, &walked.number, walked.text, &walked.handlers);
        exported.status = OMRUCM_QueryResource(r, &exported.type, &exported.number, exported.text, &exported.handlers);
        indexed.status = fresh.Resource(r).Report(&indexed.type, &indexed.number, indexed.text, &indexed.handlers);
        if (exported != walked || (built && indexed != walked)) {
            Fail("QueryResource differs from the walk's answer");
        }
        if (walked.status == CM_SUCCESS) {
            sessions.push_back(walked.text);
        }
    }
    for (std::size_t i = 0; i < a.seenSessions.size() && i < 8; ++i) {
        sessions.push_back(a.seenSessions[i]);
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
    std::vector<std::string> guids(std::begin(kGuids), std::end(kGuids));
    for (std::size_t i = 0; i < a.seenGuids.size() && i < 8; ++i) {
        guids.push_back(a.seenGuids[i]);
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

// CreateHandler finds its resource through the index while there is one: a success must
// have edited the resource the walk finds for the key, or added one where the walk finds
// none.
void CreateHandlerChecked(std::uint32_t type, std::uint32_t number, const char* session, const char* guid,
                          std::uint32_t user, const char* comments) {
    std::int32_t count = 0;
    OMRUCM_GetResourceCount(&count);  // its refresh may load the table again
    TiXmlElement* root = omru::boundary::State().managerInstance->TableRoot();
    TiXmlElement* before = nullptr;
    const TiXmlNode* last = nullptr;
    if (root != nullptr && session != nullptr) {
        before = omru::ConflictManager::FindResource(root, static_cast<std::uint16_t>(type),
                                                     static_cast<std::uint16_t>(number), Upper(session).c_str());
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
    using Walk = omru::ConflictManager;
    for (TiXmlElement* handler = Walk::NextNamedChildElement(edited, "Manager", nullptr); handler != nullptr;
         handler = Walk::NextNamedChildElement(edited, "Manager", handler)) {
        const char* stored = handler->Attribute("clsid");
        if (stored != nullptr && Upper(stored) == clsid) {
            int mark = 0;
            if (omru::ConflictManager::ReadIntAttribute(handler, "userSpecified", &mark) != TIXML_SUCCESS ||
                mark != static_cast<std::int16_t>(user)) {
                Fail("CreateHandler left another mark on the caller's handler");
            }
            return;
        }
    }
    Fail("CreateHandler's resource lacks the caller's handler");
}

void RunOne(Arguments& a) {
    const int op = a.in.ConsumeIntegralInRange<int>(0, 21);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string root = std::string(base) + "/omru-fuzz-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr) {
        Fail("mkdtemp");
    }
    scratch = root;
    std::atexit(RemoveScratch);
    ::mkdir((root + "/Kestrune").c_str(), 0755);
    dataFolder = root + "/Kestrune/OMRU";
    ::mkdir(dataFolder.c_str(), 0755);
    tablePath = dataFolder + "/ConflictTbl.xml";
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
    const std::string key = root + "/registry/OMRU.GlobalRM/VendorSpecificRMs";
    ::mkdir((root + "/registry").c_str(), 0755);
    ::mkdir((root + "/registry/OMRU.GlobalRM").c_str(), 0755);
    ::mkdir(key.c_str(), 0755);
    ::mkdir((key + "/" + kGuids[0]).c_str(), 0755);
    if (std::FILE* file = std::fopen((key + "/" + kGuids[0] + "/default").c_str(), "w")) {
        std::fputs("Vendor A\n", file);
        std::fclose(file);
    }
    ::mkdir((key + "/a-subkey-name-longer-than-thirty-eight-characters").c_str(), 0755);
    ::setenv("OMRU_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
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
    WriteTable(data, tableSize);
    const CmStatus opened = OMRUCM_Initialize();
    if (opened != CM_SUCCESS) {
        Fail("Initialize did not succeed on a writable data folder");
    }
    FuzzedDataProvider provider(ops, opsSize);
    Arguments arguments{provider, OMRUCM_COMMENT_BUFFER_SIZE, {}, {}, {}};
    QueryAll(arguments);
    CheckIndexAgreesWithWalks(arguments);
    for (int n = 0; n < 64 && provider.remaining_bytes() > 0; ++n) {
        RunOne(arguments);
        CheckIndexAgreesWithWalks(arguments);
    }
    // Whatever the table became, what the library writes of it loads again.
    OMRUCM_SetStoreConflictsOnly(0);
    const CmStatus flushed = OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr);
    if (flushed == CM_SUCCESS) {
        TiXmlDocument written;
        if (!written.LoadFile(tablePath.c_str()) || written.RootElement() == nullptr) {
            const std::string command = "cat -A '" + tablePath + "' >&2";
            (void)std::system(command.c_str());
            Fail("the library wrote a table that does not load:", written.ErrorDesc());
        }
        // ... and loads as the same table: loaded and written again, it is the same bytes.
        const std::string first = ReadAll(tablePath);
        CmBoolean dirty = 7;
        if (OMRUCM_ReloadFile() != CM_SUCCESS || OMRUCM_GetIsDirty(&dirty) != CM_SUCCESS || dirty != 0) {
            Fail("the library wrote a table that it does not load");
        }
        OMRUCM_SetStoreConflictsOnly(0);
        if (OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr) != CM_SUCCESS || ReadAll(tablePath) != first) {
            Fail("the library wrote a table that loads as another table");
        }
    }
    // A table that cannot be written (one that would not load again) fails the final write
    // of the last close too; nothing else may.
    const CmStatus closed = OMRUCM_Close();
    if (closed != CM_SUCCESS && !(closed == CM_ERROR_CLOSE_FAILED && flushed == CM_ERROR_FILE_ACCESS)) {
        Fail("the last close failed");
    }
    CheckNoStrays();
    return 0;
}
