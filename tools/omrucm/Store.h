// The installed-implementations key as the tool reads and writes it itself. The library only
// reads the key, needs an open table to do so, and cannot say why an entry is missing from
// its list; registering, unregistering and naming the entries it cannot list need the key
// directly: a folder on POSIX, the registry on Windows.
#ifndef OMRUCM_STORE_H
#define OMRUCM_STORE_H

#include <optional>
#include <string>
#include <vector>

namespace omrucm {

struct StoreEntry {
    enum class Kind {
        kListed,      // the library lists it
        kTooLong,     // counted, but its name has more than 38 characters
        kUnreadable,  // counted, but this account may not open it
        kNotAFolder,  // POSIX: a file where a folder belongs; neither counted nor listed
    };
    std::string name;
    Kind kind = Kind::kListed;
    // The default value as the library reads it; empty when it has none that fits.
    std::optional<std::string> friendlyName;
    bool friendlyNameUnreadable = false;  // its value exists but this account may not read it
};

struct StoreListing {
    std::string location;  // the folder, or the registry key's path
    bool exists = false;
    bool readable = false;            // exists, and this account may list it
    std::vector<StoreEntry> entries;  // in the library's order
};

// Why an entry is not listed, in words for a person.
const char* Describe(StoreEntry::Kind kind);

// Never throws for what the key holds; throws Failure when its location cannot be determined.
StoreListing ListStore();

enum class RegisterOutcome { kAdded, kRenamed, kUnchanged };

// Registers `guid` (a GUID string already checked and upper-cased) with the friendly name
// `name`; an entry stored with another name takes this one (a package's upgrade renames its
// product). `force` replaces a file where the entry's folder belongs (POSIX); `oldName`
// receives the stored name. Throws Failure.
RegisterOutcome RegisterEntry(const std::string& guid, const std::string& name, bool force, std::string& oldName);

// The names of the implementations the key holds (every subkey the library counts),
// upper-cased, with the friendly name where it has one. Never throws for what the key holds.
struct InstalledName {
    std::string guid;
    std::string friendlyName;
};
std::vector<InstalledName> InstalledNames();

// Throws Failure, naming the installed implementations, when `guid` (checked and upper-cased)
// is not installed, unless `force`. A choice or a preferred mark of an implementation that
// is not installed leads every program that follows it to something that is not there.
void RequireInstalled(const std::string& guid, bool force);

// Removes the entry whose name equals guid without regard to case; false when there was none.
// Throws Failure.
bool UnregisterEntry(const std::string& guid);

}  // namespace omrucm

#endif
