// What the POSIX layer's write shares with its read of the table (TableFile.cpp): the rule
// for links on the way to the table, and the version stamp of a looked-up file.
#ifndef OMRU_PLATFORM_POSIX_TABLE_FILE_POSIX_H
#define OMRU_PLATFORM_POSIX_TABLE_FILE_POSIX_H

#include <sys/stat.h>

#include <string>

#include "platform/TableFile.h"

namespace omru::platform::posix {

// The version of the file that `info` describes (from fstat of a descriptor read or written,
// or from the look-up of a path).
FileVersion VersionOf(const struct stat& info);

enum class Resolved { File, Missing, Refused, ForeignLink, Shortage };

// Follows the symbolic links at `path`, each of which must belong to root or to this
// process's account; the file they lead to is the one read and the one a write replaces,
// so that a link stays a link.
//   File:        `entry` describes what the links lead to (of any type);
//   Missing:     nothing there: a write creates it;
//   ForeignLink: `entry` describes the link of another account that ended the walk;
//   Refused:     a look-up failed (`error`), or the chain is too long or a link too long;
//   Shortage:    a look-up ran out of memory (`error`).
// `target` is where the walk ended; it stays empty while no link was followed, and the path
// itself is meant. Throws std::bad_alloc when `target` cannot grow.
Resolved ResolveLinks(const char* path, struct stat& entry, std::string& target, int& error);

// True when the error says the system is short of memory or descriptors, not that the file
// cannot be read.
bool IsShortage(int error);

}  // namespace omru::platform::posix

#endif
