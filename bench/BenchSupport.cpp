/*
 * Builds the surroundings the benchmarks run in and reads facts about the running process from
 * /proc. A BenchFolder creates a temporary tree, points the library at it through an environment
 * variable, and removes it when destroyed. Table contents come from TableXml, which asks KeyOf for
 * each resource's key, so a benchmark can call KeyOf with the same index to know what a query
 * should answer. UseTable goes through WriteTable, and both keep the record of which generated
 * table is on disk.
 */
#include "BenchSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace omru::bench {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

const char* const kSessionTypes[] = {"PANEL", "STREAM", "PIN"};
const char* const kVendors[] = {
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E01",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E02",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E03",
    "5B1D9E20-3C4A-4F6B-8D7E-1A2B3C4D5E04",
};

}  // namespace

BenchFolder::BenchFolder() {
    const char* base = std::getenv("OMRU_BENCH_DIR");
    if (base == nullptr || base[0] == '\0') {
        base = std::getenv("TMPDIR");
    }
    if (base == nullptr || base[0] == '\0') {
        base = "/tmp";
    }
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable string
    // and holds the real path afterwards.
    std::string pattern = std::string(base) + "/omru-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a folder below " + std::string(base));
    }
    root = pattern;
    ::mkdir((root + "/Kestrune").c_str(), 0755);
    folder = root + "/Kestrune/OMRU";
    ::mkdir(folder.c_str(), 0755);
    tablePath = folder + "/ConflictTbl.xml";
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
}

BenchFolder::~BenchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

void BenchFolder::WriteTable(const std::string& bytes) {
    const std::string temporary = folder + "/.bench-writer.tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw std::runtime_error("cannot write " + temporary);
    }
    std::size_t done = 0;
    // write may accept only part of the bytes, so the loop goes on from what has been done.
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
    // Suppose the clock reads 5000 ns, the file's time is 5200 and lastTime is 6000: the file
    // raises the time to 6200 and lastTime + 1000 raises it to 7000. The time goes on the
    // temporary file before the rename, so the table never appears under its new content with an
    // older time.
    time = std::max(time, lastTime + 1000);
    lastTime = time;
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
    // Arbitrary bytes match no generated size, so the next UseTable writes again. UseTable sets
    // its own size only after this call for that reason.
    tableInPlace = -1;
}

void BenchFolder::UseTable(int resources) {
    if (tableInPlace == resources) {
        return;
    }
    WriteTable(TableXml(resources));
    tableInPlace = resources;
}

std::string BenchFolder::ReadTable() const {
    std::ifstream in(tablePath, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

ResourceKey KeyOf(int index) {
    // Index 9 gives type 4, number 9 and PANEL. The number alone keeps keys distinct up to index
    // 65535, where the 16-bit cast would wrap.
    return {static_cast<std::uint16_t>(1 + index % 6), static_cast<std::uint16_t>(index), kSessionTypes[index % 3]};
}

const std::string& TableXml(int resources) {
    // References into a std::map stay valid when other sizes are added, so callers may hold on to
    // the result.
    static std::map<int, std::string> cache;
    auto found = cache.find(resources);
    if (found != cache.end()) {
        return found->second;
    }
    std::string xml;
    if (resources == 0) {
        xml = "<Conflicts storeConflictsOnly=\"no\" />\r\n";
    } else {
        xml = "<Conflicts storeConflictsOnly=\"no\">\r\n";
        // One entry takes about 310 bytes with the values used here, so it fits without being cut
        // off.
        char line[512];
        for (int i = 0; i < resources; ++i) {
            const ResourceKey key = KeyOf(i);
            std::snprintf(line, sizeof line,
                          "    <Resource interfaceType=\"%d\" interfaceNumber=\"%d\" sessionType=\"%s\">\r\n"
                          "        <Manager clsid=\"%s\" userSpecified=\"0\" comments=\"\" />\r\n"
                          "        <Manager clsid=\"%s\" userSpecified=\"1\" comments=\"chosen at installation\" />\r\n"
                          "    </Resource>\r\n",
                          key.interfaceType, key.interfaceNumber, key.sessionType, kVendors[i % 4],
                          kVendors[(i + 1) % 4]);
            xml += line;
        }
        xml += "</Conflicts>\r\n";
    }
    return cache.emplace(resources, std::move(xml)).first->second;
}

std::string ProgramNextToThis(const std::string& name) {
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return name;
    }
    // readlink adds no terminator; the read above leaves one byte free for it.
    self[length] = '\0';
    std::string path = self;
    // Keeps the path up to and including the last slash. Without a slash, rfind gives npos, npos +
    // 1 is 0, and the bare name is returned.
    return path.substr(0, path.rfind('/') + 1) + name;
}

long PeakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // rfind with position 0 tests only the start of the line. strtol then skips the blanks
        // after the six-character label and stops at the unit.
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace omru::bench
