// What the tests share: a throwaway data folder per test, file helpers, a throwaway
// installed-implementations key, and real processes: peers that drive the library through
// a small command language (see Peer.cpp) and other programs built next to the tests.
//
// The interface is the same on every platform; TestSupportPosix.cpp and
// TestSupportWin32.cpp implement what differs, so one test source serves both suites
// wherever the library behaves alike.
#ifndef OMRU_TESTS_TEST_SUPPORT_H
#define OMRU_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <optional>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omruConfMgr.h"
#include "omruLayout.h"
#include "support/StatusText.h"

namespace omru::test {

// The separator of the paths that the library composes.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A fresh data folder Kestrune/OMRU below the all-users folder, removed afterwards.
// POSIX: a temporary all-users folder of its own, named by OMRU_COMMON_APPDATA for this
// process and the peers it starts. Windows: the all-users folder cannot be redirected, so
// the data folder is the machine's own (C:\ProgramData\Kestrune\OMRU), cleared before and
// after; tests that use it must not run at the same time, and run only under wine or with
// OMRU_TESTS_MAY_CLEAR_MACHINE=1 (a throwaway machine).
class DataFolder {
public:
    // POSIX: `base` is where the throwaway folder is made (a memory file system keeps long
    // fault sweeps fast). Windows has the one data folder.
    explicit DataFolder(const std::string& base = "/tmp");
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::string& Root() const { return root; }      // the all-users folder
    const std::string& Folder() const { return folder; }  // .../Kestrune/OMRU
    std::string TablePath() const { return folder + kSeparator + OMRU_LAYOUT_TABLE_FILE; }

    // Writes the table file with the given bytes (a foreign writer). Its last-write time
    // is moved on when the clock's tick would leave it unchanged, so the library can
    // notice the write.
    void WriteTable(const std::string& bytes) const;
    std::string ReadTable() const;
    bool TableExists() const;
    // Last-write time of the table file, in the platform's units; 0 when missing.
    std::uint64_t TableTime() const;
    // Names in the data folder (without . and .., and without the table's lock file, which
    // the first write makes and which stays), sorted.
    std::vector<std::string> Entries() const;
    // Makes the table file one that peers started with `unprivileged` may not write,
    // although they could replace it by a rename. POSIX: a file of nobody's with mode
    // 0444 in a data folder of nobody's. Windows: the read-only attribute, which binds
    // every account.
    void MakeTableReadOnly() const;
    // Gives the table file the last-write time `seconds` and `nanoseconds` after the Unix
    // epoch (seconds may be negative; Windows keeps 100-nanosecond steps).
    void SetTableTime(std::int64_t seconds, std::int32_t nanoseconds) const;
    // Renames in a new table file with `bytes` that carries the table's times (as
    // `touch -r` and a rename give it): only the identity of the file tells them apart.
    void SwapTable(const std::string& bytes) const;

private:
    std::string root;
    std::string folder;
};

// A test of the exports on a throwaway data folder: every reference it opened is closed at
// its end, so the next test starts without a table.
class TableTest : public ::testing::Test {
protected:
    void TearDown() override {
        while (OMRUCM_Close() == CM_SUCCESS) {
        }
    }
    CmBoolean Dirty() {
        CmBoolean dirty = 7;
        EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
        return dirty;
    }
    DataFolder data;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The default table as the library writes it.
inline const std::string kDefaultTable = "<Conflicts storeConflictsOnly=\"no\" />\r\n";

// Turns LF line ends of a readable fixture into the CR LF the library writes.
std::string Crlf(const std::string& lf);

// Session types that all share one hash of the query index (FNV-1a), as another account
// could write them to defeat it: each block of eight letters may be either of its pair
// without changing the hash, so `n` from 0 to 511 gives 512 of them.
std::string SharedHashSession(int n);

// The installed-implementations key, made for one test and removed afterwards.
// POSIX: a registry root of its own, named by OMRU_REGISTRY_ROOT for this process and the
// peers it starts. Windows: HKEY_CLASSES_ROOT\OMRU.GlobalRM\VendorSpecificRMs itself,
// removed before and after (as the data folder, only on a throwaway machine).
class InstalledKey {
public:
    InstalledKey();
    ~InstalledKey();
    InstalledKey(const InstalledKey&) = delete;
    InstalledKey& operator=(const InstalledKey&) = delete;

    // Creates the key without subkeys.
    void Make() const;
    // Removes the key with everything below OMRU.GlobalRM.
    void Remove() const;
    // Adds (or updates) a subkey of the key; with `friendly`, a default value that the
    // listing reports as that text.
    void AddSubkey(const std::string& name, const std::optional<std::string>& friendly = std::nullopt) const;
#ifndef _WIN32
    // The registry root, and the key's folder inside it, for tests of the store's files.
    const std::string& Root() const { return root; }
    std::string Path() const { return root + "/" OMRU_LAYOUT_KEY_PARENT "/" OMRU_LAYOUT_KEY_NAME; }

private:
    std::string root;
#endif
};

// How many file descriptors (POSIX) or kernel handles (Windows) this process holds.
std::size_t OpenHandles();

struct PeerResult {
    int exitCode = -1;   // POSIX: -signal when killed
    std::string output;  // what the program printed on stdout
};

// Runs the peer program with the given commands, waits for it, and returns what it printed.
// `unprivileged` runs it as nobody:nogroup on POSIX (tests run as root in CI); Windows has
// no account to switch to, and the peer runs as the test's own.
PeerResult RunPeer(const std::vector<std::string>& commands, bool unprivileged = false);

// Runs a program built next to the tests with the given arguments and waits for it.
PeerResult RunProgram(const std::string& name, const std::vector<std::string>& args = {});

#ifndef _WIN32
// A command line to run as it stands: a program's path, then its arguments.
struct CommandLine {
    std::vector<std::string> argv;
};

// What a program printed on stdout and on stderr, kept apart, and its exit code (-signal
// when killed).
struct ProgramOutput {
    int exitCode = -1;
    std::string out;
    std::string err;
};
#endif

// A program built next to the tests, running in the background; its stdin and stdout are
// pipes, so a test can hand it lines and read its answers.
class Process {
public:
    explicit Process(const std::string& name, const std::vector<std::string>& args = {}, bool unprivileged = false);
#ifndef _WIN32
    // Any program, with its stderr on a pipe of its own too.
    explicit Process(const CommandLine& command);
#endif
    ~Process();  // kills it if it is still running
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // False when the program no longer reads.
    bool WriteLine(const std::string& line);
    // The next line it printed, without its line end; nullopt when its output ended first.
    std::optional<std::string> ReadLine();
    // Closes its stdin and returns everything it prints until its output ends.
    std::string ReadAll();
    // Ends it at once, as a crash would (SIGKILL, TerminateProcess), and waits for it.
    void Kill();
    // Closes its stdin and waits; returns its exit code (POSIX: -signal when killed).
    int Finish();
#ifndef _WIN32
    // Started with a CommandLine: reads its stderr until it holds `text`; false when it
    // closed stderr first.
    bool WaitForError(const std::string& text);
    // Closes its stdin, reads stdout and stderr (when piped) until both end, and waits.
    ProgramOutput FinishWithOutput();
    // Its process id, for a signal; -1 once it ended.
    int Pid() const { return static_cast<int>(process); }
#endif

private:
    // Appends what the program printed next to `pending`; false at the end of its output.
    bool ReadMore();
    void CloseInput();

    // POSIX: process id and pipe descriptors; Windows: the process and pipe handles.
    std::intptr_t process = -1;
    std::intptr_t toChild = -1;
    std::intptr_t fromChild = -1;
    std::intptr_t fromErrors = -1;  // POSIX, with a CommandLine only
    std::string pending;
    std::string errors;
};

// A peer running in the background: one command line in, one answer line out.
class Peer {
public:
    explicit Peer(bool unprivileged = false);
    // Sends one command line and returns the peer's answer line.
    std::string Do(const std::string& command);
    int Finish() { return process.Finish(); }

private:
    Process process;
};

// Path of a program built next to the tests ("omru_peer"; ".exe" is added on Windows).
std::string BuiltProgram(const std::string& name);

// Path of the library as built (for programs that load it themselves).
std::string LibraryPath();

// POSIX: the command line that runs `program` (a path) as nobody:nogroup. The build tree
// may lie below a folder that the account nobody may not enter (a private temporary folder,
// a home folder), so the program runs from a copy in a folder that account may read, with a
// copy of the library beside it.
std::vector<std::string> UnprivilegedCommand(const std::string& program);

#ifdef _WIN32
// True when the tests run under wine, which keeps no access control lists on files: it
// shows one made from the Unix mode bits, and ignores one set.
bool UnderWine();
// The access control list of a file or folder in the security descriptor string format.
std::string AccessList(const std::string& path);
#else
// An account for a child process: real and effective user and group, supplementary groups
// (none when empty), and the umask it starts with. The ids need no entry in the system's
// account files.
struct Account {
    unsigned uid = 65534;
    unsigned gid = 65534;
    std::vector<unsigned> groups;
    unsigned umask = 022;
};

// The command line that runs `program` (a path) as `account`, from the copy that
// UnprivilegedCommand makes.
std::vector<std::string> AccountCommand(const std::string& program, const Account& account);

// Runs the peer program as `account` with the given commands and waits for it.
PeerResult RunPeerAs(const Account& account, const std::vector<std::string>& commands);

// Runs a command line and waits for it; the result's output holds what it printed on stdout
// and stderr, in one stream.
PeerResult RunCommand(const std::vector<std::string>& argv);

// Starts a command line that shares the test's stdin, stdout and stderr, for tests that
// kill it or wait for many at once; its process id, or -1 when it cannot be started.
int StartCommand(const std::vector<std::string>& argv);
// Waits for a process that StartCommand started; its exit code, or -signal when killed.
int WaitForProcess(int pid);

// Waits until `done()` holds or a process waits for the flock on the file now at `path` (the
// kernel lists the blocked lock in /proc/locks); true when `done()` came first. Neither state
// passes by itself, so a test learns whether a call waits for a lock without guessing how long
// the call could take on a loaded machine. Fails the test after 90 seconds of neither,
// before the test's own time limit ends it without a word.
bool DoneBeforeWaitingForLock(const std::function<bool()>& done, const std::string& path);
#endif

// Makes a store of installed implementations in `folder`'s all-users folder, one subkey per
// GUID with the default value "Vendor <guid>", and points OMRU_REGISTRY_ROOT at it for this
// process and the peers it starts. The store is removed with the folder; the caller unsets
// the variable. Unlike InstalledKey it can live in a fast temporary base. On Windows it does
// nothing: there the installed implementations are the machine's registry, which no folder
// can stand in for.
void MakeRegistry(const DataFolder& folder, const std::vector<std::string>& guids);

// Runs `body` on a thread of its own with a stack of `stackBytes` and waits for it; false
// when the thread cannot be made.
bool RunWithStack(std::size_t stackBytes, void (*body)(void*), void* argument);

}  // namespace omru::test

#endif
