// The test support on POSIX: temporary all-users folders and registry roots named by the
// environment, and child processes started with posix_spawn.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/TestSupport.h"

// Gives each test a private file tree on POSIX and starts the programs it drives. DataFolder and
// InstalledKey make fresh temporary roots and publish them in OMRU_COMMON_APPDATA and
// OMRU_REGISTRY_ROOT; Spawn passes this process's environment on, so they must exist before a
// child that needs them is started. RunCommand collects a child's whole output in one call, while
// Process keeps the pipes open for a dialogue and gathers what it has read in pending and errors.
// A started child has to be waited for once, through Finish, Kill or WaitForProcess.
extern char** environ;

namespace omru::test {

namespace {

namespace fs = std::filesystem;

// Deletes depth first, because rmdir only takes an empty folder. A path that does not exist is no
// error, so callers may remove what was never made; failures further down are ignored as well.
void RemoveTree(const std::string& path) {
    // lstat does not follow a symbolic link, so a link to a folder is unlinked itself and the tree
    // it points to stays untouched.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), 0700);
        // The mode was set to 0700 just before, so that a folder a test had locked against its
        // owner can still be listed and emptied.
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    RemoveTree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// mkdtemp replaces the six X characters inside the string itself, so pattern must be writable and
// holds the real path afterwards. Base "/tmp" and prefix "omru-test" give "/tmp/omru-test-" and
// six characters.
std::string MakeTemporaryFolder(const std::string& base, const char* prefix) {
    std::string pattern = base + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    // Unprivileged peers must be able to reach what is inside.
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

// Folds both kinds of ending into one number: exit code 3 gives 3, death by SIGKILL gives -9. The
// pid must be a child that has not been waited for yet, because the loop repeats waitpid until it
// succeeds.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

// ---- The data folder --------------------------------------------------------------------

DataFolder::DataFolder(const std::string& base) {
    // mkdir makes one level at a time, so the root, the parent and the data folder are created in
    // that order, and the variable is set once all of them are there.
    root = MakeTemporaryFolder(base, "omru-test");
    ::mkdir((root + "/" OMRU_LAYOUT_DATA_PARENT).c_str(), 0755);
    folder = root + "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME;
    ::mkdir(folder.c_str(), 0755);
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
}

DataFolder::~DataFolder() {
    RemoveTree(root);
    ::unsetenv("OMRU_COMMON_APPDATA");
}

void DataFolder::WriteTable(const std::string& bytes) const {
    // A foreign writer: the file is rewritten in place.
    const std::uint64_t before = TableTime();
    WriteFile(TablePath(), bytes);
    // File times may be too coarse to tell two quick writes apart, so a time that did not advance
    // is pushed on by 1 ms. A previous time of 0 means there was no table, and nothing to be later
    // than.
    if (before != 0 && TableTime() <= before) {
        // With before = 5000000000 (5 s), later is 5001000000, which splits into tv_sec 5 and
        // tv_nsec 1000000.
        const std::uint64_t later = before + 1000000;
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time as it is; only the modification time in times[1]
        // changes.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(later / 1000000000u);
        times[1].tv_nsec = static_cast<long>(later % 1000000000u);
        ::utimensat(AT_FDCWD, TablePath().c_str(), times, 0);
    }
}

std::string DataFolder::ReadTable() const { return ReadFile(TablePath()); }

bool DataFolder::TableExists() const {
    struct stat info {};
    return ::stat(TablePath().c_str(), &info) == 0;
}

// The modification time in nanoseconds since the Unix epoch, or 0 when there is no table;
// WriteTable relies on that 0.
std::uint64_t DataFolder::TableTime() const {
    struct stat info {};
    if (::stat(TablePath().c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

// Sorted, because readdir gives no fixed order and tests compare whole lists. The lock file is
// left out, and a folder that cannot be opened gives an empty list.
std::vector<std::string> DataFolder::Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != ".." && name != OMRU_LAYOUT_LOCK_FILE) names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void DataFolder::MakeTableReadOnly() const {
    // The folder becomes the account nobody's, so that account may create files in it and
    // rename them over the table: only the table's own read-only mode refuses its write.
    if (::chown(folder.c_str(), 65534, 65534) != 0 || ::chown(TablePath().c_str(), 65534, 65534) != 0 ||
        ::chmod(TablePath().c_str(), 0444) != 0) {
        // Giving files to another account takes privilege, so a test process without it ends up
        // here.
        throw std::runtime_error("cannot make the table read-only for nobody");
    }
}

// Sets the modification time alone. The nanoseconds must lie between 0 and 999999999, or utimensat
// refuses them and this throws.
void DataFolder::SetTableTime(std::int64_t seconds, std::int32_t nanoseconds) const {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = nanoseconds;
    if (::utimensat(AT_FDCWD, TablePath().c_str(), times, 0) != 0) {
        throw std::runtime_error("cannot set the table's time");
    }
}

// Puts a different file in the table's place with the old access and modification times, so a
// reader that compares only the modification time sees no change. The inode differs, unlike after
// WriteTable, which rewrites the file in place.
void DataFolder::SwapTable(const std::string& bytes) const {
    struct stat old {};
    // The new file is built in the table's own folder because rename works only within one file
    // system; there it replaces the table in a single step.
    const std::string swapped = folder + "/swapped";
    WriteFile(swapped, bytes);
    if (::stat(TablePath().c_str(), &old) != 0) {
        throw std::runtime_error("no table to swap");
    }
    // The times are copied before the rename, so the table's path never shows the new file with a
    // newer date.
    const struct timespec same[2] = {old.st_atim, old.st_mtim};
    if (::utimensat(AT_FDCWD, swapped.c_str(), same, 0) != 0 || ::rename(swapped.c_str(), TablePath().c_str()) != 0) {
        throw std::runtime_error("cannot swap the table");
    }
}

// Runs body on a thread with the given stack size and waits for it. False means that the size was
// refused or the thread could not be made, and that body did not run.
bool RunWithStack(std::size_t stackBytes, void (*body)(void*), void* argument) {
    // The thread reads this object on the caller's stack; that holds only because the join below
    // comes before the return.
    struct Call {
        void (*body)(void*);
        void* argument;
    } call{body, argument};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread;
    const bool made = pthread_attr_setstacksize(&attributes, stackBytes) == 0 && pthread_create(
                                                                                     &thread, &attributes,
                                                                                     [](void* c) -> void* {
                                                                                         auto* what =
                                                                                             static_cast<Call*>(c);
                                                                                         what->body(what->argument);
                                                                                         return nullptr;
                                                                                     },
                                                                                     &call) == 0;
    pthread_attr_destroy(&attributes);
    // The thread variable has a value only when pthread_create succeeded, so it must not be joined
    // otherwise.
    if (made) {
        pthread_join(thread, nullptr);
    }
    return made;
}

// ---- The installed-implementations key --------------------------------------------------

InstalledKey::InstalledKey() : root(MakeTemporaryFolder("/tmp", "omru-registry")) {
    ::setenv("OMRU_REGISTRY_ROOT", root.c_str(), 1);
}

InstalledKey::~InstalledKey() {
    ::unsetenv("OMRU_REGISTRY_ROOT");
    RemoveTree(root);
}

// Creates missing parents too and accepts a key that is already there, so it can be repeated and
// can follow Remove.
void InstalledKey::Make() const { fs::create_directories(Path()); }

// Deletes from the parent key downwards but keeps the temporary root, so OMRU_REGISTRY_ROOT still
// names an existing folder.
void InstalledKey::Remove() const { RemoveTree(root + "/" OMRU_LAYOUT_KEY_PARENT); }

// A subkey is a folder, and its default value is the file "default" inside. Without a friendly
// name the file is not written at all, which differs from an empty name, where it holds a single
// newline.
void InstalledKey::AddSubkey(const std::string& name, const std::optional<std::string>& friendly) const {
    const std::string path = Path() + "/" + name;
    fs::create_directories(path);
    if (friendly) {
        // As a vendor's installer writes it with echo.
        WriteFile(path + "/default", *friendly + "\n");
    }
}

// Listing /proc/self/fd opens a descriptor that is counted as well. It is there in each call, so
// compare two results rather than rely on one number.
std::size_t OpenHandles() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

// ---- Processes --------------------------------------------------------------------------

std::string BuiltProgram(const std::string& name) {
    char self[4096];
    // readlink adds no terminating null, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(".");
    // "/b/tests/run" becomes "/b/tests", and the name "omru_peer" then gives "/b/tests/omru_peer".
    // The fallback "." has no slash, stays whole and gives "./omru_peer".
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/" + name;
}

std::string LibraryPath() { return OMRU_LIBRARY_PATH; }

namespace {

// Made once per test program and removed when it ends. The name is never destroyed, so
// that the removal at exit can still read it.
const std::string& UnprivilegedFolder() {
    // The initialiser of a local static runs once, on the first call; later calls return the same
    // path.
    static const std::string* const folder = [] {
        auto* made = new std::string(MakeTemporaryFolder("/tmp", "omru-nobody"));
        ::chmod(made->c_str(), 0755);
        fs::copy_file(LibraryPath(), *made + "/libomruConfMgr.so.1");
        static const pid_t owner = ::getpid();
        // std::atexit takes a plain function pointer, so the lambda may not capture anything;
        // owner is static and can be read without a capture.
        std::atexit([] {
            if (::getpid() == owner) {  // not in a child of fork that calls exit
                RemoveTree(UnprivilegedFolder());
            }
        });
        return made;
    }();
    return *folder;
}

}  // namespace

namespace {

// The program path must contain a slash: "/b/omru_peer" is copied to "/omru_peer" below the shared
// folder. An existing copy is kept, so two programs with the same file name would share the first
// one's copy.
std::string CopyForEveryAccount(const std::string& program) {
    const std::string copy = UnprivilegedFolder() + program.substr(program.rfind('/'));
    fs::copy_file(program, copy, fs::copy_options::skip_existing);
    ::chmod(copy.c_str(), 0755);
    return copy;
}

}  // namespace

std::vector<std::string> UnprivilegedCommand(const std::string& program) {
    const std::string copy = CopyForEveryAccount(program);
    // Each program in this chain replaces itself with the next: setpriv changes the account, env
    // sets the library path to the shared folder, then the copy runs. Callers append the program's
    // arguments at the end.
    return {"/usr/bin/setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--clear-groups",
            "/usr/bin/env",
            "LD_LIBRARY_PATH=" + UnprivilegedFolder(),
            copy};
}

// Like UnprivilegedCommand, but with the account's own ids, groups and umask. A shell sits in the
// chain because the umask is set by a shell builtin.
std::vector<std::string> AccountCommand(const std::string& program, const Account& account) {
    const std::string copy = CopyForEveryAccount(program);
    std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account.uid),
                                     "--regid=" + std::to_string(account.gid)};
    // setpriv wants to be told what becomes of the supplementary groups when it changes the group
    // id, so an empty list needs its own option. Groups 10 and 20 give "--groups=10,20".
    if (account.groups.empty()) {
        argv.push_back("--clear-groups");
    } else {
        std::string groups;
        // Appended in two steps: GCC's -Wrestrict misreads `"," + std::to_string(group)` at -O3.
        for (const unsigned group : account.groups) {
            if (!groups.empty()) groups += ',';
            groups += std::to_string(group);
        }
        argv.push_back("--groups=" + groups);
    }
    char mask[8];
    // The shell reads the umask as octal, so the value 18 is written as "022".
    std::snprintf(mask, sizeof mask, "%03o", account.umask);
    // The "sh" after the script becomes $0, so "$@" starts at /usr/bin/env and also takes in the
    // arguments that callers append.
    const std::vector<std::string> rest = {"/bin/sh", "-c",           std::string("umask ") + mask + "; exec \"$@\"",
                                           "sh",      "/usr/bin/env", "LD_LIBRARY_PATH=" + UnprivilegedFolder(),
                                           copy};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

// The commands become the peer's arguments after the whole account chain, and the exit code is the
// peer's own, since each stage execs the next.
PeerResult RunPeerAs(const Account& account, const std::vector<std::string>& commands) {
    std::vector<std::string> argv = AccountCommand(BuiltProgram("omru_peer"), account);
    argv.insert(argv.end(), commands.begin(), commands.end());
    return RunCommand(argv);
}

namespace {

// Starts `argv` with the given file actions; -1 when it cannot be started.
pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
    // The pointers refer to the strings in argv, which must stay unchanged until posix_spawn
    // returns. The first must be a path, as posix_spawn does not search PATH, and a null pointer
    // ends the list.
    std::vector<char*> pointers;
    for (const std::string& a : argv) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    // The test process ignores SIGPIPE once it has written to a child (WriteLine); a program
    // it starts gets the default disposition back, as a shell would start it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    // The set of signals takes effect only with this flag.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, and pid is meaningful only when that number is
    // 0.
    const int rc = posix_spawn(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    // The caller's actions are used up here whether or not the start succeeded; callers must not
    // destroy them again.
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Appends what one read of the pipe gives to `sink`; false at its end or on an error.
bool ReadPipe(std::intptr_t pipe, std::string& sink) {
    // A negative number stands for a pipe that is closed or was never opened.
    if (pipe < 0) return false;
    char buffer[4096];
    ssize_t n;
    // A signal may interrupt the read before any data arrives; that is neither the end nor an
    // error, so the read is repeated.
    while ((n = ::read(static_cast<int>(pipe), buffer, sizeof buffer)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return false;
    sink.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

// With no file actions the child shares this process's standard streams. The result is the pid for
// WaitForProcess, or -1 when the start failed.
int StartCommand(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    return Spawn(argv, actions);
}

int WaitForProcess(int pid) { return WaitFor(pid); }

// Standard output and standard error share one pipe, so the text keeps the order in which the
// child wrote it. Input is /dev/null, so a child that reads gets the end at once.
PeerResult RunCommand(const std::vector<std::string>& argv) {
    int out[2];
    // Close-on-exec keeps both original ends out of the child; the copies made by dup2 do not
    // carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    const pid_t pid = Spawn(argv, actions);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    PeerResult result;
    char buffer[4096];
    ssize_t n;
    // read gives 0 only after the last write end is closed, which is why this process gave up its
    // own above. A grandchild that still holds the pipe keeps the loop waiting.
    while ((n = ::read(out[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    // Waiting comes after the reading: a child blocked on a full pipe would not exit.
    result.exitCode = WaitFor(pid);
    return result;
}

// Connects standard input and output only; the child's standard error goes where this process's
// own goes.
Process::Process(const std::string& name, const std::vector<std::string>& args, bool unprivileged) {
    std::vector<std::string> argv =
        unprivileged ? UnprivilegedCommand(BuiltProgram(name)) : std::vector<std::string>{BuiltProgram(name)};
    argv.insert(argv.end(), args.begin(), args.end());

    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const pid_t pid = Spawn(argv, actions);
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw std::runtime_error("cannot start " + argv[0]);
    }
    // The members are set only after a successful start. When a constructor throws, the destructor
    // does not run, so the failure branch closes the remaining ends itself.
    process = pid;
    toChild = in[1];
    fromChild = out[0];
}

// Takes the command line as it stands, with a path first, and gives standard error its own pipe
// for WaitForError and FinishWithOutput.
Process::Process(const CommandLine& command) {
    int in[2];
    int out[2];
    int err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const pid_t pid = Spawn(command.argv, actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        throw std::runtime_error("cannot start " + command.argv[0]);
    }
    process = pid;
    toChild = in[1];
    fromChild = out[0];
    fromErrors = err[0];
}

Process::~Process() {
    if (process > 0) {
        Kill();
    }
    if (fromChild >= 0) ::close(static_cast<int>(fromChild));
    if (fromErrors >= 0) ::close(static_cast<int>(fromErrors));
}

// Searches all the error text gathered so far, so a match split over two reads is found. The text
// is kept, and asking again for the same words returns at once. False means the pipe ended first.
bool Process::WaitForError(const std::string& text) {
    while (errors.find(text) == std::string::npos) {
        if (!ReadPipe(fromErrors, errors)) return false;
    }
    return true;
}

ProgramOutput Process::FinishWithOutput() {
    // The end of input comes first, because a program that reads until then would not finish its
    // output.
    CloseInput();
    // Both pipes at once: a program that fills one while the test waits on the other
    // would otherwise never end.
    pollfd fds[2] = {{static_cast<int>(fromChild), POLLIN, 0}, {static_cast<int>(fromErrors), POLLIN, 0}};
    std::string* sinks[2] = {&pending, &errors};
    // Counts the pipes still to be drained. poll skips an entry whose descriptor is negative, so a
    // pipe that is missing or finished needs no special case.
    int open = (fromChild >= 0 ? 1 : 0) + (fromErrors >= 0 ? 1 : 0);
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a hang-up without data shows up as a
            // read of 0, which closes that pipe below.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Both descriptors were closed in the loop. Without the reset the destructor would close the
    // same numbers again, which may by then belong to other files.
    fromChild = -1;
    fromErrors = -1;
    ProgramOutput output;
    // Output that ReadMore had already put in pending comes first, so the result also holds what
    // was read before this call.
    output.out = std::move(pending);
    output.err = std::move(errors);
    // A moved-from string has no specified content, so both are emptied explicitly.
    pending.clear();
    errors.clear();
    output.exitCode = Finish();
    return output;
}

// True only when the whole line went into the pipe; a partial write counts as failure. Ignoring
// SIGPIPE lasts for the whole process, which is why Spawn resets it for children.
bool Process::WriteLine(const std::string& line) {
    const std::string bytes = line + "\n";
    // A peer that is gone must fail the write, not end the test process.
    ::signal(SIGPIPE, SIG_IGN);
    return toChild >= 0 &&
           ::write(static_cast<int>(toChild), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool Process::ReadMore() { return ReadPipe(fromChild, pending); }

void Process::CloseInput() {
    if (toChild >= 0) ::close(static_cast<int>(toChild));
    toChild = -1;
}

void Process::Kill() {
    if (process <= 0) return;
    ::kill(static_cast<pid_t>(process), SIGKILL);
    Finish();
}

// Closes the input before waiting, since a child that reads to the end would otherwise wait for
// this process in turn. It does not drain output: a child with more to write than the pipe holds
// needs FinishWithOutput.
int Process::Finish() {
    if (process <= 0) return -1;
    CloseInput();
    const int code = WaitFor(static_cast<pid_t>(process));
    // Marks the child as waited for, so a second Finish returns -1 and a later Kill cannot hit
    // another process that got the same pid.
    process = -1;
    return code;
}

namespace {

// The file as /proc/locks names it: major and minor device number, then the inode.
std::string LockedFileName(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "";
    }
    char name[64];
    // Device numbers are hexadecimal with at least two digits, the inode decimal: major 8, minor
    // 17, inode 1234 gives "08:11:1234".
    std::snprintf(name, sizeof name, "%02x:%02x:%lu", ::major(info.st_dev), ::minor(info.st_dev),
                  static_cast<unsigned long>(info.st_ino));
    return name;
}

// Whether a process waits for an flock on the file named `file`: a blocked lock ("->").
bool SomeoneWaitsFor(const std::string& file) {
    std::FILE* locks = std::fopen("/proc/locks", "r");
    if (locks == nullptr) {
        return false;
    }
    bool waits = false;
    char line[512];
    while (!waits && std::fgets(line, sizeof line, locks) != nullptr) {
        const std::string text = line;
        // The spaces around the name stop inode 123 from matching inside 1234. Locks that are
        // merely held lack the arrow and do not count.
        waits = text.find("-> FLOCK") != std::string::npos && text.find(" " + file + " ") != std::string::npos;
    }
    std::fclose(locks);
    return waits;
}

}  // namespace

bool DoneBeforeWaitingForLock(const std::function<bool()>& done, const std::string& path) {
    // The name is worked out once, so the lock file must exist already and must not be replaced by
    // another file during the wait.
    const std::string file = LockedFileName(path);
    EXPECT_NE(file, "") << "no lock file at " << path;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < giveUp) {
        // The end of the call is checked before the lock table, so a call that has finished counts
        // as done even if some other process waits for the same lock.
        if (done()) {
            return true;
        }
        if (SomeoneWaitsFor(file)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Marks the test as failed but still returns, with one last look at whether the call has
    // ended.
    ADD_FAILURE() << "in 90 seconds, the call neither ended nor waited for the lock on " << path;
    return done();
}

// Builds the same folder layout as InstalledKey, but below the data folder's root, so it is
// deleted together with that DataFolder. Each guid becomes a subkey whose default value is "Vendor
// " and the guid.
void MakeRegistry(const DataFolder& folder, const std::vector<std::string>& guids) {
    const std::string root = folder.Root() + "/registry";
    const std::string key = root + "/" OMRU_LAYOUT_KEY_PARENT "/" OMRU_LAYOUT_KEY_NAME;
    ::mkdir(root.c_str(), 0755);
    ::mkdir((root + "/" OMRU_LAYOUT_KEY_PARENT).c_str(), 0755);
    ::mkdir(key.c_str(), 0755);
    for (const std::string& guid : guids) {
        ::mkdir((key + "/" + guid).c_str(), 0755);
        WriteFile(key + "/" + guid + "/default", "Vendor " + guid + "\n");
    }
    ::setenv("OMRU_REGISTRY_ROOT", root.c_str(), 1);
}

}  // namespace omru::test
