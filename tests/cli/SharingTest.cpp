// omrucm on a machine whose table every account shares: setup for a group, members editing
// in turn, and what the tool says to an account that may not read or write the table.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

constexpr unsigned kUsers = 100;  // the group "users" of every Debian machine
const Account kAlice{61001, 61001, {kUsers}, 077};
const Account kBob{61002, 61002, {kUsers}};
const Account kOutsider{61003, 61003, {}};
const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

PeerResult ToolAs(const Account& account, const std::vector<std::string>& args) {
    std::vector<std::string> argv = AccountCommand(OMRUCM_PATH, account);
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv);
}

// What an account of no group that may edit is told: the data folder's group and the step
// that gets the account into it.
std::string JoinGroup(const Account& account, const std::string& group) {
    return "edits need membership of the group " + group +
           " that owns the data folder; ask an administrator: adduser " + std::to_string(account.uid) + " " + group +
           ", then log in again (CM_ERROR_FILE_ACCESS)\n";
}

std::string NoGroupMayEdit() {
    return "the data folder lets no group edit the table; ask an administrator to set the machine up: omrucm setup "
           "--group NAME (CM_ERROR_FILE_ACCESS)\n";
}

class SharedTable : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("OMRU_REGISTRY_ROOT", (data.Root() + "/registry").c_str(), 1);
        ::setenv("OMRU_TMPFILES_DIR", (data.Root() + "/tmpfiles.d").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("OMRU_REGISTRY_ROOT");
        ::unsetenv("OMRU_TMPFILES_DIR");
    }
    // Runs omrucm setup twice, then prints the lock file's owner and mode. Before it, another
    // account made the lock file in the data folder first (0600), and an earlier setup left
    // its lock file in /run/lock (a private one, in a mount namespace of its own) with the
    // boot-time line that made it.
    PeerResult SetupTwice(const std::string& options) {
        const std::string tool = OMRUCM_PATH;
        const std::string lock = data.Folder() + "/ConflictTbl.lock";
        WriteFile(lock, "");
        EXPECT_EQ(::chown(lock.c_str(), 61003, 61003), 0);
        EXPECT_EQ(::chmod(lock.c_str(), 0600), 0);
        ::mkdir((data.Root() + "/tmpfiles.d").c_str(), 0755);
        WriteFile(data.Root() + "/tmpfiles.d/omruConfMgr.conf",
                  "# The machine-wide lock of omruConfMgr: created by root at every boot, so that no account can "
                  "take it.\nf /run/lock/omruConfMgr.lock 0644 root root -\n");
        // clang-format off
        const std::string script =
            "mount -t tmpfs tmpfs /run/lock && : > /run/lock/omruConfMgr.lock || exit 9\n"
            "'" + tool + "' setup " + options + " && echo -- && '" + tool + "' setup " + options +
            " && stat -c 'lock %U:%G %a' '" + lock + "' && ls -A /run/lock";
        // clang-format on
        return RunCommand({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script});
    }
    DataFolder data;
};

TEST_F(SharedTable, SetupForAGroupLetsItsMembersEditInTurn) {
    const PeerResult setup = SetupTwice("--group users");
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    const std::string first = setup.output.substr(0, setup.output.find("--\n"));
    const std::string second = setup.output.substr(setup.output.find("--\n") + 3);
    EXPECT_NE(first.find("data folder " + data.Folder() + ": was root:root 0755, now root:users 2775\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("installed-implementations folder " + data.Root() +
                         "/registry/OMRU.GlobalRM/VendorSpecificRMs: created, root:root 0755\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("lock file " + data.Folder() +
                         "/ConflictTbl.lock: replaced one that was 61003:61003 0600, now root:users 0640\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("old boot-time lock file line " + data.Root() + "/tmpfiles.d/omruConfMgr.conf: removed\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("old lock file /run/lock/omruConfMgr.lock: removed"), std::string::npos) << first;
    // Idempotent: the second run finds everything in place.
    EXPECT_NE(second.find("data folder " + data.Folder() + ": already root:users 2775\n"), std::string::npos) << second;
    EXPECT_NE(second.find("lock file " + data.Folder() + "/ConflictTbl.lock: already root:users 0640\n"),
              std::string::npos)
        << second;
    EXPECT_EQ(second.find("old "), std::string::npos) << second;
    // Nothing is left in /run/lock, and nothing else in the data folder.
    EXPECT_EQ(second.substr(second.find("lock root:users 640\n")), "lock root:users 640\n") << second;
    EXPECT_FALSE(std::filesystem::exists(data.Root() + "/tmpfiles.d/omruConfMgr.conf"));

    // The first member creates the table under umask 077; the others edit after it.
    ASSERT_EQ(RunCommand({OMRUCM_PATH, "register", kGuidA, "Vendor A"}).exitCode, 0);
    EXPECT_EQ(ToolAs(kAlice, {"add", "0", "0", "DEVICE", kGuidA, "--chosen", "--quiet"}).output, "");
    EXPECT_EQ(ToolAs(kBob, {"add", "0", "0", "DEVICE", kGuidB, "--quiet"}).output, "");
    EXPECT_EQ(ToolAs(kAlice, {"remove", "0", "0", "DEVICE", kGuidB, "--quiet"}).output, "");
    EXPECT_EQ(ToolAs(kBob, {"find", "0", "0", "DEVICE"}).output, kGuidA + "\n");
    struct stat table {};
    ASSERT_EQ(::stat(data.TablePath().c_str(), &table), 0);
    EXPECT_EQ(table.st_gid, kUsers);
    EXPECT_EQ(table.st_mode & 07777, 0664u);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});

    // Everyone else reads, and is told why an edit is refused.
    EXPECT_EQ(ToolAs(kOutsider, {"find", "0", "0", "DEVICE"}).output, kGuidA + "\n");
    const PeerResult refused = ToolAs(kOutsider, {"add", "0", "0", "DEVICE", kGuidB});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output,
              "omrucm: may not write " + data.TablePath() + " (permission denied): " + JoinGroup(kOutsider, "users"));
}

TEST_F(SharedTable, SetupWithoutAGroupLeavesEditsToRoot) {
    const PeerResult setup = SetupTwice("");
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    EXPECT_NE(setup.output.find("data folder " + data.Folder() + ": already root:root 0755\n"), std::string::npos)
        << setup.output;
    // Root's alone: no other account may open it.
    EXPECT_NE(setup.output.find("lock root:root 640\n"), std::string::npos) << setup.output;
    const PeerResult refused = ToolAs(kAlice, {"add", "0", "0", "DEVICE", kGuidB});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output, "omrucm: may not write " + data.Folder() + " (permission denied): " + NoGroupMayEdit());
}

TEST_F(SharedTable, SetupNeedsRootAndAGroupThatExists) {
    const PeerResult notRoot = ToolAs(kAlice, {"setup"});
    EXPECT_EQ(notRoot.exitCode, 1);
    EXPECT_NE(notRoot.output.find("must run as root"), std::string::npos) << notRoot.output;
    const PeerResult noGroup = RunCommand({OMRUCM_PATH, "setup", "--group", "no-such-group-here"});
    EXPECT_EQ(noGroup.exitCode, 2);
    EXPECT_NE(noGroup.output.find("no group named no-such-group-here"), std::string::npos) << noGroup.output;
    struct stat folder {};
    ASSERT_EQ(::stat(data.Folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u) << "nothing was changed";
}

TEST_F(SharedTable, ReadOnlyCommandWithoutATableSaysSoOnce) {
    const PeerResult shown = ToolAs(kOutsider, {"find", "0", "0", "DEVICE"});
    EXPECT_EQ(shown.exitCode, 3);
    EXPECT_EQ(shown.output, "omrucm: no table yet at " + data.TablePath() +
                                "; the first edit creates it\nomrucm: no such resource 0 0 DEVICE "
                                "(CM_ERROR_NOT_FOUND)\n");
    const PeerResult show = ToolAs(kOutsider, {"show"});
    EXPECT_EQ(show.exitCode, 0);
    EXPECT_EQ(show.output.find("warning"), std::string::npos) << show.output;
    EXPECT_FALSE(data.TableExists());
}

TEST_F(SharedTable, TableThisAccountMayNotReadIsAnErrorNotAnEmptyListing) {
    // clang-format off
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\"><Resource interfaceType=\"0\" interfaceNumber=\"0\" "
                    "sessionType=\"DEVICE\"><Manager clsid=\"" + kGuidA + "\" userSpecified=\"1\" comments=\"\" />"
                    "</Resource></Conflicts>");
    // clang-format on
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0600), 0);
    const std::string expected = "omrucm: may not read " + data.TablePath() +
                                 " (permission denied): reading needs read access to the table; see omrucm setup "
                                 "(CM_ERROR_FILE_ACCESS)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"},
          std::vector<std::string>{"find", "0", "0", "DEVICE"}}) {
        const PeerResult r = ToolAs(kOutsider, args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_EQ(r.output, expected) << args[0];
    }
}

// The commands for copying choices and for installers answer a refusal as every edit does:
// import and unregister write the table, export reads it, installed lists without it.
TEST_F(SharedTable, TransferAndRegistrationNameTheCauseOfARefusal) {
    // clang-format off
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\"><Resource interfaceType=\"0\" interfaceNumber=\"0\" "
                    "sessionType=\"DEVICE\"><Manager clsid=\"" + kGuidA + "\" userSpecified=\"1\" comments=\"\" />"
                    "</Resource></Conflicts>");
    // clang-format on
    const PeerResult exported = ToolAs(kOutsider, {"export"});
    ASSERT_EQ(exported.exitCode, 0) << exported.output;
    const std::string document = data.Root() + "/choices.json";
    WriteFile(document, exported.output);
    ASSERT_EQ(RunCommand({OMRUCM_PATH, "reset"}).exitCode, 0);
    ASSERT_EQ(RunCommand({OMRUCM_PATH, "register", kGuidA, "Vendor A"}).exitCode, 0);
    const std::string reset = data.ReadTable();

    const std::string refusal =
        "omrucm: may not write " + data.TablePath() + " (permission denied): " + NoGroupMayEdit();
    const PeerResult imported = ToolAs(kOutsider, {"import", document});
    EXPECT_EQ(imported.exitCode, 1);
    EXPECT_EQ(imported.output, refusal);
    EXPECT_EQ(data.ReadTable(), reset);

    ASSERT_EQ(RunCommand({OMRUCM_PATH, "import", document}).exitCode, 0);
    const std::string restored = data.ReadTable();
    const PeerResult unregistered = ToolAs(kOutsider, {"unregister", kGuidA});
    EXPECT_EQ(unregistered.exitCode, 1);
    EXPECT_EQ(unregistered.output, refusal);
    EXPECT_EQ(data.ReadTable(), restored);

    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0600), 0);
    const std::string unreadable = "may not read " + data.TablePath() + " (permission denied)";
    const PeerResult hidden = ToolAs(kOutsider, {"export"});
    EXPECT_EQ(hidden.exitCode, 1);
    EXPECT_EQ(hidden.output.rfind("omrucm: " + unreadable, 0), 0u) << hidden.output;
    const PeerResult installed = ToolAs(kOutsider, {"installed"});
    EXPECT_EQ(installed.exitCode, 0) << installed.output;
    EXPECT_NE(installed.output.find("(enabled states unknown: " + unreadable), std::string::npos) << installed.output;
}

}  // namespace
}  // namespace omru::test
