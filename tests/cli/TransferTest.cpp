// omrucm export and import meeting what other hands wrote: tables whose text is not UTF-8,
// and documents that nest without end, give a member twice or hold text the table cannot
// keep. Whatever import refuses, it refuses in one short line, before it writes anything.
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

using Json = nlohmann::json;

const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Runs the tool to its end and keeps stdout and stderr apart, so that a test can demand an empty
// stdout and an exact stderr. No folder is passed: the tool finds the table and the registry
// through the environment of this process.
ProgramOutput Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OMRUCM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(CommandLine{argv}).FinishWithOutput();
}

// Counts newline characters, not pieces of text: "a\nb" gives 1 and text without a final newline
// gives one less than a reader would count. A result of 1 for a refusal therefore means that the
// message ends its line.
int Lines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Bare members without braces or a trailing comma, because Document pastes them between its own. A
// null preferred is a statement too: importing it asks for a table without a preferred mark.
const std::string kSettings = R"("storeConflictsOnly": false, "preferred": null, "disabled": [])";

// A document as export writes it, around the given list of resources; `extra` members go
// first.
std::string Document(const std::string& resources, const std::string& settings = kSettings,
                     const std::string& extra = "") {
    // The pieces are joined as text rather than built with Json, since a parsed object could hold
    // neither a repeated member nor a broken token. `extra` lands directly before "format" and
    // must bring its own trailing comma, as in `"resources": [], `, which makes the real list the
    // second one of that name.
    return "{" + extra + R"("format": "omrucm-export", "formatVersion": 1, )" + settings + R"(, "resources": )" +
           resources + "}";
}

// One resource TYPE 0 with the given session type and handlers, each a JSON text.
std::string Resource(const std::string& sessionType, const std::string& handlers, int type = 1) {
    // The session type is pasted unquoted, so a caller passes either a quoted string or an object
    // such as {"hex": "50E9"}.
    return R"({"interfaceType": )" + std::to_string(type) + R"(, "interfaceNumber": 0, "sessionType": )" + sessionType +
           R"(, "handlers": )" + handlers + "}";
}

// The clsid is plain text that gets its quotes here, while `comments` is a JSON text and must
// arrive with its own quotes or as a hex object. Mixing the two up yields a document that fails as
// JSON instead of reaching the check under test.
std::string Handler(const std::string& clsid, int userSpecified, const std::string& comments) {
    return R"({"clsid": ")" + clsid + R"(", "userSpecified": )" + std::to_string(userSpecified) + R"(, "comments": )" +
           comments + "}";
}

// Adds quotes and escapes nothing, so it suits only text without quotes, backslashes or control
// characters. Cases that need those write the JSON escape out themselves.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // The bytes are read as unsigned: where char is signed, 0xE9 would be negative and its shifted
    // value would index before the digits. Here 0xE9 gives 14 and 9, so "P\xE9" becomes "50E9", in
    // the upper case that the expected exports use.
    for (unsigned char c : bytes) {
        hex += kDigits[c >> 4];
        hex += kDigits[c & 0xF];
    }
    return hex;
}

// Nested("[", "", "]", 2) gives "[[]]". The loops build the text without recursion, so the depths
// of 100000 used below cost this process no stack.
std::string Nested(const std::string& open, const std::string& inside, const std::string& close, int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += inside;
    for (int i = 0; i < depth; ++i) text += close;
    return text;
}

// Each test gets a fixture of its own, and with it a fresh data folder whose root also holds the
// registry and the document files. No test sees a table or a registration that another one left.
class Transfer : public ::testing::Test {
protected:
    // Both implementations the documents name are installed here.
    void SetUp() override {
        ::setenv("OMRU_REGISTRY_ROOT", (data.Root() + "/registry").c_str(), 1);
        for (const std::string& guid : {kGuidA, kGuidB}) {
            // The names come out as "Vendor 1" and "Vendor A". A failed assertion here is fatal to
            // SetUp, and GoogleTest then skips the test body rather than running it without the
            // implementations.
            ASSERT_EQ(Tool({"register", guid, "Vendor " + guid.substr(0, 1), "--quiet"}).exitCode, 0);
        }
    }
    // The variable belongs to the whole test process and would otherwise carry over into tests
    // that run after this one.
    void TearDown() override { ::unsetenv("OMRU_REGISTRY_ROOT"); }

    // The file has one fixed name and is overwritten by each call, but it stays after the call:
    // the refusal test imports the same file a second time into another folder. Options follow the
    // file name on the command line.
    ProgramOutput Import(const std::string& document, const std::vector<std::string>& options = {}) {
        const std::string file = data.Root() + "/document.json";
        WriteFile(file, document);
        std::vector<std::string> args{"import", file};
        args.insert(args.end(), options.begin(), options.end());
        return Tool(args);
    }
    // omrucm with another data folder as the machine's.
    ProgramOutput ToolIn(const DataFolder& folder, const std::vector<std::string>& args) {
        // The variable is set through env for the child alone, so later calls of Tool still work
        // on the folder they did before. OMRU_REGISTRY_ROOT is not replaced, so both folders share
        // the same installed implementations. The exit code is the tool's, since env replaces
        // itself with it.
        std::vector<std::string> argv{"/usr/bin/env", "OMRU_COMMON_APPDATA=" + folder.Root(), OMRUCM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process(CommandLine{argv}).FinishWithOutput();
    }
    DataFolder data;
};

// The parts of a message are looked up independently, so their order within the line is not
// checked.
struct Refusal {
    const char* name;
    std::string document;
    std::vector<std::string> message;  // each part appears in the one line
};

TEST_F(Transfer, ImportRefusesAHostileDocumentInOneShortLineBeforeWriting) {
    // Gives the table content that no document below contains, so that an import that went through
    // would show in its bytes.
    ASSERT_EQ(Tool({"add", "7", "0", "PANEL", kGuidA, "--chosen"}).exitCode, 0);
    const std::string before = data.ReadTable();
    // The time catches what the bytes cannot: a rewrite of the table with the same content.
    const std::uint64_t time = data.TableTime();

    const std::string huge(1000000, 'x');
    // `a` is a chosen handler and `b` one that is not. Both are valid, so a case that uses them is
    // refused for the one thing it changes around them.
    const std::string a = Handler(kGuidA, 1, "\"\"");
    const std::string b = Handler(kGuidB, 0, "\"\"");
    // Several cases sit just past a limit: 4096 characters against 4095, and 8192 hex digits,
    // which also decode to 4096 bytes. The hex session type 50411B is "PA" followed by U+001B, so
    // the check has to look at decoded text. "PANEL" and "panel" count as one key, and a
    // userSpecified of 2 counts as chosen just as 1 does.
    const Refusal cases[] = {
        // Nesting: refused while it is read, however deep, and never printed whole.
        {"deep version",
         R"({"format": "omrucm-export", "formatVersion": )" + Nested("[", "", "]", 100000) + "}",
         {"nests deeper than 64 levels", "formatVersion[0][0]"}},
        {"deep unknown member",
         Document("[]", kSettings, R"("future": )" + Nested(R"({"a": )", "0", "}", 100000) + ","),
         {"nests deeper than 64 levels", "future.a.a"}},
        {"long version",
         R"({"format": "omrucm-export", "formatVersion": ")" + huge + "\"}",
         {"format version", "xxx..."}},
        {"long broken token", R"({"format": ")" + huge + "\x01\"}", {"is not a JSON document", "<U+0001>"}},
        // A member given twice, which a parsed object would keep once, silently.
        {"member twice",
         Document("[]", kSettings, R"("resources": [], )"),
         {"member \"resources\" is given twice in the document"}},
        {"handler member twice",
         Document("[" + Resource("\"PANEL\"", R"([{"clsid": ")" + kGuidA + R"(", "userSpecified": 0,
                                                  "userSpecified": 1, "comments": ""}])") +
                  "]"),
         {"member \"userSpecified\" is given twice in resources[0].handlers[0]"}},
        // Text the table cannot keep as it is given.
        {"comment past the bound",
         Document("[" + Resource("\"PANEL\"", "[" + Handler(kGuidA, 1, Quoted(std::string(4096, 'c'))) + "]") + "]"),
         {"resources[0].handlers[0].comments (resource 1 0 PANEL) has 4096 bytes", "at most 4095"}},
        {"hex comment past the bound",
         Document(
             "[" +
             Resource("\"PANEL\"", "[" + Handler(kGuidA, 1, R"({"hex": ")" + std::string(8192, 'E') + "\"}") + "]") +
             "]"),
         {"has 4096 bytes", "at most 4095"}},
        {"huge comment",
         Document("[" + Resource("\"PANEL\"", "[" + Handler(kGuidA, 1, Quoted(huge)) + "]") + "]"),
         {"has 1000000 bytes"}},
        {"newline in a session type",
         Document("[" + Resource(R"("PA\nNEL")", "[" + a + "]") + "]"),
         {"resources[0].sessionType (resource 1 0 PA\\x0ANEL) holds the control character U+000A"}},
        {"escape in a hex session type",
         Document("[" + Resource(R"({"hex": "50411B"})", "[" + a + "]") + "]"),
         {"holds the control character U+001B"}},
        {"delete in a session type",
         Document("[" + Resource(R"("PA\u007F")", "[" + a + "]") + "]"),
         {"holds the control character U+007F"}},
        {"nul in a comment",
         Document("[" + Resource("\"PANEL\"", "[" + Handler(kGuidA, 1, R"("a\u0000b")") + "]") + "]"),
         {"resources[0].handlers[0].comments (resource 1 0 PANEL) holds U+0000"}},
        {"huge clsid",
         Document("[" + Resource("\"PANEL\"", "[" + Handler(huge, 1, "\"\"") + "]") + "]"),
         {"resources[0].handlers[0].clsid (resource 1 0 PANEL) is not a GUID string: XXXX", "..."}},
        {"preferred not a GUID string",
         Document("[]", R"("storeConflictsOnly": false, "preferred": "{)" + kGuidA + R"(}", "disabled": [])"),
         {"preferred is not a GUID string: {" + kGuidA + "} (CM_ERROR_INVALID_GUID)"}},
        {"disabled not a GUID string",
         Document("[]", R"("storeConflictsOnly": false, "preferred": null, "disabled": [")" + kGuidA + R"(", 7])"),
         {"disabled[1] is not a text: 7"}},
        {"huge session type",
         Document("[" + Resource(Quoted(huge), "[" + a + "]") + "]"),
         {"resources[0].sessionType has 1000000 bytes", "at most 259"}},
        // What the library would store otherwise than the document says.
        {"two chosen handlers",
         Document("[" + Resource("\"PANEL\"", "[" + a + ", " + Handler(kGuidB, 2, "\"\"") + "]") + "]"),
         {"cannot hold this document", "resources[0] (resource 1 0 PANEL) has 2 chosen handlers"}},
        {"handler twice",
         Document("[" + Resource("\"PANEL\"", "[" + a + ", " + Handler(kGuidA, 0, "\"x\"") + "]") + "]"),
         {"cannot hold this document", "resources[0] (resource 1 0 PANEL) names " + kGuidA + " twice"}},
        {"resource twice",
         Document("[" + Resource("\"PANEL\"", "[" + a + "]") + ", " + Resource("\"panel\"", "[" + b + "]") + "]"),
         {"cannot hold this document", "resources[0] and resources[1] are both resource 1 0 PANEL"}},
        {"no handlers",
         Document("[" + Resource("\"PANEL\"", "[]") + "]"),
         {"cannot hold this document", "resources[0] (resource 1 0 PANEL) has no handlers"}},
        {"disabled handler",
         Document("[" + Resource("\"PANEL\"", "[" + a + "]") + "]",
                  R"("storeConflictsOnly": false, "preferred": null, "disabled": [")" + kGuidA + "\"]"),
         {"cannot hold this document", kGuidA + " is disabled", "resources[0] (resource 1 0 PANEL)"}},
        {"conflicts only",
         Document("[" + Resource("\"PANEL\"", "[" + a + "]") + "]",
                  R"("storeConflictsOnly": true, "preferred": null, "disabled": [])"),
         {"cannot hold this document", "resources[0] (resource 1 0 PANEL) has one handler"}},
    };
    // A machine without a table yet: the refused document leaves it without one.
    DataFolder fresh;
    ::setenv("OMRU_COMMON_APPDATA", data.Root().c_str(), 1);
    // Import names no folder and depends on OMRU_COMMON_APPDATA, which was set to the root of
    // `data` after `fresh` was made. Without that order the checks on the old table could be
    // looking at a folder the import never touched.
    for (const Refusal& c : cases) {
        const ProgramOutput r = Import(c.document);
        EXPECT_EQ(r.exitCode, 1) << c.name << ": " << r.err.substr(0, 300);
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // 300-character cut keeps a failed check from printing a message of a million bytes.
        EXPECT_EQ(r.err.rfind("omrucm: ", 0), 0u) << c.name << ": " << r.err.substr(0, 300);
        EXPECT_EQ(Lines(r.err), 1) << c.name << ": " << r.err.substr(0, 300);
        EXPECT_LT(r.err.size(), 400u) << c.name << ": a message never prints a value whole";
        for (const std::string& part : c.message) {
            EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err.substr(0, 300);
        }
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_EQ(data.ReadTable(), before) << c.name;
        EXPECT_EQ(data.TableTime(), time) << c.name;
        // Import has just left this case's document in document.json, so the same text now meets a
        // folder without a table.
        EXPECT_EQ(ToolIn(fresh, {"import", data.Root() + "/document.json"}).exitCode, 1) << c.name;
        EXPECT_FALSE(fresh.TableExists()) << c.name;
    }
}

// No call clears a preferred mark that is not a GUID string (another hand's); preferring
// an implementation replaces it.
TEST_F(Transfer, ATablesPreferredMarkThatIsNoGuidStringIsReplacedNotCleared) {
    data.WriteTable(Crlf("<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"not-a-guid\" />\n"));
    // The default settings ask for no preferred mark and otherwise match this empty table, so the
    // mark is the only difference and the refusal can concern nothing else.
    const ProgramOutput cleared = Import(Document("[]"));
    EXPECT_EQ(cleared.exitCode, 1);
    EXPECT_EQ(cleared.err,
              "omrucm: the table's preferred mark not-a-guid is not a GUID string, and only preferring "
              "another implementation replaces it; nothing written\n");
    const std::string preferA = R"("storeConflictsOnly": false, "preferred": ")" + kGuidA + R"(", "disabled": [])";
    const ProgramOutput replaced = Import(Document("[]", preferA));
    ASSERT_EQ(replaced.exitCode, 0) << replaced.err;
    // Replacing the mark counts as one difference, and the line also names the value that is lost,
    // although that value is no GUID.
    EXPECT_EQ(replaced.out, "  preferred: " + kGuidA +
                                " (drops the local preferred not-a-guid)\nChanged the table (1 difference).\n");
    EXPECT_EQ(Json::parse(Tool({"export"}).out)["preferred"], kGuidA);
}

// `utf8` says whether the bytes are well-formed UTF-8, and so whether the export must show them as
// a plain string or as a hex object.
struct Bytes {
    const char* name;
    std::string bytes;
    bool utf8;
};

// The table is written directly as raw bytes, exported, compared case by case, imported into a
// second folder and exported again. The malformed cases cover each way a sequence can fail, and
// the valid ones lie next to those limits, so a decoder that is too strict fails as well as one
// that is too lax.
TEST_F(Transfer, ExportWritesTextThatIsNotUtf8AsHexAndImportBringsItBack) {
    const Bytes cases[] = {
        {"latin-1", "\xE9", false},
        {"lone continuation byte", "\x80", false},
        {"cut short", "Z\xC3", false},
        {"overlong in two bytes", "\xC0\x80", false},
        {"overlong in three bytes", "\xE0\x80\x80", false},
        {"overlong in four bytes", "\xF0\x80\x80\x80", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lead byte F5", "\xF5\x80\x80\x80", false},
        {"byte FF", "\xFF", false},
        {"two bytes", "\xC3\xA9", true},
        {"last of three bytes", "\xEF\xBF\xBF", true},
        {"first of four bytes", "\xF0\x90\x80\x80", true},
        {"last code point", "\xF4\x8F\xBF\xBF", true},
    };
    std::string table = "<Conflicts storeConflictsOnly=\"no\">\n";
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // The index serves as interface type, which keeps the keys distinct and lets resource i of
        // the export be compared with case i. The bytes come last in each attribute, so the
        // closing quote follows a sequence that is cut short.
        table += "    <Resource interfaceType=\"" + std::to_string(i) + "\" interfaceNumber=\"0\" sessionType=\"P" +
                 cases[i].bytes + "\">\n        <Manager clsid=\"" + kGuidA + "\" userSpecified=\"1\" comments=\"c" +
                 cases[i].bytes + "\" />\n    </Resource>\n";
    }
    data.WriteTable(Crlf(table + "</Conflicts>\n"));
    const ProgramOutput exported = Tool({"export"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const Json document = Json::parse(exported.out);
    // This must stop the test on a mismatch: indexing a const Json array past its end is undefined
    // behaviour, not a null result.
    ASSERT_EQ(document["resources"].size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Bytes& c = cases[i];
        // One bad byte turns the whole text into hex, not just that byte: "P\xE9" is expected as
        // {"hex": "50E9"}, while "P\xC3\xA9" stays a string. The doubled braces make nlohmann
        // build an object with one member.
        const auto text = [&](const std::string& bytes) { return c.utf8 ? Json(bytes) : Json{{"hex", Hex(bytes)}}; };
        EXPECT_EQ(document["resources"][i]["sessionType"], text("P" + c.bytes)) << c.name;
        EXPECT_EQ(document["resources"][i]["handlers"][0]["comments"], text("c" + c.bytes)) << c.name;
    }

    DataFolder other;
    ::setenv("OMRU_COMMON_APPDATA", data.Root().c_str(), 1);
    const std::string file = data.Root() + "/choices.json";
    WriteFile(file, exported.out);
    const ProgramOutput imported = ToolIn(other, {"import", file});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // Compares the exported text itself, not parsed values, so order and layout must match as
    // well.
    EXPECT_EQ(ToolIn(other, {"export"}).out, exported.out) << "the bytes came back as they were";

    // A GUID string of another hand's that is not UTF-8 is exported too; import names it,
    // before it opens the table.
    data.WriteTable(
        Crlf("<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"\xE9\xE9\">\n"
             "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
             "        <Manager clsid=\"\xC0\x80\" userSpecified=\"1\" comments=\"\" />\n"
             "    </Resource>\n</Conflicts>\n"));
    const ProgramOutput odd = Tool({"export"});
    ASSERT_EQ(odd.exitCode, 0) << odd.err;
    const Json oddDocument = Json::parse(odd.out);
    EXPECT_EQ(oddDocument["preferred"], Json({{"hex", "E9E9"}}));
    EXPECT_EQ(oddDocument["resources"][0]["handlers"][0]["clsid"], Json({{"hex", "C080"}}));
    WriteFile(file, odd.out);
    const ProgramOutput refused = ToolIn(other, {"import", file});
    EXPECT_EQ(refused.exitCode, 1);
    // The clsid in this document is no GUID string either, but the message names only the
    // preferred mark. The value is printed as its raw bytes, not in the hex form the document
    // holds.
    EXPECT_EQ(refused.err,
              "omrucm: the document cannot be imported: preferred is not a GUID string: \xE9\xE9 "
              "(CM_ERROR_INVALID_GUID)\n");
}

// What the table can hold, up to its bounds, comes back from an import as it was exported.
TEST_F(Transfer, ImportTakesTextUpToTheTablesBounds) {
    // 4095 bytes is the longest comment accepted, one less than the refusal test uses. The 65535
    // must come back as it is and not be reduced to 1. Tab, newline and escape are allowed in a
    // comment, though a session type may not hold such characters.
    const std::string handlers = "[" + Handler(kGuidA, 65535, Quoted(std::string(4095, 'c'))) + ", " +
                                 Handler(kGuidB, 0, R"("tab\tline\nescape\u001b")") + "]";
    // Both resources are 1 0 and differ only in session type: the first has the longest one
    // allowed, 259 bytes, and the second the bytes 50 E9, which are not UTF-8 and so must be
    // exported as hex again.
    const std::string document =
        Document("[" + Resource(Quoted(std::string(259, 'S')), handlers) + ", " +
                 Resource(R"({"hex": "50E9"})", "[" + Handler(kGuidB, 1, R"({"hex": "63E9"})") + "]") + "]");
    const ProgramOutput imported = Import(document);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    EXPECT_NE(imported.out.find("Changed the table (2 differences)"), std::string::npos) << imported.out;
    const ProgramOutput exported = Tool({"export"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // Parsed values are compared because the hand-built text and the export may differ in spacing
    // and member order. The import after it shows that a second pass finds no difference.
    EXPECT_EQ(Json::parse(exported.out), Json::parse(document));
    EXPECT_EQ(Import(exported.out).out, "Nothing to change: the table equals the document.\n");
}

// Each difference is named by the resource key, matched as the library finds a key: the
// first readable resource that holds it.
TEST_F(Transfer, ImportNamesEachDifferenceByTheResourceKey) {
    // clang-format off
    data.WriteTable(Crlf(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="1" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="x" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="4" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"));
    // clang-format on
    const std::string chosenB = "[" + Handler(kGuidB, 1, "\"\"") + "]";
    // The table's second resource 2 0 PANEL is hidden behind the first, which already equals the
    // document's, so neither is listed. That leaves four differences: index 3, whose type is "x",
    // and resource 4 go, 3 is added, and 1 changes its choice from A to B.
    const std::string document =
        Document("[" + Resource("\"PANEL\"", "[" + Handler(kGuidA, 0, "\"\"") + "]", 2) + ", " +
                 Resource("\"PANEL\"", chosenB, 3) + ", " + Resource("\"PANEL\"", chosenB, 1) + "]");
    const ProgramOutput dry = Import(document, {"--dry-run"});
    ASSERT_EQ(dry.exitCode, 0) << dry.err;
    // Removals come first, then the document's resources in the document's order, which is why 3
    // stands before 1.
    EXPECT_EQ(dry.out,
              "  remove the unreadable resource at index 3\n"
              "  remove resource 4 0 PANEL\n"
              "  add resource 3 0 PANEL: " +
                  kGuidB +
                  " (chosen)\n"
                  "  change resource 1 0 PANEL: " +
                  kGuidB + " (chosen) (drops the local choice " + kGuidA +
                  ")\n"
                  "Would change the table (4 differences); nothing written.\n");
    const ProgramOutput imported = Import(document);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    // Equality with the whole document also shows that the hidden duplicate is gone, though no
    // line announced it, and that the resources now stand in the document's order.
    EXPECT_EQ(Json::parse(Tool({"export"}).out), Json::parse(document));
}

// A document whose table would be longer than a load reads is refused by the library's
// flush: the old table stays, and the message names the bound among the causes.
TEST_F(Transfer, ImportOfATableLongerThanALoadReadsWritesNothingAndSaysWhy) {
    // Without an earlier table there would be nothing to show that a failed flush leaves the old
    // one in place.
    ASSERT_EQ(Tool({"add", "7", "0", "PANEL", kGuidA, "--chosen"}).exitCode, 0);
    const std::string before = data.ReadTable();
    std::string resources = "[";
    const std::string comment = Quoted(std::string(4000, 'c'));
    // The comments alone suffice: 4200 times 4000 is 16,800,000 bytes, against 16,777,216 in 16
    // MiB. Each comment stays under its own bound of 4095 and the session types S0 to S4199 are
    // distinct, so the document passes the checks on single values and fails only for the size of
    // the table. Lowering either number may bring it under the limit.
    for (int i = 0; i < 4200; ++i) {  // about 4 KiB a resource: past 16 MiB
        resources +=
            (i == 0 ? "" : ", ") + Resource(Quoted("S" + std::to_string(i)), "[" + Handler(kGuidA, 1, comment) + "]");
    }
    const ProgramOutput imported = Import(Document(resources + "]"), {"--quiet"});
    EXPECT_EQ(imported.exitCode, 1);
    // Only parts of the message are looked for, because it lists this bound among other possible
    // causes.
    EXPECT_NE(imported.err.find("longer than the 16 MiB a load reads"), std::string::npos) << imported.err;
    EXPECT_NE(imported.err.find("(CM_ERROR_FILE_ACCESS)"), std::string::npos) << imported.err;
    EXPECT_EQ(data.ReadTable(), before);
}

}  // namespace
}  // namespace omru::test
