// Readers in processes of their own race one writer that flushes edit after edit: reads take
// no lock, so nothing but the file's one-step replacement and its version stamp keeps them
// from reading a torn, a stale or an older table. Each reader notes which write it saw, and
// the writer publishes each write only once its flush has returned.
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

constexpr int kReaders = 4;
constexpr int kWrites = 300;

// The write numbered `n` is the one that made this implementation the resource's chosen one.
std::string Stamp(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "5EE00000-0000-4000-8000-%012X", n);
    return text;
}

int StampNumber(const char* clsid) {
    unsigned number = 0;
    if (std::strncmp(clsid, "5EE00000-0000-4000-8000-", 24) != 0 || std::sscanf(clsid + 24, "%12X", &number) != 1) {
        return -1;
    }
    return static_cast<int>(number);
}

struct ReaderLog {
    int reads = 0;
    int violations = 0;
    char first[160] = {};
};

// Shared by the writer and the readers across fork.
struct Board {
    std::atomic<int> ready{0};
    // The last write whose flush has returned; kWrites once every flush has, or when the
    // writer gave up (then `abandoned` is set).
    std::atomic<int> published{0};
    std::atomic<bool> abandoned{false};
    ReaderLog logs[kReaders];
};

void Note(ReaderLog& log, const char* what, int seen, int published) {
    if (log.violations++ == 0) {
        std::snprintf(log.first, sizeof log.first, "%s: saw write %d after write %d had been flushed", what, seen,
                      published);
    }
}

// Reads until it has seen the last write. Every read must answer (a torn or half-read file
// would load as the default table, which has no such resource), show a write no older than
// the last one flushed before the read began, and never go back to an older write.
[[noreturn]] void Read(Board& board, ReaderLog& log) {
    if (OMRUCM_Initialize() != CM_SUCCESS) {
        std::snprintf(log.first, sizeof log.first, "OMRUCM_Initialize failed");
        log.violations = 1;
        board.ready.fetch_add(1);
        ::_exit(1);
    }
    board.ready.fetch_add(1);
    int newest = 0;
    for (;;) {
        const int published = board.published.load(std::memory_order_acquire);
        char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
        CmBoolean userSpecified = 0;
        const CmStatus status = OMRUCM_FindChosenHandler(1, 7, "PROBE", clsid, &userSpecified);
        ++log.reads;
        const int seen = status == CM_SUCCESS ? StampNumber(clsid) : -1;
        if (seen < 0) {
            Note(log, "no answer from a whole table", seen, published);
        } else if (seen < published) {
            Note(log, "stale read", seen, published);
        } else if (seen < newest) {
            Note(log, "went back to an older write", seen, newest);
        }
        newest = std::max(newest, seen);
        if (published == kWrites && (seen == kWrites || board.abandoned.load() || log.violations > 0)) {
            break;
        }
    }
    OMRUCM_Close();
    ::_exit(0);
}

TEST(PosixReaders, ReadersInOtherProcessesSeeEveryFlushedWriteAndNothingOlder) {
    DataFolder data;
    data.WriteTable(
        Crlf("<Conflicts storeConflictsOnly=\"no\">\n"
             "    <Resource interfaceType=\"1\" interfaceNumber=\"7\" sessionType=\"PROBE\">\n"
             "        <Manager clsid=\"" +
             Stamp(0) +
             "\" userSpecified=\"1\" comments=\"\" />\n"
             "    </Resource>\n"
             "</Conflicts>\n"));
    void* shared = ::mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    Board& board = *new (shared) Board();
    std::vector<pid_t> readers;
    for (int i = 0; i < kReaders; ++i) {
        const pid_t writer = ::getpid();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // A reader never outlives a test that stopped half-way.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != writer) {
                ::_exit(1);
            }
            Read(board, board.logs[i]);
        }
        ASSERT_GT(pid, 0);
        readers.push_back(pid);
    }
    for (int waited = 0; board.ready.load() < kReaders && waited < 60000; ++waited) {
        ::usleep(1000);
    }
    ASSERT_EQ(board.ready.load(), kReaders) << "a reader did not start";

    // One edit a write: the new implementation takes the mark, the last one goes, so every
    // write leaves the resource one chosen handler whose number says which write it was.
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    int flushed = 0;
    for (int n = 1; n <= kWrites; ++n) {
        const bool edited = OMRUCM_CreateHandler(1, 7, "PROBE", Stamp(n).c_str(), 1, "") == CM_SUCCESS &&
                            OMRUCM_DeleteHandler(1, 7, "PROBE", Stamp(n - 1).c_str()) == CM_SUCCESS;
        CmBoolean changed = 7;
        const CmStatus status = OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed);
        EXPECT_TRUE(edited) << "write " << n;
        EXPECT_EQ(status, CM_SUCCESS) << "write " << n << ": readers never write, so nothing else changed the file";
        if (!edited || status != CM_SUCCESS) {
            break;
        }
        flushed = n;
        board.published.store(n, std::memory_order_release);
    }
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    if (flushed < kWrites) {
        board.abandoned.store(true);
        board.published.store(kWrites, std::memory_order_release);
    }

    for (int i = 0; i < kReaders; ++i) {
        int status = 0;
        EXPECT_EQ(::waitpid(readers[static_cast<std::size_t>(i)], &status, 0), readers[static_cast<std::size_t>(i)]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader " << i;
        const ReaderLog& log = board.logs[i];
        EXPECT_EQ(log.violations, 0) << "reader " << i << " (" << log.reads << " reads): " << log.first;
        EXPECT_GT(log.reads, 0) << "reader " << i;
    }
    ::munmap(shared, sizeof(Board));
}

}  // namespace
}  // namespace omru::test
