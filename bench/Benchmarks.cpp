// The library's cost per call, each figure next to the floor it cannot beat, measured in
// the same run: refreshing calls, every step by table size, processes reading and writing
// at once, memory and whole processes. Run it with scripts/bench.sh; `omru_bench --smoke`
// is the quick run the test suite makes so that the suite keeps building and working.
//
// This program links the library's internals (for the platform seam the floors use), so
// it opens the lock around every call itself, as the load hook would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include "BenchSupport.h"
#include "Report.h"
#include "boundary/Library.h"
#include "omruConfMgr.h"
#include "platform/Platform.h"

// Handed to posix_spawn so that child programs inherit the environment, including the
// OMRU_COMMON_APPDATA that BenchFolder sets.
extern char** environ;

namespace {

using omru::bench::BenchFolder;
using omru::bench::KeyOf;
using omru::bench::ResourceKey;
using omru::bench::TableXml;
using omru::bench::WaitHistogram;
using Clock = std::chrono::steady_clock;

// Points at the folder on main's stack while benchmarks are registered and run, and is null
// otherwise. The benchmark functions use it without a check, so they must not run outside that
// block.
BenchFolder* bench = nullptr;
// Set from the command line before anything is registered. It shortens the minimum time in Add and
// the calling time in Contention.
bool smoke = false;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The library opened on a table of `resources` resources for the life of one benchmark run.
class OpenTable {
public:
    OpenTable(benchmark::State& state, int resources) {
        // The table has to be in place before the library is opened, so that the load finds the
        // intended size.
        bench->UseTable(resources);
        const CmStatus status = OMRUCM_Initialize();
        // A status above zero that is not CM_SUCCESS still counts as open: the benchmark is marked
        // as failed, but the destructor must close the library.
        open = status >= 0;
        if (status != CM_SUCCESS) {
            // This does not leave the calling benchmark. A range-for over a state that has been
            // skipped runs no iterations, so the caller's loop is passed over.
            state.SkipWithError("OMRUCM_Initialize failed");
        }
    }
    ~OpenTable() {
        if (open) {
            OMRUCM_Close();
        }
    }
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;

private:
    bool open = false;
};

// Marks the run as failed but does not end it: the caller has to return or break itself. Inside a
// range-for over the state the break is required, because the loop would otherwise go on.
bool Fail(benchmark::State& state, const char* why) {
    state.SkipWithError(why);
    return false;
}

// ---- (1) refreshing queries --------------------------------------------------------------

// The floor of a refreshing call: reads take no lock across processes, so what none can do
// without is one look-up of the table's version by its path, and no library code.
void StatFloor(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    const char* table = bench->TablePath().c_str();
    for (auto _ : state) {
        struct stat info {};
        const int looked = ::stat(table, &info);
        benchmark::DoNotOptimize(looked);
        benchmark::DoNotOptimize(info.st_mtim);
    }
}

void FloorCallLockAndVersion(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    omru::platform::CallLock* lock = omru::boundary::State().callLock;
    if (lock == nullptr) {
        Fail(state, "the lock around every call did not open");
    }
    const char* path = bench->TablePath().c_str();
    for (auto _ : state) {
        omru::platform::AcquireCallLock(lock);
        const omru::platform::FileVersion version = omru::platform::StatTable(path);
        benchmark::DoNotOptimize(version);
        omru::platform::ReleaseCallLock(lock);
    }
}

// The frame of a refreshing call around an operation that does nothing: what the library
// adds to the floor before the operation looks anything up.
void FrameAlone(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    for (auto _ : state) {
        const CmStatus status =
            omru::boundary::RunExport(omru::boundary::Refresh::Yes, [](omru::ConflictManager&) { return CM_SUCCESS; });
        benchmark::DoNotOptimize(status);
    }
}

// The floor's look-up and the operation behind OMRUCM_FindChosenHandler, with no frame:
// what the call would cost if the library added nothing but the lookup.
void FloorAndFind(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    omru::ConflictManager* manager = omru::boundary::State().managerInstance;
    if (manager == nullptr) {
        Fail(state, "no table");
        return;
    }
    const ResourceKey key = KeyOf(resources - 1);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    const char* tablePath = bench->TablePath().c_str();
    for (auto _ : state) {
        struct stat info {};
        benchmark::DoNotOptimize(::stat(tablePath, &info));
        const CmStatus status =
            manager->FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType, clsid, &userSpecified);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(clsid);
    }
}

void GetResourceCount(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    // Starts at a value that no table can have, so a call that succeeds without storing a count is
    // caught by the check after the loop.
    int32_t count = -1;
    for (auto _ : state) {
        if (OMRUCM_GetResourceCount(&count) != CM_SUCCESS) {
            Fail(state, "OMRUCM_GetResourceCount failed");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
    // The answer is checked once, outside the timed loop, so the comparison adds nothing to the
    // figure. After a failed call the count means nothing and is not judged.
    if (!state.error_occurred() && count != resources) {
        Fail(state, "OMRUCM_GetResourceCount counted wrong");
    }
}

void FindChosenHandler(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    const ResourceKey key = KeyOf(resources - 1);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    for (auto _ : state) {
        if (OMRUCM_FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType, clsid, &userSpecified) !=
            CM_SUCCESS) {
            Fail(state, "OMRUCM_FindChosenHandler failed");
            break;
        }
        benchmark::DoNotOptimize(clsid);
    }
    if (!state.error_occurred() && (userSpecified != 1 || std::strcmp(clsid, omru::bench::ChosenClsid(0)) != 0)) {
        Fail(state, "OMRUCM_FindChosenHandler answered wrong");
    }
}

// The operation behind OMRUCM_FindChosenHandler without the frame (no lock, no refresh):
// what the lookup in the table's index itself costs.
void FindChosenHandlerAlone(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    omru::ConflictManager* manager = omru::boundary::State().managerInstance;
    const ResourceKey key = KeyOf(resources - 1);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    for (auto _ : state) {
        // The manager is tested inside the loop so that a failed open and a failed lookup share
        // one exit; the null test comes first and keeps the call from being made.
        if (manager == nullptr || manager->FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType,
                                                             clsid, &userSpecified) != CM_SUCCESS) {
            Fail(state, "ConflictManager::FindChosenHandler failed");
            break;
        }
        benchmark::DoNotOptimize(clsid);
    }
}

void QueryResource(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    const ResourceKey key = KeyOf(resources - 1);
    uint16_t interfaceType = 0;
    uint16_t interfaceNumber = 0;
    uint16_t handlerCount = 0;
    char sessionType[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = {};
    for (auto _ : state) {
        if (OMRUCM_QueryResource(resources - 1, &interfaceType, &interfaceNumber, sessionType, &handlerCount) !=
            CM_SUCCESS) {
            Fail(state, "OMRUCM_QueryResource failed");
            break;
        }
        benchmark::DoNotOptimize(sessionType);
    }
    if (!state.error_occurred() && (interfaceType != key.interfaceType || interfaceNumber != key.interfaceNumber ||
                                    handlerCount != 2 || std::strcmp(sessionType, key.sessionType) != 0)) {
        Fail(state, "OMRUCM_QueryResource answered wrong");
    }
}

// ---- (2) by table size: first load -------------------------------------------------------

void Initialize(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const CmStatus status = OMRUCM_Initialize();
        // Only the initialisation is timed. The close that follows is left out of the figure, but
        // it is needed so that the next iteration opens the library anew.
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (status != CM_SUCCESS) {
            Fail(state, "OMRUCM_Initialize failed");
            // As in OpenTable, a positive status means that the library is open although the call
            // did not fully succeed, so it is closed before leaving.
            if (status > 0) {
                OMRUCM_Close();
            }
            break;
        }
        OMRUCM_Close();
    }
}

void TinyXmlLoadFile(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    const char* path = bench->TablePath().c_str();
    for (auto _ : state) {
        // A new document for each iteration, built before the clock is read and destroyed after
        // the time is recorded, so the figure covers LoadFile alone.
        TiXmlDocument document;
        const Clock::time_point start = Clock::now();
        const bool loaded = document.LoadFile(path);
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (!loaded) {
            Fail(state, "TiXmlDocument::LoadFile failed");
            break;
        }
    }
}

// ---- (2) flush ---------------------------------------------------------------------------

void Flush(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    for (auto _ : state) {
        // Makes the table dirty without changing what it holds.
        if (OMRUCM_SetStoreConflictsOnly(0) != CM_SUCCESS) {
            Fail(state, "OMRUCM_SetStoreConflictsOnly failed");
            break;
        }
        // Starts as 1, so a flush that never stores its answer is taken for a failure and not for
        // a successful write.
        CmBoolean fileChanged = 1;
        const Clock::time_point start = Clock::now();
        const CmStatus status = OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &fileChanged);
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (status != CM_SUCCESS || fileChanged != 0) {
            Fail(state, "OMRUCM_FlushConflictFile did not write");
            break;
        }
    }
    // The floor prints the generated table; both must write the same bytes.
    if (!state.error_occurred() && bench->ReadTable() != TableXml(resources)) {
        Fail(state, "the flushed table differs from the generated one");
    }
}

// Write, fsync, rename; with `syncDirectory` the directory is synced after the rename too,
// which makes the rename itself survive a power failure.
bool WriteDurably(const std::string& temporary, const std::string& target, const std::string& bytes,
                  bool syncDirectory) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // The bytes go out in a single write, and a short count is treated as failure instead of being
    // continued as in BenchFolder::WriteTable.
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    // The call stands before && ok here and on the next line, so the sync and above all the close
    // still run after an earlier failure.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // Here ok comes first: the rename is made only when writing, syncing and closing all
    // succeeded, so an incomplete file never replaces the target.
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (ok && syncDirectory) {
        // For a target /d/OMRU/Floor.xml this gives /d/OMRU, the directory whose entry the rename
        // changed.
        const std::string directory = target.substr(0, target.rfind('/'));
        const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0) {
            ::close(dir);
        }
    }
    return ok;
}

// TinyXML's in-memory printer, with the line ends the table file has. (On the heap: GCC
// misreads the printer's inlined string members on the stack as uninitialised.)
std::unique_ptr<TiXmlPrinter> Print(const TiXmlDocument& document) {
    auto printer = std::make_unique<TiXmlPrinter>();
    // Set before the document is visited, because the printer builds its text, line ends included,
    // during Accept.
    printer->SetLineBreak("\r\n");
    document.Accept(printer.get());
    return printer;
}

// Loads the document once, untimed, and then times printing and replacing it, as the counterpart
// to Flush. It writes to a file of its own beside the table, so the table that UseTable keeps
// track of stays untouched.
void PrintAndReplace(benchmark::State& state, int resources, bool syncDirectory) {
    bench->UseTable(resources);
    TiXmlDocument document;
    if (!document.LoadFile(bench->TablePath().c_str())) {
        // The function goes on, but the skipped state gives the loop no iterations, so an unloaded
        // document is never printed.
        Fail(state, "TiXmlDocument::LoadFile failed");
    }
    const std::string temporary = bench->Beside(".floor.tmp");
    const std::string target = bench->Beside("Floor.xml");
    std::string printed;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const std::unique_ptr<TiXmlPrinter> printer = Print(document);
        const bool written = WriteDurably(temporary, target, printer->Str(), syncDirectory);
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (!written) {
            Fail(state, "the floor's write failed");
            break;
        }
        // Copied after the time has been recorded; the text of the last iteration is compared with
        // the generated table after the loop.
        printed = printer->Str();
    }
    if (!state.error_occurred() && printed != TableXml(resources)) {
        Fail(state, "the floor printed another document");
    }
}

// ---- (2) reload after another process's write --------------------------------------------

// Alternates between two tables that differ by one resource, so every answer shows that
// the reload took place.
int ForeignWrite(std::int64_t iteration, int resources) {
    // With 100 resources the sizes run 99, 100, 99 and so on. Even iterations write the smaller
    // table, because callers start with the full one in place and the first write has to change
    // the count too. The size must be at least 1.
    const int size = iteration % 2 == 0 ? resources - 1 : resources;
    // Calls WriteTable and not UseTable, so every iteration really replaces the file, and the next
    // benchmark's UseTable writes its table again.
    bench->WriteTable(TableXml(size));
    return size;
}

void ReloadAfterForeignWrite(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    std::int64_t iteration = 0;
    for (auto _ : state) {
        const int expected = ForeignWrite(iteration++, resources);
        // The write above is outside the timing. The count query then has to notice the new file
        // and load it, and its answer must match the size just written.
        int32_t count = -1;
        const Clock::time_point start = Clock::now();
        const CmStatus status = OMRUCM_GetResourceCount(&count);
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (status != CM_SUCCESS || count != expected) {
            Fail(state, "the refreshing call did not reload");
            break;
        }
    }
}

void TinyXmlLoadFileAgain(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    TiXmlDocument document;
    // Fills the document beforehand, so that the first timed load also has to discard an old tree,
    // as the later ones do.
    document.LoadFile(bench->TablePath().c_str());
    std::int64_t iteration = 0;
    for (auto _ : state) {
        ForeignWrite(iteration++, resources);
        const Clock::time_point start = Clock::now();
        const bool loaded = document.LoadFile(bench->TablePath().c_str());
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (!loaded) {
            Fail(state, "TiXmlDocument::LoadFile failed");
            break;
        }
    }
}

// ---- whole processes ---------------------------------------------------------------------

// Runs `args` as a whole process (exec to exit), its output to `output` and its errors thrown
// away; its exit code, or -1 when it could not be run.
int RunProcess(const std::vector<std::string>& args, const std::string& output = "/dev/null") {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

void WholeProcess(benchmark::State& state, int resources, std::vector<std::string> args, int exitCode) {
    bench->UseTable(resources);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const int code = RunProcess(args);
        state.SetIterationTime(Seconds(start, Clock::now()));
        // The expected code need not be 0: programs started without their arguments are registered
        // with 2.
        if (code != exitCode) {
            Fail(state, "the program did not end as it should");
            break;
        }
    }
}

// ---- (2) by table size: import -------------------------------------------------------------

// The two documents that make a table of `resources` equal to its variants 0 and 1: what
// `program` needs as input (the tool: its own export of the variant; the floor program: the
// variant's handler list), written once to files beside the table.
struct Inputs {
    std::string variant[2];
};

const Inputs& InputsFor(int resources, bool tool) {
    static std::map<std::pair<int, bool>, Inputs> made;
    auto found = made.find({resources, tool});
    if (found != made.end()) {
        return found->second;
    }
    Inputs inputs;
    for (int v = 0; v < 2; ++v) {
        inputs.variant[v] = bench->Beside((tool ? "export-" : "handlers-") + std::to_string(resources) + "-" +
                                          std::to_string(v) + (tool ? ".json" : ".txt"));
#ifdef OMRU_TOOL
        if (tool) {
            bench->UseTable(resources, v);
            if (RunProcess({OMRU_TOOL, "export"}, inputs.variant[v]) != 0) {
                inputs.variant[v].clear();
            }
            continue;
        }
#endif
        const std::string list = omru::bench::HandlerList(resources, v);
        FILE* file = std::fopen(inputs.variant[v].c_str(), "wb");
        if (file == nullptr || std::fwrite(list.data(), 1, list.size(), file) != list.size()) {
            inputs.variant[v].clear();
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    return made.emplace(std::make_pair(resources, tool), inputs).first->second;
}

// Makes the table equal to the other variant each time, so that every run writes a whole
// table: `program` followed by the input file.
void ReplaceByProcess(benchmark::State& state, int resources, std::vector<std::string> program, bool tool) {
    const Inputs& inputs = InputsFor(resources, tool);
    if (inputs.variant[0].empty() || inputs.variant[1].empty()) {
        Fail(state, "the input documents could not be made");
        return;
    }
    bench->UseTable(resources, 0);
    int variant = 0;
    for (auto _ : state) {
        std::vector<std::string> args = program;
        args.push_back(inputs.variant[1 - variant]);
        const Clock::time_point start = Clock::now();
        const int code = RunProcess(args);
        state.SetIterationTime(Seconds(start, Clock::now()));
        variant = 1 - variant;
        if (code != 0) {
            Fail(state, "the program did not end as it should");
            break;
        }
    }
    bench->Forget();
    if (!state.error_occurred() && bench->ReadTable() != TableXml(resources, variant)) {
        Fail(state, "the table written differs from the generated one");
    }
}

// ---- (3) readers and a writer in processes of their own ----------------------------------
//
// Each process runs two phases of equal length on one clock: first the library's calls, then
// the raw system calls that are their floor. A reader calls OMRUCM_FindChosenHandler on the
// last resource flat out, then stat(2) of the table flat out. The writer flushes one edit
// every 10 ms (its next edit waits for the last to end, so a slow write lowers the rate),
// then replaces the file every 10 ms by hand: write, fsync, flock of the table's lock, stat,
// rename, unlock, fsync of the folder. Each edit moves the last resource's chosen handler to
// the other one, so a reader sees from the answer that its call reloaded the table.

constexpr std::int64_t kWritePeriodNs = 10000000;

struct ReaderResult {
    std::uint64_t failures = 0;
    long switches = 0;
    long rawSwitches = 0;
    // Waits for anything but a processor (a lock, the disk): a read that takes no lock has
    // none.
    long waits = 0;
    long rawWaits = 0;
    WaitHistogram call;
    WaitHistogram raw;
    WaitHistogram reload;
};

struct WriterResult {
    std::uint64_t writes = 0;
    std::uint64_t rawWrites = 0;
    std::uint64_t failures = 0;
    WaitHistogram write;
    WaitHistogram rawWrite;
    // Where a write's time goes: the processor time it used, and how late the writer woke
    // for it (the time it waited for a processor after its sleep).
    WaitHistogram writeCpu;
    WaitHistogram rawWriteCpu;
    WaitHistogram wake;
    WaitHistogram rawWake;
    long waits = 0;
    long rawWaits = 0;
};

// In memory that the processes share, followed by one ReaderResult per reader; each process
// writes its own part.
struct SharedResults {
    std::int64_t startNs = 0;
    WriterResult writer;
};

ReaderResult* ReadersOf(SharedResults* shared) {
    return reinterpret_cast<ReaderResult*>(reinterpret_cast<char*>(shared) + sizeof(SharedResults));
}

std::int64_t MonotonicNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void SleepUntil(std::int64_t ns) {
    struct timespec until {};
    until.tv_sec = static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
    }
}

std::int64_t ThreadCpuNs() {
    struct timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

long InvoluntarySwitches() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nivcsw;
}

// How often the process has given up its processor to wait (for a disk, a lock): each such
// wait ends in a wait for a processor again, which a busy machine makes long.
long VoluntarySwitches() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

double ChildrenCpuSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Phases {
    std::int64_t libraryStart;
    std::int64_t libraryEnd;
    std::int64_t rawStart;
    std::int64_t rawEnd;
};

Phases PhasesFrom(std::int64_t start, double seconds) {
    const auto length = static_cast<std::int64_t>(seconds * 1e9);
    // A pause between the phases, so that no call of one overlaps the other.
    const std::int64_t pause = 50000000;
    return {start, start + length, start + length + pause, start + 2 * length + pause};
}

void ReadFlatOut(int resources, const Phases& phases, ReaderResult& result) {
    const ResourceKey key = KeyOf(resources - 1);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    char seen[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    SleepUntil(phases.libraryStart);
    long switches = InvoluntarySwitches();
    long waits = VoluntarySwitches();
    for (std::int64_t before = MonotonicNs(); before < phases.libraryEnd;) {
        const CmStatus status =
            OMRUCM_FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType, clsid, &userSpecified);
        const std::int64_t after = MonotonicNs();
        const auto wait = static_cast<std::uint64_t>(after - before);
        result.call.Add(wait);
        if (status != CM_SUCCESS || userSpecified != 1) {
            ++result.failures;
        } else if (std::strcmp(clsid, seen) != 0) {
            if (seen[0] != '\0') {
                result.reload.Add(wait);
            }
            std::memcpy(seen, clsid, sizeof seen);
        }
        before = after;
    }
    result.switches = InvoluntarySwitches() - switches;
    result.waits = VoluntarySwitches() - waits;

    const char* table = bench->TablePath().c_str();
    SleepUntil(phases.rawStart);
    switches = InvoluntarySwitches();
    waits = VoluntarySwitches();
    for (std::int64_t before = MonotonicNs(); before < phases.rawEnd;) {
        struct stat info {};
        if (::stat(table, &info) != 0) {
            ++result.failures;
        }
        const std::int64_t after = MonotonicNs();
        result.raw.Add(static_cast<std::uint64_t>(after - before));
        before = after;
    }
    result.rawSwitches = InvoluntarySwitches() - switches;
    result.rawWaits = VoluntarySwitches() - waits;
}

// The raw write: what a flush cannot do without, on a file already printed.
bool ReplaceByHand(const std::string& bytes, const std::string& temporary, int lock, int folder) {
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::flock(lock, LOCK_EX) == 0;
    struct stat info {};
    ok = ok && ::stat(bench->TablePath().c_str(), &info) == 0;
    ok = ok && ::rename(temporary.c_str(), bench->TablePath().c_str()) == 0;
    ::flock(lock, LOCK_UN);
    ok = ok && ::fsync(folder) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
    }
    return ok;
}

void WriteEvery10ms(int resources, const Phases& phases, WriterResult& result) {
    const ResourceKey key = KeyOf(resources - 1);
    int variant = 0;
    SleepUntil(phases.libraryStart);
    for (std::int64_t next = phases.libraryStart; next < phases.libraryEnd;) {
        SleepUntil(next);
        variant = 1 - variant;
        const std::int64_t before = MonotonicNs();
        const std::int64_t cpu = ThreadCpuNs();
        result.wake.Add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, before - next)));
        const long waits = VoluntarySwitches();
        CmBoolean changed = 1;
        const bool written = OMRUCM_CreateHandler(key.interfaceType, key.interfaceNumber, key.sessionType,
                                                  omru::bench::ChosenClsid(variant), 1, "") == CM_SUCCESS &&
                             OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed) == CM_SUCCESS && changed == 0;
        const std::int64_t after = MonotonicNs();
        result.write.Add(static_cast<std::uint64_t>(after - before));
        result.writeCpu.Add(static_cast<std::uint64_t>(ThreadCpuNs() - cpu));
        result.waits += VoluntarySwitches() - waits;
        ++(written ? result.writes : result.failures);
        next = std::max(next + kWritePeriodNs, after);
    }

    const std::string temporary = bench->Beside(".raw-writer.tmp");
    const int lock = ::open(bench->LockPath().c_str(), O_RDONLY | O_CLOEXEC);
    const int folder = ::open(bench->Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || folder < 0) {
        ++result.failures;
        return;
    }
    SleepUntil(phases.rawStart);
    for (std::int64_t next = phases.rawStart; next < phases.rawEnd;) {
        SleepUntil(next);
        variant = 1 - variant;
        const std::int64_t before = MonotonicNs();
        const std::int64_t cpu = ThreadCpuNs();
        result.rawWake.Add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, before - next)));
        const long waits = VoluntarySwitches();
        const bool written = ReplaceByHand(TableXml(resources, variant), temporary, lock, folder);
        result.rawWaits += VoluntarySwitches() - waits;
        const std::int64_t after = MonotonicNs();
        result.rawWrite.Add(static_cast<std::uint64_t>(after - before));
        result.rawWriteCpu.Add(static_cast<std::uint64_t>(ThreadCpuNs() - cpu));
        ++(written ? result.rawWrites : result.failures);
        next = std::max(next + kWritePeriodNs, after);
    }
    ::close(lock);
    ::close(folder);
}

// One process of the run: opens the library, says it is ready, and once the start pipe
// closes runs its phases from the start time in `shared`.
[[noreturn]] void RunContender(int resources, int reader, int ready, int start, SharedResults& shared, double seconds) {
    char byte = 'f';
    if (OMRUCM_Initialize() == CM_SUCCESS) {
        byte = 'r';
        (void)!::write(ready, &byte, 1);
        (void)!::read(start, &byte, 1);  // returns at EOF: every process starts at once
        const Phases phases = PhasesFrom(shared.startNs, seconds);
        if (reader < 0) {
            WriteEvery10ms(resources, phases, shared.writer);
        } else {
            ReadFlatOut(resources, phases, ReadersOf(&shared)[reader]);
        }
        OMRUCM_Close();
    } else {
        (void)!::write(ready, &byte, 1);
    }
    ::_exit(byte == 'r' ? 0 : 1);
}

void Contention(benchmark::State& state, int resources, int readers, bool writer) {
    const double seconds = smoke ? 0.05 : 1.0;
    static_assert(sizeof(SharedResults) % alignof(ReaderResult) == 0);
    const std::size_t bytes = sizeof(SharedResults) + sizeof(ReaderResult) * static_cast<std::size_t>(readers);
    // Printed here, not in each process that writes them.
    TableXml(resources, 0);
    TableXml(resources, 1);
    for (auto _ : state) {
        bench->UseTable(resources);
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        int ready[2];
        int start[2];
        if (memory == MAP_FAILED || ::pipe(ready) != 0 || ::pipe(start) != 0) {
            Fail(state, "no shared memory or no pipe");
            break;
        }
        auto* shared = new (memory) SharedResults();
        for (int i = 0; i < readers; ++i) {
            new (&ReadersOf(shared)[i]) ReaderResult();
        }
        std::vector<pid_t> children;
        for (int i = writer ? -1 : 0; i < readers; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                ::close(ready[0]);
                RunContender(resources, i, ready[1], start[0], *shared, seconds);
            }
            if (pid > 0) {
                children.push_back(pid);
            }
        }
        ::close(ready[1]);
        ::close(start[0]);
        bool allReady = static_cast<int>(children.size()) == readers + (writer ? 1 : 0);
        for (std::size_t i = 0; i < children.size(); ++i) {
            char byte = 0;
            allReady &= ::read(ready[0], &byte, 1) == 1 && byte == 'r';
        }
        const double load = omru::bench::LoadAverageOneMinute();
        const double machineBefore = omru::bench::MachineBusySeconds();
        const double childrenBefore = ChildrenCpuSeconds();
        // A little ahead, so that every process sleeps until the same moment.
        shared->startNs = MonotonicNs() + 20000000;
        const Clock::time_point begin = Clock::now();
        ::close(start[1]);
        bool allEnded = true;
        for (const pid_t pid : children) {
            int status = 0;
            allEnded &= ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        const double elapsed = Seconds(begin, Clock::now());
        state.SetIterationTime(elapsed);
        // What the rest of the machine did meanwhile: its busy processors less this run's.
        const double others =
            (omru::bench::MachineBusySeconds() - machineBefore - (ChildrenCpuSeconds() - childrenBefore)) / elapsed;
        ::close(ready[0]);

        WriterResult& w = shared->writer;
        ReaderResult all;
        std::uint64_t failures = w.failures;
        long switches = 0;
        long rawSwitches = 0;
        long readerWaits = 0;
        long rawReaderWaits = 0;
        for (int i = 0; i < readers; ++i) {
            const ReaderResult& r = ReadersOf(shared)[i];
            all.call.Merge(r.call);
            all.raw.Merge(r.raw);
            all.reload.Merge(r.reload);
            failures += r.failures;
            switches += r.switches;
            readerWaits += r.waits;
            rawReaderWaits += r.rawWaits;
            rawSwitches += r.rawSwitches;
        }
        auto& c = state.counters;
        c["load_1min"] = load;
        c["other_cores"] = std::max(0.0, others);
        if (writer) {
            c["writes_per_s"] = static_cast<double>(w.writes) / seconds;
            c["raw_writes_per_s"] = static_cast<double>(w.rawWrites) / seconds;
            c["write_p50_ns"] = static_cast<double>(w.write.Quantile(0.5));
            c["write_worst_ns"] = static_cast<double>(w.write.Longest());
            c["raw_write_p50_ns"] = static_cast<double>(w.rawWrite.Quantile(0.5));
            c["raw_write_worst_ns"] = static_cast<double>(w.rawWrite.Longest());
            c["write_p99_ns"] = static_cast<double>(w.write.Quantile(0.99));
            c["raw_write_p99_ns"] = static_cast<double>(w.rawWrite.Quantile(0.99));
            c["write_cpu_p50_ns"] = static_cast<double>(w.writeCpu.Quantile(0.5));
            c["raw_write_cpu_p50_ns"] = static_cast<double>(w.rawWriteCpu.Quantile(0.5));
            c["wake_p50_ns"] = static_cast<double>(w.wake.Quantile(0.5));
            c["wake_p99_ns"] = static_cast<double>(w.wake.Quantile(0.99));
            c["raw_wake_p50_ns"] = static_cast<double>(w.rawWake.Quantile(0.5));
            c["raw_wake_p99_ns"] = static_cast<double>(w.rawWake.Quantile(0.99));
            c["waits_per_write"] =
                static_cast<double>(w.waits) / static_cast<double>(std::max<std::uint64_t>(1, w.write.Count()));
            c["raw_waits_per_write"] =
                static_cast<double>(w.rawWaits) / static_cast<double>(std::max<std::uint64_t>(1, w.rawWrite.Count()));
        }
        if (readers > 0) {
            const double perReader = seconds * readers;
            c["calls_per_s_per_reader"] = static_cast<double>(all.call.Count()) / perReader;
            c["raw_calls_per_s_per_reader"] = static_cast<double>(all.raw.Count()) / perReader;
            c["p50_ns"] = static_cast<double>(all.call.Quantile(0.5));
            c["p99_ns"] = static_cast<double>(all.call.Quantile(0.99));
            c["worst_ns"] = static_cast<double>(all.call.Longest());
            c["raw_p50_ns"] = static_cast<double>(all.raw.Quantile(0.5));
            c["raw_p99_ns"] = static_cast<double>(all.raw.Quantile(0.99));
            c["raw_worst_ns"] = static_cast<double>(all.raw.Longest());
            c["reloads_per_s_per_reader"] = static_cast<double>(all.reload.Count()) / perReader;
            c["reload_p50_ns"] = static_cast<double>(all.reload.Quantile(0.5));
            c["switches_per_s_per_reader"] = static_cast<double>(switches) / perReader;
            c["raw_switches_per_s_per_reader"] = static_cast<double>(rawSwitches) / perReader;
            c["waits_per_s_per_reader"] = static_cast<double>(readerWaits) / perReader;
            c["raw_waits_per_s_per_reader"] = static_cast<double>(rawReaderWaits) / perReader;
        }
        ::munmap(memory, bytes);
        bench->Forget();
        if (!allReady || !allEnded || failures != 0) {
            Fail(state, "a contending process failed, or a call did not answer as the table says");
            break;
        }
    }
}

// Why stat(2) of the table from many processes does not keep its rate: each look-up of a
// path takes and drops a reference on the file's directory entry, which every process that
// looks up the same path shares. The same number of processes stat the table, then each a
// file of its own beside it, then fstat(2) an open descriptor (no look-up at all).
void StatScaling(benchmark::State& state, int processes) {
    bench->UseTable(10);
    const double seconds = smoke ? 0.02 : 0.5;
    std::vector<std::string> own;
    for (int i = 0; i < processes; ++i) {
        own.push_back(bench->Beside("own-" + std::to_string(i) + ".xml"));
        omru::bench::BenchFolder::WriteFile(own.back(), "x");
    }
    const char* const modes[] = {"same_path", "own_path", "fstat"};
    for (auto _ : state) {
        const Clock::time_point begin = Clock::now();
        for (int mode = 0; mode < 3; ++mode) {
            void* memory = ::mmap(nullptr, sizeof(std::uint64_t) * static_cast<std::size_t>(processes),
                                  PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) {
                Fail(state, "no shared memory");
                return;
            }
            auto* counts = static_cast<std::uint64_t*>(memory);
            const std::int64_t start = MonotonicNs() + 20000000;
            std::vector<pid_t> children;
            for (int i = 0; i < processes; ++i) {
                const pid_t pid = ::fork();
                if (pid == 0) {
                    const std::string path = mode == 1 ? own[static_cast<std::size_t>(i)] : bench->TablePath();
                    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
                    SleepUntil(start);
                    const auto end = start + static_cast<std::int64_t>(seconds * 1e9);
                    std::uint64_t calls = 0;
                    while (MonotonicNs() < end) {
                        for (int k = 0; k < 16; ++k) {
                            struct stat info {};
                            benchmark::DoNotOptimize(mode == 2 ? ::fstat(fd, &info) : ::stat(path.c_str(), &info));
                        }
                        calls += 16;
                    }
                    counts[i] = calls;
                    ::_exit(0);
                }
                children.push_back(pid);
            }
            for (const pid_t pid : children) {
                int status = 0;
                ::waitpid(pid, &status, 0);
            }
            std::uint64_t total = 0;
            for (int i = 0; i < processes; ++i) {
                total += counts[i];
            }
            ::munmap(memory, sizeof(std::uint64_t) * static_cast<std::size_t>(processes));
            state.counters[std::string(modes[mode]) + "_per_s_per_process"] =
                static_cast<double>(total) / seconds / processes;
        }
        state.SetIterationTime(Seconds(begin, Clock::now()));
    }
}

// ---- (4) memory ----------------------------------------------------------------------------

// Runs the memory probe in a fresh process and returns the peak KiB it reports.
long Probe(const std::vector<std::string>& args, int expectedResources) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and its copy of the read end
    // is closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    const std::string program = omru::bench::ProgramNextToThis("omru_bench_memory");
    // The array holds bare pointers into program and args, so both strings have to outlive the
    // spawn call. The cast is there because posix_spawn takes pointers to non-const characters.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
    // end of file arrives only because the parent has closed its own write end above.
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    long kib = -1;
    int resources = -1;
    // The probe prints its peak and the number of resources it saw. With 100 expected, \"5120
    // 100\" yields 5120, while \"5120 99\" yields -1, so a probe that read the wrong table does
    // not pass as a measurement.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text.c_str(), "%ld %d", &kib, &resources) != 2 ||
        resources != expectedResources) {
        return -1;
    }
    return kib;
}

void PeakMemory(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        // A peak never falls again within a process, so each figure needs a process of its own.
        // The baseline is expected to report 0 resources and shows what a process takes without a
        // table.
        const long base = Probe({"baseline"}, 0);
        const long library = Probe({"library"}, resources);
        const long tinyxml = Probe({"tinyxml", bench->TablePath()}, resources);
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (base < 0 || library < 0 || tinyxml < 0) {
            Fail(state, "a memory probe failed");
            break;
        }
        state.counters["baseline_kib"] = static_cast<double>(base);
        state.counters["library_kib"] = static_cast<double>(library);
        state.counters["tinyxml_kib"] = static_cast<double>(tinyxml);
    }
}

// ---- registration ------------------------------------------------------------------------

template <typename Function, typename... Args>
benchmark::internal::Benchmark* Add(const std::string& name, Function function, Args... args) {
    // Everything is captured by value, because the benchmarks run after RegisterAll has returned
    // and its local variables are gone.
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { function(state, args...); });
    // The default unit; callers chain another Unit call where a coarser one suits.
    b->Unit(benchmark::kNanosecond);
    if (smoke) {
        b->MinTime(0.001);
    }
    return b;
}

// A benchmark whose iterations take milliseconds: a shorter least time per repetition keeps
// the run short, and still gives several iterations.
benchmark::internal::Benchmark* Slow(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (!smoke) {
        b->MinTime(0.2);
    }
    return b;
}

void RegisterAll(const omru::bench::Plan& plan) {
    namespace names = omru::bench::names;
    const int small = plan.smallTable;
    Add(names::StatFloor(), StatFloor, small)->UseRealTime();
    Add(names::CallLockAndVersion(), FloorCallLockAndVersion, small)->UseRealTime();
    Add(names::FrameAlone(), FrameAlone, small)->UseRealTime();
    Add(names::FloorAndFind(), FloorAndFind, small)->UseRealTime();
    Add(names::RefreshCount(small), GetResourceCount, small)->UseRealTime();
    Add(names::FindAlone(small), FindChosenHandlerAlone, small)->UseRealTime();

    const std::string floor = omru::bench::ProgramNextToThis("omru_bench_floor");
    for (const int size : plan.sizes) {
        Add(names::FindBySize(size), FindChosenHandler, size)->UseRealTime();
        Add(names::QueryBySize(size), QueryResource, size)->UseRealTime();
        Slow(Add(names::Initialize(size), Initialize, size));
        Slow(Add(names::LoadFile(size), TinyXmlLoadFile, size));
        Slow(Add(names::Reload(size), ReloadAfterForeignWrite, size));
        Slow(Add(names::LoadFileAgain(size), TinyXmlLoadFileAgain, size));
        Slow(Add(names::Flush(size), Flush, size));
        Slow(Add(names::FlushFloor(size), PrintAndReplace, size, true));
        Slow(Add(names::FloorWalk(size), WholeProcess, size, std::vector<std::string>{floor, "walk"}, 0));
        if (omru::bench::EveryResourceHandled(size)) {
            Slow(Add(names::FloorBuild(size), ReplaceByProcess, size, std::vector<std::string>{floor, "build"}, false));
        }
#ifdef OMRU_TOOL
        Slow(Add(names::ToolShow(size), WholeProcess, size, std::vector<std::string>{OMRU_TOOL, "show", "--json"}, 0));
        Slow(Add(names::ToolExport(size), WholeProcess, size, std::vector<std::string>{OMRU_TOOL, "export"}, 0));
        if (omru::bench::EveryResourceHandled(size)) {
            // The generated GUIDs are not installed implementations: --force lets the import
            // choose them, which is the write this figure times.
            Slow(Add(names::ToolImport(size), ReplaceByProcess, size,
                     std::vector<std::string>{OMRU_TOOL, "import", "--force", "--quiet"}, true));
        }
#endif
    }

    for (const int resources : plan.contentionTables) {
        for (const int readers : plan.readers) {
            for (const bool writer : {false, true}) {
                auto* b = benchmark::RegisterBenchmark(
                    names::Contention(resources, readers, writer).c_str(),
                    [=](benchmark::State& state) { Contention(state, resources, readers, writer); });
                b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
                if (!smoke) {
                    b->Repetitions(plan.contentionRepetitions);
                }
            }
        }
        // The writer alone, whose rate the others are measured against.
        auto* b = benchmark::RegisterBenchmark(names::Contention(resources, 0, true).c_str(),
                                               [=](benchmark::State& state) { Contention(state, resources, 0, true); });
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (!smoke) {
            b->Repetitions(plan.contentionRepetitions);
        }
    }

    for (const int processes : {1, plan.readers.size() > 1 ? plan.readers[1] : 1}) {
        auto* b = benchmark::RegisterBenchmark(names::StatScaling(processes).c_str(),
                                               [=](benchmark::State& state) { StatScaling(state, processes); });
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
        if (!smoke) {
            b->Repetitions(plan.contentionRepetitions);
        }
        if (processes == 1 && plan.readers.size() <= 1) {
            break;
        }
    }

    const ResourceKey key = KeyOf(small - 1);
    const std::vector<std::string> keyArgs = {std::to_string(key.interfaceType), std::to_string(key.interfaceNumber),
                                              key.sessionType};
    std::vector<std::string> program = {floor, "find"};
    program.insert(program.end(), keyArgs.begin(), keyArgs.end());
    struct WholeRun {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
    };
    std::vector<WholeRun> processes = {
        {names::ProcessEmpty(), {"/bin/true"}, 0},
        {names::ProcessLoadOnly(), {floor}, 2},
        {names::ProcessFind(), program, 0},
    };
#ifdef OMRU_TOOL
    std::vector<std::string> tool = {OMRU_TOOL, "find"};
    tool.insert(tool.end(), keyArgs.begin(), keyArgs.end());
    processes.push_back({names::ProcessToolBare(), {OMRU_TOOL}, 2});
    processes.push_back({names::ProcessToolFind(), tool, 0});
#endif
    for (const WholeRun& p : processes) {
        Add(p.name, WholeProcess, small, p.args, p.exitCode)->UseManualTime()->Unit(benchmark::kMicrosecond);
    }
    auto* memory = benchmark::RegisterBenchmark(names::Memory(plan.largeTable).c_str(),
                                                [=](benchmark::State& state) { PeakMemory(state, plan.largeTable); });
    memory->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 2;
    }

    omru::bench::Plan plan;
    plan.smoke = smoke;
#ifdef OMRU_TOOL
    plan.toolBuilt = true;
#endif
    if (smoke) {
        plan.mediumTable = 100;
        plan.largeTable = 100;
        plan.sizes = {10, 100};
        plan.contentionTables = {10};
        plan.readers = {1, 2};
    } else {
        plan.sizes = {10, 1000, 10000, 100000};
        plan.contentionTables = {10, 1000};
        plan.readers = {1, 8, 64};
    }
    plan.loadAtStart = omru::bench::LoadAverage();

    omru::boundary::OnProcessAttach();
    int exitCode = 1;
    {
        BenchFolder folder;
        bench = &folder;
        RegisterAll(plan);
        omru::bench::CollectingReporter reporter(verbose);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        exitCode = omru::bench::PrintReport(reporter, plan) ? 0 : 1;
        bench = nullptr;
    }
    omru::boundary::OnProcessDetach();
    benchmark::Shutdown();
    return exitCode;
}
