// What the tests share: a throwaway data folder per test, file helpers, and real peer
// processes that drive the library through a small command language (see Peer.cpp).
#ifndef OMRU_TESTS_TEST_SUPPORT_H
#define OMRU_TESTS_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omruConfMgr.h"

namespace omru::test {

// A fresh all-users folder with the data folder Kestrune/OMRU inside, named by
// OMRU_COMMON_APPDATA for this process and the peers it starts; removed afterwards.
class DataFolder {
public:
    // `base` is where the throwaway folder is made (a memory file system keeps long fault
    // sweeps fast).
    explicit DataFolder(const std::string& base = "/tmp");
    ~DataFolder();
    DataFolder(const DataFolder&) = delete;
    DataFolder& operator=(const DataFolder&) = delete;

    const std::string& Root() const { return root; }           // the all-users folder
    const std::string& Folder() const { return folder; }       // .../Kestrune/OMRU
    std::string TablePath() const { return folder + "/ConflictTbl.xml"; }

    // Writes the table file with the given bytes (a foreign writer).
    void WriteTable(const std::string& bytes) const;
    std::string ReadTable() const;
    bool TableExists() const;
    // Modification time of the table file; 0 when missing.
    std::uint64_t TableTime() const;
    // Names in the data folder (without . and ..), sorted.
    std::vector<std::string> Entries() const;

private:
    std::string root;
    std::string folder;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// The default table as the library writes it.
inline const std::string kDefaultTable = "<Conflicts storeConflictsOnly=\"no\" />\r\n";

// Turns LF line ends of a readable fixture into the CR LF the library writes.
std::string Crlf(const std::string& lf);

struct PeerResult {
    int exitCode = -1;       // -signal when killed
    std::string output;      // what the peer printed on stdout
};

// Runs the peer program with the given commands, waits for it, and returns what it printed.
// `unprivileged` runs it as nobody:nogroup (tests run as root in CI).
PeerResult RunPeer(const std::vector<std::string>& commands, bool unprivileged = false);

// A peer running in the background; its stdin and stdout are pipes, so a test can hand it
// commands one line at a time and read each answer.
class Peer {
public:
    explicit Peer(bool unprivileged = false);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    // Sends one command line and returns the peer's answer line.
    std::string Do(const std::string& command);
    int Pid() const { return pid; }
    // Closes the peer's stdin and waits; returns its exit code (-signal when killed).
    int Finish();

private:
    int pid = -1;
    int toPeer = -1;
    int fromPeer = -1;
    std::string pending;
};

// Path of a program built next to the tests.
std::string BuiltProgram(const std::string& name);

// Formats a status as the peer prints it ("0", "bfff0011").
std::string Hex(CmStatus status);

}  // namespace omru::test

#endif
