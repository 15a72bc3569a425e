// The names that the table file's own Disabled_Omru entries give. The library's interface
// has no call that lists the disabled implementations, only one that asks about a named one;
// so the tool reads the names out of the file and asks the library about each. The library
// stays the one that decides: a name here is only a candidate.
#ifndef OMRUCM_DISABLED_ENTRIES_H
#define OMRUCM_DISABLED_ENTRIES_H

#include <set>
#include <string>

namespace omrucm {

// The clsid values, upper-cased, of the Disabled_Omru elements below the root of the table
// file whose bytes are `bytes`, parsed as the library parses a table: nothing when the
// bytes break the library's markup limits or do not parse.
std::set<std::string> DisabledCandidates(const std::string& bytes);

}  // namespace omrucm

#endif
