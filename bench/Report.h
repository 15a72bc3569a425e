// Collects what the benchmarks measured and prints the short report: each figure against
// the floor measured in the same run, with its goal and the machine's load.
#ifndef OMRU_BENCH_REPORT_H
#define OMRU_BENCH_REPORT_H

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace omru::bench {

// The sizes and names the report looks up; main registers the benchmarks under them.
struct Plan {
    bool smoke = false;
    // Whether omrucm was built, and its whole process is measured.
    bool toolBuilt = false;
    int smallTable = 10;
    // Where the first load and the flush keep their goals against their floors.
    int mediumTable = 1000;
    // The memory figure's table.
    int largeTable = 10000;
    std::vector<int> sizes;
    std::vector<int> contentionTables;
    std::vector<int> readers;
    int contentionRepetitions = 5;
    std::string loadAtStart;
};

namespace names {
std::string StatFloor();
std::string CallLockAndVersion();
std::string FrameAlone();
std::string FloorAndFind();
std::string RefreshCount(int resources);
std::string FindAlone(int resources);
std::string FindBySize(int resources);
std::string QueryBySize(int resources);
std::string Initialize(int resources);
std::string LoadFile(int resources);
std::string Reload(int resources);
std::string LoadFileAgain(int resources);
std::string Flush(int resources);
std::string FlushFloor(int resources);
std::string ToolShow(int resources);
std::string ToolExport(int resources);
std::string ToolImport(int resources);
std::string FloorWalk(int resources);
std::string FloorBuild(int resources);
std::string Contention(int resources, int readers, bool writer);
std::string StatScaling(int processes);
std::string Memory(int resources);
std::string ProcessEmpty();
std::string ProcessLoadOnly();
std::string ProcessFind();
std::string ProcessToolBare();
std::string ProcessToolFind();
}  // namespace names

// Keeps every repetition of every benchmark. Times are taken as the best repetition, since
// other work on the machine only ever slows a repetition down; the counters of the runs of
// many processes as the median repetition, since their waits are the point. Shows a dot per
// run on stderr, or Google Benchmark's own table when `verbose`.
class CollectingReporter : public benchmark::BenchmarkReporter {
public:
    explicit CollectingReporter(bool verbose);
    bool ReportContext(const Context& context) override;
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

    // Least real time per iteration in nanoseconds; negative when never measured.
    double Nanoseconds(const std::string& name) const;
    // The highest value of a user counter (a rate), or with `lowest` the lowest (a size);
    // negative when never measured.
    double Counter(const std::string& name, const std::string& counter, bool lowest = false) const;
    // The median over the repetitions of a user counter; negative when never measured.
    double Median(const std::string& name, const std::string& counter) const;
    const std::vector<std::string>& Errors() const { return errors; }
    int Repetitions() const;
    // How many repetitions of one benchmark were measured.
    int RepetitionsOf(const std::string& name) const;

private:
    const std::vector<double>* Values(const std::string& name, const std::string& counter) const;

    bool verbose;
    benchmark::ConsoleReporter console;
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::map<std::string, std::vector<double>>> counters;
    std::vector<std::string> errors;
};

// Prints the report; returns false when a figure it needs is missing.
bool PrintReport(const CollectingReporter& results, const Plan& plan);

}  // namespace omru::bench

#endif
