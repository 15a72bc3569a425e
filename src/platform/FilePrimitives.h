// The few file operations that each platform supplies for the one write sequence in
// ReplaceFile.cpp, which replaces the table and keeps the copy of a damaged one on both
// builds. The sequence decides the order and what a failure does; a primitive does one
// step and says by its result whether it worked. Nothing here includes an OS header.
#ifndef OMRU_PLATFORM_FILE_PRIMITIVES_H
#define OMRU_PLATFORM_FILE_PRIMITIVES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Platform.h"
#include "platform/TableFile.h"

namespace omru::platform::files {

// The file a write takes its owner, rights, attributes and time from: the table it replaces,
// or the file it copies. Made by OpenReplaced or OpenCopied, freed by CloseOriginal.
struct Original;

// One write's temporary file next to its target: created exclusively under a unique name,
// open to this account alone, and marked as a living writer's until ReleaseTemporary, so
// that no RemoveLeftovers takes it for the file of a writer that died.
struct Temporary;

// The system's error of the call that made the last primitive fail (errno; Windows:
// GetLastError), read before anything else is called.
int LastSystemError();

// ---- Paths ---------------------------------------------------------------------------------

// The file a write of `path` replaces: links followed, so that a link stays a link, as far as
// the table's read follows them (TableFile.h: only links of root's or this account's). False
// when the chain cannot be followed or holds a link that may not be.
bool FollowLinks(const char* path, std::string& target);

// True when `c` ends a folder's part of a path.
bool IsSeparator(char c);

// True when `entry` names a temporary file of a write of `name`: "." + name + "." and six
// letters or digits, or the one fixed name that earlier versions used. The sequence makes
// these names; RemoveLeftovers asks this of what it finds.
bool IsTemporaryName(const std::string& entry, const std::string& name);

// ---- The file a write takes its metadata from ----------------------------------------------

enum class Lookup { Found, Missing, Refused };

// Opens the table at `target` for the metadata the new file takes. Missing when there is none;
// Refused when it cannot be looked at, is no regular file, or may not be written by this
// process (a rename could replace it, but a write in place would be refused).
Lookup OpenReplaced(const std::string& target, Original*& original);
// Opens the file at `target` (where FollowLinks led; no link is followed now) for the
// metadata a copy of it takes; null when it is no regular file or cannot be read.
Original* OpenCopied(const std::string& target);
// The version of the file opened, as the table's read stamps it.
FileVersion VersionOfOriginal(const Original* original);
void CloseOriginal(Original* original);

// ---- The temporary file --------------------------------------------------------------------

// Fills `bytes` from the system's source of random numbers; false when it has none to give.
bool RandomBytes(unsigned char* bytes, std::size_t count);
// A value that differs between processes and between calls, for a name when RandomBytes
// fails: the exclusive create keeps two writers apart all the same.
std::uint64_t NameNoise();

// Creates `path` exclusively for this account alone; null when the name is taken (`taken`
// true) or the file cannot be made. `original` is the file whose place or content the new one
// takes (null for a table made where none was, which gets what the folder passes on).
Temporary* CreateTemporary(const std::string& path, const Original* original, bool& taken);
bool WriteTemporary(Temporary* temporary, const char* data, std::size_t size);
// Makes the temporary file's last-write time later than the replaced file's, even when both
// writes fall within one tick of the file system's clock, so that no reader misses the write.
bool MakeLaterThan(Temporary* temporary, const Original* replaced);
// Gives the temporary file the original's owner, group, rights and attributes, or for a new
// table (null) the rights the folder `directory` calls for, where the platform sets them
// before the file takes its name.
bool TakeRights(Temporary* temporary, const Original* original, const std::string& directory);
// Gives the temporary file the owner, group and mode of `rights` (PrepareFile), in that order,
// so that the change of owner clears no set-id bit of the mode. Windows: the file keeps what
// its folder passed on when it was made.
bool GiveRights(Temporary* temporary, const FileRights& rights);
// After CloseWriting, for a file to replace that changed since the temporary file took its
// time and rights from it: makes the temporary file later than `original` and gives it
// `original`'s owner, group, rights and attributes (or, for none, what the folder calls for),
// as MakeLaterThan and TakeRights do. Not flushed again: a crash that keeps the rename but
// not these leaves the file with rights no wider than before. False where the platform
// cannot do this to a closed file; the write is then prepared again.
bool RetakeFrom(Temporary* temporary, const Original* original, const std::string& directory);
// Flushes the file's content and metadata to stable storage.
bool SyncTemporary(Temporary* temporary);
// Closes what was written through, and says whether the close stored everything. The file
// stays marked as a living writer's.
bool CloseWriting(Temporary* temporary);
// Gives the temporary file the name `target` in one step, replacing the file there. With
// `original` the platform carries over what TakeRights did not.
bool Commit(Temporary* temporary, const std::string& target, const Original* original);
// The version of the file written, from the file itself (never from a look-up of its name,
// which another writer may have taken meanwhile), as it is once Commit gave it its name;
// false when it cannot be read.
bool WrittenVersion(Temporary* temporary, FileVersion& version);
// Removes the file when Commit did not give it its name, and lets go of it.
void ReleaseTemporary(Temporary* temporary);

// ---- The folder ----------------------------------------------------------------------------

// Removes the temporary files of `name` that writers which died left in `directory`.
void RemoveLeftovers(const std::string& directory, const std::string& name);
// Stores the folder's new entry, where the platform lets a folder be flushed.
void SyncFolder(const std::string& directory);

}  // namespace omru::platform::files

#endif
