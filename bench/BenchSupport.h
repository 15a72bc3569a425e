// What the benchmarks share: a throwaway data folder, generated conflict tables of a given
// size, a foreign writer that always moves the file's last-write time on, and the peak
// resident memory of the running process.
#ifndef OMRU_BENCH_BENCH_SUPPORT_H
#define OMRU_BENCH_BENCH_SUPPORT_H

#include <cstdint>
#include <string>

namespace omru::bench {

// A fresh all-users folder (below OMRU_BENCH_DIR, else TMPDIR, else /tmp) holding the data
// folder Kestrune/OMRU, named by OMRU_COMMON_APPDATA for this process and its children.
class BenchFolder {
public:
    BenchFolder();
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& Folder() const { return folder; }
    const std::string& TablePath() const { return tablePath; }
    // A file beside the table, for the floors that write without the library.
    std::string Beside(const std::string& name) const { return folder + "/" + name; }

    // Replaces the table file as another program would: new content under a last-write time
    // later than any this folder has seen, so every process notices it.
    void WriteTable(const std::string& bytes);
    // The same, with the table of `resources` resources, unless it is already in place.
    void UseTable(int resources);
    std::string ReadTable() const;

private:
    std::string root;
    std::string folder;
    std::string tablePath;
    int tableInPlace = -1;
    std::int64_t lastTime = 0;
};

// One resource key of the generated tables.
struct ResourceKey {
    std::uint16_t interfaceType;
    std::uint16_t interfaceNumber;
    const char* sessionType;
};

// A conflict table of `resources` resources, each with two handlers of which the second is
// the chosen one, printed exactly as the library prints it (CR LF line ends). Cached.
const std::string& TableXml(int resources);
// The key of the resource at `index` in those tables.
ResourceKey KeyOf(int index);

// A program built next to this one.
std::string ProgramNextToThis(const std::string& name);

// The process's peak resident set size (VmHWM) in KiB; -1 when it cannot be read.
long PeakResidentKiB();

}  // namespace omru::bench

#endif
