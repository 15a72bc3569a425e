// The operating-system services the library needs, behind one narrow interface.
//
// The core (boundary, table, installed) includes this header and no OS header. Each
// platform implements it in one self-contained place (posix/, win32/); exactly one of them
// is linked into a library. Functions report failure by their result. The one exception
// that leaves them is std::bad_alloc: OpenForReading throws it on purpose (see there), and
// the functions that build or fill a std::string (CommonAppDataFolder, CloseMemoryStream,
// ReplaceFileContents, KeepCopy) let it through when that allocation fails. The atomic
// replace behind the last two is written once (ReplaceFile.cpp) over FilePrimitives.h.
#ifndef OMRU_PLATFORM_PLATFORM_H
#define OMRU_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace omru::platform {

// ---- The machine-wide lock -------------------------------------------------------------

// Opaque handle of the lock shared by every process of the machine that loads the library.
struct MachineLock;

// Creates or opens the lock at library load; null when the platform refuses it.
MachineLock* OpenMachineLock();
// Waits without a time limit. A lock whose holder died is acquired like a free one. With a
// null handle only the threads of this process are serialised.
void AcquireMachineLock(MachineLock* lock);
// Makes sure that the lock held is still the one every process takes, and waits for that one
// when it is not (a POSIX lock file can be replaced or removed while it is open). A call runs
// this before it reads or writes the table file. A call that works on its own process's
// document alone needs only the lock's hold on this process's threads, and saves the check.
void ConfirmMachineLock(MachineLock* lock);
void ReleaseMachineLock(MachineLock* lock);
void CloseMachineLock(MachineLock* lock);

// ---- Folders and files -----------------------------------------------------------------

// The separator of path components ('\\' or '/').
char PathSeparator();

// The machine's all-users application-data folder; false when it cannot be determined.
bool CommonAppDataFolder(std::string& folder);

// True when `path` names an existing directory (a link to one counts).
bool IsDirectory(const char* path);

// Two values that ReadLastWriteTime never gives, whatever time a file carries (the epoch
// and times before it included): callers keep them for "no file" and "not known".
constexpr std::uint64_t kNoFileTime = 0;
constexpr std::uint64_t kUnknownFileTime = ~std::uint64_t{0};

// The file's last-write time as one 64-bit value, compared for equality only; never
// kNoFileTime or kUnknownFileTime. False (and `time` untouched) when the file's directory
// entry cannot be looked up.
bool ReadLastWriteTime(const char* path, std::uint64_t& time);

// Opens a regular file for reading in binary mode; null when it cannot be opened or is not
// a regular file. The caller closes it with std::fclose. Throws std::bad_alloc when the
// system is short of memory or descriptors: the file may be fine, and no caller may take it
// for one that cannot be read.
std::FILE* OpenForReading(const char* path);

// A stdio stream into memory: the XML printer writes into it. The caller closes it with
// CloseMemoryStream, which hands back what was written.
struct MemoryStream;
MemoryStream* OpenMemoryStream();
std::FILE* MemoryStreamFile(MemoryStream* stream);
// False when the stream failed; `bytes` then holds nothing useful.
bool CloseMemoryStream(MemoryStream* stream, std::string& bytes);

// Replaces the file at `path` with `bytes` atomically: readers see the old file or the new
// one, never a part; on failure the old file stays whole and nothing is left behind. The
// new file is later (by last-write time) than the one it replaced. A file this process may
// not write is refused. A path that is a link stays a link (its target is replaced).
// The new file is open to no more accounts than the one it replaces: it keeps that file's
// owner where this process may set it, its group where this process belongs to it, its
// rights, access control list and other attributes. A file created where none was takes
// the folder's group and rights from the folder, not from the umask. Each call writes a
// temporary file of its own and removes those that writers which died left behind.
bool ReplaceFileContents(const char* path, const std::string& bytes);

// Keeps a copy of the file at `path` (a link is followed) as `copyPath`, replacing any
// file of that name in one step, so that `copyPath` names the older copy or the new one
// whole at every moment; `path` itself is left as it is. The copy opens the file to no more
// accounts than its permission bits do. False when the copy cannot be made; nothing is then
// left behind.
bool KeepCopy(const char* path, const char* copyPath);

// ---- GUID strings ----------------------------------------------------------------------

// True when `text` is a GUID string as the platform's parser accepts it.
bool IsValidGuidString(const char* text);

// ---- The installed-implementations key -------------------------------------------------

// Opaque handle of an open registry key (or its stand-in).
struct RegistryKey;

// Opens the installed-implementations key for reading; null when it cannot be opened.
RegistryKey* OpenInstalledKey();
// Opens the named subkey of an open key; null when it cannot be opened.
RegistryKey* OpenSubkey(RegistryKey* key, const char* name);
// The number of subkeys; false when it cannot be read.
bool CountSubkeys(RegistryKey* key, std::uint32_t& count);
// The name of the subkey at `index` in the key's enumeration order, zero-terminated into
// `name` of `capacity` bytes; false when there is none or the name does not fit.
bool EnumerateSubkey(RegistryKey* key, std::uint32_t index, char* name, std::size_t capacity);
// The key's default value as zero-terminated text into `value` of `capacity` bytes; false
// when there is none or it does not fit.
bool ReadDefaultValue(RegistryKey* key, char* value, std::size_t capacity);
void CloseKey(RegistryKey* key);

}  // namespace omru::platform

#endif
