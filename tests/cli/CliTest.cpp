// The omrucm tool as its users meet it: real processes against a throwaway data folder and
// registry store; what it prints, its JSON, its exit codes, and its refusal to overwrite
// another process's write.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

using Json = nlohmann::json;

// None of these is installed until a test calls Install or InstallAll, or registers it. In the
// order of the store's key names C (0F...) comes first, then A (11...), B (AA...) and D (DD...),
// which decides the positions in the lists checked below.
const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const std::string kGuidC = "0F0F0F0F-0000-1111-2222-333333333333";
const std::string kGuidD = "DDDDDDDD-0000-1111-2222-333333333333";

using Result = ProgramOutput;

// Builds the argument list for a program, optionally run through the prefix that gives up the
// test's rights. Kept apart from Tool because the paused tool and the peer are started with it
// too, and are then driven while they run.
std::vector<std::string> Command(const std::string& program, const std::vector<std::string>& args,
                                 bool unprivileged = false) {
    // UnprivilegedCommand already includes the program in its list, so in both cases only the
    // arguments are left to append.
    std::vector<std::string> argv =
        unprivileged ? test::UnprivilegedCommand(program) : std::vector<std::string>{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs the tool to its end. With unprivileged set it runs as an account that may not write the
// test's files, which is how the permission tests get their refusals.
Result Tool(const std::vector<std::string>& args, bool unprivileged = false) {
    return Process(CommandLine{Command(OMRUCM_PATH, args, unprivileged)}).FinishWithOutput();
}

// Counts newlines, so text after the last newline is not counted: "a\nb" gives 1. Used to check
// that an error message stays on one line.
int Lines(const std::string& text) {
    int lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
}

// Unlike a fixture with a ready table, this one starts with no table file and no store. A test
// writes or installs what it needs, and the first command that opens the table finds none.
class Omrucm : public ::testing::Test {
protected:
    // Only works out the paths and creates nothing, since some tests need the store to be missing.
    void SetUp() override {
        registry = data.Root() + "/registry";
        keys = registry + "/OMRU.GlobalRM/VendorSpecificRMs";
        ::setenv("OMRU_REGISTRY_ROOT", registry.c_str(), 1);
    }
    // The variable is shared by the whole test process and would otherwise outlive this test's
    // folder.
    void TearDown() override { ::unsetenv("OMRU_REGISTRY_ROOT"); }

    // Registers an installed implementation, with a friendly name unless it is empty.
    void Install(const std::string& key, const std::string& friendlyName) {
        // Makes the parent folders too, so the first call also creates the key that holds the
        // implementations.
        std::filesystem::create_directories(keys + "/" + key);
        // Without this file the tool falls back to the key name as the friendly name, which some
        // tests want to see.
        if (!friendlyName.empty()) WriteFile(keys + "/" + key + "/default", friendlyName + "\n");
    }
    // Registers every implementation the tests name, so that choosing and preferring them is
    // not refused.
    void InstallAll() {
        // The name takes the first character of the GUID string, not the letter of the constant:
        // kGuidA becomes "Vendor 1", kGuidB "Vendor A", kGuidC "Vendor 0" and kGuidD "Vendor D".
        // Tests that check names call Install with one of their own.
        for (const std::string& guid : {kGuidA, kGuidB, kGuidC, kGuidD}) Install(guid, "Vendor " + guid.substr(0, 1));
    }
    // Runs a command for its effect and checks the exit code alone. A mismatch is recorded with
    // both outputs and the test goes on. The argument list must not be empty, as the message reads
    // its first entry.
    void Expect(const std::vector<std::string>& args, int exitCode) {
        const Result r = Tool(args);
        EXPECT_EQ(r.exitCode, exitCode) << args[0] << "\nstdout: " << r.out << "\nstderr: " << r.err;
    }
    // Expects exit code 0. A table with unreadable entries makes show exit with 1 though it prints
    // JSON, so tests of such tables run the command themselves.
    Json ShowJson() {
        const Result r = Tool({"show", "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return Json::parse(r.out);
    }
    DataFolder data;
    // Both are set in SetUp: registry is the root handed to the tool, keys the folder below it
    // with one folder for each implementation.
    std::string registry;
    std::string keys;
};

// Covers the calls that only print text about the tool itself.
TEST_F(Omrucm, HelpAndVersionExitZero) {
    const Result help = Tool({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* command :
         {"show", "find", "add", "remove", "remove-implementation", "remove-resource", "clear-resources", "reset",
          "disable", "enable", "prefer", "conflicts-only", "installed", "path"}) {
        // The line start, the indent and the blank after the name pin down one entry. Without the
        // blank, "remove" would also be found in "remove-resource".
        EXPECT_NE(help.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
    }
    const Result add = Tool({"add", "--help"});
    EXPECT_EQ(add.exitCode, 0);
    for (const char* text : {"TYPE", "NUMBER", "SESSIONTYPE", "GUID", "--chosen", "--comment", "--force"}) {
        EXPECT_NE(add.out.find(text), std::string::npos) << text;
    }
    const Result version = Tool({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version comes from the build's own macro, so this check needs no change when the version
    // does.
    EXPECT_EQ(version.out, std::string("omrucm ") + OMRUCM_VERSION + "\n");
    EXPECT_FALSE(data.TableExists()) << "help and version do not open the table";
}

// message is a part of the error line to search for, not the whole line.
struct UsageCase {
    std::vector<std::string> args;
    std::string message;
};

// These mistakes must be found before an edit is made and told in one line with exit code 2, which
// keeps them apart from failures of the library.
TEST_F(Omrucm, BadCommandLinesAreUsageErrorsOnOneLine) {
    // One character above the limit of 259.
    const std::string longType(260, 'S');
    // Several rows sit just past a limit: 4096 characters of comment against 4095, and the index
    // 2147483648, one above the largest signed 32-bit value. 70000 is above 65535, the largest
    // 16-bit value. 0x10 and the GUID in braces are forms that other tools accept and this one
    // refuses.
    const UsageCase cases[] = {
        {{}, "a command is required"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"add", "1", "0", "PANEL"}, "GUID is required"},
        {{"add", "70000", "0", "PANEL", kGuidA}, "TYPE"},
        {{"add", "1", "-1", "PANEL", kGuidA}, "NUMBER"},
        {{"add", "0x10", "0", "PANEL", kGuidA}, "not a decimal number: 0x10"},
        {{"add", "1", "0", longType, kGuidA}, "at most 259 characters"},
        {{"add", "1", "0", "PANEL", kGuidA, "--comment", std::string(4096, 'c')},
         "a comment has at most 4095 characters"},
        {{"remove-resource", "2147483648"}, "INDEX"},
        {{"conflicts-only", "maybe"}, "STATE"},
        {{"show", "extra"}, "extra"},
        {{"prefer", "not-a-guid"}, "not a GUID string: not-a-guid (CM_ERROR_INVALID_GUID)"},
        {{"add", "1", "0", "PANEL", "{" + kGuidA + "}"}, "not a GUID string: {" + kGuidA + "} (CM_ERROR_INVALID_GUID)"},
        {{"disable", "1234"}, "not a GUID string: 1234"},
    };
    for (const UsageCase& c : cases) {
        const Result r = Tool(c.args);
        // The first row has no arguments, so reading args[0] there would be out of range.
        const std::string name = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, 2) << name << ": " << r.err;
        // rfind with position 0 can only match at the very start, so this is a test of the prefix.
        EXPECT_EQ(r.err.rfind("omrucm: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        // Nothing on stdout, so a script that captures the output does not take an error for a
        // result.
        EXPECT_EQ(r.out, "") << name;
    }
    // Passes when no table file exists or when it still is the default one, because a command may
    // have opened the table before it refused its argument.
    EXPECT_FALSE(data.TableExists() && data.ReadTable() != kDefaultTable) << "no usage error edits the table";

    // The line ends with the usage of the command that was named, or of the tool.
    const UsageCase usages[] = {
        {{"frobnicate"}, "; usage: omrucm COMMAND [ARGUMENTS] (see 'omrucm --help')\n"},
        {{"show", "extra"}, "; usage: omrucm show [--json] (see 'omrucm show --help')\n"},
        {{"find", "1", "0"}, "; usage: omrucm find TYPE NUMBER SESSIONTYPE [--json] (see 'omrucm find --help')\n"},
        {{"import"}, "; usage: omrucm import FILE [--dry-run] [--force] [--quiet] (see 'omrucm import --help')\n"},
        {{"unregister", kGuidA, "--force"}, "; usage: omrucm unregister GUID [--keep-choices]"},
    };
    // A second pass over other mistakes, looking at the end of the line instead of its cause.
    for (const UsageCase& c : usages) {
        const Result r = Tool(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
    }
}

// Follows a series of edits into one JSON document. Each command is a process of its own, so what
// show prints has been through the file.
TEST_F(Omrucm, EditsAreWrittenAndShownAsJson) {
    Install(kGuidA, "Vendor A");
    // Installed without a friendly name, so the list below must show B's key name in its place. D
    // is not installed at all.
    Install(kGuidB, "");
    Install(kGuidC, "Vendor C");
    // The number with a leading zero and the lower-case session type must name the same resource
    // as 10 and PANEL in the next command.
    Expect({"add", "1", "010", "panel", "11111111-2222-3333-4444-555555555555", "--chosen", "--comment", "bench scope"},
           0);
    Expect({"add", "1", "10", "PANEL", kGuidB}, 0);
    // This resource exists only to vanish: C is its single handler and is disabled further down.
    Expect({"add", "7", "0", "STREAM", kGuidC}, 0);
    Expect({"prefer", kGuidB}, 0);
    // Disabling C takes its handler out of 7 0 STREAM, and the resource goes with its last
    // handler.
    Expect({"disable", kGuidC}, 0);
    Expect({"disable", kGuidD}, 0);

    const Json json = ShowJson();
    EXPECT_EQ(json["formatVersion"], 1);
    EXPECT_EQ(json["tablePath"], data.TablePath());
    EXPECT_EQ(json["storeConflictsOnly"], false);
    EXPECT_EQ(json["preferred"], kGuidB);
    // D is disabled too, neither installed nor named but by the table's own entry, which the
    // library confirms.
    EXPECT_EQ(json["disabled"], Json::array({kGuidC, kGuidD}));
    // Only 1 10 PANEL is left. Had 010 been read as octal 8, or panel been kept apart from PANEL,
    // there would be two resources.
    ASSERT_EQ(json["resources"].size(), 1u) << json.dump(2);
    const Json& resource = json["resources"][0];
    EXPECT_EQ(resource["index"], 0);
    EXPECT_EQ(resource["interfaceType"], 1);
    EXPECT_EQ(resource["interfaceNumber"], 10) << "010 is ten, not octal";
    EXPECT_EQ(resource["sessionType"], "PANEL");
    // The key appears only on entries that could not be read.
    EXPECT_FALSE(resource.contains("error"));
    // The handlers stand in the order they were added. chosen is the yes or no that follows from
    // the stored userSpecified value.
    const Json expectedHandlers = Json::parse(R"([
        {"clsid": "11111111-2222-3333-4444-555555555555", "chosen": true, "userSpecified": 1, "comments": "bench scope"},
        {"clsid": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "chosen": false, "userSpecified": 0, "comments": ""}
    ])");
    EXPECT_EQ(resource["handlers"], expectedHandlers);
    Json expectedInstalled = Json::parse(R"([
        {"keyName": "11111111-2222-3333-4444-555555555555", "friendlyName": "Vendor A", "enabled": true},
        {"keyName": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "friendlyName": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "enabled": true}
    ])");
    // The list is ordered by key name, so 0F... comes before 11... and AA.... C is also the one
    // that is not enabled.
    expectedInstalled.insert(expectedInstalled.begin(),
                             Json{{"keyName", kGuidC}, {"friendlyName", "Vendor C"}, {"enabled", false}});
    EXPECT_EQ(json["installed"], expectedInstalled);
}

// Checks the layout for people by measuring it from the heading, so that wider or narrower columns
// do not break the test.
TEST_F(Omrucm, ShowPrintsAlignedColumnsForPeople) {
    Install(kGuidA, "Vendor A");
    Install(kGuidC, "Vendor C");
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen", "--comment", "bench"}, 0);
    // B is not installed, and its comment contains a newline that would split the row if printed
    // as it is.
    Expect({"add", "1", "0", "PANEL", kGuidB, "--comment", "line\nbreak"}, 0);
    Expect({"add", "65535", "3", "STREAM", kGuidB}, 0);
    Expect({"prefer", kGuidA}, 0);
    Expect({"disable", kGuidC}, 0);
    const Result r = Tool({"show"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string& out = r.out;
    EXPECT_NE(out.find("Table file:            " + data.TablePath() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Store conflicts only:  no\n"), std::string::npos) << out;
    // The friendly name is looked up in the store and follows the GUID string.
    EXPECT_NE(out.find("Preferred:             " + kGuidA + "  (Vendor A)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Disabled:              " + kGuidC + "  (Vendor C)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Resources: 2\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Installed implementations: 2\n"), std::string::npos) << out;
    // Every handler's GUID string starts in the HANDLER column; the chosen one is marked.
    const std::size_t heading = out.find("INDEX");
    // Without the heading the positions worked out below would mean nothing, so the test stops
    // here.
    ASSERT_NE(heading, std::string::npos) << out;
    // The offset of HANDLER within its own line. If the newline before the heading is at 100 and
    // HANDLER at 130, the column is 130 - 100 - 1 = 29.
    const std::size_t column = out.find("HANDLER", heading) - out.rfind('\n', heading) - 1;
    std::size_t rows = 0;
    // at always stands on the newline before the next row, beginning with the one that ends the
    // heading.
    for (std::size_t at = out.find('\n', heading); at != std::string::npos && at + 1 < out.size();) {
        const std::size_t end = out.find('\n', at + 1);
        const std::string line = out.substr(at + 1, end - at - 1);
        // A blank line closes the table of resources; what follows belongs to the next section.
        if (line.empty()) break;
        // A GUID string has 36 characters. A row that is shorter than the column makes substr
        // throw, which fails the test too.
        const std::string guid = line.substr(column, 36);
        EXPECT_TRUE(guid == kGuidA || guid == kGuidB) << line;
        // A is installed, chosen and commented; the other rows are B's, which is neither chosen
        // nor installed.
        if (guid == kGuidA) {
            EXPECT_NE(line.find("yes"), std::string::npos) << line;
            EXPECT_NE(line.find("Vendor A"), std::string::npos) << line;
            EXPECT_NE(line.find("bench"), std::string::npos) << line;
        } else {
            EXPECT_EQ(line.find("yes"), std::string::npos) << line;
            EXPECT_NE(line.find("(not installed)"), std::string::npos) << line;
        }
        ++rows;
        // Moves to the newline that ended this row. When there was none, at becomes npos and the
        // loop ends.
        at = end;
    }
    // Two handlers of 1 0 PANEL and one of 65535 3 STREAM. The count also catches a loop that
    // found no rows and so checked nothing.
    EXPECT_EQ(rows, 3u) << out;
    // The newline is shown as \x0A, so one handler stays on one line.
    EXPECT_NE(out.find("line\\x0Abreak"), std::string::npos) << "control characters are escaped\n" << out;
    EXPECT_NE(out.find("  " + kGuidC + "  Vendor C       disabled\n"), std::string::npos) << out;
}

// find has three outcomes to tell apart: a chosen handler, a resource without one, and no such
// resource. The last two share exit code 3 and differ in their message.
TEST_F(Omrucm, FindPrintsTheChosenHandler) {
    // Needed because --chosen is refused for an implementation that is not installed.
    InstallAll();
    Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    Expect({"add", "1", "0", "PANEL", kGuidB, "--chosen"}, 0);
    const Result found = Tool({"find", "1", "0", "panel"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    // Just the GUID string and a newline, so a script can use the output directly. B is printed
    // although A was added first.
    EXPECT_EQ(found.out, kGuidB + "\n");
    EXPECT_EQ(found.err, "");

    Expect({"add", "2", "0", "PANEL", kGuidA}, 0);
    // The resource exists with A as a plain handler, so what is missing is the choice.
    const Result unchosen = Tool({"find", "2", "0", "PANEL"});
    EXPECT_EQ(unchosen.exitCode, 3);
    EXPECT_EQ(unchosen.out, "");
    EXPECT_EQ(unchosen.err, "omrucm: no chosen handler for 2 0 PANEL (CM_ERROR_NOT_FOUND)\n");
    // A key the table lacks is told apart, with the nearest key when the slip is small.
    const Result missing = Tool({"find", "9", "9", "NONE"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "omrucm: no such resource 9 9 NONE (CM_ERROR_NOT_FOUND)\n");
    // One letter too many in the session type is close enough for a suggestion; 9 9 NONE above
    // gets none.
    const Result typo = Tool({"find", "1", "0", "PANELL"});
    EXPECT_EQ(typo.exitCode, 3);
    EXPECT_EQ(typo.err, "omrucm: no such resource 1 0 PANELL (did you mean 1 0 PANEL?) (CM_ERROR_NOT_FOUND)\n");
}

// Each edit command reaches the table; checked through show --json from a fixture table.
TEST_F(Omrucm, EachEditCommandChangesTheTable) {
    // Set up so that each command has something to act on: A is preferred and chosen, B is a
    // handler twice and alone on 2 0 STREAM, and C is disabled.
    const std::string fixture =
        Crlf(R"(<Conflicts storeConflictsOnly="no" preferredOmru="11111111-2222-3333-4444-555555555555">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="1" comments="" />
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="STREAM">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="0F0F0F0F-0000-1111-2222-333333333333" />
</Conflicts>
)");
    // Only C and B are in the store, and C's key name comes first, so the list's first entry below
    // is C. B is installed because one row prefers it.
    Install(kGuidC, "Vendor C");
    Install(kGuidB, "Vendor B");
    struct Case {
        std::vector<std::string> args;
        // "1:2 2:1" reads: type 1 with two handlers, type 2 with one.
        std::string resources;  // "type:handlers" for each resource
        std::string preferred;
        bool conflictsOnly;
        bool cEnabled;
    };
    // Each row gives the whole state after one command on the fixture. Clearing the resources
    // keeps the preferred A and the disabled C, while reset drops both. Disabling A costs its
    // handler and its preferred mark. conflicts-only on removes type 2, which B alone claims. Row
    // by row the unchanged columns matter as much as the changed ones.
    const Case cases[] = {
        {{"remove", "1", "0", "panel", kGuidA}, "1:1 2:1", kGuidA, false, false},
        {{"remove", "2", "0", "STREAM", kGuidB}, "1:2", kGuidA, false, false},
        {{"remove-implementation", kGuidB}, "1:1", kGuidA, false, false},
        {{"remove-resource", "1"}, "1:2", kGuidA, false, false},
        {{"remove-resource", "0"}, "2:1", kGuidA, false, false},
        {{"clear-resources"}, "", kGuidA, false, false},
        {{"reset"}, "", "", false, true},
        {{"disable", kGuidA}, "1:1 2:1", "", false, false},
        {{"enable", kGuidC}, "1:2 2:1", kGuidA, false, true},
        {{"prefer", kGuidB}, "1:2 2:1", kGuidB, false, false},
        {{"conflicts-only", "on", "--yes"}, "1:2", kGuidA, true, false},
        {{"conflicts-only", "off"}, "1:2 2:1", kGuidA, false, false},
        {{"add", "3", "0", "PANEL", kGuidB}, "1:2 2:1 3:1", kGuidA, false, false},
    };
    for (const Case& c : cases) {
        // Puts the fixture back, so the rows do not depend on one another.
        data.WriteTable(fixture);
        const Result r = Tool(c.args);
        // Stops at the first failing command, since the JSON after it would only repeat the
        // failure.
        ASSERT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.out, "") << c.args[0] << ": a line says what changed";
        EXPECT_EQ(r.err, "") << c.args[0];
        const Json json = ShowJson();
        std::string resources;
        // Builds the short form of the case table from the JSON, in table order.
        for (const Json& resource : json["resources"]) {
            if (!resources.empty()) resources += ' ';
            resources += std::to_string(resource["interfaceType"].get<int>()) + ":" +
                         std::to_string(resource["handlers"].size());
        }
        EXPECT_EQ(resources, c.resources) << c.args[0] << " " << c.args.back();
        // Having no preferred implementation is JSON null, not an empty string; the case table
        // writes it as "".
        EXPECT_EQ(json["preferred"], c.preferred.empty() ? Json(nullptr) : Json(c.preferred)) << c.args[0];
        EXPECT_EQ(json["storeConflictsOnly"], c.conflictsOnly) << c.args[0];
        // Entry 0 is C, the implementation the fixture disables.
        EXPECT_EQ(json["installed"][0]["enabled"], c.cEnabled) << c.args[0];
    }
}

// Removing something that is not there, or enabling what is not disabled, is a success without a
// write.
TEST_F(Omrucm, AnEditThatChangesNothingWritesNothing) {
    Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    const std::string before = data.ReadTable();
    // The time is compared as well as the bytes, because writing the same table again would leave
    // the bytes equal.
    const std::uint64_t time = data.TableTime();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"remove", "9", "9", "NONE", kGuidA}, {"remove-implementation", kGuidB}, {"enable", kGuidB}}) {
        const Result r = Tool(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
        // Not even a warning: the wished state is already there.
        EXPECT_EQ(r.err, "") << args[0];
    }
    EXPECT_EQ(data.ReadTable(), before);
    EXPECT_EQ(data.TableTime(), time);
}

// A query must leave the file alone even if it is not in the library's own format, and even if its
// setting would have a resource removed.
TEST_F(Omrucm, ShowAndTheOtherQueriesNeverWriteTheTable) {
    // A hand-written table in a form the library would print differently.
    data.WriteTable(
        "<?xml version=\"1.0\" ?>\n<Conflicts storeConflictsOnly=\"yes\">\n"
        "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">"
        "<Manager clsid=\"11111111-2222-3333-4444-555555555555\" userSpecified=\"1\" comments=\"x\"/>"
        "</Resource></Conflicts>\n");
    // Bytes and time together show whether one of the queries wrote the table in the library's
    // format.
    const std::string before = data.ReadTable();
    const std::uint64_t time = data.TableTime();
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"show"}, {"show", "--json"}, {"find", "1", "0", "PANEL"}, {"installed"}, {"path"}}) {
        const Result r = Tool(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    }
    // Reading needs no right to write: an account that may not write the table sees it all.
    const Result unprivileged = Tool({"show"}, true);
    // Run as an account without write access, so show must not ask for more than reading.
    EXPECT_EQ(unprivileged.exitCode, 0) << unprivileged.err;
    EXPECT_EQ(unprivileged.err, "");
    EXPECT_EQ(data.ReadTable(), before);
    EXPECT_EQ(data.TableTime(), time);
    // Held for reading or not, show reports the stored setting, and prunes nothing.
    const Json json = ShowJson();
    // The setting is on, yet the table's resource has a single handler. Applying the setting on
    // load would have removed it, and the size below would be 0.
    EXPECT_EQ(json["storeConflictsOnly"], true);
    EXPECT_EQ(json["resources"].size(), 1u);
}

// Damage in one entry must not hide the others: what can be read is shown, the rest is marked, and
// the exit code reports it.
TEST_F(Omrucm, ShowCopesWithWhatOtherHandsWrote) {
    // The longest comment that fits the tool's buffer, which also has to hold the terminating
    // null.
    const std::string longComment(OMRUCM_COMMENT_BUFFER_SIZE - 1, 'c');
    // Far beyond that buffer, so this handler cannot be read whole and has to be marked instead of
    // shown cut off.
    const std::string overlongComment(100000, 'o');
    // clang-format off
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"not-a-guid\">"
                    "<Resource interfaceType=\"one\" interfaceNumber=\"0\" sessionType=\"PANEL\">"
                    "<Manager clsid=\"11111111-2222-3333-4444-555555555555\" userSpecified=\"1\" comments=\"\xff\xfe\" />"
                    "</Resource>"
                    "<Resource interfaceType=\"2\" interfaceNumber=\"0\" sessionType=\"PANEL\">"
                    "<Manager clsid=\"11111111-2222-3333-4444-555555555555\" userSpecified=\"x\" comments=\"\" />"
                    "<Manager clsid=\"AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE\" userSpecified=\"1\" comments=\"" +
                    longComment + "\" />"
                    "<Manager clsid=\"0F0F0F0F-1234-5678-9ABC-DEF012345678\" userSpecified=\"0\" comments=\"" +
                    overlongComment + "\" />"
                    "</Resource></Conflicts>");
    // clang-format on
    const Result text = Tool({"show"});
    EXPECT_EQ(text.exitCode, 1) << "damaged entries are reported";
    EXPECT_NE(text.out.find("(unreadable: CM_ERROR_SYSTEM)"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find(longComment), std::string::npos) << "the longest comment comes whole";
    EXPECT_EQ(text.out.find("ooooo"), std::string::npos) << "a longer one is not read";
    // One line sums up the damage, while the output above it marks the entries concerned.
    EXPECT_EQ(text.err, "omrucm: the table holds entries that cannot be read (marked above) (CM_ERROR_SYSTEM)\n");

    const Result r = Tool({"show", "--json"});
    EXPECT_EQ(r.exitCode, 1);
    const Json json = Json::parse(r.out);  // the bytes that are not UTF-8 do not break it
    // Shown just as the table has it, though it is no GUID string.
    EXPECT_EQ(json["preferred"], "not-a-guid");
    ASSERT_EQ(json["resources"].size(), 2u);
    EXPECT_EQ(json["resources"][0]["error"], "CM_ERROR_SYSTEM");
    // interfaceType="one" is no number. The field becomes null and the entry gets an error, but
    // its handler is still listed.
    EXPECT_EQ(json["resources"][0]["interfaceType"], nullptr);
    // The two bytes FF and FE are not UTF-8; each is replaced by U+FFFD, which is EF BF BD in
    // UTF-8.
    EXPECT_EQ(json["resources"][0]["handlers"][0]["comments"], "\xEF\xBF\xBD\xEF\xBF\xBD");
    const Json& handlers = json["resources"][1]["handlers"];
    // userSpecified="x" cannot be read. The GUID string is still given, and chosen is false as no
    // mark could be read.
    EXPECT_EQ(handlers[0]["error"], "CM_ERROR_SYSTEM");
    EXPECT_EQ(handlers[0]["clsid"], kGuidA);
    EXPECT_EQ(handlers[0]["chosen"], false);
    EXPECT_EQ(handlers[1]["chosen"], true) << "the first readable mark is the choice, as find sees it";
    EXPECT_EQ(handlers[1]["comments"], longComment);
    // This one fails on its comment of 100000 characters; its GUID string still tells which
    // handler it is.
    EXPECT_EQ(handlers[2]["error"], "CM_ERROR_SYSTEM");
    EXPECT_EQ(handlers[2]["clsid"], "0F0F0F0F-1234-5678-9ABC-DEF012345678");
}

// Show leaves a damaged table as it is and says so; the first edit keeps it as the damaged
// copy, says where, and writes its change on the default table.
TEST_F(Omrucm, ADamagedTableIsReportedWithWhereItsCopyIs) {
    // The edits below prefer A and B, which is refused for implementations that are not installed.
    InstallAll();
    // Cut off inside an element, so the file cannot be parsed. Its bytes are compared later to
    // show that the copy is exact.
    const std::string damaged = "<Conflicts storeConflictsOnly=\"no\">\r\n    <Resource ";
    data.WriteTable(damaged);
    const Result shown = Tool({"show"});
    // A warning and not an error: show has an answer, taken from the default table.
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.err, "omrucm: warning: the table file " + data.TablePath() +
                             " does not load; this command answers from the default table and leaves the file as "
                             "it is (the next edit keeps it as " +
                             data.TablePath() + ".damaged)\n");
    EXPECT_EQ(data.ReadTable(), damaged);
    // The folder holds only the table file, so a query has not made the damaged copy yet.
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});

    // The first command that writes, and so the one that must keep the old bytes before it
    // replaces them.
    const Result r = Tool({"prefer", kGuidA});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "omrucm: warning: the table file did not load; it is kept as " + data.TablePath() +
                         ".damaged and the default table took its place\n");
    EXPECT_EQ(ReadFile(data.TablePath() + ".damaged"), damaged);
    // The edit itself was made as well, on top of the default table.
    EXPECT_EQ(ShowJson()["preferred"], kGuidA);
    // Later commands find a table that loads and an older copy, and say nothing.
    EXPECT_EQ(Tool({"show"}).err, "");
    // The copy from before still lies beside the table, so its mere presence must not bring the
    // warning back.
    EXPECT_EQ(Tool({"prefer", kGuidB}).err, "");
}

// Goes from a store that does not exist to one with a usable entry, a key name that is no GUID
// string, and a name too long to list.
TEST_F(Omrucm, InstalledListsTheStoreAndItsEnabledState) {
    // Nothing was installed, so the key's folder itself is missing.
    const Result none = Tool({"installed"});
    EXPECT_EQ(none.exitCode, 0) << "a missing key means nothing is installed: " << none.err;
    EXPECT_EQ(none.out,
              "No installed implementations.\n  (the installed-implementations key " + keys + " is missing)\n");
    const Json noneJson = Json::parse(Tool({"installed", "--json"}).out);
    EXPECT_EQ(noneJson["formatVersion"], 1);
    EXPECT_EQ(noneJson["installed"], Json::array());
    // Lets a script tell a missing key from an empty one; the installed list is empty in both
    // cases.
    EXPECT_EQ(noneJson["key"], Json({{"location", keys}, {"exists", false}, {"readable", false}}));

    Install(kGuidA, "Vendor A");
    Install("not-a-guid", "");
    // 39 characters, one above the limit of 38.
    Install(std::string(39, 'K'), "too long");
    // The enabled state is kept in the table and not in the store, so this list joins the two.
    Expect({"disable", kGuidA}, 0);
    const Result r = Tool({"installed"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // clang-format off
    EXPECT_EQ(r.out,
              "  KEY NAME                              FRIENDLY NAME  STATE\n"
              "  " + kGuidA + "  Vendor A       disabled\n"
              "  not-a-guid                            not-a-guid     not a GUID string\n"
              "  (1 more cannot be listed: a key name longer than 38 characters, or a key that cannot be read)\n"
              "  " + std::string(39, 'K') + ": cannot be listed: a name longer than 38 characters\n");
    // clang-format on
    const Json json = Json::parse(Tool({"installed", "--json"}).out);
    // enabled is null for not-a-guid, since an entry that is no GUID string has no such state. The
    // overlong name is left out of this list.
    EXPECT_EQ(json["installed"], Json::parse(R"([
        {"keyName": "11111111-2222-3333-4444-555555555555", "friendlyName": "Vendor A", "enabled": false},
        {"keyName": "not-a-guid", "friendlyName": "not-a-guid", "enabled": null}
    ])"));
}

// Lets scripts find the file without knowing how the data folder is laid out.
TEST_F(Omrucm, PathPrintsTheTableFile) {
    const Result r = Tool({"path"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, data.TablePath() + "\n");
}

// Each failure must say what was refused in words and give the status name in brackets, with exit
// code 1, or 3 when something was not found.
TEST_F(Omrucm, LibraryFailuresExitOneAndNameTheStatus) {
    // Also creates the table file that the permission check below relies on.
    Expect({"disable", kGuidA}, 0);
    const Result disabled = Tool({"add", "1", "0", "PANEL", kGuidA});
    EXPECT_EQ(disabled.exitCode, 1);
    EXPECT_EQ(disabled.err, "omrucm: implementation " + kGuidA + " is disabled (CM_ERROR_SETUP)\n");
    // A disabled implementation can be neither given a handler nor preferred.
    EXPECT_EQ(Tool({"prefer", kGuidA}).exitCode, 1);

    // The table has no resources at this point, so even index 0 is past the end.
    const Result missing = Tool({"remove-resource", "0"});
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err, "omrucm: no resource at index 0 (CM_ERROR_NOT_FOUND)\n");

    // A table this account may not write: the edit is refused with its cause and remedy,
    // and the file stays.
    ::chmod(data.TablePath().c_str(), 0644);
    const std::string before = data.ReadTable();
    // The same edit would go through for the account running the tests; only the right to write is
    // missing.
    const Result unwritable = Tool({"add", "1", "0", "PANEL", kGuidB}, true);
    EXPECT_EQ(unwritable.exitCode, 1);
    EXPECT_EQ(unwritable.err, "omrucm: may not write " + data.TablePath() +
                                  " (permission denied): the data folder lets no group edit the table; ask an "
                                  "administrator to set the machine up: omrucm setup --group NAME "
                                  "(CM_ERROR_FILE_ACCESS)\n");
    EXPECT_EQ(data.ReadTable(), before);

    const std::string folder = data.Root() + "/Kestrune/OMRU";
    std::filesystem::remove_all(folder);
    // The data folder is a precondition: the tool names it in an error and does not create it.
    const Result noFolder = Tool({"show"});
    EXPECT_EQ(noFolder.exitCode, 1);
    EXPECT_NE(noFolder.err.find("data folder"), std::string::npos) << noFolder.err;
    EXPECT_NE(noFolder.err.find("(CM_ERROR_SETUP)\n"), std::string::npos) << noFolder.err;
    EXPECT_EQ(Lines(noFolder.err), 1);
    // Puts the folder back, so that the test's data folder ends with the layout it began with.
    std::filesystem::create_directories(folder);
}

// The edit is made, then another process writes the table before the flush: nothing is
// written and the other process's table stays; with --force the edit overwrites it.
TEST_F(Omrucm, AnotherProcessesWriteIsNeverOverwrittenSilently) {
    // prefer in the middle of the test needs C to be installed.
    InstallAll();
    Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    for (const bool force : {false, true}) {
        std::vector<std::string> args = {"add", "2", "0", "PANEL", kGuidB};
        if (force) args.push_back("--force");
        // The paused tool prints "paused" before it writes and then waits for a line, so the order
        // of events does not depend on timing.
        Process paused(CommandLine{Command(OMRUCM_PAUSED_PATH, args)});
        // From here on the edit is made in the paused process's memory, based on the table it
        // read, and not yet in the file.
        ASSERT_TRUE(paused.WaitForError("paused\n"));
        // The other process's complete write, which makes the paused one's view out of date.
        const Result other = Tool({"prefer", kGuidC});
        ASSERT_EQ(other.exitCode, 0) << other.err;
        // An empty line lets the paused tool go on to its write.
        paused.WriteLine("");
        const Result r = paused.FinishWithOutput();
        const Json json = ShowJson();
        if (!force) {
            // A code of its own, so a script can tell "try again" from other failures.
            EXPECT_EQ(r.exitCode, 4);
            EXPECT_EQ(r.err,
                      "paused\nomrucm: another process changed the table meanwhile; nothing written "
                      "(--force overwrites its change) (CM_WARN_NOTHING_WRITTEN)\n");
            EXPECT_EQ(json["preferred"], kGuidC) << "the other process's write stays";
            EXPECT_EQ(json["resources"].size(), 1u) << "the refused edit is not written later either";
        } else {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // The forced table was built before the other process preferred C, so that preference
            // is lost.
            EXPECT_EQ(json["preferred"], nullptr) << "forced: this table replaced the other's";
            EXPECT_EQ(json["resources"].size(), 2u);
        }
        // Also proves the outcome by a later process: forced, index 1 is the added resource and is
        // removed (0); refused, there is only index 0, so it is not found (3).
        Expect({"remove-resource", "1"}, force ? 0 : 3);
        // This and the next command restore the starting table for the second round.
        Expect({"reset"}, 0);
        Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    }
}

// Runs the tool against another data folder for as long as it lives.
class InFolder {
public:
    // Constructing a guard redirects the tools started after it. home is bound to the folder to
    // return to, which must outlive the guard.
    InFolder(const DataFolder& other, const DataFolder& back) : home(back) {
        ::setenv("OMRU_COMMON_APPDATA", other.Root().c_str(), 1);
    }
    // Done in the destructor, so the variable is also put back when a failed ASSERT leaves the
    // block early.
    ~InFolder() { ::setenv("OMRU_COMMON_APPDATA", home.Root().c_str(), 1); }

private:
    // A reference and not a copy: the guard only needs the path of a folder that the test owns.
    const DataFolder& home;
};

// Returns the permission bits, with the file type masked off. If stat fails the check is recorded
// and the result is 0, because info starts zeroed.
mode_t Mode(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST_F(Omrucm, RegisterWritesAnEntryEveryAccountCanRead) {
    // Typed in lower case to check that the key is stored, and reported, in upper case.
    const std::string lower = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    // The tool inherits the umask of the test process. It is put back right after the call, before
    // an ASSERT could leave the function, so the files of later steps are not affected.
    const mode_t umask = ::umask(077);  // an installer's strict umask, inherited by the tool
    const Result added = Tool({"register", lower, "Vendor B"});
    ::umask(umask);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "registered " + kGuidB + " as 'Vendor B'\n");
    // Made now, the machine's first table would be the installer's, with its umask.
    EXPECT_FALSE(data.TableExists()) << "registering created the table";
    const std::string entry = keys + "/" + kGuidB;
    EXPECT_EQ(ReadFile(entry + "/default"), "Vendor B\n") << "stored in upper case, the folders made";
    // Under umask 077 a plain mkdir would give 0700 and a new file 0600. The wider modes here and
    // below show that the tool sets them itself; without that, other accounts could not read the
    // entry.
    EXPECT_EQ(Mode(entry), 0755u);
    EXPECT_EQ(Mode(entry + "/default"), 0644u);
    EXPECT_EQ(Mode(keys), 0755u);
    std::vector<std::string> beside;
    // Looks one level above the key for temporary folders or files that the registration might
    // leave behind.
    for (const auto& e : std::filesystem::directory_iterator(registry + "/OMRU.GlobalRM")) {
        beside.push_back(e.path().filename().string());
    }
    EXPECT_EQ(beside, std::vector<std::string>({"VendorSpecificRMs"})) << "no leftover beside the key";

    // The practical side of the modes above: an account without rights of its own gets the
    // friendly name.
    const Result other = Tool({"installed", "--json"}, true);
    ASSERT_EQ(other.exitCode, 0) << other.err;
    EXPECT_EQ(Json::parse(other.out)["installed"][0]["friendlyName"], "Vendor B") << "another account reads it";

    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string out;
        std::string err;
        // The content of the name file after the command, whether it succeeded or was refused.
        std::string stored;
    };
    // The rows form a chain on one entry and must stay in this order: the name is Vendor B,
    // becomes X, then B again, then X under --quiet, and the two refused rows leave it at X. Only
    // the form in braces gets a hint, since removing the braces makes it valid; the short one has
    // no such repair.
    const Case cases[] = {
        {{"register", kGuidB, "Vendor B"},
         0,
         kGuidB + " is registered as 'Vendor B' already; nothing to do\n",
         "",
         "Vendor B\n"},
        // A package's upgrade renames its product; --force, which scripts may still pass, is
        // not needed for it.
        {{"register", kGuidB, "Vendor X"}, 0, "renamed " + kGuidB + ": 'Vendor B' -> 'Vendor X'\n", "", "Vendor X\n"},
        {{"register", kGuidB, "Vendor B", "--force"},
         0,
         "renamed " + kGuidB + ": 'Vendor X' -> 'Vendor B'\n",
         "",
         "Vendor B\n"},
        {{"register", kGuidB, "Vendor X", "--quiet"}, 0, "", "", "Vendor X\n"},
        // clang-format off
        {{"register", "{" + kGuidB + "}", "Vendor Y"}, 2, "",
         "omrucm: not a GUID string: {" + kGuidB + "}; write it without the braces: " + kGuidB +
             " (CM_ERROR_INVALID_GUID)\n",
         "Vendor X\n"},
        // clang-format on
        {{"register", "AAAAAAAA-BBBB-CCCC-DDDD", "Vendor Y"},
         2,
         "",
         "omrucm: not a GUID string: AAAAAAAA-BBBB-CCCC-DDDD (CM_ERROR_INVALID_GUID)\n",
         "Vendor X\n"},
    };
    for (const Case& c : cases) {
        // Taken before each command, because the renaming rows do rewrite the file.
        const std::uint64_t before = std::filesystem::last_write_time(entry + "/default").time_since_epoch().count();
        const Result r = Tool(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2] << ": " << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(ReadFile(entry + "/default"), c.stored);
        // Only the row that registers the same name again says "already", and only that one must
        // leave the file's time alone.
        if (c.out.find("already") != std::string::npos) {
            EXPECT_EQ(std::filesystem::last_write_time(entry + "/default").time_since_epoch().count(), before)
                << "nothing rewritten";
        }
    }
    // The name is stored as one line, so one with a newline is refused as a usage error before a
    // folder is made.
    const Result badName = Tool({"register", kGuidA, "two\nlines"});
    EXPECT_EQ(badName.exitCode, 2);
    EXPECT_NE(badName.err.find("usage: omrucm register GUID NAME"), std::string::npos) << badName.err;
    EXPECT_FALSE(std::filesystem::exists(keys + "/" + kGuidA));

    // Registering needs the right to write the key: another account is refused, and says why.
    const Result refused = Tool({"register", kGuidA, "Vendor A"}, true);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    // The refused registration must not leave a half-made entry, which would count as installed.
    EXPECT_FALSE(std::filesystem::exists(keys + "/" + kGuidA));

    // A rename writes the entry's name anew: refused, it names the step and the system's
    // reason, and the name stored stays whole.
    Expect({"register", kGuidA, "Vendor A"}, 0);
    const std::string nameFile = keys + "/" + kGuidA + "/default";
    const Result renameRefused = Tool({"register", kGuidA, "Vendor A2"}, true);
    EXPECT_EQ(renameRefused.exitCode, 1);
    // A new name goes to a temporary file first, so the stored one is not opened for writing. The
    // refusal therefore comes at that step, with the old name untouched.
    EXPECT_NE(renameRefused.err.find("cannot create a temporary file for " + nameFile + ": Permission denied"),
              std::string::npos)
        << renameRefused.err;
    EXPECT_EQ(test::ReadFile(nameFile), "Vendor A\n");
    // A default-constructed directory iterator is the end, so the distance is the number of
    // entries. One means only the name file, with no temporary file left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(keys + "/" + kGuidA), {}), 1);
}

// A table that names the implementation as a chosen handler, another handler and the
// preferred one: unregister takes all of it in one write, and a second call has nothing to do.
TEST_F(Omrucm, UnregisterRemovesTheEntryAndTheChoicesThatNameIt) {
    // A is named in three ways: chosen on 1 0 PANEL, plain and alone on 2 0 STREAM, and preferred.
    // B shares 1 0 PANEL and must come through untouched.
    const std::string fixture =
        Crlf(R"(<Conflicts storeConflictsOnly="no" preferredOmru="11111111-2222-3333-4444-555555555555">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="1" comments="" />
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="STREAM">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)");
    data.WriteTable(fixture);
    // register changes the store only, so the table still equals the fixture when it is compared
    // below.
    Expect({"register", kGuidA, "Vendor A"}, 0);
    Expect({"register", kGuidB, "Vendor B"}, 0);

    // With this option the entry in the store goes and the table's references stay.
    const Result kept = Tool({"unregister", kGuidA, "--keep-choices"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.out, "unregistered " + kGuidA + "\n");
    EXPECT_EQ(data.ReadTable(), fixture) << "--keep-choices leaves the table alone";
    EXPECT_FALSE(std::filesystem::exists(keys + "/" + kGuidA));

    // The call above removed the entry, so it is registered again for the full unregister.
    Expect({"register", kGuidA, "Vendor A"}, 0);
    const Result r = Tool({"unregister", "11111111-2222-3333-4444-555555555555"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // One line for the entry and one for each thing taken out of the table, in table order and
    // with the preferred mark last.
    EXPECT_EQ(r.out, "unregistered " + kGuidA +
                         "\n"
                         "removed its handler of 1 0 PANEL (the chosen one)\n"
                         "removed its handler of 2 0 STREAM\n"
                         "removed its preferred mark\n");
    EXPECT_FALSE(std::filesystem::exists(keys + "/" + kGuidA));
    const Json json = ShowJson();
    EXPECT_EQ(json["preferred"], nullptr);
    // Taking the handlers out is also what disable does; here it must not leave a disabled entry,
    // or a later installation would start out disabled.
    EXPECT_EQ(json["disabled"], Json::array()) << "it is not left disabled";
    // 2 0 STREAM had A as its only handler, so the resource is gone as well.
    ASSERT_EQ(json["resources"].size(), 1u);
    EXPECT_EQ(json["resources"][0]["handlers"].size(), 1u);
    EXPECT_EQ(json["installed"].size(), 1u);

    const std::uint64_t time = data.TableTime();
    const Result again = Tool({"unregister", kGuidA});
    EXPECT_EQ(again.exitCode, 0) << again.err;
    // Nothing left in either place is success, so an uninstall script can be run twice.
    EXPECT_EQ(again.out, kGuidA + " is not registered and the table does not name it; nothing to do\n");
    EXPECT_EQ(data.TableTime(), time);

    // A disabled implementation stays disabled; its stale preferred mark goes.
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kGuidC +
                    "\">"
                    "<Disabled_Omru clsid=\"" +
                    kGuidC + "\" /></Conflicts>");
    // C was never registered in this test, so there is no "unregistered" line, only the one for
    // the mark.
    const Result stale = Tool({"unregister", kGuidC});
    EXPECT_EQ(stale.out, "removed its preferred mark\n");
    // The preferred mark is gone and the disabled entry is kept. The table is now in the library's
    // own layout with CRLF, though it was written as a single line.
    EXPECT_EQ(data.ReadTable(), Crlf("<Conflicts storeConflictsOnly=\"no\">\n"
                                     "    <Disabled_Omru clsid=\"" +
                                     kGuidC + "\" />\n</Conflicts>\n"));
}

// Takes a table with awkward content to another data folder and checks that its export is the same
// text again. There it also tries the dry run, the repeat and the document from stdin.
TEST_F(Omrucm, ExportThenImportElsewhereGivesAnEqualExport) {
    // The table chooses implementations, and an import refuses choices that are not installed.
    InstallAll();
    // What replaying show as commands loses: other userSpecified values, text that is not
    // UTF-8, the setting, disabled implementations.
    data.WriteTable(Crlf(R"(<Conflicts storeConflictsOnly="yes" preferredOmru="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="0" comments="caf)"
                         "\xE9"
                         R"(" />
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="-1" comments="b&amp;c" />
    </Resource>
    <Resource interfaceType="7" interfaceNumber="3" sessionType="STREAM">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="2" comments="" />
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="0F0F0F0F-0000-1111-2222-333333333333" />
</Conflicts>
)"));
    Install(kGuidC, "Vendor C");
    const Result exported = Tool({"export"});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    const Json document = Json::parse(exported.out);
    EXPECT_EQ(document["format"], "omrucm-export");
    EXPECT_EQ(document["formatVersion"], 1);
    EXPECT_EQ(document["disabled"], Json::array({kGuidC}));
    // The bytes 63 61 66 E9 are not UTF-8, which JSON text cannot carry, so the comment is
    // exported as hex digits and can be restored exactly.
    EXPECT_EQ(document["resources"][0]["handlers"][0]["comments"], Json({{"hex", "636166E9"}}));
    // The stored number, not just chosen or not, so that 2 does not come back as 1.
    EXPECT_EQ(document["resources"][1]["handlers"][0]["userSpecified"], 2);
    EXPECT_EQ(Tool({"export", "--json"}).out, exported.out);
    const std::string file = data.Root() + "/choices.json";
    // The printed text itself is saved, so exports can later be compared as text.
    WriteFile(file, exported.out);

    DataFolder other;
    {
        // Up to the end of this block the tools use the other data folder. The store stays the
        // same, as OMRU_REGISTRY_ROOT is not touched.
        InFolder there(other, data);
        // The other machine has choices of its own: an extra resource, another preferred
        // implementation, and the installed one enabled there (disabled here).
        Expect({"add", "9", "9", "OTHER", kGuidD, "--chosen"}, 0);
        Expect({"prefer", kGuidD}, 0);
        // Read after the local edits, as the state that the dry run must leave alone.
        const std::string before = other.ReadTable();
        const std::uint64_t time = other.TableTime();

        const Result dry = Tool({"import", file, "--dry-run"});
        ASSERT_EQ(dry.exitCode, 0) << dry.err;
        // The plan covers both directions: what the document adds here, and below what it takes
        // away because the document lacks it.
        EXPECT_NE(dry.out.find("disable " + kGuidC), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("remove resource 9 9 OTHER"), std::string::npos) << dry.out;
        EXPECT_NE(dry.out.find("nothing written"), std::string::npos) << dry.out;
        EXPECT_EQ(other.ReadTable(), before) << "--dry-run writes nothing";
        EXPECT_EQ(other.TableTime(), time);

        const Result imported = Tool({"import", file});
        ASSERT_EQ(imported.exitCode, 0) << imported.err;
        EXPECT_NE(imported.out.find("Changed the table"), std::string::npos) << imported.out;
        // Equal as text, so the order of resources and handlers and the hex comment came through
        // too.
        EXPECT_EQ(Tool({"export"}).out, exported.out) << "the second machine now exports the same document";

        const std::uint64_t written = other.TableTime();
        const Result again = Tool({"import", file});
        EXPECT_EQ(again.exitCode, 0) << again.err;
        // The repeat finds no difference and says so, which is what allows the check on the time
        // below.
        EXPECT_EQ(again.out, "Nothing to change: the table equals the document.\n");
        EXPECT_EQ(other.TableTime(), written) << "an import that changes nothing writes nothing";

        // The lambda is called at once, so the process can be fed its input and the result still
        // be const.
        const Result piped = [&] {
            Process p(CommandLine{Command(OMRUCM_PATH, {"import", "-"})});
            p.WriteLine(exported.out);
            return p.FinishWithOutput();
        }();
        EXPECT_EQ(piped.exitCode, 0) << piped.err;
        EXPECT_EQ(piped.out, again.out) << "- reads the document from stdin";
    }
}

// Each document is wrong in one respect and must be refused as a whole, with one line that says
// why.
TEST_F(Omrucm, ImportRefusesWhatItCannotTakeAndWritesNothing) {
    Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    const std::string before = data.ReadTable();
    // The pieces leave off just before the value that a case supplies: head before the version,
    // body before the resources, oneResource before the handlers. A case with a bad handler is
    // head + "1" + body + oneResource + handlers and the closing brackets.
    const std::string head = R"({"format": "omrucm-export", "formatVersion": )";
    const std::string body = R"(, "storeConflictsOnly": false, "preferred": null, "disabled": [], "resources": )";
    const std::string oneResource =
        R"([{"interfaceType": 2, "interfaceNumber": 0, "sessionType": "PANEL", "handlers": )";
    struct Case {
        std::string document;
        std::string message;
    };
    // The GUID string comes back in upper case because it is converted before it is checked. The
    // document with A and B both marked 1 is well formed, but two handlers of one resource cannot
    // both be chosen. 70000 is above the 16-bit limit that the message states.
    const Case cases[] = {
        {head + "2" + body + "[]}", "format version 2; this omrucm reads version 1 only"},
        {"{\"formatVersion\": 1}", "not an export of omrucm"},
        {"[1, 2", "is not a JSON document"},
        {head + "1" + body + oneResource + R"([{"clsid": "not-a-guid", "userSpecified": 0, "comments": ""}]}]})",
         "not a GUID string: NOT-A-GUID"},
        {head + "1" + body + oneResource + R"([{"clsid": ")" + kGuidA + R"(", "userSpecified": 1, "comments": ""},
                 {"clsid": ")" +
             kGuidB + R"(", "userSpecified": 1, "comments": ""}]}]})",
         "cannot hold this document"},
        {head + "1" + body + R"([{"interfaceType": 70000, "interfaceNumber": 0, "sessionType": "X", "handlers": []}]})",
         "interfaceType is not 0 to 65535"},
    };
    const std::string file = data.Root() + "/document.json";
    for (const Case& c : cases) {
        WriteFile(file, c.document);
        const Result r = Tool({"import", file});
        // Exit code 1 and not 2: the command line is right, the file's content is not.
        EXPECT_EQ(r.exitCode, 1) << c.message << ": " << r.out;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Lines(r.err), 1) << r.err;
        // Checked after each case, so a partly applied document would be caught with its own
        // message.
        EXPECT_EQ(data.ReadTable(), before) << c.message;
    }
    EXPECT_EQ(Tool({"import", data.Root() + "/missing.json"}).exitCode, 1);
}

// No reader sees an import half done, because an import is one write: at the moment the
// import has made all its edits and not yet written them, a reader finds the table as it was,
// and once it has written, the new table whole. The import stops at that moment (the tool's
// hook before each flush) until the test has looked, so the look falls there however the
// machine schedules; and it stops there once, as it writes once.
TEST_F(Omrucm, ReadersNeverSeeAnImportHalfDone) {
    // Both tables choose a handler with --chosen, and the imports bring those choices back, so the
    // implementations have to be installed.
    InstallAll();
    const std::string a = data.Root() + "/a.json";
    const std::string b = data.Root() + "/b.json";
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen"}, 0);
    Expect({"add", "2", "0", "PANEL", kGuidB}, 0);
    // Table a: 1 0 PANEL with A chosen, and 2 0 PANEL.
    WriteFile(a, Tool({"export"}).out);
    Expect({"reset"}, 0);
    Expect({"add", "3", "0", "PANEL", kGuidC}, 0);
    Expect({"add", "1", "0", "PANEL", kGuidB, "--chosen"}, 0);
    Expect({"disable", kGuidD}, 0);
    // Table b: 1 0 PANEL with B chosen, 3 0 PANEL, and D disabled. It differs from a in several
    // places, so an import takes more than one edit.
    WriteFile(b, Tool({"export"}).out);

    // One reader process stays open for the whole test, as a program that uses the library would,
    // instead of a new one for each look.
    Process reader(CommandLine{Command(OMRU_PEER_PATH, {})});
    reader.WriteLine("init");
    // The peer answers each command with a line that begins with the status; 0 is success.
    ASSERT_EQ(reader.ReadLine(), "0");
    const auto chosen = [&] {
        // Asks and waits for the answer, so the look is finished before the test goes on. If the
        // reader has died, the placeholder text fails the comparison instead of leaving the test
        // to wait.
        reader.WriteLine("find 1 0 PANEL");
        return reader.ReadLine().value_or("<reader gone>");
    };
    // The table is b's now; a's chosen handler differs.
    std::string seen[2] = {"", chosen()};
    // A status other than 0 would make the later comparisons equal for the wrong reason.
    ASSERT_EQ(seen[1].rfind("0 ", 0), 0u) << seen[1];
    // Imports alternate: i = 0 goes from b to a (to 0, from 1), i = 1 from a to b, and so on. The
    // table therefore really changes each time.
    for (int i = 0; i < 8; ++i) {
        const int from = (i + 1) % 2;
        const int to = i % 2;
        Process import(CommandLine{Command(OMRUCM_PAUSED_PATH, {"import", to == 0 ? a : b})});
        // The edits are made in the import's memory now, and the file is still the old one.
        ASSERT_TRUE(import.WaitForError("paused\n")) << "import " << i;
        // Must equal the answer for the table being replaced.
        EXPECT_EQ(chosen(), seen[from]) << "import " << i << ": a reader saw the import before its write";
        import.WriteLine("");
        const ProgramOutput r = import.FinishWithOutput();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("Changed the table"), std::string::npos) << r.out;
        // The first and the last "paused" are at the same place, so there was exactly one, and so
        // one write.
        EXPECT_EQ(r.err.find("paused\n"), r.err.rfind("paused\n")) << "import " << i << " wrote more than once";
        const std::string now = chosen();
        EXPECT_EQ(now.rfind("0 ", 0), 0u) << "import " << i << ": " << now;
        // Happens at i = 0 only: the answer for table a is not known before its first import. Were
        // it the same as b's, the other comparisons could not tell old from new.
        if (seen[to].empty()) {
            seen[to] = now;
            EXPECT_NE(seen[0], seen[1]) << "the two tables choose alike";
        }
        EXPECT_EQ(now, seen[to]) << "import " << i << ": a reader saw the table other than the import wrote it";
    }
}

// Another process writes the table between the import's edits and its write: nothing is
// overwritten; the import is worked out again on the new table and then written.
TEST_F(Omrucm, ImportWorksItOutAgainWhenAnotherProcessWroteFirst) {
    // The exported document chooses A, which would otherwise be refused on import.
    InstallAll();
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen"}, 0);
    const std::string file = data.Root() + "/document.json";
    WriteFile(file, Tool({"export"}).out);
    // Empties the table, so that the import has something to change and reaches its write.
    Expect({"reset"}, 0);

    // Paused with its edits worked out against the empty table.
    Process paused(CommandLine{Command(OMRUCM_PAUSED_PATH, {"import", file})});
    ASSERT_TRUE(paused.WaitForError("paused\n"));
    // The other process's write, which makes those edits out of date.
    Expect({"add", "2", "0", "PANEL", kGuidB}, 0);
    paused.WriteLine("");
    // Two pauses in the error output mean that the first attempt was given up and a second one
    // reached its write.
    ASSERT_TRUE(paused.WaitForError("paused\npaused\n")) << "a second attempt";
    paused.WriteLine("");
    const Result r = paused.FinishWithOutput();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // 2 0 PANEL did not exist at the first attempt. That its removal is listed shows that the
    // differences were worked out again, not just written late.
    EXPECT_NE(r.out.find("remove resource 2 0 PANEL"), std::string::npos) << "worked out on the other's table\n"
                                                                          << r.out;
    // The result is the document and nothing else: the other process's resource does not survive
    // in it.
    EXPECT_EQ(Tool({"export"}).out, ReadFile(file));
}

// Without a GUID, remove takes the resource with all its handlers.
TEST_F(Omrucm, RemoveWithoutGuidTakesTheResourceByItsKey) {
    Expect({"add", "1", "0", "PANEL", kGuidA}, 0);
    Expect({"add", "1", "0", "PANEL", kGuidB}, 0);
    Expect({"add", "2", "0", "PANEL", kGuidA}, 0);
    Expect({"remove", "1", "0", "PANEL", ""}, 2);  // an empty GUID string is no GUID string, not "all"
    // The resource has two handlers, and neither keeps it alive. The key is matched without regard
    // to case.
    Expect({"remove", "1", "0", "panel"}, 0);
    const Json json = ShowJson();
    ASSERT_EQ(json["resources"].size(), 1u);
    // The other resource also has A as a handler, so this shows that the removal went by key and
    // not by implementation.
    EXPECT_EQ(json["resources"][0]["interfaceType"], 2);
    const std::uint64_t time = data.TableTime();
    // The same resource again: success, as it is already gone.
    Expect({"remove", "1", "0", "PANEL"}, 0);
    EXPECT_EQ(data.TableTime(), time) << "no such resource: nothing written";
}

// The JSON form repeats the key in the table's spelling, PANEL, though panel was asked for.
TEST_F(Omrucm, FindPrintsJson) {
    InstallAll();
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen"}, 0);
    const Result r = Tool({"find", "1", "0", "panel", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Adds the stored userSpecified value, which the plain output does not have.
    EXPECT_EQ(Json::parse(r.out), Json::parse(R"({"formatVersion": 1, "interfaceType": 1, "interfaceNumber": 0,
        "sessionType": "PANEL", "clsid": "11111111-2222-3333-4444-555555555555", "userSpecified": 1})"));
    const Result none = Tool({"find", "2", "0", "PANEL", "--json"});
    EXPECT_EQ(none.exitCode, 3);
    // Nothing on stdout, even with --json: the exit code tells that there is no result.
    EXPECT_EQ(none.out, "");
}

// Puts one entry of each troublesome kind in the store and looks at it as another account. In the
// second half the table is taken away, to show that the list does without it.
TEST_F(Omrucm, InstalledNamesWhatItCannotListAndNeedsNoTable) {
    Install(kGuidA, "Vendor A");
    Install(kGuidB, "Vendor B");
    Install(std::string(39, 'K'), "");
    WriteFile(keys + "/" + kGuidC, "Vendor C\n");  // a file where a folder belongs
    ::chmod((keys + "/" + kGuidB).c_str(), 0700);  // an installer's umask 077
    ::chmod((keys + "/" + kGuidA + "/default").c_str(), 0600);

    // The modes above only hold back another account, hence the unprivileged run.
    const Result r = Tool({"installed"}, true);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A's folder can be read but its name file cannot, so the key name stands in for the friendly
    // name and the entry stays listed.
    EXPECT_NE(r.out.find("  " + kGuidA + "  " + kGuidA + "  enabled\n"), std::string::npos) << r.out;
    // The two are B, whose folder is closed to this account, and the overlong name. A is listed
    // and the plain file is no implementation, so neither counts.
    EXPECT_NE(r.out.find("(2 more cannot be listed"), std::string::npos) << r.out;
    for (const std::string& line : {kGuidA + ": listed by its key name: this account may not read its friendly name",
                                    kGuidB + ": cannot be listed: this account may not read it",
                                    std::string(39, 'K') + ": cannot be listed: a name longer than 38 characters",
                                    kGuidC + ": ignored: not a folder, so not an implementation"}) {
        EXPECT_NE(r.out.find("  " + line + "\n"), std::string::npos) << line << "\n" << r.out;
    }
    const Json json = Json::parse(Tool({"installed", "--json"}, true).out);
    std::vector<std::string> problems;
    for (const Json& p : json["problems"])
        problems.push_back(p["name"].get<std::string>() + " " + p["problem"].get<std::string>());
    // Ordered by name: 0F..., 11..., AA..., KKK.... Each problem has a fixed word, so scripts need
    // not parse the sentences above.
    EXPECT_EQ(problems, std::vector<std::string>({kGuidC + " not-a-folder", kGuidA + " friendly-name-unreadable",
                                                  kGuidB + " unreadable", std::string(39, 'K') + " name-too-long"}))
        << json.dump(2);

    // Removes the data folder and with it the table, where the enabled states are kept.
    std::filesystem::remove_all(data.Folder());
    // Run with the test's own rights again, so A's friendly name can be read this time.
    const Result noTable = Tool({"installed"});
    EXPECT_EQ(noTable.exitCode, 0) << noTable.err;
    EXPECT_NE(noTable.out.find("  " + kGuidA + "  Vendor A       unknown\n"), std::string::npos) << noTable.out;
    EXPECT_NE(noTable.out.find("(enabled states unknown: cannot open the table: the data folder"), std::string::npos)
        << noTable.out;
    const Json noTableJson = Json::parse(Tool({"installed", "--json"}).out);
    // A and B can both be listed for this account; the overlong name still cannot.
    EXPECT_EQ(noTableJson["installed"].size(), 2u);
    // null stands for unknown here, so a script does not read a missing table as "disabled".
    EXPECT_EQ(noTableJson["installed"][0]["enabled"], nullptr);
    EXPECT_NE(noTableJson["tableError"].get<std::string>().find("CM_ERROR_SETUP"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(data.Folder())) << "nothing creates the data folder";
    // Restores the folder that the test's data folder started with.
    std::filesystem::create_directories(data.Folder());
}

// The commands below are valid edits whose result equals what is stored, so the file must not be
// written and other processes must not see a change.
TEST_F(Omrucm, EditsThatChangeNothingWriteNothing) {
    InstallAll();
    // The starting table has one thing for each command below to repeat: A chosen with a comment,
    // B as a plain handler, A preferred and C disabled.
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen", "--comment", "c"}, 0);
    Expect({"add", "1", "0", "PANEL", kGuidB}, 0);
    Expect({"prefer", kGuidA}, 0);
    Expect({"disable", kGuidC}, 0);
    const std::string before = data.ReadTable();
    const std::uint64_t time = data.TableTime();
    // Each of these the library marks as a change.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"add", "1", "0", "panel", kGuidA, "--chosen", "--comment", "c"},
                                               {"add", "1", "0", "PANEL", kGuidB},
                                               {"prefer", kGuidA},
                                               {"conflicts-only", "off"},
                                               {"disable", kGuidC},
                                               {"remove-implementation", kGuidD}}) {
        const Result r = Tool(args);
        EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
        // Only the time can show a write here, because the bytes would be the same.
        EXPECT_EQ(data.TableTime(), time) << args[0] << " " << args.back();
    }
    EXPECT_EQ(data.ReadTable(), before);
    Expect({"reset"}, 0);
    // Taken after the first reset, which did write. The second reset and the clearing of an
    // already empty table must not.
    const std::uint64_t reset = data.TableTime();
    Expect({"reset"}, 0);
    Expect({"clear-resources"}, 0);
    EXPECT_EQ(data.TableTime(), reset) << "a default table is not written again";
}

// A script that sends the output to a full disk must not be told success, so each of these ends
// with exit code 1 and the system's reason.
TEST_F(Omrucm, EveryCommandFailsWhenItsOutputCannotBeWritten) {
    Install(kGuidA, "Vendor A");
    Expect({"add", "1", "0", "PANEL", kGuidA, "--chosen"}, 0);
    const std::string file = data.Root() + "/document.json";
    // The document equals the table, so the import in the list below has nothing to change and can
    // fail on its output alone.
    WriteFile(file, Tool({"export"}).out);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"show"},
                                                                                      {"show", "--json"},
                                                                                      {"find", "1", "0", "PANEL"},
                                                                                      {"installed"},
                                                                                      {"installed", "--json"},
                                                                                      {"path"},
                                                                                      {"export"},
                                                                                      {"import", file},
                                                                                      {"register", kGuidA, "Vendor A"},
                                                                                      {"unregister", kGuidB},
                                                                                      {"--help"}}) {
        // With sh -c the first argument after the script is $0, here the tool, and "$@" holds the
        // rest. exec puts the tool in the shell's place, so the exit code is the tool's own.
        // Writes to /dev/full fail with "no space left"; stderr is not redirected and can still be
        // read.
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full", OMRUCM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        const Result r = Process(CommandLine{argv}).FinishWithOutput();
        EXPECT_EQ(r.exitCode, 1) << args[0];
        // Exactly one message, the same for each command, with nothing about the command's own
        // result.
        EXPECT_EQ(r.err, "omrucm: cannot write the output: No space left on device\n") << args[0];
    }
}

// Samples success, a warning and errors. The names have to match the header's spelling, since the
// tool prints them in brackets and other tests compare them.
TEST(StatusName, NamesTheCatalogueFromTheHeader) {
    EXPECT_STREQ(OMRUCM_StatusName(CM_SUCCESS), "CM_SUCCESS");
    EXPECT_STREQ(OMRUCM_StatusName(CM_WARN_NOTHING_WRITTEN), "CM_WARN_NOTHING_WRITTEN");
    EXPECT_STREQ(OMRUCM_StatusName(CM_ERROR_FILE_ACCESS), "CM_ERROR_FILE_ACCESS");
    EXPECT_STREQ(OMRUCM_StatusName(CM_ERROR_NOT_FOUND), "CM_ERROR_NOT_FOUND");
    // A value outside the catalogue gives a null pointer and not a placeholder name, so a caller
    // has to check before it prints.
    EXPECT_EQ(OMRUCM_StatusName(static_cast<CmStatus>(0x12345678)), nullptr);
}

}  // namespace
}  // namespace omru::test
