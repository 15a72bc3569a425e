// How the tool prints a table: aligned columns for a person, JSON for a script.
#ifndef OMRUCM_RENDER_H
#define OMRUCM_RENDER_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "Snapshot.h"
#include "Store.h"

namespace omrucm {

void PrintShow(std::ostream& out, const Snapshot& snapshot);
void PrintShowJson(std::ostream& out, const Snapshot& snapshot);

void PrintInstalled(std::ostream& out, const std::vector<InstalledEntry>& installed, std::uint32_t unlisted);
// What the key itself shows and the library's list does not: a missing key, the entries it
// counts but cannot list, what is no entry at all, and a table that could not be opened.
void PrintStoreNotes(std::ostream& out, const StoreListing& store, const std::optional<std::string>& tableProblem);
void PrintInstalledJson(std::ostream& out, const std::vector<InstalledEntry>& installed, const StoreListing& store,
                        const std::optional<std::string>& tableProblem);

void PrintFindJson(std::ostream& out, std::uint32_t interfaceType, std::uint32_t interfaceNumber,
                   const std::string& sessionType, const std::string& clsid, CmBoolean userSpecified);

// A resource's key as the lines name it: "1 0 PANEL".
std::string ResourceKey(std::uint32_t interfaceType, std::uint32_t interfaceNumber, const std::string& sessionType);
std::string ResourceKey(const ResourceEntry& resource);

// An implementation as the lines name it: its GUID string, with its friendly name where it is
// installed under one, or "(not installed)".
std::string Named(const Snapshot& snapshot, const std::string& clsid);

// "no such resource 1 0 PANELL", with the table's nearest key of that type and number when
// one is near (a slip of the session type).
std::string NoSuchResource(const Snapshot& snapshot, std::uint32_t interfaceType, std::uint32_t interfaceNumber,
                           const std::string& sessionType);

// The resources that more than one handler can serve, with their choice and friendly names.
void PrintConflicts(std::ostream& out, const Snapshot& snapshot);
void PrintConflictsJson(std::ostream& out, const Snapshot& snapshot);

// The numbered menu of a resource's handlers that choose shows, and the GUID strings in the
// order of its numbers (1 is the first).
std::vector<std::string> PrintHandlerMenu(std::ostream& out, const Snapshot& snapshot, const ResourceEntry& resource);

// Text as a terminal may show it: control characters become \xNN, so a stored value can
// neither break the columns nor send escape sequences.
std::string Printable(const std::string& text);

}  // namespace omrucm

#endif
