// What the benchmarks share: a throwaway data folder, generated conflict tables of a given
// size with what the tool and a plain program need to build them again, a foreign writer
// that always moves the file's last-write time on, a histogram of waits, the load average
// and the peak resident memory of the running process.
#ifndef OMRU_BENCH_BENCH_SUPPORT_H
#define OMRU_BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <string>

#include "omruLayout.h"

namespace omru::bench {

// A fresh all-users folder (below OMRU_BENCH_DIR, else TMPDIR, else /tmp) holding the data
// folder Kestrune/OMRU, named by OMRU_COMMON_APPDATA for this process and its children, with
// an empty registry root of its own (OMRU_REGISTRY_ROOT), so that what the machine has
// installed does not change what the tool shows.
class BenchFolder {
public:
    BenchFolder();
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& Folder() const { return folder; }
    const std::string& TablePath() const { return tablePath; }
    // The table's lock, which the library makes at its first write.
    std::string LockPath() const { return folder + "/" OMRU_LAYOUT_LOCK_FILE; }
    // A file beside the table, for the floors that write without the library.
    std::string Beside(const std::string& name) const { return folder + "/" + name; }

    // Replaces the table file as another program would: new content under a last-write time
    // later than any this folder has seen, so every process notices it.
    void WriteTable(const std::string& bytes);
    // The same, with the table of `resources` resources, unless it is already in place.
    void UseTable(int resources, int variant = 0);
    // Another program replaced the table: the next UseTable writes it again.
    void Forget() { tableInPlace = -1; }
    std::string ReadTable() const;
    static void WriteFile(const std::string& path, const std::string& bytes);

private:
    std::string root;
    std::string folder;
    std::string tablePath;
    long tableInPlace = -1;
    std::int64_t lastTime = 0;
};

// One resource key of the generated tables.
struct ResourceKey {
    std::uint16_t interfaceType;
    std::uint16_t interfaceNumber;
    const char* sessionType;
};

// The generated tables keep their texts short (session types S0 to S6, the comments empty),
// so that the largest fits the bound a load reads. Up to kMostHandled resources each
// resource has one handler, chosen; a larger table has handlers on its last resource alone
// (100,000 resources of one handler each print to 18.5 MB, past the 16 MiB bound). The last
// resource always has two handlers, kFirstClsid and kSecondClsid: in variant 0 the second
// is chosen, in variant 1 the first, so that a reader sees which variant it loaded.
constexpr int kMostHandled = 10000;
extern const char* const kFirstClsid;
extern const char* const kSecondClsid;

// The table of `resources` resources, printed exactly as the library prints it (CR LF line
// ends). Cached.
const std::string& TableXml(int resources, int variant = 0);
// Whether each resource of that table has a handler (which an import requires).
inline bool EveryResourceHandled(int resources) { return resources <= kMostHandled; }
// The key of the resource at `index` in those tables.
ResourceKey KeyOf(int index);
// The chosen handler of the last resource in `variant`.
const char* ChosenClsid(int variant);
// The table's handlers, one a line: interface type, number, session type, clsid, mark.
std::string HandlerList(int resources, int variant);

// A histogram of waits in nanoseconds, precise to 1/32 of a power of two; plain data, so
// that processes can fill it in shared memory.
class WaitHistogram {
public:
    void Add(std::uint64_t ns);
    void Merge(const WaitHistogram& other);
    std::uint64_t Count() const { return count; }
    std::uint64_t Longest() const { return longest; }
    // The least wait that at least `fraction` of the waits do not exceed (to its
    // precision); 0 when empty.
    std::uint64_t Quantile(double fraction) const;

private:
    static constexpr int kSteps = 32;
    static constexpr int kBuckets = kSteps + 59 * kSteps;
    std::uint64_t buckets[kBuckets] = {};
    std::uint64_t count = 0;
    std::uint64_t longest = 0;
};

// The load average over the last minute, five and fifteen minutes ("n/a" when unknown).
std::string LoadAverage();
double LoadAverageOneMinute();
// The processor time that the whole machine has spent busy since it started, in seconds
// (all processors together, from /proc/stat); negative when unknown.
double MachineBusySeconds();

// A program built next to this one.
std::string ProgramNextToThis(const std::string& name);

// The process's peak resident set size (VmHWM) in KiB; -1 when it cannot be read.
long PeakResidentKiB();

}  // namespace omru::bench

#endif
