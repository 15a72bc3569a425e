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
// Her own group is 61001, so a table with group 100 cannot have got it from her account's primary
// group. Umask 077 would turn a plain 0666 creation into 0600, which shuts out the other members.
const Account kAlice{61001, 61001, {kUsers}, 077};
const Account kBob{61002, 61002, {kUsers}};
// Outside kUsers, so only the permission bits for others apply. SetupTwice gives the planted lock
// file this same number, 61003.
const Account kOutsider{61003, 61003, {}};
const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// The account's command prefix must come first, with the tool's own arguments appended after it.
// Tests that compare the output with an empty string expect an edit that succeeds without a word.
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

// What the folder, the table and the lock file are after a setup: "owner:group mode" each.
std::string Rights(const DataFolder& data) {
    std::string text;
    for (const std::string& path : {data.Folder(), data.TablePath(), data.Folder() + "/ConflictTbl.lock"}) {
        const PeerResult r = RunCommand({"/usr/bin/stat", "-c", "%U:%G %a", path});
        text += r.output;
    }
    return text;
}

// A member who wrote the table last owns it, and could go on writing it, or change its rights,
// after leaving the group. Setup without --group keeps the group that may edit, and hands the
// table back to root and the group, written anew; --no-group leaves editing to root alone.
TEST_F(SharedTable, SetupKeepsTheEditingGroupAndHandsTheTableBackToIt) {
    ASSERT_EQ(SetupTwice("--group users").exitCode, 0);
    ASSERT_EQ(RunCommand({OMRUCM_PATH, "register", kGuidA, "Vendor A", "--quiet"}).exitCode, 0);
    ASSERT_EQ(ToolAs(kBob, {"add", "0", "0", "DEVICE", kGuidA, "--chosen", "--quiet"}).exitCode, 0);
    struct stat table {};
    ASSERT_EQ(::stat(data.TablePath().c_str(), &table), 0);
    ASSERT_EQ(table.st_uid, kBob.uid) << "the member's write made the table the member's";
    const std::string written = data.ReadTable();

    // deluser bob users: the account's processes no longer have the group.
    const Account removed{kBob.uid, kBob.gid, {}};
    const PeerResult setup = SetupTwice("");
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    const std::string first = setup.output.substr(0, setup.output.find("--\n"));
    const std::string second = setup.output.substr(setup.output.find("--\n") + 3);
    EXPECT_EQ(first.rfind("omrucm setup: keeping the group users that may edit the table now (--group NAME gives it "
                          "to another group, --no-group to root alone)\n",
                          0),
              0u)
        << first;
    EXPECT_NE(first.find("table " + data.TablePath() +
                         ": was 61002:users 0664, now root:users 0664 (written anew: "
                         "no account keeps a right to the old file)\n"),
              std::string::npos)
        << first;
    EXPECT_NE(second.find("table " + data.TablePath() + ": already root:users 0664\n"), std::string::npos) << second;
    EXPECT_NE(second.find("members of users may now edit the table"), std::string::npos) << second;
    EXPECT_EQ(Rights(data), "root:users 2775\nroot:users 664\nroot:users 640\n");
    EXPECT_EQ(data.ReadTable(), written) << "the table's bytes are kept";

    // The removed member keeps no right: neither a write nor a change of the rights.
    std::vector<std::string> chmod = AccountCommand("/bin/chmod", removed);
    chmod.insert(chmod.end(), {"0666", data.TablePath()});
    EXPECT_NE(RunCommand(chmod).exitCode, 0);
    const PeerResult refused = ToolAs(removed, {"unchoose", "0", "0", "DEVICE"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.output,
              "omrucm: may not write " + data.TablePath() + " (permission denied): " + JoinGroup(removed, "users"));
    EXPECT_EQ(ToolAs(kAlice, {"unchoose", "0", "0", "DEVICE", "--quiet"}).exitCode, 0) << "a member still edits";

    const PeerResult rootAlone = SetupTwice("--no-group");
    ASSERT_EQ(rootAlone.exitCode, 0) << rootAlone.output;
    EXPECT_EQ(rootAlone.output.find("keeping"), std::string::npos) << rootAlone.output;
    EXPECT_NE(rootAlone.output.find("only root may edit the table"), std::string::npos) << rootAlone.output;
    EXPECT_EQ(Rights(data), "root:root 755\nroot:root 644\nroot:root 640\n");
    // Nothing left to keep: setup without options leaves it to root.
    const PeerResult again = SetupTwice("--quiet");
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.substr(0, again.output.find("lock ")), "--\n") << "--quiet prints nothing";
    EXPECT_EQ(Rights(data), "root:root 755\nroot:root 644\nroot:root 640\n");
    EXPECT_EQ(RunCommand({OMRUCM_PATH, "setup", "--group", "users", "--no-group"}).exitCode, 2);
}

// Setup writes no boot-time line: the lock lives in the data folder. (SetupTwice shows that
// it removes the one an earlier setup wrote.)
TEST_F(SharedTable, SetupWritesNoBootTimeLine) {
    const std::string tmpfiles = data.Root() + "/tmpfiles.d";
    const PeerResult setup = RunCommand({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                         "mount -t tmpfs tmpfs /run/lock || exit 9; '" + std::string(OMRUCM_PATH) +
                                             "' setup --group users && ls -A /run/lock"});
    ASSERT_EQ(setup.exitCode, 0) << setup.output;
    EXPECT_EQ(setup.output.find("boot-time"), std::string::npos) << setup.output;
    EXPECT_FALSE(std::filesystem::exists(tmpfiles)) << "nothing was written to " << tmpfiles;
    const std::string last = "after removing one, run setup again)\n";
    EXPECT_EQ(setup.output.substr(setup.output.size() - last.size()), last) << "nothing in /run/lock";
}

// A refused edit names the data folder's group and what gets this account in, as the Python
// package's exception does. Real accounts: nobody, outside the group, inside it, or in the
// group's database but not in this session's groups (added after the login).
TEST_F(SharedTable, ARefusedEditNamesTheGroupAndTheRemedy) {
    const unsigned kDaemon = 1;
    const unsigned kNogroup = 65534;
    const std::string needs = "edits need membership of the group ";
    struct Case {
        const char* what;
        unsigned folderGroup;
        unsigned folderMode;
        std::string table;  // owner:group
        unsigned tableMode;
        Account account;
        bool folderRefused;
        std::string remedy;
    };
    const Case cases[] = {
        {"not a member", kDaemon, 02775, "root:daemon", 0664, Account{65534, kNogroup, {}}, false,
         needs + "daemon that owns the data folder; ask an administrator: adduser nobody daemon, then log in again"},
        {"added after the session began", kNogroup, 02775, "root:nogroup", 0664, Account{65534, kDaemon, {}}, false,
         needs + "nogroup that owns the data folder; nobody was added to it after this session began: log in again "
                 "or use newgrp nogroup"},
        {"a member, the table without the group's rights", kNogroup, 02775, "root:root", 0644,
         Account{65534, kNogroup, {}}, false,
         "edits need write access for the group nogroup that owns the data folder; ask an administrator: omrucm "
         "setup --group nogroup"},
        {"a folder that no group may write", kNogroup, 0755, "root:nogroup", 0664, Account{65534, kNogroup, {}}, true,
         "the data folder lets no group edit the table; ask an administrator to set the machine up: omrucm setup "
         "--group NAME"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        data.WriteTable("<Conflicts storeConflictsOnly=\"no\" />\r\n");
        ASSERT_EQ(::chown(data.Folder().c_str(), 0, c.folderGroup), 0);
        ASSERT_EQ(::chmod(data.Folder().c_str(), c.folderMode), 0);
        ASSERT_EQ(RunCommand({"/bin/chown", c.table, data.TablePath()}).exitCode, 0);
        ASSERT_EQ(::chmod(data.TablePath().c_str(), c.tableMode), 0);
        const PeerResult r = ToolAs(c.account, {"add", "0", "0", "DEVICE", kGuidB});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.output, "omrucm: may not write " + (c.folderRefused ? data.Folder() : data.TablePath()) +
                                " (permission denied): " + c.remedy + " (CM_ERROR_FILE_ACCESS)\n");
        EXPECT_EQ(data.ReadTable(), "<Conflicts storeConflictsOnly=\"no\" />\r\n");
    }
}

TEST_F(SharedTable, SetupNeedsRootAndAGroupThatExists) {
    const PeerResult notRoot = ToolAs(kAlice, {"setup"});
    EXPECT_EQ(notRoot.exitCode, 1);
    EXPECT_NE(notRoot.output.find("must run as root"), std::string::npos) << notRoot.output;
    // Run without switching accounts, so that the root check passes and the group lookup is what
    // fails. That counts as exit code 2, against 1 for the missing privilege.
    const PeerResult noGroup = RunCommand({OMRUCM_PATH, "setup", "--group", "no-such-group-here"});
    EXPECT_EQ(noGroup.exitCode, 2);
    EXPECT_NE(noGroup.output.find("no group named no-such-group-here"), std::string::npos) << noGroup.output;
    struct stat folder {};
    ASSERT_EQ(::stat(data.Folder().c_str(), &folder), 0);
    // The group must be looked up before the folder is touched; otherwise a failed setup could
    // leave it half changed.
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
    // A read refusal names the table itself, whereas a write refusal names the data folder.
    const std::string expected = "omrucm: may not read " + data.TablePath() +
                                 " (permission denied): reading needs read access to the table; see omrucm setup "
                                 "(CM_ERROR_FILE_ACCESS)\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"show"}, std::vector<std::string>{"show", "--json"},
          std::vector<std::string>{"find", "0", "0", "DEVICE"}}) {
        const PeerResult r = ToolAs(kOutsider, args);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        // Equality also rules out a partial listing or an empty JSON document printed beside the
        // error.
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
