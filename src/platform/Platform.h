// The operating-system services the library needs, behind one narrow interface.
//
// The core (boundary, table, installed) includes this header and no OS header. Each
// platform implements it in one self-contained place (posix/, win32/); exactly one of them
// is linked into a library. Functions report failure by their result. The one exception
// that leaves them is std::bad_alloc: the functions that build or fill a std::string
// (CommonAppDataFolder, CloseMemoryStream, PrepareReplacement, RetargetReplacement,
// PrepareCopy, PrepareFile, RemoveLeftoversOf) let it through when that allocation fails. The
// atomic replace behind the last five is written once (ReplaceFile.cpp) over FilePrimitives.h;
// the tool links it, with the table's lock, for its own files (the target omru_file_write). A
// failure whose cause a caller reports carries it as a SystemError (SystemError.h). The table
// file's read and version stamp are in TableFile.h, which the tool links too.
#ifndef OMRU_PLATFORM_PLATFORM_H
#define OMRU_PLATFORM_PLATFORM_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/SystemError.h"
#include "platform/TableFile.h"

namespace omru::platform {

// ---- The locks -------------------------------------------------------------------------

// The lock around every call: the threads of this process take their turns on it, and on
// Windows so do the processes of the machine (the named mutex "Global\OMRU64CMMutex",
// which every export holds for its whole duration). POSIX: a mutex of the process, as a
// POSIX reader needs no other process held off (a write replaces the table in one rename)
// and a writer takes the table's lock below. Opened when the library is loaded; null when
// the platform refuses it, and then only the threads of this process are serialised.
struct CallLock;
CallLock* OpenCallLock();
// Waits without a time limit. A named mutex whose holder died is acquired like a free one.
void AcquireCallLock(CallLock* lock);
void ReleaseCallLock(CallLock* lock);
void CloseCallLock(CallLock* lock);

// The table's lock, which a write holds from its look at the file on disk that decides it
// until the new file (and the copy of a damaged one) has its name: no two writers of the
// machine are ever inside at once, and no reader waits for it. POSIX: flock(2) on the lock
// file `lockPath` (ConflictTbl.lock in the data folder), made where missing by the first
// process that may write there, with the folder's group and mode 0640; never reached
// through a link, never a FIFO or a device. Windows: nothing beyond the call lock, which
// holds every process of the machine off already. Waits without a time limit; released
// when the holder dies. Null when the lock file cannot be opened or the lock not taken: the
// write then writes nothing, and `error` (where given) says which step failed and why (no
// system error for a lock file that is no regular file, or that kept being replaced).
struct TableLock;
TableLock* LockTable(const char* lockPath, SystemError* error = nullptr);
// Null is no lock, and nothing to do.
void UnlockTable(TableLock* lock);

// ---- Folders and files -----------------------------------------------------------------

// The separator of path components ('\\' or '/').
char PathSeparator();

// The machine's all-users application-data folder; false when it cannot be determined.
bool CommonAppDataFolder(std::string& folder);

// True when `path` names an existing directory (a link to one counts).
bool IsDirectory(const char* path);

// A stdio stream into memory: the XML printer writes into it. The caller closes it with
// CloseMemoryStream, which hands back what was written.
struct MemoryStream;
MemoryStream* OpenMemoryStream();
std::FILE* MemoryStreamFile(MemoryStream* stream);
// False when the stream failed; `bytes` then holds nothing useful.
bool CloseMemoryStream(MemoryStream* stream, std::string& bytes);

// ---- Writing a file in one step --------------------------------------------------------
//
// A write puts a new file in place in two steps, so that the table's lock is held for the
// second alone. A Prepare call writes the whole file to a temporary file of its own beside
// the target (unique name, created exclusively, this account's alone until it has its
// rights), gives it a last-write time later than the file it replaces, that file's owner
// (where this process may set it), group (where it belongs to it), rights, access control
// list and other attributes (a file made where none was gets the folder's group and rights
// from the folder, not from the umask), flushes it to stable storage and closes it; it also
// removes what writers that died left behind. CommitFile then gives it the target's name in
// one step: readers see the old file or the new one, never a part. FinishFile comes after
// the lock is released. Whatever fails, the target stays whole and nothing is left behind.
struct PendingFile;

// The file at `path` is to be replaced by `bytes`. A path that is a link allowed by the
// table's read (TableFile.h) stays a link, and the file it leads to is replaced (or created
// where the link leads to nothing). `replaced` receives the version of the file replaced
// (kMissingFile for none): the new file took its rights and time from that file, so only
// that file may be there when CommitFile runs. Null when the file may not be replaced (a
// link of another account, no regular file, a file this process may not write although a
// rename could replace it) or the temporary file cannot be written.
PendingFile* PrepareReplacement(const char* path, const std::string& bytes, FileVersion& replaced);

// The file that `file` replaces has changed since it was prepared (another writer replaced
// it): gives the prepared file the time and rights for the file there now, without writing
// or flushing its content again, and `replaced` that file's version. False when that is not
// possible (the file there may not be replaced, or the platform cannot redo them); the
// write is then prepared again, or fails.
bool RetargetReplacement(PendingFile* file, FileVersion& replaced);

// A copy of the file at `path` (links as above), whose content is `bytes`, to be kept as
// `copyPath`, replacing any file of that name in one step so that `copyPath` names the older
// copy or the new one whole at every moment. It takes the original's owner and rights and
// opens it to no more accounts than the original's permission bits do. `source` receives
// the version of the file whose rights it took; its content is the caller's to vouch for.
PendingFile* PrepareCopy(const char* path, const std::string& bytes, const char* copyPath,
                         FileVersion& source);

// Gives the file its name in one step. `written` receives the version of the file now at
// that name, read from the file itself (kUnknownVersion when it cannot be read). False when
// that fails: the file there stays as it was, and `error` (where given) says why.
bool CommitFile(PendingFile* file, FileVersion& written, SystemError* error = nullptr);

// Removes the temporary file unless it got its name, stores the folder's new entry where
// it did, and frees what the write held. Null is nothing to do.
void FinishFile(PendingFile* file);

// The owner, group and permission bits that a file the tool writes for the machine gets, in the
// POSIX layer's numbers. The Windows layer gives such a file what its folder passes on, as it
// does for a new table, and ignores them.
struct FileRights {
    std::uint32_t owner = 0;
    std::uint32_t group = 0;
    std::uint32_t mode = 0;
};

// A new file for the name `path` itself (a link there is replaced, not followed) whose content
// is `bytes` and whose rights are `rights`, not those of the file it replaces: the tool's own
// files (setup's lock file and its hand-back of the table, the installed-implementations
// entries), written in the same steps as the table. CommitFile and FinishFile follow, as for
// the table. Null when the temporary file cannot be written; `error` then says which step
// failed and why. An owner or group of kKeepId keeps what the file got when it was made
// (this account, and the folder's group or this account's).
constexpr std::uint32_t kKeepId = ~std::uint32_t{0};
PendingFile* PrepareFile(const char* path, const std::string& bytes, const FileRights& rights,
                         SystemError& error);

// Removes the temporary files that writers of `path` which died left beside it. A write
// removes its own target's (PrepareReplacement, PrepareCopy); this is for a file that is
// written seldom, the copy of a damaged table, whose writer may have died long ago.
void RemoveLeftoversOf(const char* path);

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
