// Whether an implementation is installed, as the commands that choose one ask it.
#include "Exit.h"
#include "Render.h"
#include "Snapshot.h"
#include "Store.h"
#include "Words.h"

namespace omrucm {

// Keeps each store entry but those that are not folders, so entries of the other kinds count as
// installed even when the library cannot list them.
std::vector<InstalledName> InstalledNames() {
    std::vector<InstalledName> names;
    for (const StoreEntry& entry : ListStore().entries) {
        if (entry.kind != StoreEntry::Kind::kNotAFolder) {
            // Upper case, because RequireInstalled compares exactly; without a friendly name the
            // entry's own name stands in.
            names.push_back(InstalledName{Upper(entry.name), entry.friendlyName.value_or(entry.name)});
        }
    }
    return names;
}

// Expects `guid` in upper case, or an installed implementation would not match. With `force` the
// store is not even listed.
void RequireInstalled(const std::string& guid, bool force) {
    if (force) {
        return;
    }
    const std::vector<InstalledName> names = InstalledNames();
    std::vector<std::string> listed;
    for (const InstalledName& name : names) {
        if (name.guid == guid) {
            return;
        }
        // Collected along the way for the message below; a match returns before it is used.
        listed.push_back(Printable(name.guid) +
                         (name.friendlyName != name.guid ? " (" + Printable(name.friendlyName) + ")" : ""));
    }
    throw Failure{kExitFailure,
                  "implementation " + guid + " is not installed; " +
                      (listed.empty() ? std::string("no implementation is installed") : "installed: " + List(listed)) +
                      " (--force uses it all the same)",
                  CM_SUCCESS};
}

}  // namespace omrucm
