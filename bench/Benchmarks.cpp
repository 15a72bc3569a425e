// The library's cost per call, each figure next to the floor it cannot beat, measured in
// the same run. Run it with scripts/bench.sh; `omru_bench --smoke` is the quick run the
// test suite makes so that the suite keeps building and working.
//
// This program links the library's internals (for the platform seam the floors use), so
// it opens the lock around every call itself, as the load hook would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

extern char** environ;

namespace {

using omru::bench::BenchFolder;
using omru::bench::KeyOf;
using omru::bench::ResourceKey;
using omru::bench::TableXml;
using Clock = std::chrono::steady_clock;

BenchFolder* bench = nullptr;
bool smoke = false;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// The library opened on a table of `resources` resources for the life of one benchmark run.
class OpenTable {
public:
    OpenTable(benchmark::State& state, int resources) {
        bench->UseTable(resources);
        const CmStatus status = OMRUCM_Initialize();
        open = status >= 0;
        if (status != CM_SUCCESS) {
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

bool Fail(benchmark::State& state, const char* why) {
    state.SkipWithError(why);
    return false;
}

// ---- (1) and (2): refreshing queries --------------------------------------------------

// An open file in the table's folder, for the floors that take an flock lock without the
// library; removed at the end.
class FileBesideTheLock {
public:
    FileBesideTheLock() {
        const std::string table = bench->TablePath();
        path = table.substr(0, table.rfind('/')) + "/omru-bench-floor-XXXXXX";
        fd = ::mkstemp(path.data());
    }
    ~FileBesideTheLock() {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
    }
    FileBesideTheLock(const FileBesideTheLock&) = delete;
    FileBesideTheLock& operator=(const FileBesideTheLock&) = delete;
    int fd = -1;

private:
    std::string path;
};

// The floor of a refreshing call: the system calls none can do without, and no library
// code. It takes an flock lock on an open file in the lock file's folder, looks up the
// table's last-write time by its path, and unlocks.
void FloorSystemCalls(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    const FileBesideTheLock file;
    if (file.fd < 0) {
        Fail(state, "cannot create a file beside the lock file");
        return;
    }
    const char* table = bench->TablePath().c_str();
    for (auto _ : state) {
        ::flock(file.fd, LOCK_EX);
        struct stat info {};
        const int looked = ::stat(table, &info);
        benchmark::DoNotOptimize(looked);
        benchmark::DoNotOptimize(info.st_mtim);
        ::flock(file.fd, LOCK_UN);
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

// The floor's system calls around the operation behind OMRUCM_FindChosenHandler, with no
// frame: what the call would cost if the library added nothing but the lookup.
void FloorAndWalk(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    omru::ConflictManager* manager = omru::boundary::State().managerInstance;
    const FileBesideTheLock file;
    if (manager == nullptr || file.fd < 0) {
        Fail(state, "no table, or no file beside the lock file");
        return;
    }
    const ResourceKey key = KeyOf(resources - 1);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    const char* tablePath = bench->TablePath().c_str();
    for (auto _ : state) {
        ::flock(file.fd, LOCK_EX);
        struct stat info {};
        benchmark::DoNotOptimize(::stat(tablePath, &info));
        const CmStatus status =
            manager->FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType, clsid, &userSpecified);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(clsid);
        ::flock(file.fd, LOCK_UN);
    }
}

void GetResourceCount(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    int32_t count = -1;
    for (auto _ : state) {
        if (OMRUCM_GetResourceCount(&count) != CM_SUCCESS) {
            Fail(state, "OMRUCM_GetResourceCount failed");
            break;
        }
        benchmark::DoNotOptimize(count);
    }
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
    if (!state.error_occurred() && (userSpecified != 1 || std::strlen(clsid) != 36)) {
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
    if (!state.error_occurred() && (interfaceNumber != key.interfaceNumber || handlerCount != 2 ||
                                    std::strcmp(sessionType, key.sessionType) != 0)) {
        Fail(state, "OMRUCM_QueryResource answered wrong");
    }
}

// ---- (3) first load --------------------------------------------------------------------

void Initialize(benchmark::State& state, int resources) {
    bench->UseTable(resources);
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const CmStatus status = OMRUCM_Initialize();
        state.SetIterationTime(Seconds(start, Clock::now()));
        if (status != CM_SUCCESS) {
            Fail(state, "OMRUCM_Initialize failed");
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

// ---- (4) flush ---------------------------------------------------------------------------

void Flush(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    for (auto _ : state) {
        // Makes the table dirty without changing what it holds.
        if (OMRUCM_SetStoreConflictsOnly(0) != CM_SUCCESS) {
            Fail(state, "OMRUCM_SetStoreConflictsOnly failed");
            break;
        }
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
    bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
    if (ok && syncDirectory) {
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
    printer->SetLineBreak("\r\n");
    document.Accept(printer.get());
    return printer;
}

void PrintAndReplace(benchmark::State& state, int resources, bool syncDirectory) {
    bench->UseTable(resources);
    TiXmlDocument document;
    if (!document.LoadFile(bench->TablePath().c_str())) {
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
        printed = printer->Str();
    }
    if (!state.error_occurred() && printed != TableXml(resources)) {
        Fail(state, "the floor printed another document");
    }
}

// ---- (5) reload after another process's write --------------------------------------------

// Alternates between two tables that differ by one resource, so every answer shows that
// the reload took place.
int ForeignWrite(std::int64_t iteration, int resources) {
    const int size = iteration % 2 == 0 ? resources - 1 : resources;
    bench->WriteTable(TableXml(size));
    return size;
}

void ReloadAfterForeignWrite(benchmark::State& state, int resources) {
    OpenTable table(state, resources);
    std::int64_t iteration = 0;
    for (auto _ : state) {
        const int expected = ForeignWrite(iteration++, resources);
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

// ---- (6) contention ----------------------------------------------------------------------

// One process of the contention run: opens the library, waits for the start, calls flat
// out for `seconds`, and writes how many calls it made.
[[noreturn]] void CallFlatOut(int resources, int ready, int start, int result, double seconds) {
    std::uint64_t calls = 0;
    if (OMRUCM_Initialize() == CM_SUCCESS) {
        const ResourceKey key = KeyOf(resources - 1);
        char clsid[OMRUCM_GUID_BUFFER_SIZE];
        CmBoolean userSpecified = 0;
        char byte = 'r';
        (void)!::write(ready, &byte, 1);
        (void)!::read(start, &byte, 1);  // returns at EOF: every process starts at once
        const Clock::time_point end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        bool ok = true;
        while (ok) {
            for (int i = 0; i < 32; ++i) {
                ok &= OMRUCM_FindChosenHandler(key.interfaceType, key.interfaceNumber, key.sessionType, clsid,
                                               &userSpecified) == CM_SUCCESS;
            }
            calls += 32;
            if (Clock::now() >= end) {
                break;
            }
        }
        if (!ok) {
            calls = 0;
        }
        OMRUCM_Close();
    } else {
        char byte = 'f';
        (void)!::write(ready, &byte, 1);
    }
    (void)!::write(result, &calls, sizeof calls);
    ::_exit(0);
}

void Contention(benchmark::State& state, int resources, int processes) {
    bench->UseTable(resources);
    const double seconds = smoke ? 0.05 : 1.0;
    for (auto _ : state) {
        int ready[2];
        int start[2];
        int result[2];
        if (::pipe(ready) != 0 || ::pipe(start) != 0 || ::pipe(result) != 0) {
            Fail(state, "pipe failed");
            break;
        }
        std::vector<pid_t> children;
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(start[1]);
                CallFlatOut(resources, ready[1], start[0], result[1], seconds);
            }
            if (pid > 0) {
                children.push_back(pid);
            }
        }
        ::close(ready[1]);
        ::close(start[0]);
        ::close(result[1]);
        bool allReady = static_cast<int>(children.size()) == processes;
        for (std::size_t i = 0; i < children.size(); ++i) {
            char byte = 0;
            allReady &= ::read(ready[0], &byte, 1) == 1 && byte == 'r';
        }
        const Clock::time_point begin = Clock::now();
        ::close(start[1]);
        std::uint64_t total = 0;
        std::uint64_t slowest = ~std::uint64_t{0};
        bool allCounted = true;
        for (std::size_t i = 0; i < children.size(); ++i) {
            std::uint64_t calls = 0;
            allCounted &= ::read(result[0], &calls, sizeof calls) == sizeof calls && calls > 0;
            total += calls;
            slowest = std::min(slowest, calls);
        }
        const double elapsed = Seconds(begin, Clock::now());
        for (const pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        ::close(ready[0]);
        ::close(result[0]);
        state.SetIterationTime(elapsed);
        if (!allReady || !allCounted) {
            Fail(state, "a contending process failed");
            break;
        }
        state.counters["calls_per_s"] = static_cast<double>(total) / seconds;
        // How evenly the lock is shared: the process that got the fewest calls through.
        state.counters["slowest_process_calls_per_s"] = static_cast<double>(slowest) / seconds;
    }
}

// ---- (7) memory --------------------------------------------------------------------------

// Runs the memory probe in a fresh process and returns the peak KiB it reports.
long Probe(const std::vector<std::string>& args, int expectedResources) {
    int out[2];
    if (::pipe(out) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<char*> argv;
    const std::string program = omru::bench::ProgramNextToThis("omru_bench_memory");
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

// ---- (8) a whole process ------------------------------------------------------------------

// Runs `args` as a whole process (exec to exit), its output thrown away; its exit code, or
// -1 when it could not be run.
int RunProcess(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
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
        if (code != exitCode) {
            Fail(state, "the program did not end as it should");
            break;
        }
    }
}

// ---- registration ------------------------------------------------------------------------

template <typename Function, typename... Args>
benchmark::internal::Benchmark* Add(const std::string& name, Function function, Args... args) {
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& state) { function(state, args...); });
    b->Unit(benchmark::kNanosecond);
    if (smoke) {
        b->MinTime(0.001);
    }
    return b;
}

void RegisterAll(const omru::bench::Plan& plan) {
    namespace names = omru::bench::names;
    Add(names::SystemCallFloor(), FloorSystemCalls, plan.smallTable)->UseRealTime();
    Add(names::Floor(), FloorCallLockAndVersion, plan.smallTable)->UseRealTime();
    Add(names::FrameAlone(), FrameAlone, plan.smallTable)->UseRealTime();
    Add(names::FloorAndWalk(), FloorAndWalk, plan.smallTable)->UseRealTime();
    Add(names::RefreshCount(plan.smallTable), GetResourceCount, plan.smallTable)->UseRealTime();
    Add(names::RefreshFind(plan.smallTable), FindChosenHandler, plan.smallTable)->UseRealTime();
    Add(names::FindAlone(plan.smallTable), FindChosenHandlerAlone, plan.smallTable)->UseRealTime();
    for (const int size : plan.sizes) {
        Add(names::FindBySize(size), FindChosenHandler, size)->UseRealTime();
        Add(names::QueryBySize(size), QueryResource, size)->UseRealTime();
    }
    const int medium = plan.mediumTable;
    Add(names::Initialize(medium), Initialize, medium)->UseManualTime();
    Add(names::LoadFile(medium), TinyXmlLoadFile, medium)->UseManualTime();
    Add(names::Flush(medium), Flush, medium)->UseManualTime();
    Add(names::PrintAndReplace(medium), PrintAndReplace, medium, false)->UseManualTime();
    Add(names::PrintAndReplaceSynced(medium), PrintAndReplace, medium, true)->UseManualTime();
    Add(names::Reload(medium), ReloadAfterForeignWrite, medium)->UseManualTime();
    Add(names::LoadFileAgain(medium), TinyXmlLoadFileAgain, medium)->UseManualTime();
    for (const int n : plan.processes) {
        auto* b = benchmark::RegisterBenchmark(names::Contention(n).c_str(),
                                               [=](benchmark::State& state) { Contention(state, plan.smallTable, n); });
        b->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
    }
    const ResourceKey key = KeyOf(plan.smallTable - 1);
    const std::vector<std::string> keyArgs = {std::to_string(key.interfaceType), std::to_string(key.interfaceNumber),
                                              key.sessionType};
    const std::string finder = omru::bench::ProgramNextToThis("omru_bench_find");
    std::vector<std::string> program = {finder};
    program.insert(program.end(), keyArgs.begin(), keyArgs.end());
    struct WholeRun {
        std::string name;
        std::vector<std::string> args;
        int exitCode;
    };
    std::vector<WholeRun> processes = {
        {names::ProcessEmpty(), {"/bin/true"}, 0},
        {names::ProcessLoadOnly(), {finder}, 2},
        {names::ProcessFind(), program, 0},
    };
#ifdef OMRU_TOOL
    std::vector<std::string> tool = {OMRU_TOOL, "find"};
    tool.insert(tool.end(), keyArgs.begin(), keyArgs.end());
    processes.push_back({names::ProcessToolBare(), {OMRU_TOOL}, 2});
    processes.push_back({names::ProcessToolFind(), tool, 0});
#endif
    for (const WholeRun& p : processes) {
        Add(p.name, WholeProcess, plan.smallTable, p.args, p.exitCode)->UseManualTime()->Unit(benchmark::kMicrosecond);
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
        plan.processes = {1, 2};
    } else {
        plan.sizes = {10, 100, 1000, 10000};
        plan.processes = {1, 2, 4, 8};
    }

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
