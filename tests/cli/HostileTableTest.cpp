// What another account can put at the table path, as omrucm meets it: a member's link to a
// file of root's, a FIFO or a device, a damaged file, one over the size bound, a file swapped
// in with the old one's times, or no file at all. A command that only reads changes nothing
// in the data folder; no command blocks or reads without bound; each says in one line what
// it found. Real accounts through setpriv (the tests run as root), real links and FIFOs; every
// run of the tool has a deadline, so one that blocks fails its test instead of hanging it.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr unsigned kUsers = 100;  // the group "users" of every Debian machine
const Account kRoot{0, 0, {}};
const Account kAlice{61001, 61001, {kUsers}};
const Account kBob{61002, 61002, {kUsers}};
const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const std::string kYesTable = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";

// The tool run as `account` (its output kept apart), ended when it has not finished within
// 20 seconds: then its exit code is 137.
ProgramOutput ToolAs(const Account& account, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "20"};
    const std::vector<std::string> tool = AccountCommand(OMRUCM_PATH, account);
    argv.insert(argv.end(), tool.begin(), tool.end());
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(CommandLine{argv}).FinishWithOutput();
}

// The tool that pauses at `step` ("open": the library is open and nothing of the table is read
// yet; "flush": the edit is made and not yet written), as root.
Process PausedTool(const std::string& step, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"/usr/bin/env", "OMRUCM_PAUSE_AT=" + step, OMRUCM_PAUSED_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Process(CommandLine{argv});
}

// Every name in a folder, the lock file included, sorted.
std::vector<std::string> Everything(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// What tells a file from its replacement, and a file from itself after any change of it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified {};
    struct timespec changed {};
    bool operator==(const Identity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Identity IdentityOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return Identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

std::string Table(const std::string& resources) {
    return "<Conflicts storeConflictsOnly=\"no\">\r\n" + resources + "</Conflicts>\r\n";
}

std::string Resource(int type, const std::string& sessionType, const std::string& clsid, const std::string& comment) {
    return "    <Resource interfaceType=\"" + std::to_string(type) + "\" interfaceNumber=\"0\" sessionType=\"" +
           sessionType + "\">\r\n        <Manager clsid=\"" + clsid + "\" userSpecified=\"1\" comments=\"" + comment +
           "\" />\r\n    </Resource>\r\n";
}

// The data folder as setup leaves it for the group, with a folder for the tool's private copies.
class HostileTable : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("OMRU_REGISTRY_ROOT", (data.Root() + "/registry").c_str(), 1);
        ASSERT_EQ(::chown(data.Folder().c_str(), 0, kUsers), 0);
        ASSERT_EQ(::chmod(data.Folder().c_str(), 02775), 0);
        temporary = data.Root() + "/tmp";
        ASSERT_EQ(::mkdir(temporary.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(temporary.c_str(), 01777), 0);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        // The implementation the documents choose is installed here.
        const std::string entry = data.Root() + "/registry/OMRU.GlobalRM/VendorSpecificRMs/" + kGuidA;
        std::filesystem::create_directories(entry);
        WriteFile(entry + "/default", "Vendor A\n");
    }
    void TearDown() override {
        ::unsetenv("OMRU_REGISTRY_ROOT");
        ::unsetenv("TMPDIR");
        EXPECT_EQ(Everything(temporary), std::vector<std::string>{}) << "a private copy was left behind";
    }
    // A document that import reads, beside the data folder.
    std::string Document() const {
        const std::string path = data.Root() + "/choices.json";
        WriteFile(path, R"({"format": "omrucm-export", "formatVersion": 1, "storeConflictsOnly": false,
            "preferred": null, "disabled": [], "resources": [{"interfaceType": 0, "interfaceNumber": 0,
            "sessionType": "DEVICE", "handlers": [{"clsid": ")" +
                            kGuidA + R"(", "userSpecified": 1, "comments": ""}]}]})");
        return path;
    }
    DataFolder data;
    std::string temporary;
};

// The commands that only read, with the exit code each has on the default table.
struct ReadOnlyCommand {
    std::vector<std::string> args;
    int exitCode;
};

std::vector<ReadOnlyCommand> ReadOnlyCommands(const std::string& document) {
    // clang-format off
    return {{{"show"}, 0},
            {{"show", "--json"}, 0},
            {{"find", "0", "0", "DEVICE"}, 3},
            {{"export"}, 0},
            {{"installed"}, 0},
            {{"path"}, 0},
            {{"import", document, "--dry-run"}, 0}};
    // clang-format on
}

// A member replaces the table with a link to a file of root's (standing in for /etc/shadow),
// or to one that does not exist yet. No command of root's or of another member's follows it:
// each says so in one line and fails; the target keeps its bytes, a missing one is not made,
// and the link stays the only entry of the data folder.
TEST_F(HostileTable, AMembersLinkAtTheTablePathIsNeverFollowed) {
    const struct Case {
        Account caller;
        std::vector<std::string> args;
    } cases[] = {
        {kRoot, {"show"}},
        {kRoot, {"show", "--json"}},
        {kRoot, {"export"}},
        {kRoot, {"find", "0", "0", "DEVICE"}},
        {kRoot, {"add", "0", "0", "DEVICE", kGuidA, "--comment", "chosen by the link's owner"}},
        {kRoot, {"reset"}},
        {kBob, {"add", "0", "0", "DEVICE", kGuidA}},
        {kBob, {"show"}},
    };
    const std::string targets = data.Root() + "/etc";
    ASSERT_EQ(::mkdir(targets.c_str(), 0755), 0);
    const std::string target = targets + "/shadow";
    const std::string expected = "omrucm: will not read " + data.TablePath() +
                                 ": a symbolic link of another account (only links of root and of the reading "
                                 "account are followed); an administrator can remove it (CM_ERROR_FILE_ACCESS)\n";
    for (const bool targetExists : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args[0] + " as " + std::to_string(c.caller.uid) + (targetExists ? "" : ", no target"));
            ::unlink(data.TablePath().c_str());
            ::unlink(target.c_str());
            if (targetExists) {
                WriteFile(target, kYesTable);
            }
            ASSERT_EQ(::symlink(target.c_str(), data.TablePath().c_str()), 0);
            ASSERT_EQ(::lchown(data.TablePath().c_str(), kAlice.uid, kAlice.gid), 0);

            const ProgramOutput r = ToolAs(c.caller, c.args);
            EXPECT_EQ(r.exitCode, 1) << r.err;
            EXPECT_EQ(r.err, expected);
            EXPECT_EQ(r.out, "");
            if (targetExists) {
                EXPECT_EQ(ReadFile(target), kYesTable) << "the link's target was written";
            } else {
                EXPECT_FALSE(fs::exists(target)) << "the link's target was made";
            }
            EXPECT_EQ(fs::read_symlink(data.TablePath()), target) << "the link did not stay";
            EXPECT_EQ(Everything(data.Folder()), std::vector<std::string>{"ConflictTbl.xml"});
        }
    }
}

// With no table at all, each command that only reads says so once and answers from the
// default table; the data folder stays empty, without even a lock file. An edit then makes it.
TEST_F(HostileTable, CommandsThatOnlyReadCreateNoTable) {
    const std::string noTable = "omrucm: no table yet at " + data.TablePath() + "; the first edit creates it\n";
    for (const ReadOnlyCommand& c : ReadOnlyCommands(Document())) {
        SCOPED_TRACE(c.args[0]);
        const ProgramOutput r = ToolAs(kRoot, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_EQ(r.err.rfind(noTable, 0), 0u) << r.err;
        EXPECT_EQ(r.err.find(noTable, 1), std::string::npos) << "said more than once: " << r.err;
        EXPECT_EQ(Everything(data.Folder()), std::vector<std::string>{});
    }
    const ProgramOutput path = ToolAs(kRoot, {"path"});
    EXPECT_EQ(path.out, data.TablePath() + "\n") << "the machine's path, not the private copy's";
    const Json shown = Json::parse(ToolAs(kRoot, {"show", "--json"}).out);
    EXPECT_EQ(shown["tablePath"], data.TablePath());
    EXPECT_EQ(shown["storeConflictsOnly"], false);
    EXPECT_EQ(shown["resources"], Json::array());
    const ProgramOutput dryRun = ToolAs(kRoot, {"import", Document(), "--dry-run"});
    EXPECT_NE(dryRun.out.find("add resource 0 0 DEVICE"), std::string::npos) << dryRun.out;

    const ProgramOutput added = ToolAs(kAlice, {"add", "0", "0", "DEVICE", kGuidA});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.err, "");
    EXPECT_EQ(Everything(data.Folder()), (std::vector<std::string>{"ConflictTbl.lock", "ConflictTbl.xml"}));
}

// A table that does not load, or one longer than a load reads, is left exactly as it is by
// every command that only reads: no damaged copy, no default table, no lock file, the file's
// identity and times unchanged. Each says once that it answers from the default table. An
// edit then keeps the damaged table as its copy, and refuses to write over the long one.
TEST_F(HostileTable, CommandsThatOnlyReadLeaveATableThatDoesNotLoadAsItIs) {
    const std::string damaged = "<Conflicts storeConflictsOnly=\"no\">\r\n    <Resource ";
    const std::string answer = "; this command answers from the default table and leaves the file as it is";
    const struct Case {
        const char* what;
        std::function<void()> plant;
        std::string warning;
    } cases[] = {
        {"damaged", [&] { data.WriteTable(damaged); },
         "omrucm: warning: the table file " + data.TablePath() + " does not load" + answer +
             " (the next edit keeps it as " + data.TablePath() + ".damaged)\n"},
        {"over the bound",
         [&] {
             // A file that reads as one byte more than the bound (a sparse one: zeros).
             WriteFile(data.TablePath(), "");
             fs::resize_file(data.TablePath(), OMRUCM_TABLE_MAX_BYTES + 1);
         },
         "omrucm: warning: the table file " + data.TablePath() + " is longer than " +
             std::to_string(OMRUCM_TABLE_MAX_BYTES) + " bytes, the most a load reads" + answer + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(data.TablePath().c_str());
        ::unlink((data.TablePath() + ".damaged").c_str());
        ::unlink((data.Folder() + "/ConflictTbl.lock").c_str());
        c.plant();
        const Identity before = IdentityOf(data.TablePath());
        for (const ReadOnlyCommand& command : ReadOnlyCommands(Document())) {
            SCOPED_TRACE(command.args[0]);
            const ProgramOutput r = ToolAs(kRoot, command.args);
            EXPECT_EQ(r.exitCode, command.exitCode) << r.err;
            EXPECT_EQ(r.err.substr(0, c.warning.size()), c.warning);
            EXPECT_EQ(r.err.find("warning", c.warning.size()), std::string::npos) << r.err;
            EXPECT_TRUE(IdentityOf(data.TablePath()) == before) << "the table file was touched";
            EXPECT_EQ(Everything(data.Folder()), std::vector<std::string>{"ConflictTbl.xml"});
        }
        EXPECT_EQ(Json::parse(ToolAs(kRoot, {"show", "--json"}).out)["resources"], Json::array());
    }

    // The table over the bound is what the last case left.
    const ProgramOutput refused = ToolAs(kAlice, {"add", "0", "0", "DEVICE", kGuidA});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.err, "omrucm: the table file " + data.TablePath() + " is longer than " +
                               std::to_string(OMRUCM_TABLE_MAX_BYTES) +
                               " bytes, the most a load reads, so it does not load and is never written over; "
                               "nothing written (CM_WARN_TABLE_NOT_SAVED)\n");
    EXPECT_EQ(fs::file_size(data.TablePath()), OMRUCM_TABLE_MAX_BYTES + 1u);

    data.WriteTable(damaged);
    ASSERT_EQ(::chown(data.TablePath().c_str(), 0, kUsers), 0);
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0664), 0);
    const ProgramOutput kept = ToolAs(kAlice, {"add", "0", "0", "DEVICE", kGuidA});
    EXPECT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_EQ(kept.err, "omrucm: warning: the table file did not load; it is kept as " + data.TablePath() +
                            ".damaged and the default table took its place\n");
    EXPECT_EQ(ReadFile(data.TablePath() + ".damaged"), damaged);
    EXPECT_NE(data.ReadTable().find(kGuidA), std::string::npos) << "the edit was written on the default table";
}

// A FIFO (which an open would wait on for a writer) or a link to /dev/zero (which reads
// without end) at the table path, planted by root or by a member: show, reset and add end at
// once, each saying in one line that the entry is no regular file, and the entry stays.
TEST_F(HostileTable, AFifoOrADeviceAtTheTablePathIsNeverWaitedOnOrRead) {
    const struct Plant {
        const char* what;
        std::function<void(const std::string&)> make;
        bool isLink;
    } plants[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, false},
        {"a member's FIFO",
         [](const std::string& path) {
             ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
             ASSERT_EQ(::chown(path.c_str(), kAlice.uid, kAlice.gid), 0);
         },
         false},
        {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); },
         true},
    };
    const std::string expected = "omrucm: will not read " + data.TablePath() +
                                 ": not a regular file (a FIFO, a device or a folder is never read); an administrator "
                                 "can remove it (CM_ERROR_FILE_ACCESS)\n";
    for (const Plant& plant : plants) {
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"show"}, {"reset"}, {"add", "0", "0", "DEVICE", kGuidA}, {"export"}}) {
            SCOPED_TRACE(std::string(plant.what) + ", " + args[0]);
            ::unlink(data.TablePath().c_str());
            plant.make(data.TablePath());
            const ProgramOutput r = ToolAs(kRoot, args);
            EXPECT_EQ(r.exitCode, 1) << "137: it did not end in time; " << r.err;
            EXPECT_EQ(r.err, expected);
            struct stat entry {};
            ASSERT_EQ(::lstat(data.TablePath().c_str(), &entry), 0);
            EXPECT_TRUE(plant.isLink ? S_ISLNK(entry.st_mode) : S_ISFIFO(entry.st_mode)) << "the entry was replaced";
            EXPECT_EQ(Everything(data.Folder()), std::vector<std::string>{"ConflictTbl.xml"});
        }
    }
}

// Another account renames in a small table that carries the times of the one the tool opened,
// which holds the longest comment a table may hold: at the moment the library is open, or
// between an edit and its write. The tool answers from the new table, and its edit is made on
// it or refused; no comment is copied into a buffer sized from either file (the sanitizer
// build would stop the tool at such a write).
TEST_F(HostileTable, ATableSwappedInWithTheOldTimesIsTheOneAnswered) {
    const std::string longComment(OMRUCM_COMMENT_BUFFER_SIZE - 1, 'c');
    const std::string old = Table(Resource(0, "DEVICE", kGuidA, longComment));
    const std::string swapped = Table(Resource(1, "PANEL", kGuidB, "short"));

    data.WriteTable(old);
    {
        Process shown = PausedTool("open", {"show", "--json"});
        ASSERT_TRUE(shown.WaitForError("paused\n"));
        data.SwapTable(swapped);
        shown.WriteLine("");
        const ProgramOutput r = shown.FinishWithOutput();
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const Json resources = Json::parse(r.out)["resources"];
        ASSERT_EQ(resources.size(), 1u) << r.out;
        EXPECT_EQ(resources[0]["sessionType"], "PANEL");
        EXPECT_EQ(resources[0]["handlers"][0]["comments"], "short");
    }

    data.WriteTable(old);
    {
        Process added = PausedTool("open", {"add", "2", "0", "STREAM", kGuidA, "--comment", longComment});
        ASSERT_TRUE(added.WaitForError("paused\n"));
        data.SwapTable(swapped);
        added.WriteLine("");
        const ProgramOutput r = added.FinishWithOutput();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        const Json resources = Json::parse(ToolAs(kRoot, {"show", "--json"}).out)["resources"];
        ASSERT_EQ(resources.size(), 2u) << resources.dump();
        EXPECT_EQ(resources[0]["sessionType"], "PANEL") << "the edit was made on the swapped-in table";
        EXPECT_EQ(resources[1]["sessionType"], "STREAM");
        EXPECT_EQ(resources[1]["handlers"][0]["comments"], longComment);
    }

    data.WriteTable(old);
    {
        Process added = PausedTool("flush", {"add", "2", "0", "STREAM", kGuidA});
        ASSERT_TRUE(added.WaitForError("paused\n"));
        data.SwapTable(swapped);
        added.WriteLine("");
        const ProgramOutput r = added.FinishWithOutput();
        EXPECT_EQ(r.exitCode, 4) << "the swap is another process's write: " << r.err;
        EXPECT_EQ(data.ReadTable(), swapped);
    }
}

// The private copy a command that only reads works on: a folder of its own, 0700, that
// holds the copy alone, and that goes however the command ends: its answer, a failure, an
// output that cannot be written, a signal. A signal the command was started to ignore stays
// ignored.
TEST_F(HostileTable, ThePrivateCopyGoesOnEveryExitPath) {
    data.WriteTable(Table(Resource(0, "DEVICE", kGuidA, "")));
    const std::string tool = OMRUCM_PATH;
    const struct Ending {
        const char* what;
        std::vector<std::string> argv;
        int exitCode;
    } endings[] = {
        {"an answer", {tool, "show"}, 0},
        {"not found", {tool, "find", "7", "0", "DEVICE"}, 3},
        {"an output that cannot be written", {"/bin/sh", "-c", "exec \"$@\" > /dev/full", "sh", tool, "show"}, 1},
        {"a usage error", {tool, "show", "extra"}, 2},
    };
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.what);
        const ProgramOutput r = Process(CommandLine{ending.argv}).FinishWithOutput();
        EXPECT_EQ(r.exitCode, ending.exitCode) << r.err;
        EXPECT_EQ(Everything(temporary), std::vector<std::string>{});
    }

    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(::strsignal(signal));
        Process paused = PausedTool("open", {"show"});
        ASSERT_TRUE(paused.WaitForError("paused\n"));
        const std::vector<std::string> copies = Everything(temporary);
        ASSERT_EQ(copies.size(), 1u);
        const std::string copy = temporary + "/" + copies[0];
        struct stat folder {};
        ASSERT_EQ(::stat(copy.c_str(), &folder), 0);
        EXPECT_EQ(folder.st_mode & 07777, 0700u);
        EXPECT_EQ(Everything(copy + "/Kestrune/OMRU"), std::vector<std::string>{"ConflictTbl.xml"});
        ASSERT_EQ(::kill(paused.Pid(), signal), 0);
        EXPECT_EQ(paused.FinishWithOutput().exitCode, -signal) << "the signal ends it as it would have";
        EXPECT_EQ(Everything(temporary), std::vector<std::string>{});
    }

    const std::vector<std::string> ignoring = {
        "/bin/sh",          "-c",  "trap '' HUP; exec \"$@\"", "sh", "/usr/bin/env", "OMRUCM_PAUSE_AT=open",
        OMRUCM_PAUSED_PATH, "show"};
    Process paused{CommandLine{ignoring}};
    ASSERT_TRUE(paused.WaitForError("paused\n"));
    ASSERT_EQ(::kill(paused.Pid(), SIGHUP), 0);
    paused.WriteLine("");
    const ProgramOutput r = paused.FinishWithOutput();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("DEVICE"), std::string::npos) << r.out;
}

// Where no private folder can be made (here the temporary folder is a read-only file system,
// in a mount namespace of the test's own, mounted over a folder of the test's so that the
// build tree stays in sight wherever it lies), a command that only reads fails in one line
// and writes nothing; installed still lists the implementations; an edit does without the
// folder.
TEST(HostileTableWithoutTemporaryFolder, ReadingFailsInOneLineAndEditsGoOn) {
    DataFolder data("/var/tmp");
    const std::string readOnly = data.Root() + "/read-only";
    ASSERT_EQ(::mkdir(readOnly.c_str(), 0755), 0);
    const auto inReadOnlyTmp = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/unshare",
                                         "--mount",
                                         "--propagation",
                                         "private",
                                         "/usr/bin/env",
                                         "TMPDIR=" + readOnly,
                                         "/bin/sh",
                                         "-c",
                                         "mount -t tmpfs -o ro tmpfs \"$TMPDIR\" && exec \"$@\"",
                                         "sh",
                                         OMRUCM_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return Process(CommandLine{argv}).FinishWithOutput();
    };
    const std::string refusal =
        "cannot make a private folder for reading the table in " + readOnly + " (read-only file system)";
    const ProgramOutput shown = inReadOnlyTmp({"show"});
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_EQ(shown.err, "omrucm: " + refusal + "\n");
    EXPECT_EQ(shown.out, "");
    EXPECT_EQ(Everything(data.Folder()), std::vector<std::string>{});
    const ProgramOutput installed = inReadOnlyTmp({"installed"});
    EXPECT_EQ(installed.exitCode, 0) << installed.err;
    EXPECT_NE(installed.out.find("(enabled states unknown: " + refusal + ")"), std::string::npos) << installed.out;
    const ProgramOutput added = inReadOnlyTmp({"add", "0", "0", "DEVICE", kGuidA});
    EXPECT_EQ(added.exitCode, 0) << added.err;
    EXPECT_NE(data.ReadTable().find(kGuidA), std::string::npos);
}

}  // namespace
}  // namespace omru::test
