// One of the processes of the contention stress test. It mixes every export for a while,
// then adds its own handlers with mode-2 retry loops, and writes a log of what it saw for
// the test to check (times are CLOCK_MONOTONIC nanoseconds, shared by all processes):
//
//   W stamp start end          a flush that wrote; the table it wrote carries `stamp`
//   R stamp start end          a refreshing read of the stamp while this table was clean
//   N syncStart end            flush mode 1 wrote nothing, with the table dirty: another
//                              process must have written since the call at syncStart
//   S operation status         a status the operation does not document
//   C operations               how many calls it made
//
// Usage: omru_stress_worker INDEX SECONDS HANDLERS BARRIER-FILE LOG-FILE
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "omruConfMgr.h"

namespace {

std::uint64_t Now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast comes before the multiplication so that the product is computed in 64 bits: 3 s and
    // 5 ns give 3000000005.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
}

// The stamp GUID of write `n` of worker `index`: the preferred mark of every table it writes.
std::string StampGuid(int index, std::uint64_t n) {
    // The text is 36 characters plus the terminator, which fits in 40. Index 3 and write 255 give
    // 57A00000-0003-4000-8000-0000000000FF. The test looks stamps up as exact text, so a stamp
    // must never be used twice.
    char text[40];
    std::snprintf(text, sizeof text, "57A00000-%04X-4000-8000-%012llX", index, static_cast<unsigned long long>(n));
    return text;
}

// These GUIDs carry no worker index, so all processes create, enable and delete the same few
// handlers and get in each other's way.
std::string PoolGuid(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "B0010000-0000-4000-8000-%012X", n);
    return text;
}

// The index in the second group keeps the processes' handlers apart: index 2 and n 10 give
// 10550000-0002-4000-8000-00000000000A. The test builds the same text to look for lost handlers,
// so both formats must change together.
std::string LossGuid(int index, int n) {
    char text[40];
    std::snprintf(text, sizeof text, "10550000-%04X-4000-8000-%012X", index, n);
    return text;
}

struct Worker {
    int index = 0;
    std::FILE* log = nullptr;
    std::mt19937 random;
    // Counts the calls that pass through Expect, including the dirty checks made before other
    // calls.
    std::uint64_t operations = 0;
    // Goes up before each use and is never reset, so the first stamp has number 1. A flush that
    // writes nothing still uses up its number, which leaves harmless gaps.
    std::uint64_t stamps = 0;
    // Start time of the latest call that left this table in step with the file. It is taken before
    // the call, so a write by another process that overlaps the call still counts as a possible
    // reason for a mode 1 refusal.
    std::uint64_t lastSyncStart = 0;
    bool dirty = false;

    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    // An unexpected status is logged and the run goes on; the test turns each S line into a
    // failure.
    void Expect(const char* operation, CmStatus status, std::initializer_list<CmStatus> allowed) {
        ++operations;
        for (const CmStatus a : allowed) {
            if (a == status) {
                return;
            }
        }
        std::fprintf(log, "S %s %x\n", operation, static_cast<unsigned>(status));
    }

    bool Dirty() {
        CmBoolean value = 0;
        Expect("GetIsDirty", OMRUCM_GetIsDirty(&value), {CM_SUCCESS});
        return value != 0;
    }

    // A refreshing call made while the table is clean brings it up to the file.
    template <typename Call>
    CmStatus Refreshing(Call call) {
        // Asked before the call, because the call may itself make the table dirty. If the table
        // was dirty already, lastSyncStart stays as it is, since pending changes keep the table
        // from being brought up to the file.
        const bool clean = !Dirty();
        const std::uint64_t start = Now();
        const CmStatus status = call();
        if (clean) {
            lastSyncStart = start;
        }
        return status;
    }

    // Skips a dirty table, whose stamp may be one this process set but has not written. When no
    // preferred mark is found it logs "none", which matches no write and so fails the test.
    void ReadStamp() {
        if (Dirty()) {
            return;
        }
        char value[OMRUCM_GUID_BUFFER_SIZE] = "";
        const std::uint64_t start = Now();
        const CmStatus status = OMRUCM_GetOmruPreferred(value);
        const std::uint64_t end = Now();
        lastSyncStart = start;
        Expect("GetOmruPreferred", status, {CM_SUCCESS, CM_ERROR_NOT_FOUND});
        std::fprintf(log, "R %s %llu %llu\n", status == CM_SUCCESS ? value : "none",
                     static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
    }

    // Puts a fresh stamp in the table, flushes, then sorts the outcome into written, reloaded or
    // refused. The stamp has to be set first, since it is what lets other processes' reads be
    // traced to this write.
    void Flush(std::uint16_t mode) {
        const std::string stamp = StampGuid(index, ++stamps);
        Expect("SetOmruPreferred", Refreshing([&] { return OMRUCM_SetOmruPreferred(stamp.c_str()); }), {CM_SUCCESS});
        // Starts at a value that is neither 0 nor 1, so a mode 2 success that left it untouched
        // would not be logged as a write.
        CmBoolean changed = 7;
        const std::uint64_t start = Now();
        const CmStatus status = OMRUCM_FlushConflictFile(mode, &changed);
        const std::uint64_t end = Now();
        Expect("FlushConflictFile", status, {CM_SUCCESS, CM_WARN_NOTHING_WRITTEN, CM_ERROR_INVALID_MODE});
        // Success alone does not prove a write in mode 2: changed = 1 means the file was reloaded
        // and the stamp dropped, changed = 0 means it was written. The other modes ignore the
        // flag.
        const bool wrote = status == CM_SUCCESS && !(mode == CM_FLUSH_OR_RELOAD && changed != 0);
        if (wrote) {
            std::fprintf(log, "W %s %llu %llu\n", stamp.c_str(), static_cast<unsigned long long>(start),
                         static_cast<unsigned long long>(end));
        }
        // Both a write and a reload leave the table equal to the file.
        if (status == CM_SUCCESS) {
            lastSyncStart = start;
        }
        // The refusal did not move lastSyncStart, so the logged span runs from the last load or
        // write to the end of this call. The test looks for another process's write within it.
        if (status == CM_WARN_NOTHING_WRITTEN && mode == CM_FLUSH_IF_UNCHANGED) {
            std::fprintf(log, "N %llu %llu\n", static_cast<unsigned long long>(lastSyncStart),
                         static_cast<unsigned long long>(end));
        }
    }

    void Reload() {
        const std::uint64_t start = Now();
        Expect("ReloadFile", OMRUCM_ReloadFile(), {CM_SUCCESS});
        lastSyncStart = start;
    }

    void Mix() {
        // Types stay within 0 to 2, while AddWithoutLoss uses type 3, so the two phases work on
        // different resources. With three numbers and two sessions there are only 18 resources to
        // share.
        const std::uint16_t type = static_cast<std::uint16_t>(Pick(3));
        const std::uint16_t number = static_cast<std::uint16_t>(Pick(3));
        const std::string guid = PoolGuid(Pick(6));
        const char* session = Pick(2) == 0 ? "PANEL" : "stream";
        switch (Pick(26)) {
        case 0: {
            std::int32_t count = 0;
            Expect("GetResourceCount", Refreshing([&] { return OMRUCM_GetResourceCount(&count); }), {CM_SUCCESS});
            break;
        }
        case 1: {
            std::uint16_t t = 0, n = 0, h = 0;
            char s[OMRUCM_SESSION_TYPE_BUFFER_SIZE];
            // The index may lie past the end of the table, so not finding it is an accepted
            // answer.
            Expect("QueryResource", Refreshing([&] { return OMRUCM_QueryResource(Pick(6), &t, &n, s, &h); }),
                   {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            break;
        }
        case 2: {
            char clsid[OMRUCM_GUID_BUFFER_SIZE], comments[256];
            CmBoolean user = 0;
            Expect("QueryResourceHandler",
                   Refreshing([&] { return OMRUCM_QueryResourceHandler(Pick(6), Pick(3), clsid, &user, comments); }),
                   {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            break;
        }
        case 3: {
            char clsid[OMRUCM_GUID_BUFFER_SIZE];
            CmBoolean user = 0;
            Expect("FindChosenHandler",
                   Refreshing([&] { return OMRUCM_FindChosenHandler(type, number, session, clsid, &user); }),
                   {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            break;
        }
        // Creating takes three of the 26 cases and each kind of delete one, so the table tends to
        // hold something to query and remove.
        case 4:
        case 5:
        case 6:
            Expect("CreateHandler", Refreshing([&] {
                       return OMRUCM_CreateHandler(type, number, session, guid.c_str(), Pick(2), "stress");
                   }),
                   {CM_SUCCESS, CM_ERROR_SETUP});
            break;
        case 7:
            Expect("DeleteHandler",
                   Refreshing([&] { return OMRUCM_DeleteHandler(type, number, session, guid.c_str()); }), {CM_SUCCESS});
            break;
        case 8:
            Expect("DeleteHandlerByGUID", Refreshing([&] { return OMRUCM_DeleteHandlerByGUID(guid.c_str()); }),
                   {CM_SUCCESS});
            break;
        case 9:
            Expect("DeleteResourceByIndex", Refreshing([&] { return OMRUCM_DeleteResourceByIndex(Pick(4)); }),
                   {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            break;
        case 10:
            // Drawn in one of 8 visits to this case, about one call of Mix in 208, so that the
            // table is not emptied all the time.
            if (Pick(8) == 0) {
                Expect("ClearResourceHandlersFromTable",
                       Refreshing([&] { return OMRUCM_ClearResourceHandlersFromTable(); }), {CM_SUCCESS});
            }
            break;
        case 11: {
            CmBoolean value = 0;
            Expect("GetStoreConflictsOnly", Refreshing([&] { return OMRUCM_GetStoreConflictsOnly(&value); }),
                   {CM_SUCCESS});
            break;
        }
        case 12:
            if (Pick(8) == 0) {
                Expect("SetStoreConflictsOnly", Refreshing([&] { return OMRUCM_SetStoreConflictsOnly(Pick(2)); }),
                       {CM_SUCCESS});
            }
            break;
        case 13: {
            CmBoolean enabled = 0;
            // Called without Refreshing, so lastSyncStart does not move.
            Expect("GetOmruEnabled", OMRUCM_GetOmruEnabled(guid.c_str(), &enabled), {CM_SUCCESS});
            break;
        }
        case 14: Expect("SetOmruEnabled", OMRUCM_SetOmruEnabled(guid.c_str(), Pick(2)), {CM_SUCCESS}); break;
        case 15:
        case 16: ReadStamp(); break;
        case 17:
        case 18:
        case 19: Flush(static_cast<std::uint16_t>(Pick(3))); break;
        case 20:
            // Mode 5 is outside the 0 to 2 drawn above. When it is rejected, Flush logs neither a
            // W nor an N line and the new stamp stays pending.
            if (Pick(4) == 0) {
                Flush(5);
            }
            break;
        case 21: Reload(); break;
        case 22:
            if (Pick(16) == 0) {
                Expect("ClearEntireTable", OMRUCM_ClearEntireTable(), {CM_SUCCESS});
            }
            break;
        case 23: {
            char path[OMRUCM_PATH_BUFFER_SIZE];
            Expect("GetConflictTableFilename", Refreshing([&] { return OMRUCM_GetConflictTableFilename(path); }),
                   {CM_SUCCESS});
            break;
        }
        case 24: {
            std::uint32_t count = 0;
            Expect("GetInstalledOmruCount", OMRUCM_GetInstalledOmruCount(&count), {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            std::int16_t cleared = 0;
            char key[OMRUCM_KEY_NAME_BUFFER_SIZE], text[16], friendly[OMRUCM_FRIENDLY_NAME_BUFFER_SIZE];
            Expect("GetInstalledOmru",
                   Refreshing([&] { return OMRUCM_GetInstalledOmru(0, &cleared, key, text, friendly, nullptr); }),
                   {CM_SUCCESS, CM_ERROR_NOT_FOUND});
            break;
        }
        case 25:
            // Another reference comes and goes; the last close of a dirty table would write
            // without a stamp, so its changes are dropped first.
            Expect("Initialize", OMRUCM_Initialize(), {CM_SUCCESS});
            Expect("Close", OMRUCM_Close(), {CM_SUCCESS});
            // Now and then the reference taken in main is given up too, which really closes the
            // table. The Initialize below must take it back, because later calls and the final
            // Close rely on it.
            if (Pick(8) == 0) {
                if (Dirty()) {
                    Reload();
                }
                Expect("Close", OMRUCM_Close(), {CM_SUCCESS});
                const std::uint64_t start = Now();
                Expect("Initialize", OMRUCM_Initialize(), {CM_SUCCESS});
                lastSyncStart = start;
            }
            break;
        }
    }

    // Adds handlers j = 0 .. count-1 on its own resource, each written with mode 2: when
    // another process wrote first, the reload drops the change and the loop tries again.
    void AddWithoutLoss(int count) {
        for (int j = 0; j < count; ++j) {
            const std::string guid = LossGuid(index, j);
            for (int attempt = 0;; ++attempt) {
                // Repeated on each attempt, because a reload has dropped the handler added before.
                // The worker's index is the interface number, so each process fills a resource of
                // its own.
                Expect("CreateHandler",
                       OMRUCM_CreateHandler(3, static_cast<std::uint32_t>(index), "LOSS", guid.c_str(), 0, "kept"),
                       {CM_SUCCESS});
                CmBoolean changed = 7;
                const CmStatus status = OMRUCM_FlushConflictFile(CM_FLUSH_OR_RELOAD, &changed);
                Expect("FlushConflictFile", status, {CM_SUCCESS});
                // Only an unchanged file means the handler was written; success with changed set
                // means a reload, so the loop goes round again.
                if (status == CM_SUCCESS && changed == 0) {
                    break;
                }
                // Ends a loop that makes no progress. The S line makes the test fail, and the
                // handlers not yet added are also counted as lost.
                if (attempt > 100000) {
                    std::fprintf(log, "S retry-loop-stuck 0\n");
                    return;
                }
            }
        }
    }
};

// The counter lives in a file mapped by all processes and starts at zero because the test fills
// that file with zero bytes. It is never reset, so it serves for one meeting only, and all parties
// must arrive before any can leave.
void Barrier(std::atomic<int>* counter, int parties) {
    counter->fetch_add(1);
    while (counter->load() < parties) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        return 2;
    }
    Worker worker;
    worker.index = std::atoi(argv[1]);
    const double seconds = std::atof(argv[2]);
    const int handlers = std::atoi(argv[3]);
    // Must equal the number of workers started on the same barrier file, or the wait ends too
    // early or not at all.
    const int parties = std::atoi(argv[4]);
    const int barrierFd = ::open(argv[5], O_RDWR);
    worker.log = std::fopen(argv[6], "w");
    if (barrierFd < 0 || worker.log == nullptr) {
        return 2;
    }
    // MAP_SHARED is what makes one process's increment visible to the others; a private mapping
    // would leave each waiting alone.
    auto* counter = static_cast<std::atomic<int>*>(
        ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED, barrierFd, 0));
    // The index sets apart the seeds of workers that start at nearly the same moment, so they do
    // not all run the same sequence.
    worker.random.seed(static_cast<unsigned>(Now()) + static_cast<unsigned>(worker.index) * 7919u);

    const std::uint64_t start = Now();
    worker.Expect("Initialize", OMRUCM_Initialize(), {CM_SUCCESS});
    worker.lastSyncStart = start;
    const std::uint64_t end = start + static_cast<std::uint64_t>(seconds * 1e9);
    while (Now() < end) {
        worker.Mix();
    }
    // Drops leftover changes from the mixing, so the first mode 2 flush carries nothing but its
    // own handler.
    if (worker.Dirty()) {
        worker.Reload();
    }
    // Nobody clears or forces while the handlers go in.
    Barrier(counter, parties);
    worker.AddWithoutLoss(handlers);
    worker.Expect("Close", OMRUCM_Close(), {CM_SUCCESS});
    // Written after Close so that the total includes it.
    std::fprintf(worker.log, "C %llu\n", static_cast<unsigned long long>(worker.operations));
    std::fclose(worker.log);
    return 0;
}
