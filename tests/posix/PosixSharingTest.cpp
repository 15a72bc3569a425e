// One table for every account of the machine: what a write keeps of the file it replaces,
// what a new table gets from its folder, and what other accounts can and cannot do while
// the table is written. Real accounts: the tests run as root and start their other
// processes with chosen user, group and supplementary groups.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// Members of the group "users" (gid 100 on every Debian machine), and an outsider.
constexpr unsigned kUsers = 100;
const Account kAlice{61001, 61001, {kUsers}};
const Account kBob{61002, 61002, {kUsers}};
const Account kRoot{0, 0, {}};

const std::string kGuidA = "0A1B2C3D-0000-4000-8000-00000000000A";
const std::string kGuidB = "0A1B2C3D-0000-4000-8000-00000000000B";

struct stat Stat(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info;
}

Account WithUmask(Account account, unsigned umask) {
    account.umask = umask;
    return account;
}

void Own(const std::string& path, unsigned uid, unsigned gid, mode_t mode) {
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// A peer's edit that writes: one command line each, all answered with success.
const std::vector<std::string> kEditAndFlush = {"init", "setsco 1", "flush 0", "close"};

struct NewTableCase {
    const char* name;
    unsigned folderGid;
    mode_t folderMode;
    Account writer;
    mode_t tableMode;
    unsigned tableGid;
    mode_t lockMode;
};

// The table and its lock file, where the first writer makes them: the folder's group (where
// the writer belongs to it), rights from the folder and not from the umask. Only accounts
// that may write the table may open the lock: the group reads it, everyone only where
// everyone may write the folder.
TEST(PosixSharing, NewTableAndLockTakeTheirRightsFromTheFolderWhateverTheUmask) {
    const NewTableCase cases[] = {
        {"root, umask 077", 0, 0755, WithUmask(kRoot, 077), 0644, 0, 0640},
        {"root, umask 000", 0, 0755, WithUmask(kRoot, 0), 0644, 0, 0640},
        {"member, umask 077, set-group-id folder", kUsers, 02775, WithUmask(kAlice, 077), 0664, kUsers, 0640},
        {"member, umask 077, plain group folder", kUsers, 0775, WithUmask(kAlice, 077), 0664, kUsers, 0640},
        // Not a member of the folder's group: that group is not given rights it lacked.
        {"outsider, folder writable by all", 0, 0777, WithUmask(kAlice, 0), 0666, kAlice.gid, 0644},
    };
    for (const NewTableCase& c : cases) {
        DataFolder data;
        Own(data.Folder(), 0, c.folderGid, c.folderMode);
        const PeerResult r = RunPeerAs(c.writer, {"init", "close"});
        EXPECT_EQ(r.output, "0\n0\n") << c.name;
        const struct stat table = Stat(data.TablePath());
        EXPECT_EQ(table.st_mode & 07777, c.tableMode) << c.name;
        EXPECT_EQ(table.st_gid, c.tableGid) << c.name;
        const struct stat lock = Stat(data.Folder() + "/ConflictTbl.lock");
        EXPECT_TRUE(S_ISREG(lock.st_mode)) << c.name;
        EXPECT_EQ(lock.st_mode & 07777, c.lockMode) << c.name;
        EXPECT_EQ(lock.st_gid, c.tableGid) << c.name;
        EXPECT_EQ(lock.st_uid, c.writer.uid) << c.name;
        EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"}) << c.name;
    }
}

// A writer that may write the table but is no member of its group cannot give the new file
// that group: the file gets the writer's own group, with no more rights than everyone has,
// so that the writer's group gains nothing.
TEST(PosixSharing, WriterOutsideTheTablesGroupGivesItsOwnGroupOnlyOthersRights) {
    DataFolder data;
    Own(data.Folder(), 0, 0, 0777);
    data.WriteTable(kDefaultTable);
    const Account carol{61003, 61003, {}};
    Own(data.TablePath(), carol.uid, kUsers, 0664);
    EXPECT_EQ(RunPeerAs(carol, kEditAndFlush).output, "0\n0\n0 0\n0\n");
    const struct stat table = Stat(data.TablePath());
    EXPECT_EQ(table.st_uid, carol.uid);
    EXPECT_EQ(table.st_gid, carol.gid);
    EXPECT_EQ(table.st_mode & 07777, 0644u);
}

// A group kept by hand, without the set-group-id bit: a member who is not the table's
// owner cannot keep the owner, but keeps the group, so the next member may write too.
TEST(PosixSharing, MembersEditInTurnAndTheGroupStays) {
    DataFolder data;
    Own(data.Folder(), 0, kUsers, 0775);
    data.WriteTable(kDefaultTable);
    Own(data.TablePath(), kAlice.uid, kUsers, 0664);
    for (const Account& writer : {kBob, kAlice, kBob}) {
        EXPECT_EQ(RunPeerAs(writer, kEditAndFlush).output, "0\n0\n0 0\n0\n") << writer.uid;
        const struct stat table = Stat(data.TablePath());
        EXPECT_EQ(table.st_uid, writer.uid);
        EXPECT_EQ(table.st_gid, kUsers);
        EXPECT_EQ(table.st_mode & 07777, 0664u);
    }
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

// Root writes a table only root may read, a thousand times, with a umask that would open
// any file it creates to everyone; another account tries all the while to open every file
// of the folder, for reading and for writing, and opens none.
TEST(PosixSharing, PrivateTableIsNeverOpenToAnotherAccountWhileItIsWritten) {
    DataFolder data;
    data.WriteTable(kDefaultTable);
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0600), 0);
    Process spy("omru_spy", {data.Folder()}, true);
    ASSERT_EQ(spy.ReadLine(), "ready");
    const mode_t umask = ::umask(0);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(static_cast<CmBoolean>(i % 2)), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    }
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    ::umask(umask);
    const std::string report = spy.ReadAll();
    EXPECT_EQ(report.rfind("opened 0,", 0), 0u) << report;
    std::printf("spy: %s", report.c_str());
    EXPECT_EQ(Stat(data.TablePath()).st_mode & 07777, 0600u);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

std::string AccessList(const std::string& path) {
    const PeerResult r = RunCommand({"/usr/bin/getfacl", "--omit-header", "--numeric", path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

std::string Attribute(const std::string& path, const char* name) {
    char value[64] = {};
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

TEST(PosixSharing, AccessControlListAndAttributesAreKept) {
    DataFolder data;
    data.WriteTable(kDefaultTable);
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0640), 0);
    // One more account may write; the owning group may still only read.
    const PeerResult set = RunCommand({"/usr/bin/setfacl", "-m", "u:61001:rw", data.TablePath()});
    ASSERT_EQ(set.exitCode, 0) << set.output;
    ASSERT_EQ(::setxattr(data.TablePath().c_str(), "user.origin", "lab", 3, 0), 0);
    const std::string before = AccessList(data.TablePath());
    const mode_t mode = Stat(data.TablePath()).st_mode & 07777;
    ASSERT_NE(before.find("user:61001:rw-"), std::string::npos) << before;

    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidA.c_str()), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);

    EXPECT_NE(data.ReadTable(), kDefaultTable) << "the write happened";
    EXPECT_EQ(AccessList(data.TablePath()), before);
    EXPECT_EQ(Stat(data.TablePath()).st_mode & 07777, mode) << "the mask stayed the mask";
    EXPECT_EQ(Attribute(data.TablePath(), "user.origin"), "lab");
}

// A temporary file whose writer died (no flock on it) goes with the next write; one whose
// writer lives, and anything that is not the library's, stays.
TEST(PosixSharing, LeftoversOfDeadWritersGoAndLivingWritersKeepTheirFiles) {
    DataFolder data;
    data.WriteTable(kDefaultTable);
    const std::string dir = data.Folder() + "/";
    for (const char* name : {".ConflictTbl.xml.Ab3dE9", ".ConflictTbl.xml.tmp", ".ConflictTbl.xml.Held99",
                             ".ConflictTbl.xml.longer7", "notes.txt"}) {
        WriteFile(dir + name, "half a table");
    }
    const int living = ::open((dir + ".ConflictTbl.xml.Held99").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(living, 0);
    ASSERT_EQ(::flock(living, LOCK_EX), 0);

    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.Entries(), (std::vector<std::string>{".ConflictTbl.xml.Held99", ".ConflictTbl.xml.longer7",
                                                        "ConflictTbl.xml", "notes.txt"}));
    ::close(living);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.Entries(), (std::vector<std::string>{".ConflictTbl.xml.longer7", "ConflictTbl.xml", "notes.txt"}));
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

std::string Quoted(const std::vector<std::string>& argv) {
    std::string line;
    for (const std::string& word : argv) {
        line += " '" + word + "'";
    }
    return line;
}

// Two members of the group write the table over and over while this process reads it all
// the while. With the table's lock, every write of each succeeds, and no read finds a
// half-written file or one that mixes the two. With a lock file that neither may open
// (another account made it first, mode 0600) no write happens at all: never a write without
// the lock, which used to report every write done while one member's writes replaced the
// other's.
TEST(PosixSharing, TwoWritersTakeTurnsOnTheLockOrWriteNothing) {
    for (const bool lockPlanted : {false, true}) {
        SCOPED_TRACE(lockPlanted ? "a lock file neither may open" : "the table's lock");
        DataFolder data;
        Own(data.Folder(), 0, kUsers, 02775);
        data.WriteTable(kDefaultTable);
        Own(data.TablePath(), 0, kUsers, 0664);
        if (lockPlanted) {
            const std::string lock = data.Folder() + "/ConflictTbl.lock";
            WriteFile(lock, "");
            Own(lock, 61003, 61003, 0600);
        }
        const std::string alice(3000, 'a');
        const std::string bob(3000, 'b');
        std::vector<std::string> commands[2];
        for (int w = 0; w < 2; ++w) {
            commands[w] = {"init", "create 1 0 PANEL " + kGuidA + " 0 " + (w == 0 ? alice : bob), "flush 0"};
            for (int i = 0; i < 150; ++i) {
                commands[w].insert(commands[w].end(), {"prefer " + kGuidB, "flush 0", "prefer " + kGuidA, "flush 0"});
            }
            commands[w].push_back("close");
        }
        std::vector<std::string> writers[2] = {AccountCommand(BuiltProgram("omru_peer"), kAlice),
                                               AccountCommand(BuiltProgram("omru_peer"), kBob)};
        const std::string outputs[2] = {data.Root() + "/alice.out", data.Root() + "/bob.out"};
        std::string script;
        for (int w = 0; w < 2; ++w) {
            writers[w].insert(writers[w].end(), commands[w].begin(), commands[w].end());
            script += Quoted(writers[w]) + " > " + outputs[w] + " &\n";
        }
        script += "wait\n";

        std::atomic<bool> done{false};
        int bad = 0;
        int reads = 0;
        std::string sample;
        std::thread watcher([&] {
            while (!done) {
                const std::string table = data.TableExists() ? data.ReadTable() : "";
                if (table.empty()) continue;
                ++reads;
                const bool whole = table == kDefaultTable ||
                                   (table.size() > 14 && table.compare(table.size() - 14, 14, "</Conflicts>\r\n") == 0);
                const bool mine = table.find(alice) != std::string::npos;
                const bool theirs = table.find(bob) != std::string::npos;
                if (!whole || (mine && theirs)) {
                    if (bad++ == 0) sample = table;
                }
            }
        });
        const PeerResult r = RunCommand({"/bin/sh", "-c", script});
        done = true;
        watcher.join();
        ASSERT_EQ(r.exitCode, 0) << r.output;
        for (int w = 0; w < 2; ++w) {
            const std::string answers = ReadFile(outputs[w]);
            int flushes = 0;
            int written = 0;
            std::size_t start = 0;
            for (std::size_t i = 0; i < commands[w].size(); ++i) {
                const std::size_t end = answers.find('\n', start);
                ASSERT_NE(end, std::string::npos) << "writer " << w << " stopped at command " << i;
                const std::string answer = answers.substr(start, end - start);
                start = end + 1;
                if (commands[w][i] == "flush 0") {
                    ++flushes;
                    written += answer.rfind("0 ", 0) == 0;
                    EXPECT_TRUE(answer.rfind("0 ", 0) == 0 || answer.rfind("bfff00a1 ", 0) == 0) << answer;
                }
            }
            EXPECT_EQ(written, lockPlanted ? 0 : flushes) << "writer " << w << ": " << written << " of " << flushes;
        }
        EXPECT_EQ(bad, 0) << bad << " of " << reads << " reads found a half-written or mixed table, such as:\n"
                          << sample;
        if (lockPlanted) {
            EXPECT_EQ(data.ReadTable(), kDefaultTable);
        }
        ::unlink(outputs[0].c_str());
        ::unlink(outputs[1].c_str());
        EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    }
}

// Reads never wait for a write: a member's process that holds the table's lock is stopped,
// and another account's process runs every export that only reads (the table changed just
// before, so its refreshing calls load it) to the end meanwhile. A member's write waits,
// and goes on once the holder lets go.
TEST(PosixSharing, ReadsOfAnyAccountNeverWaitForAStoppedWriter) {
    DataFolder data;
    Own(data.Folder(), 0, kUsers, 02775);
    data.WriteTable(kDefaultTable);
    Own(data.TablePath(), 0, kUsers, 0664);
    Process holder(CommandLine{AccountCommand(BuiltProgram("omru_lock_holder"), kAlice)});
    ASSERT_EQ(holder.ReadLine(), "locked");
    ASSERT_EQ(::kill(holder.Pid(), SIGSTOP), 0);
    data.WriteTable("<Conflicts storeConflictsOnly=\"yes\" preferredOmru=\"" + kGuidA + "\" />\r\n");

    const Account outsider{61003, 61003, {}};
    std::vector<std::string> reader = {"/usr/bin/timeout", "-s", "KILL", "90"};
    for (const std::string& word : AccountCommand(BuiltProgram("omru_peer"), outsider)) {
        reader.push_back(word);
    }
    for (const char* command : {"init", "dirty", "path", "count", "query 0", "handler 0 0", "find 1 0 PANEL", "getsco",
                                "preferred", "installedcount", "installed 0", "reload", "close"}) {
        reader.push_back(command);
    }
    const PeerResult read = RunCommand(reader);
    ASSERT_EQ(read.exitCode, 0) << "a read waited for the stopped writer: " << read.output;
    EXPECT_NE(read.output.find("\n0 1\n0 " + kGuidA + "\n"), std::string::npos) << read.output;

    Process writer(CommandLine{AccountCommand(BuiltProgram("omru_peer"), kBob)});
    ASSERT_TRUE(writer.WriteLine("init"));
    ASSERT_EQ(writer.ReadLine(), "0");
    ASSERT_TRUE(writer.WriteLine("setsco 0"));
    ASSERT_EQ(writer.ReadLine(), "0");
    std::atomic<bool> answered{false};
    std::string answer;
    std::thread flush([&] {
        writer.WriteLine("flush 0");
        answer = writer.ReadLine().value_or("<gone>");
        answered = true;
    });
    EXPECT_FALSE(DoneBeforeWaitingForLock([&] { return answered.load(); }, data.Folder() + "/ConflictTbl.lock"))
        << "the write did not wait for the lock";
    ASSERT_EQ(::kill(holder.Pid(), SIGCONT), 0);
    holder.Kill();
    flush.join();
    EXPECT_EQ(answer, "0 0");
    EXPECT_EQ(writer.Finish(), 0);
    EXPECT_NE(data.ReadTable().find("storeConflictsOnly=\"no\""), std::string::npos);
}

}  // namespace
}  // namespace omru::test
