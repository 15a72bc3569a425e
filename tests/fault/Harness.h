// What the fault, crash, stress and fuzz tests share: a rich table fixture, a readable
// picture of the in-memory table taken through the query exports, and checks of the data
// folder on disk.
#ifndef OMRU_TESTS_FAULT_HARNESS_H
#define OMRU_TESTS_FAULT_HARNESS_H

#include <string>
#include <vector>

#include "omruConfMgr.h"

namespace omru::fault {

// Handlers on three resources (one of them alone), a disabled implementation, a preferred
// mark, a declaration and a comment: every kind of node the operations walk past.
extern const std::string kRichTable;

// The rich table as another process rewrote it: one comment differs, so a reload shows.
std::string ForeignTable();

// GUID strings the fixture holds, and ones it does not.
extern const char* const kGuidA;         // serves two resources, chosen on one, preferred
extern const char* const kGuidB;         // serves two resources
extern const char* const kGuidDisabled;  // has a Disabled_Omru entry
extern const char* const kGuidNew;       // not in the table

// The table as the query exports see it, one line per fact, statuses included. Every call
// it makes is a refreshing query (and GetOmruEnabled, which does not refresh).
std::string Snapshot();

// True when the XML library loads the file and finds an element in it.
bool FileLoads(const std::string& path);
// The root element's attribute, or "<none>" (file not loadable or attribute missing).
std::string RootAttribute(const std::string& path, const char* name);

// Names in `folder` other than the table file (leftover temporary files, lock files).
std::vector<std::string> StrayEntries(const std::string& folder);

// The number of file descriptors this process holds open.
int OpenDescriptors();

// A whole number from the environment variable `name` (run lengths of the long runs), or
// `fallback` when it is unset or empty.
long EnvNumber(const char* name, long fallback);

// Where throwaway data folders go: a memory file system when there is one.
std::string FastTemporaryBase();

}  // namespace omru::fault

#endif
