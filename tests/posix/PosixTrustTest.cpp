// What one account can put in the shared data folder to turn another account's process
// against it, and what the library does instead: links of another account at the table
// path, special files there, and lock files that cannot be taken. Real accounts (the tests
// run as root and start the others with setpriv), real links, FIFOs and files of /proc.
// Every peer runs under a deadline, so a call that blocks fails the test instead of hanging it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

constexpr unsigned kUsers = 100;  // the group "users" of every Debian machine
const Account kRoot{0, 0, {}};
const Account kAlice{61001, 61001, {kUsers}};
const Account kBob{61002, 61002, {kUsers}};

const std::string kYesTable = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";

// The peer as `account`, ended when it has not finished within 90 seconds: a call that
// blocks, where no call that returns takes that long, however loaded the machine.
PeerResult RunPeerInTime(const Account& account, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = {"/usr/bin/timeout", "-s", "KILL", "90"};
    const std::vector<std::string> peer = AccountCommand(BuiltProgram("omru_peer"), account);
    argv.insert(argv.end(), peer.begin(), peer.end());
    argv.insert(argv.end(), commands.begin(), commands.end());
    return RunCommand(argv);
}

std::string LinkTarget(const std::string& path) {
    std::error_code error;
    return std::filesystem::read_symlink(path, error).string();
}

void Own(const std::string& path, const Account& account, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), account.uid, account.gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A link at the table path is followed only when it, and every link after it, belongs to
// root or to the calling account: then the table is read through it, and written through it
// (the link stays a link, and a target that does not exist yet is created). Any other link
// is a file the caller may not read: the default table in memory, and nothing written
// through it by construction, a flush or the last close (a root file stays as it was, and
// one that does not exist is not made). The target is a file of the test's own owned by
// root, standing in for one such as /etc/shadow.
TEST(PosixTrust, LinkAtTheTablePathIsFollowedOnlyWhenItsOwnerMayBeTrusted) {
    struct Case {
        const char* what;
        std::vector<Account> links;  // the owners of the links from the table path on
        Account caller;
        bool targetExists;
        bool followed;
    };
    const Case cases[] = {
        {"a member's link to a root file, root calls", {kAlice}, kRoot, true, false},
        {"a member's link to nothing, root calls", {kAlice}, kRoot, false, false},
        {"root's link to a member's link, root calls", {kRoot, kAlice}, kRoot, true, false},
        {"a member's link, another member calls", {kAlice}, kBob, true, false},
        {"root's link, root calls", {kRoot}, kRoot, true, true},
        {"root's link to nothing, root calls", {kRoot}, kRoot, false, true},
        {"a member's own link, the member calls", {kAlice}, kAlice, true, true},
        {"root's link, a member calls", {kRoot}, kAlice, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder data;
        ASSERT_EQ(::chown(data.Folder().c_str(), 0, kUsers), 0);
        ASSERT_EQ(::chmod(data.Folder().c_str(), 02775), 0);
        // The target's folder lets the caller write beside it, as a followed write needs.
        const std::string targets = data.Root() + "/targets";
        ASSERT_EQ(::mkdir(targets.c_str(), 0755), 0);
        Own(targets, c.caller, 0755);
        const std::string target = targets + "/shadow";
        if (c.targetExists) {
            WriteFile(target, kYesTable);
            Own(target, c.followed ? c.caller : kRoot, 0644);
        }
        // The chain, from its end back to the table path.
        std::string next = target;
        for (std::size_t i = c.links.size(); i-- > 0;) {
            const std::string link = i == 0 ? data.TablePath() : data.Folder() + "/link" + std::to_string(i);
            ASSERT_EQ(::symlink(next.c_str(), link.c_str()), 0);
            ASSERT_EQ(::lchown(link.c_str(), c.links[i].uid, c.links[i].gid), 0);
            next = link;
        }
        const PeerResult r = RunPeerInTime(c.caller, {"init", "getsco", "setsco 0", "flush 0", "close"});
        if (c.followed) {
            EXPECT_EQ(r.output, c.targetExists ? "0\n0 1\n0\n0 0\n0\n" : "0\n0 0\n0\n0 0\n0\n");
            EXPECT_EQ(ReadFile(target), kDefaultTable) << "the write did not go through the link";
        } else {
            EXPECT_EQ(r.output, "3fff0077\n0 0\n0\nbfff00a1 0\nbfff0016\n");
            if (c.targetExists) {
                EXPECT_EQ(ReadFile(target), kYesTable) << "the link's target was written";
            } else {
                EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was made";
            }
        }
        EXPECT_EQ(LinkTarget(data.TablePath()), c.links.size() == 1 ? target : data.Folder() + "/link1")
            << "the link did not stay";
        EXPECT_FALSE(std::filesystem::exists(data.TablePath() + ".damaged"));
    }
}

// A FIFO at the table path, or a link of root's to a device or to a file of /proc that reads
// without end although it reports a size of 0: construction, a reload, a flush and the last
// close return at once, the process reads no more than the size bound, and the entry stays
// as it was (no damaged copy: a file that cannot be read is not a damaged table).
TEST(PosixTrust, SpecialFilesAtTheTablePathAreNeverWaitedOnReadWholeOrReplaced) {
    const struct Case {
        const char* what;
        std::function<void(const std::string&)> plant;
    } cases[] = {
        {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }},
        {"a link to /dev/zero", [](const std::string& path) { ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0); }},
        {"a link to /proc/self/pagemap",
         [](const std::string& path) { ASSERT_EQ(::symlink("/proc/self/pagemap", path.c_str()), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder data;
        c.plant(data.TablePath());
        struct stat before {};
        ASSERT_EQ(::lstat(data.TablePath().c_str(), &before), 0);
        const PeerResult r = RunPeerInTime(kRoot, {"init", "reload", "dirty", "setsco 1", "flush 0", "peak", "close"});
        ASSERT_EQ(r.exitCode, 0) << "the peer did not end in time: " << r.output;
        std::vector<std::string> lines;
        for (std::size_t from = 0, end; (end = r.output.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(r.output.substr(from, end - from));
        }
        ASSERT_EQ(lines.size(), 7u) << r.output;
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5),
                  (std::vector<std::string>{"3fff0077", "0", "0 1", "0", "bfff00a1 0"}));
        // The bound is 16 MiB; a read without one grows to gigabytes.
        EXPECT_LT(std::stol(lines[5].substr(2)), 256L * 1024) << "kB at the peak";
        EXPECT_EQ(lines[6], "bfff0016");
        struct stat after {};
        ASSERT_EQ(::lstat(data.TablePath().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the entry was replaced";
        EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    }
}

// A lock file that a member cannot open (another account's with mode 0600, a link, here to a
// file that another process holds locked, or a FIFO): the member's write writes nothing and
// says so at once, a flush as a failed write, the last close as a failed close,
// construction as a table not saved. Never a write without the lock.
TEST(PosixTrust, WriteThatCannotTakeTheLockWritesNothing) {
    const struct Case {
        const char* what;
        std::function<void(const DataFolder&)> plant;
    } cases[] = {
        {"another account's lock file, mode 0600",
         [](const DataFolder& data) {
             const std::string lock = data.Folder() + "/ConflictTbl.lock";
             WriteFile(lock, "");
             Own(lock, kBob, 0600);
         }},
        {"a link to a file another process holds locked",
         [](const DataFolder& data) {
             const std::string held = data.Root() + "/held";
             WriteFile(held, "");
             ASSERT_EQ(::chmod(held.c_str(), 0644), 0);
             ASSERT_EQ(::symlink(held.c_str(), (data.Folder() + "/ConflictTbl.lock").c_str()), 0);
         }},
        {"a FIFO",
         [](const DataFolder& data) { ASSERT_EQ(::mkfifo((data.Folder() + "/ConflictTbl.lock").c_str(), 0666), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataFolder data;
        ASSERT_EQ(::chown(data.Folder().c_str(), 0, kUsers), 0);
        ASSERT_EQ(::chmod(data.Folder().c_str(), 02775), 0);
        c.plant(data);
        // The held file is locked by this process while the member's writes run.
        const int holder = ::open((data.Root() + "/held").c_str(), O_RDONLY | O_CLOEXEC);
        if (holder >= 0) {
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const PeerResult missing = RunPeerInTime(kAlice, {"init", "close"});
        EXPECT_EQ(missing.output, "3fff0077\nbfff0016\n");
        EXPECT_FALSE(data.TableExists());

        data.WriteTable(kYesTable);
        Own(data.TablePath(), kRoot, 0664);
        ASSERT_EQ(::chown(data.TablePath().c_str(), 0, kUsers), 0);
        const PeerResult edit = RunPeerInTime(kAlice, {"init", "setsco 0", "flush 0", "close"});
        EXPECT_EQ(edit.output, "0\n0\nbfff00a1 0\nbfff0016\n");
        EXPECT_EQ(data.ReadTable(), kYesTable);
        if (holder >= 0) {
            ::close(holder);
        }
    }
}

}  // namespace
}  // namespace omru::test
