// The whole table as one process sees it at one moment, read through the public exports.
#ifndef OMRUCM_SNAPSHOT_H
#define OMRUCM_SNAPSHOT_H

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "omruConfMgr.h"

namespace omrucm {

class Session;

struct HandlerEntry {
    std::optional<std::string> clsid;
    std::optional<std::uint16_t> userSpecified;
    std::optional<std::string> comments;
    bool chosen = false;
    std::optional<CmStatus> error;  // what the library reported for an entry it could not read
    bool operator==(const HandlerEntry&) const = default;
};

struct ResourceEntry {
    std::int32_t index = 0;
    std::optional<std::uint16_t> interfaceType;
    std::optional<std::uint16_t> interfaceNumber;
    std::optional<std::string> sessionType;
    std::vector<HandlerEntry> handlers;
    std::optional<CmStatus> error;
    bool operator==(const ResourceEntry&) const = default;
};

struct InstalledEntry {
    std::string keyName;
    std::string friendlyName;
    std::optional<bool> enabled;  // empty when the key name is not a GUID string
    bool tableRead = true;        // false: the table could not be opened to ask
};

struct Snapshot {
    std::string tablePath;
    bool storeConflictsOnly = false;
    std::optional<std::string> preferred;
    std::optional<CmStatus> preferredError;
    // The disabled implementations among those the tool can name: the installed ones, the
    // handlers', the preferred one and those the table file's entries name. The interface
    // has no call that lists the entries.
    std::vector<std::string> disabled;
    std::vector<ResourceEntry> resources;
    std::vector<InstalledEntry> installed;
    // Installed entries that are counted but cannot be listed (a name too long, a key that
    // cannot be read).
    std::uint32_t unlistedInstalled = 0;

    // Friendly name of an installed implementation, compared without regard to case.
    const InstalledEntry* FindInstalled(const std::string& clsid) const;
    // The resource of that key, as the library finds it: the first readable one, the
    // session type compared without regard to case.
    const ResourceEntry* FindResource(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                      const std::string& sessionType) const;
    bool Damaged() const;
};

// Keeps the table at one version while a listing reads it through many calls, so that
// another process's write cannot change it half-way; released when destroyed. Needs an
// open reference (OMRUCM_Initialize); throws Failure.
class ReadHold {
public:
    explicit ReadHold(const std::string& tablePath);
    ~ReadHold();
    ReadHold(const ReadHold&) = delete;
    ReadHold& operator=(const ReadHold&) = delete;
};

// Reads into `snapshot` what the table holds now: the store-conflicts-only setting, the
// preferred implementation, the resources, and which implementations are disabled, among
// those in `named` and those the table names. It takes many calls, so the caller holds the
// table at one version (ReadHold, or a session on a private copy). Every text comes through a
// buffer of the size the header documents; a longer stored one is an entry that cannot be
// read. Throws Failure.
void ReadChoices(Snapshot& snapshot, std::set<std::string> named);

// Whether two readings of the table hold the same choices, as far as the exports can tell.
bool SameChoices(const Snapshot& a, const Snapshot& b);

// The table and the installed implementations, as the session reads them, with every
// disabled implementation that the table file names; throws Failure when the table cannot be
// read at all.
Snapshot ReadSnapshot(const Session& session);

// The installed implementations alone, each with its enabled state.
std::vector<InstalledEntry> ReadInstalled(std::uint32_t* unlisted);

// The table file's path; throws Failure.
std::string TablePath();

// Upper-cases the letters a to z, as the library stores GUID strings.
std::string Upper(std::string text);

}  // namespace omrucm

#endif
