// omrucm as the people who share a lab machine use it: choosing and unchoosing a handler (by
// its GUID string, or from the menu on a terminal), the conflicts that a choice settles, the
// line that every edit prints, implementations that are not installed, and the disabled
// entries that a copy from machine to machine keeps.
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

using Json = nlohmann::json;

// The expected lines below are built from these constants, so they are spelled in the upper case
// that the tool prints. The raw-string tables and JSON repeat the same GUID strings literally, so
// a new value here has to be entered there too.
const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const std::string kGuidC = "0F0F0F0F-0000-1111-2222-333333333333";  // never installed

// Runs the built tool as a process of its own and returns its stdout, stderr and exit code. Two
// calls share only what lies in files, so a check made by a later call sees what the earlier one
// really stored. The environment is inherited, which is how SetUp points the tool at the test's
// folders.
ProgramOutput Tool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{OMRUCM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(CommandLine{argv}).FinishWithOutput();
}

// A table where 1 0 PANEL has two handlers, A chosen, and 2 0 STREAM has one, B.
const std::string kTable = Crlf(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="1" comments="bench" />
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="spare" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="STREAM">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)");

// Gives each test the same start: A and B installed, C not, and kTable as the stored table. The
// tests then edit through Tool and look at the result through Show, Chosen or the bytes of the
// table file.
class Choosing : public ::testing::Test {
protected:
    // The member data is constructed before SetUp runs, so its root folder can already be used
    // here.
    void SetUp() override {
        const std::string registry = data.Root() + "/registry";
        ::setenv("OMRU_REGISTRY_ROOT", registry.c_str(), 1);
        // The store holds one folder for each implementation, named by its GUID string, with the
        // friendly name in a file called default. C gets no folder, which is what makes it "not
        // installed" in the tests below.
        for (const auto& [guid, name] : {std::pair{kGuidA, "Vendor A"}, std::pair{kGuidB, "Vendor B"}}) {
            const std::string entry = registry + "/OMRU.GlobalRM/VendorSpecificRMs/" + guid;
            std::filesystem::create_directories(entry);
            // The pairs deduce the name as a const char*, so it has to become a std::string before
            // the newline can be appended.
            WriteFile(entry + "/default", std::string(name) + "\n");
        }
        // Written as fixed text, so a test can compare ReadTable() with kTable byte by byte to
        // show that a command wrote nothing.
        data.WriteTable(kTable);
    }
    // The variable belongs to the whole test process; left set, it would send later tests to this
    // test's store.
    void TearDown() override { ::unsetenv("OMRU_REGISTRY_ROOT"); }

    // Looks at stdout only. If show fails without printing JSON, parse throws and the test fails
    // there.
    Json Show() { return Json::parse(Tool({"show", "--json"}).out); }
    // The chosen handler of a resource, "" when it has none.
    std::string Chosen(const std::string& type, const std::string& sessionType) {
        // The interface number is fixed at "0", so this serves only resources whose number is 0.
        const ProgramOutput found = Tool({"find", type, "0", sessionType});
        // Cuts the newline off the printed GUID string: 37 characters become 36. A non-zero exit
        // gives "", whether the resource is missing or merely has no chosen handler, so a test
        // that must tell these apart also looks at the JSON or the error line.
        return found.exitCode == 0 ? found.out.substr(0, found.out.size() - 1) : "";
    }
    DataFolder data;
};

// Each edit says in one line what changed; the same edit again says that nothing needed to,
// and writes nothing.
TEST_F(Choosing, EveryEditSaysWhatChangedOrThatNothingNeededTo) {
    // An empty changed or again means that this round is not run for the row.
    struct Case {
        std::vector<std::string> args;
        std::string changed;
        std::string again;  // the same command run a second time
    };
    // The tool names an installed implementation by its GUID string with the friendly name in
    // brackets.
    const std::string a = kGuidA + " (Vendor A)";
    const std::string b = kGuidB + " (Vendor B)";
    // Each row starts from kTable, where 1 0 PANEL has A (chosen) and B, and 2 0 STREAM has B
    // unchosen. So disabling A costs one handler, the chosen one, while disabling B costs two. The
    // lower-case stream is answered with the table's own spelling STREAM. Removing a resource by
    // index has no second round, since index 1 is gone after the first; enable A and
    // conflicts-only off have no first round, since kTable is already in that state.
    const Case cases[] = {
        {{"choose", "1", "0", "PANEL", kGuidB},
         "1 0 PANEL: " + b + " is the chosen handler now (was " + a + ")",
         "nothing to change: 1 0 PANEL has " + b + " as its chosen handler already"},
        {{"choose", "2", "0", "stream", kGuidB},
         "2 0 STREAM: " + b + " is the chosen handler now (no handler was chosen)",
         "nothing to change: 2 0 STREAM has " + b + " as its chosen handler already"},
        {{"choose", "3", "0", "PROBE", kGuidA},
         "added resource 3 0 PROBE with the handler " + a + ", chosen",
         "nothing to change: 3 0 PROBE has " + a + " as its chosen handler already"},
        {{"unchoose", "1", "0", "PANEL"},
         "1 0 PANEL: no handler is chosen now (was " + a + ")",
         "nothing to change: 1 0 PANEL has no chosen handler"},
        {{"add", "2", "0", "STREAM", kGuidA},
         "2 0 STREAM: added the handler " + a,
         "nothing to change: 2 0 STREAM has " + a + " as its handler already"},
        {{"add", "1", "0", "PANEL", kGuidB, "--chosen"},
         "1 0 PANEL: " + b + " is the chosen handler now (was " + a + ")",
         "nothing to change: 1 0 PANEL has " + b + " as its chosen handler already"},
        {{"remove", "1", "0", "PANEL", kGuidA},
         "1 0 PANEL: removed the handler " + a + ", the chosen one",
         "nothing to change: 1 0 PANEL has no handler " + kGuidA},
        {{"remove", "2", "0", "STREAM", kGuidB},
         "2 0 STREAM: removed the handler " + b + "; the resource went with its last handler",
         "nothing to change: no resource 2 0 STREAM"},
        {{"remove", "1", "0", "PANEL"},
         "removed resource 1 0 PANEL with its 2 handlers",
         "nothing to change: no resource 1 0 PANEL"},
        {{"remove-implementation", kGuidB},
         "removed the handlers of " + b + " from 1 0 PANEL and 2 0 STREAM",
         "nothing to change: no resource has the handler " + kGuidB},
        {{"remove-resource", "1"}, "removed resource 2 0 STREAM (index 1) with its 1 handler", ""},
        {{"clear-resources"},
         "removed 2 resources; the disabled and preferred implementations stay",
         "nothing to change: the table has no resources"},
        {{"disable", kGuidA},
         "disabled " + a + "; removed its handler of 1 0 PANEL (the chosen one)",
         "nothing to change: " + a + " is disabled already"},
        {{"disable", kGuidB},
         "disabled " + b + "; removed its handlers of 1 0 PANEL and 2 0 STREAM",
         "nothing to change: " + b + " is disabled already"},
        {{"enable", kGuidA}, "", "nothing to change: " + a + " is enabled already"},
        {{"prefer", kGuidB},
         b + " is the preferred implementation now (was none)",
         "nothing to change: " + b + " is the preferred implementation already"},
        {{"conflicts-only", "off"}, "", "nothing to change: store conflicts only is off already"},
        {{"reset"},
         "replaced the table by the default table",
         "nothing to change: the table is the default table already"},
    };
    for (const Case& c : cases) {
        // Several rows share a command, so the last argument is added to tell them apart in a
        // failure message.
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        // Puts the row back on the known table, so that no row depends on the edits of the one
        // before it.
        data.WriteTable(kTable);
        // The order matters: the second round runs on the table that the first one left, which is
        // what makes it a repeat.
        for (const bool again : {false, true}) {
            const std::string& expected = again ? c.again : c.changed;
            // Skips the command as well as the checks. For enable A the repeat round therefore
            // runs on the untouched kTable, where A is enabled from the start.
            if (expected.empty()) continue;
            // Read inside the loop, so in the second round it holds the table as the first edit
            // wrote it.
            const std::string before = data.ReadTable();
            const ProgramOutput r = Tool(c.args);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // Equality rather than a search: the line and its newline must be the whole of stdout.
            EXPECT_EQ(r.out, expected + "\n");
            // "Nothing to change" counts as success, so it comes on stdout with exit code 0 and
            // leaves stderr empty.
            EXPECT_EQ(r.err, "");
            if (again) {
                EXPECT_EQ(data.ReadTable(), before) << "nothing to change, nothing written";
            }
        }
    }

    // --quiet keeps the line, and only the line.
    data.WriteTable(kTable);
    const ProgramOutput quiet = Tool({"choose", "1", "0", "PANEL", kGuidB, "--quiet"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    // With stdout empty, only the table can show that the edit was still made.
    EXPECT_EQ(Chosen("1", "PANEL"), kGuidB);
    // C is not installed, so the choice is refused. --quiet holds back the line about a change but
    // not an error, or a script would see exit code 1 without a reason.
    const ProgramOutput refused = Tool({"choose", "1", "0", "PANEL", kGuidC, "--quiet"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err, "");
}

// choose keeps the handler's comment; unchoose clears every mark (a table from other hands can
// mark more than one handler), so that no handler is found chosen after it.
TEST_F(Choosing, ChooseKeepsTheCommentAndUnchooseClearsEveryMark) {
    // An ASSERT, because the lines below index into the handlers that this edit leaves.
    ASSERT_EQ(Tool({"choose", "1", "0", "PANEL", kGuidB}).exitCode, 0);
    // Handlers keep their order in the table: index 0 is A, index 1 is B. Choosing B moves the
    // mark, so A goes from 1 to 0 and B from 0 to 1.
    const Json handlers = Show()["resources"][0]["handlers"];
    EXPECT_EQ(handlers[0]["userSpecified"], 0);
    EXPECT_EQ(handlers[1]["userSpecified"], 1);
    EXPECT_EQ(handlers[1]["comments"], "spare") << "the comment stays";

    // Both handlers carry a mark, with the values 2 and -1 instead of the usual 1. If unchoose
    // cleared only the first mark, or only marks equal to 1, find would still come upon a chosen
    // handler.
    data.WriteTable(Crlf(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="2" comments="a" />
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="-1" comments="b" />
    </Resource>
</Conflicts>
)"));
    const ProgramOutput r = Tool({"unchoose", "1", "0", "panel"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Chosen also returns "" when the resource is gone, so the comments read below confirm that
    // both handlers are still there.
    EXPECT_EQ(Chosen("1", "PANEL"), "");
    const Json cleared = Show()["resources"][0]["handlers"];
    EXPECT_EQ(cleared[0]["comments"], "a");
    EXPECT_EQ(cleared[1]["comments"], "b");
    EXPECT_EQ(cleared[1]["userSpecified"], 0);

    // A key the table lacks is no resource to unchoose: said, with the nearest key.
    const ProgramOutput missing = Tool({"unchoose", "1", "0", "PANELL"});
    // Exit code 3 means not found. It differs from the "nothing to change" of an unchoose on a
    // resource that exists, which exits 0.
    EXPECT_EQ(missing.exitCode, 3);
    EXPECT_EQ(missing.err,
              "omrucm: no such resource 1 0 PANELL (did you mean 1 0 PANEL?); nothing written (CM_ERROR_NOT_FOUND)\n");
}

// An implementation that is not installed is refused as a choice, with the installed ones
// named, unless --force; a plain handler of it is taken.
TEST_F(Choosing, AChoiceOfAnImplementationThatIsNotInstalledIsRefused) {
    // The refusal lists what could be chosen instead, so its text depends on the two
    // implementations that SetUp installs.
    const std::string refusal = "omrucm: implementation " + kGuidC + " is not installed; installed: " + kGuidA +
                                " (Vendor A) and " + kGuidB + " (Vendor B) (--force uses it all the same)\n";
    // These three commands would make C a choice by different routes, and must give the very same
    // refusal.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"choose", "1", "0", "PANEL", kGuidC},
                                               {"add", "1", "0", "PANEL", kGuidC, "--chosen"},
                                               {"prefer", kGuidC}}) {
        SCOPED_TRACE(args[0]);
        const ProgramOutput r = Tool(args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, refusal);
        // The refusal comes before a write: the file still has the exact bytes of kTable.
        EXPECT_EQ(data.ReadTable(), kTable);
    }
    // Adds C as an unchosen handler, which stays in the table for the next line.
    EXPECT_EQ(Tool({"add", "1", "0", "PANEL", kGuidC}).exitCode, 0) << "a handler that is not chosen";
    // C is a handler of the resource by now, so what --force lets through here is the mark alone.
    EXPECT_EQ(Tool({"choose", "1", "0", "PANEL", kGuidC, "--force"}).exitCode, 0);
    EXPECT_EQ(Chosen("1", "PANEL"), kGuidC);
    EXPECT_EQ(Tool({"prefer", kGuidC, "--force"}).exitCode, 0);
    // The preferred implementation is stored apart from the chosen handlers, so it needs a check
    // of its own.
    EXPECT_EQ(Show()["preferred"], kGuidC);

    // With the store gone, even A counts as not installed. The refusal then says that there is
    // nothing to pick from instead of listing names.
    std::filesystem::remove_all(data.Root() + "/registry");
    const ProgramOutput none = Tool({"prefer", kGuidA});
    EXPECT_EQ(none.err, "omrucm: implementation " + kGuidA +
                            " is not installed; no implementation is installed (--force uses it all the same)\n");
}

// In kTable only 1 0 PANEL has two handlers. 2 0 STREAM has one, so it must appear neither in the
// text nor in the JSON.
TEST_F(Choosing, ConflictsShowsTheResourcesWithMoreThanOneHandler) {
    const ProgramOutput text = Tool({"conflicts"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // clang-format off
    EXPECT_EQ(text.out,
              "Resources with more than one handler: 1\n"
              "  TYPE  NUMBER  SESSION TYPE  HANDLER                               CHOSEN  IMPLEMENTATION\n"
              "  1     0       PANEL         " + kGuidA + "  yes     Vendor A\n"
              "                              " + kGuidB + "          Vendor B\n");
    // clang-format on
    const Json json = Json::parse(Tool({"conflicts", "--json"}).out);
    // Compared as parsed values, so the order of keys and the spacing do not matter, while a
    // missing or additional key does. The index is the resource's position in the table, as
    // remove-resource takes it.
    EXPECT_EQ(json, Json::parse(R"({"formatVersion": 1, "conflicts": [
        {"index": 0, "interfaceType": 1, "interfaceNumber": 0, "sessionType": "PANEL",
         "chosen": "11111111-2222-3333-4444-555555555555",
         "handlers": [
            {"clsid": "11111111-2222-3333-4444-555555555555", "chosen": true, "friendlyName": "Vendor A"},
            {"clsid": "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", "chosen": false, "friendlyName": "Vendor B"}]}]})"));
    EXPECT_EQ(data.ReadTable(), kTable) << "a command that only reads";

    // Without B, 1 0 PANEL is left with A alone, and no resource has two handlers any more.
    ASSERT_EQ(Tool({"remove", "1", "0", "PANEL", kGuidB}).exitCode, 0);
    EXPECT_EQ(Tool({"conflicts"}).out, "No resource has more than one handler.\n");
    // The key stays, with an empty array, so a script can loop over it without a special case.
    EXPECT_EQ(Json::parse(Tool({"conflicts", "--json"}).out)["conflicts"], Json::array());
}

// conflicts-only on removes what one implementation alone claims, which off does not bring
// back: it lists what would go and writes nothing until --yes says so.
TEST_F(Choosing, ConflictsOnlyOnListsWhatItRemovesAndNeedsYes) {
    // B alone claims 2 0 STREAM, so that resource would go. 1 0 PANEL has both A and B and would
    // stay.
    const ProgramOutput refused = Tool({"conflicts-only", "on"});
    EXPECT_EQ(refused.exitCode, 1);
    // The list goes to stdout and the refusal to stderr, so the two can be read apart.
    EXPECT_EQ(refused.out, "would remove resource 2 0 STREAM (handler " + kGuidB + ")\n");
    EXPECT_EQ(refused.err,
              "omrucm: conflicts-only on would remove 1 resource (listed above), which off does not bring back; "
              "--yes removes it; nothing written\n");
    // Neither the setting nor the resources may change without --yes.
    EXPECT_EQ(data.ReadTable(), kTable);

    const ProgramOutput done = Tool({"conflicts-only", "on", "--yes"});
    EXPECT_EQ(done.exitCode, 0) << done.err;
    EXPECT_EQ(done.out,
              "removed resource 2 0 STREAM (handler " + kGuidB + ")\nstore conflicts only: on; removed 1 resource\n");
    // The remaining resource is 1 0 PANEL, the one with two handlers.
    EXPECT_EQ(Show()["resources"].size(), 1u);
    // Nothing left to remove: on needs no --yes.
    ASSERT_EQ(Tool({"conflicts-only", "off"}).exitCode, 0);
    // Switching off first makes this "on" a real change of the setting. The count is 0 because off
    // did not bring 2 0 STREAM back.
    EXPECT_EQ(Tool({"conflicts-only", "on"}).out, "store conflicts only: on; removed 0 resources\n");
}

// The menu, through a real pseudo-terminal: the handlers with their friendly names, the
// choice marked; a number chooses, 0 unchooses, a bad answer is asked again, Enter keeps.
std::string OnTerminal(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
    // Each answer is typed once the tool has asked; what the terminal showed is printed.
    static const char* const kDriver = R"(
import json, os, pty, sys
argv, answers = json.loads(sys.argv[1]), json.loads(sys.argv[2])
pid, fd = pty.fork()
if pid == 0:
    import termios
    modes = termios.tcgetattr(0)
    modes[3] &= ~termios.ECHO  # the answers are shown as <answer> instead
    termios.tcsetattr(0, termios.TCSANOW, modes)
    os.execv(argv[0], argv)
shown = b""
def read_until(text):
    global shown
    while text not in shown.split(b"\n")[-1]:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            return False
        if not chunk:
            return False
        shown += chunk
    return True
for answer in answers:
    if not read_until(b": "):
        break
    shown += b"<" + answer.encode() + b">\n"
    os.write(fd, answer.encode() + b"\n")
while True:
    try:
        chunk = os.read(fd, 4096)
    except OSError:
        break
    if not chunk:
        break
    shown += chunk
_, status = os.waitpid(pid, 0)
sys.stdout.write(shown.decode().replace("\r\n", "\n"))
sys.stdout.write("exit %d\n" % os.waitstatus_to_exitcode(status))
)";
    // The driver passes this list to execv and uses its first entry as the program, so the tool's
    // path has to come first.
    std::vector<std::string> argv{OMRUCM_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    // Arguments and answers travel as JSON text, so blanks, quotes and empty answers arrive
    // unchanged. The driver waits for ": " in the last line shown before it types; having typed,
    // it starts a new line itself, so the next answer waits for a new prompt instead of matching
    // the old one.
    const ProgramOutput r =
        Process(CommandLine{{"/usr/bin/python3", "-c", kDriver, Json(argv).dump(), Json(answers).dump()}})
            .FinishWithOutput();
    // This is the stderr of the driver. The tool's own error lines go to the pseudo-terminal and
    // so come back in r.out.
    EXPECT_EQ(r.err, "");
    // Ends with a line such as "exit 0", so one comparison covers both the screen and the exit
    // code.
    return r.out;
}

// The steps build on one table: the first chooses B, the second keeps it, the third clears it.
TEST_F(Choosing, WithoutAGuidChooseAsksOnATerminal) {
    // clang-format off
    const std::string menu =
        "There are 2 handlers of resource 1 0 PANEL.\n"
        "\n"
        "  Selection  Implementation                        Friendly name\n"
        "* 1          " + kGuidA + "  Vendor A\n"
        "  2          " + kGuidB + "  Vendor B\n"
        "  0          (no chosen handler)\n"
        "\n"
        "Press <enter> to keep the current choice[*], or type selection number: ";
    // clang-format on
    std::string shown = OnTerminal({"choose", "1", "0", "panel"}, {"7", "x", "2"});
    // 7 is above the highest selection 2 and x is no number, so each is asked again by the short
    // prompt without the menu. 2 then picks B, the second row.
    EXPECT_EQ(shown, menu +
                         "<7>\nType a number from 0 to 2, or press <enter>: <x>\nType a number from 0 to 2, or "
                         "press <enter>: <2>\n1 0 PANEL: " +
                         kGuidB + " (Vendor B) is the chosen handler now (was " + kGuidA + " (Vendor A))\nexit 0\n");
    EXPECT_EQ(Chosen("1", "PANEL"), kGuidB);

    // An empty answer is Enter alone, which keeps the current choice, now B.
    shown = OnTerminal({"choose", "1", "0", "PANEL"}, {""});
    // Searched for rather than compared whole, since the menu shown before it now marks another
    // row than the text above.
    EXPECT_NE(shown.find("nothing to change: the choice of 1 0 PANEL stays as it is\nexit 0\n"), std::string::npos)
        << shown;
    EXPECT_EQ(Chosen("1", "PANEL"), kGuidB);

    shown = OnTerminal({"choose", "1", "0", "PANEL"}, {"0"});
    EXPECT_NE(shown.find("1 0 PANEL: no handler is chosen now"), std::string::npos) << shown;
    EXPECT_EQ(Chosen("1", "PANEL"), "");

    // No answers are given: the tool must find that the resource is missing before it asks, or the
    // driver would wait for a tool that waits for it.
    shown = OnTerminal({"choose", "9", "0", "PANEL"}, {});
    EXPECT_EQ(shown, "omrucm: no such resource 9 0 PANEL (CM_ERROR_NOT_FOUND)\nexit 3\n");

    // Without a terminal there is no one to ask.
    const ProgramOutput piped = Tool({"choose", "1", "0", "PANEL"});
    // Exit code 2 is a usage error: the command line lacks the GUID that only a terminal could
    // supply.
    EXPECT_EQ(piped.exitCode, 2);
    EXPECT_EQ(piped.err,
              "omrucm: without a GUID string, choose asks on a terminal, and this is none; name the handler: omrucm "
              "choose 1 0 PANEL GUID; usage: omrucm choose TYPE NUMBER SESSIONTYPE [GUID] [--force] [--quiet] (see "
              "'omrucm choose --help')\n");
}

// An import names every implementation the document uses that this machine lacks, refuses a
// choice of one unless --force, and says which local choices it drops.
TEST_F(Choosing, ImportNamesWhatThisMachineLacksAndTheChoicesItDrops) {
    // Measured against kTable, the document lacks 2 0 STREAM, adds 4 0 PANEL, and gives 1 0 PANEL
    // the handlers B and C with C chosen instead of A. Those are the three differences counted
    // below. The raw string is broken only to splice in the constants.
    const std::string document = R"({"format": "omrucm-export", "formatVersion": 1, "storeConflictsOnly": false,
        "preferred": null, "disabled": [], "resources": [
        {"interfaceType": 1, "interfaceNumber": 0, "sessionType": "PANEL", "handlers": [
            {"clsid": ")" + kGuidB +
                                 R"(", "userSpecified": 0, "comments": ""},
            {"clsid": ")" + kGuidC +
                                 R"(", "userSpecified": 1, "comments": ""}]},
        {"interfaceType": 4, "interfaceNumber": 0, "sessionType": "PANEL", "handlers": [
            {"clsid": "DDDDDDDD-0000-1111-2222-333333333333", "userSpecified": 0, "comments": ""}]}]})";
    const std::string file = data.Root() + "/document.json";
    WriteFile(file, document);
    // Only C is named. The DDDDDDDD implementation is not installed either, but the document does
    // not choose it, so it appears in the plan and not in the refusal.
    const std::string refusal = "omrucm: the document chooses implementations that this machine lacks: " + kGuidC +
                                " (chosen for 1 0 PANEL); --force imports the choices all the same; nothing written\n";
    // A dry run ends with the same refusal and exit code 1 as the real import would, and prints
    // the plan besides.
    const ProgramOutput dry = Tool({"import", file, "--dry-run"});
    EXPECT_EQ(dry.exitCode, 1);
    EXPECT_EQ(dry.out,
              "  remove resource 2 0 STREAM\n"
              "  change resource 1 0 PANEL: " +
                  kGuidB + ", " + kGuidC + " (chosen) (drops the local choice " + kGuidA +
                  ")\n"
                  "  add resource 4 0 PANEL: DDDDDDDD-0000-1111-2222-333333333333\n"
                  "  not installed here: " +
                  kGuidC +
                  " and DDDDDDDD-0000-1111-2222-333333333333\n"
                  "Would change the table (3 differences); nothing written.\n");
    EXPECT_EQ(dry.err, refusal);
    // Without --dry-run the refused import prints no plan, only the refusal.
    const ProgramOutput refused = Tool({"import", file});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, refusal);
    // Covers both runs above: neither the dry run nor the refused import touched the file.
    EXPECT_EQ(data.ReadTable(), kTable);

    const ProgramOutput forced = Tool({"import", file, "--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_NE(forced.out.find("Changed the table (3 differences)."), std::string::npos) << forced.out;
    // The forced import takes over the document's choice although C is not installed.
    EXPECT_EQ(Chosen("1", "PANEL"), kGuidC);

    // A file that cannot be read is a failure with exit code 1 and the system's reason, not a
    // usage error.
    const ProgramOutput missing = Tool({"import", data.Root() + "/missing.json"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "omrucm: cannot read " + data.Root() + "/missing.json: No such file or directory\n");
}

// A disable of an implementation that neither machine has installed is named by nothing but
// the table's own entry: export lists it, and it survives the trip to another machine and back.
TEST_F(Choosing, ADisableOfAnImplementationNoMachineHasSurvivesTheRoundTrip) {
    // Disabling C is taken without --force although SetUp does not install it.
    ASSERT_EQ(Tool({"disable", kGuidC}).exitCode, 0);
    const Json first = Json::parse(Tool({"export"}).out);
    EXPECT_EQ(first["disabled"], Json::array({kGuidC}));
    // show and export have to agree on an entry that only the table knows.
    EXPECT_EQ(Show()["disabled"], Json::array({kGuidC}));
    const std::string file = data.Root() + "/a.json";
    WriteFile(file, first.dump());

    // A second data folder plays the other machine. OMRU_REGISTRY_ROOT stays as it is, so both
    // share one store, in which C has no entry.
    DataFolder other;
    // Kept so that the variable can be pointed back once the other folder is done with.
    const std::string home = data.Root();
    ::setenv("OMRU_COMMON_APPDATA", other.Root().c_str(), 1);
    const ProgramOutput imported = Tool({"import", file});
    EXPECT_EQ(imported.exitCode, 0) << imported.err;
    // Exported from the other folder, so it shows what the import stored there.
    const Json second = Json::parse(Tool({"export"}).out);
    // An entry the table file holds but the library does not take is no disabled one.
    other.WriteTable(Crlf("<Conflicts storeConflictsOnly=\"no\">\n    <Disabled_Omru clsid=\"" + kGuidC +
                          "\" />\n    <Disabled_Omru clsid=\"not-a-guid\" />\n</Conflicts>\n"));
    const Json third = Json::parse(Tool({"export"}).out);
    ::setenv("OMRU_COMMON_APPDATA", home.c_str(), 1);
    // Whole documents are compared, so the resources and settings must come through as well as the
    // disabled entry.
    EXPECT_EQ(second, first);
    // The entry with not-a-guid is left out, while C beside it is still listed.
    EXPECT_EQ(third["disabled"], Json::array({kGuidC}));

    // Back home, an import of a document without it enables it again.
    ASSERT_EQ(Tool({"reset"}).exitCode, 0);
    // reset dropped the resources and the disabled entry, so C has to be disabled again. The
    // import below then brings the resources back as well as enabling C, which is why its output
    // is searched and not compared whole.
    ASSERT_EQ(Tool({"disable", kGuidC}).exitCode, 0);
    Json without = first;
    // An import takes the document as the whole state: an empty list means that nothing is
    // disabled, not that there is nothing to add.
    without["disabled"] = Json::array();
    WriteFile(file, without.dump());
    const ProgramOutput enabled = Tool({"import", file});
    EXPECT_EQ(enabled.exitCode, 0) << enabled.err;
    EXPECT_NE(enabled.out.find("enable " + kGuidC), std::string::npos) << enabled.out;
    EXPECT_EQ(Json::parse(Tool({"export"}).out)["disabled"], Json::array());
}

// Checks that a suggestion is made for a small slip only, and that such a command line runs
// nothing.
TEST_F(Choosing, AnUnknownCommandIsNamedWithTheNearestOne) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string usage = "; usage: omrucm COMMAND [ARGUMENTS] (see 'omrucm --help')\n";
    // The first three are one letter short of a real command and get a suggestion. frobnicate is
    // close to none, so its line goes straight to the usage.
    const Case cases[] = {
        {{"chose", "1", "0", "PANEL", kGuidA}, "omrucm: unknown command 'chose' (did you mean 'choose'?)" + usage},
        {{"unregistr", kGuidA}, "omrucm: unknown command 'unregistr' (did you mean 'unregister'?)" + usage},
        {{"conflict"}, "omrucm: unknown command 'conflict' (did you mean 'conflicts'?)" + usage},
        {{"frobnicate"}, "omrucm: unknown command 'frobnicate'" + usage},
    };
    for (const Case& c : cases) {
        const ProgramOutput r = Tool(c.args);
        // A wrong command name is a usage error, told apart by code 2 from a command that ran and
        // failed.
        EXPECT_EQ(r.exitCode, 2) << c.args[0];
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace omru::test
