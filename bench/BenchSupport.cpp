/*
 * Creates the temporary data tree the benchmarks work in, generates the tables put there, and
 * takes measurements from a histogram and /proc. The XML text and the plain handler list are both
 * built from KeyOf and HandlersOf, so for the same size and variant they describe the same
 * handlers. UseTable passes the cached XML to WriteTable, which replaces the table file by a
 * rename and forgets which generated table was in place; UseTable then records the new one.
 * Histograms filled separately can be merged before a quantile is taken.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <map>
#include <utility>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace omru::bench {

const char* const kFirstClsid = "7E110000-AAAA-4000-8000-00000000000A";
const char* const kSecondClsid = "7E110000-BBBB-4000-8000-00000000000B";

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Seven entries, matching the modulus 7 in KeyOf. A ResourceKey points straight at these literals,
// so a key stays valid for the life of the program.
const char* const kSessionTypes[] = {"S0", "S1", "S2", "S3", "S4", "S5", "S6"};
const char* const kVendors[] = {
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E01",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E02",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E03",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E04",
};

// One handler of a generated table.
struct Handler {
    const char* clsid;
    int userSpecified;
};

// The handlers of the resource at `index` of a table of `resources`; returns how many.
int HandlersOf(int index, int resources, int variant, Handler (&handlers)[2]) {
    // Tested before the size limit, so the last resource keeps its two handlers in a large table
    // too, and in a table of one resource. This is the one place where the variants differ.
    if (index == resources - 1) {
        handlers[0] = {kFirstClsid, variant == 1 ? 1 : 0};
        handlers[1] = {kSecondClsid, variant == 1 ? 0 : 1};
        return 2;
    }
    if (!EveryResourceHandled(resources)) {
        return 0;
    }
    handlers[0] = {kVendors[index % 4], 1};
    return 1;
}

}  // namespace

BenchFolder::BenchFolder() {
    const char* base = std::getenv("OMRU_BENCH_DIR");
    if (base == nullptr || base[0] == '\0') {
        base = std::getenv("TMPDIR");
    }
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    // mkdtemp overwrites the six X's in place, so the string holds the real folder name
    // afterwards.
    std::string pattern = std::string(base) + "/omru-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder below " + std::string(base));
    }
    root = pattern;
    ::mkdir((root + "/" OMRU_LAYOUT_DATA_PARENT).c_str(), 0755);
    folder = root + "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME;
    ::mkdir(folder.c_str(), 0755);
    tablePath = folder + "/" OMRU_LAYOUT_TABLE_FILE;
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
    ::setenv("OMRU_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
}

BenchFolder::~BenchFolder() {
    // The overload with an error code reports a failed removal without throwing, which a
    // destructor must not do.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void BenchFolder::WriteTable(const std::string& bytes) {
    // Written in the table's own folder so that the rename stays within one file system and swaps
    // the file in one step: a reader opens the old table or the new one, not half of one.
    const std::string temporary = folder + "/.bench-writer.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + temporary);
    }
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop resumes at `done`.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + temporary);
        }
        done += static_cast<std::size_t>(n);
    }
    // The file system's clock may not have moved since the last write, and then the write
    // goes unnoticed. A time set by hand, later than the file's and than any set before, is
    // noticed every time.
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t time = Nanoseconds(now);
    struct stat current {};
    if (::stat(tablePath.c_str(), &current) == 0) {
        time = std::max(time, Nanoseconds(current.st_mtim) + 1000);
    }
    // Covers what the stat above misses: a table that is gone, or one that another program has
    // since put in place with an earlier time.
    time = std::max(time, lastTime + 1000);
    lastTime = time;
    // The time is set on the temporary file before the rename, so the new table never appears
    // under a time that might go unnoticed. UTIME_OMIT leaves the access time alone.
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(time / 1000000000);
    times[1].tv_nsec = static_cast<long>(time % 1000000000);
    ::futimens(fd, times);
    ::close(fd);
    if (::rename(temporary.c_str(), tablePath.c_str()) != 0) {
        throw std::runtime_error("cannot replace " + tablePath);
    }
    // Matches no table number UseTable computes, so bytes written directly are not mistaken for a
    // generated table.
    tableInPlace = -1;
}

void BenchFolder::UseTable(int resources, int variant) {
    // One number for each pair while variant is 0 or 1: 10 resources in variant 1 give 21, 11 in
    // variant 0 give 22.
    const long wanted = static_cast<long>(resources) * 2 + variant;
    if (tableInPlace == wanted) {
        return;
    }
    WriteTable(TableXml(resources, variant));
    // Must follow WriteTable, which resets the field.
    tableInPlace = wanted;
}

std::string BenchFolder::ReadTable() const {
    // A file that cannot be opened yields an empty string, not an exception.
    std::ifstream in(tablePath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void BenchFolder::WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Flushing brings out errors still held back by buffering; a failed open is caught here too.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Mixed-radix split of the index, so keys do not repeat: session type changes fastest, then the
// type from 1 to 8, then the number. Index 100 gives S2 (100 % 7), type 7 (1 + 14 % 8) and number
// 1 (100 / 56). The number fits 16 bits for indexes below 3,670,016.
ResourceKey KeyOf(int index) {
    return {static_cast<std::uint16_t>(1 + (index / 7) % 8), static_cast<std::uint16_t>(index / 56),
            kSessionTypes[index % 7]};
}

const char* ChosenClsid(int variant) { return variant == 1 ? kFirstClsid : kSecondClsid; }

// The returned reference stays valid as more tables are cached, because a std::map does not move
// its elements.
const std::string& TableXml(int resources, int variant) {
    static std::map<std::pair<int, int>, std::string> cache;
    auto found = cache.find({resources, variant});
    if (found != cache.end()) {
        return found->second;
    }
    std::string xml;
    if (resources == 0) {
        xml = "<Conflicts storeConflictsOnly=\"no\" />\r\n";
    } else {
        xml = "<Conflicts storeConflictsOnly=\"no\">\r\n";
        char line[256];
        for (int i = 0; i < resources; ++i) {
            const ResourceKey key = KeyOf(i);
            Handler handlers[2];
            const int count = HandlersOf(i, resources, variant, handlers);
            // A resource without handlers closes its own element here and so gets no closing tag
            // below.
            std::snprintf(line, sizeof line,
                          "    <Resource interfaceType=\"%d\" interfaceNumber=\"%d\" sessionType=\"%s\"%s\r\n",
                          key.interfaceType, key.interfaceNumber, key.sessionType, count == 0 ? " />" : ">");
            xml += line;
            for (int h = 0; h < count; ++h) {
                std::snprintf(line, sizeof line,
                              "        <Manager clsid=\"%s\" userSpecified=\"%d\" comments=\"\" />\r\n",
                              handlers[h].clsid, handlers[h].userSpecified);
                xml += line;
            }
            if (count > 0) {
                xml += "    </Resource>\r\n";
            }
        }
        xml += "</Conflicts>\r\n";
    }
    return cache.emplace(std::make_pair(resources, variant), std::move(xml)).first->second;
}

// A resource without handlers leaves no line, so the list describes the whole table only where
// EveryResourceHandled holds.
std::string HandlerList(int resources, int variant) {
    std::string list;
    char line[128];
    for (int i = 0; i < resources; ++i) {
        const ResourceKey key = KeyOf(i);
        Handler handlers[2];
        const int count = HandlersOf(i, resources, variant, handlers);
        for (int h = 0; h < count; ++h) {
            std::snprintf(line, sizeof line, "%d %d %s %s %d\n", key.interfaceType, key.interfaceNumber,
                          key.sessionType, handlers[h].clsid, handlers[h].userSpecified);
            list += line;
        }
    }
    return list;
}

// Waits below 32 ns have a bucket each; above that, each power of two is split into 32 steps. For
// 100 ns, power is 6, step is (100 >> 1) - 32 = 18, and the bucket is 32 + 32 + 18 = 82, shared
// with 101 ns. The largest 64-bit value lands in 1919, the last bucket.
void WaitHistogram::Add(std::uint64_t ns) {
    int bucket = static_cast<int>(ns);
    if (ns >= kSteps) {
        // The power of two below ns, and the step of 1/32 of it that ns falls in.
        const int power = 63 - __builtin_clzll(ns);
        const int step = static_cast<int>(ns >> (power - 5)) - kSteps;
        bucket = std::min(kBuckets - 1, kSteps + (power - 5) * kSteps + step);
    }
    ++buckets[bucket];
    ++count;
    longest = std::max(longest, ns);
}

void WaitHistogram::Merge(const WaitHistogram& other) {
    for (int i = 0; i < kBuckets; ++i) {
        buckets[i] += other.buckets[i];
    }
    count += other.count;
    longest = std::max(longest, other.longest);
}

std::uint64_t WaitHistogram::Quantile(double fraction) const {
    if (count == 0) {
        return 0;
    }
    // Rounded up to a whole rank: half of 5 waits asks for the third smallest.
    const auto wanted = static_cast<std::uint64_t>(std::ceil(fraction * static_cast<double>(count)));
    std::uint64_t seen = 0;
    for (int i = 0; i < kBuckets; ++i) {
        seen += buckets[i];
        // The second test matters for a fraction of 0, where `wanted` is met before any wait has
        // been seen.
        if (seen >= wanted && buckets[i] > 0) {
            if (i < kSteps) {
                return static_cast<std::uint64_t>(i);
            }
            // The bucket's upper end, which no wait in it exceeds.
            const int power = (i - kSteps) / kSteps + 5;
            // Undoes the mapping in Add, one step further on: bucket 82 gives power 6 and step 51,
            // so the end is (51 << 1) - 1 = 101. Capping at `longest` keeps the answer from
            // exceeding a wait that really occurred.
            const std::uint64_t step = static_cast<std::uint64_t>((i - kSteps) % kSteps + kSteps + 1);
            return std::min(longest, (step << (power - 5)) - 1);
        }
    }
    return longest;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    double one = 0, five = 0, fifteen = 0;
    if (!(in >> one >> five >> fifteen)) {
        return "n/a";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", one, five, fifteen);
    return text;
}

double LoadAverageOneMinute() {
    std::ifstream in("/proc/loadavg");
    // Stays -1 when the file cannot be opened.
    double one = -1;
    in >> one;
    return one;
}

double MachineBusySeconds() {
    std::ifstream in("/proc/stat");
    std::string cpu;
    // user nice system idle iowait irq softirq steal
    double user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    // The first line, labelled plain "cpu", sums the processors. Idle and iowait are read to reach
    // the later columns but left out of the busy time.
    if (!(in >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal) || cpu != "cpu") {
        return -1;
    }
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return (user + nice + system + irq + softirq + steal) / static_cast<double>(ticks > 0 ? ticks : 100);
}

std::string ProgramNextToThis(const std::string& name) {
    char self[4096];
    // readlink adds no terminator, so one byte is kept back for it.
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return name;
    }
    self[length] = '\0';
    std::string path = self;
    return path.substr(0, path.rfind('/') + 1) + name;
}

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Searching backwards from position 0 can match only at the line's start. The number
        // begins after these six characters; strtol skips the blanks and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace omru::bench
