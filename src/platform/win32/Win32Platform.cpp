// The Windows services behind the platform seam: the named mutex, the all-users
// application-data folder, file attributes and times, atomic replacement with MoveFileExA,
// the RPC run time's GUID parser and the registry below HKEY_CLASSES_ROOT.
#include <windows.h>
#include <io.h>
#include <fcntl.h>
#include <aclapi.h>
#include <rpc.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "omruLayout.h"
#include "platform/FilePrimitives.h"
#include "platform/Platform.h"
#include "platform/win32/SystemCalls.h"
#include "platform/win32/TableFileWin32.h"

namespace omru::platform {

using files::Lookup;
using win32::Sys;

// ---- The locks --------------------------------------------------------------------------

struct CallLock {
    HANDLE mutex;
};

namespace {

// Serialises the threads of this process when the named mutex was refused.
SRWLOCK processLock = SRWLOCK_INIT;

}  // namespace

CallLock* OpenCallLock() {
    // The Global\ prefix puts the mutex in the machine-wide namespace, shared by the
    // processes of every session.
    HANDLE mutex = Sys().CreateMutexA(nullptr, FALSE, "Global\\OMRU64CMMutex");
    if (mutex == nullptr) {
        return nullptr;
    }
    auto* lock = new (std::nothrow) CallLock{mutex};
    if (lock == nullptr) {
        Sys().CloseHandle(mutex);
    }
    return lock;
}

void AcquireCallLock(CallLock* lock) {
    if (lock == nullptr) {
        ::AcquireSRWLockExclusive(&processLock);
        return;
    }
    // An abandoned mutex (WAIT_ABANDONED) is owned by the caller like a free one.
    Sys().WaitForSingleObject(lock->mutex, INFINITE);
}

void ReleaseCallLock(CallLock* lock) {
    if (lock == nullptr) {
        ::ReleaseSRWLockExclusive(&processLock);
        return;
    }
    Sys().ReleaseMutex(lock->mutex);
}

void CloseCallLock(CallLock* lock) {
    if (lock == nullptr) {
        return;
    }
    Sys().CloseHandle(lock->mutex);
    delete lock;
}

// Every call holds the named mutex, which keeps every other process of the machine out
// already: the table's lock adds nothing to it.
struct TableLock {};

TableLock* LockTable(const char*, SystemError*) {
    static TableLock held;
    return &held;
}

void UnlockTable(TableLock*) {}

// ---- Folders and files ------------------------------------------------------------------

char PathSeparator() { return '\\'; }

bool CommonAppDataFolder(std::string& folder) {
    char buffer[512] = {};
    if (FAILED(Sys().SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                                      buffer))) {
        return false;
    }
    folder = buffer;
    return true;
}

bool IsDirectory(const char* path) {
    const DWORD attributes = Sys().GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

std::uint64_t ToNumber(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME ToFileTime(std::uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

std::FILE* StreamOf(HANDLE file, int flags, const char* mode) {
    const int fd = Sys().openOsfhandle(file, flags);
    if (fd < 0) {
        Sys().CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = Sys().fdopen(fd, mode);
    if (stream == nullptr) {
        ::_close(fd);
    }
    return stream;
}

}  // namespace

// The C run time offers no stream into memory here: a temporary file that deletes itself
// when closed stands in for one.
struct MemoryStream {
    std::FILE* file = nullptr;
};

MemoryStream* OpenMemoryStream() {
    char folder[MAX_PATH + 1];
    char name[MAX_PATH + 1];
    const DWORD length = Sys().GetTempPathA(sizeof folder, folder);
    if (length == 0 || length > MAX_PATH || Sys().GetTempFileNameA(folder, "omr", 0, name) == 0) {
        return nullptr;
    }
    HANDLE file = Sys().CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        Sys().DeleteFileA(name);
        return nullptr;
    }
    std::FILE* stream = StreamOf(file, _O_RDWR | _O_BINARY, "w+b");
    if (stream == nullptr) {
        return nullptr;
    }
    auto* memory = new (std::nothrow) MemoryStream{stream};
    if (memory == nullptr) {
        std::fclose(stream);
    }
    return memory;
}

std::FILE* MemoryStreamFile(MemoryStream* stream) { return stream->file; }

bool CloseMemoryStream(MemoryStream* stream, std::string& bytes) {
    std::FILE* file = stream->file;
    delete stream;
    bool ok = std::fflush(file) == 0 && std::ferror(file) == 0;
    if (ok) {
        try {
            const long size = (std::fseek(file, 0, SEEK_END) == 0) ? std::ftell(file) : -1;
            ok = size >= 0 && std::fseek(file, 0, SEEK_SET) == 0;
            if (ok) {
                bytes.resize(static_cast<std::size_t>(size));
                ok = size == 0 || std::fread(&bytes[0], 1, bytes.size(), file) == bytes.size();
            }
        } catch (...) {
            ok = false;
        }
    }
    std::fclose(file);
    return ok;
}

// ---- The primitives of a write (the sequence is in platform/ReplaceFile.cpp) -------------
//
// A write's temporary file is one that only its writer may open until it takes the table's
// place and with it the replaced table's security descriptor and attributes. It stays open
// without sharing while it is written, so a file of that pattern that can be deleted was
// left by a writer that died.

namespace {

// The access control list of a file, as text and as the descriptor that holds it (freed
// with LocalFree); both empty when it cannot be read.
struct AccessList {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    std::string text;
};

}  // namespace

struct files::Original {
    // The file's content, for a copy; INVALID_HANDLE_VALUE for a replaced table.
    HANDLE content = INVALID_HANDLE_VALUE;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    FileVersion version{};
    AccessList list;
    // True for the table a write replaces, whose place the temporary file takes with
    // ReplaceFileA; false for a file copied elsewhere.
    bool replaced = false;
};

struct files::Temporary {
    std::string path;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool committed = false;
    FileVersion version{};
    bool versionKnown = false;
};

namespace {

constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;

bool WriteAll(HANDLE file, const char* data, std::size_t left) {
    while (left > 0) {
        const DWORD chunk = left > 0x10000000u ? 0x10000000u : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!Sys().WriteFile(file, data, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

AccessList ReadAccessList(const std::string& path) {
    AccessList list;
    if (Sys().GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &list.dacl, nullptr,
                                    &list.descriptor) != ERROR_SUCCESS) {
        return AccessList{};
    }
    char* text = nullptr;
    if (Sys().ConvertSecurityDescriptorToStringSecurityDescriptorA(
            list.descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list.text = text;
        ::LocalFree(text);
    }
    return list;
}

// Where the move did not carry the original's access control list over (wine's ReplaceFileA
// does not, and a copy never does), the new file gets it here, so that it is neither more
// open nor more closed than the original.
bool RestoreAccessList(const std::string& target, const AccessList& old) {
    if (old.descriptor == nullptr) {
        return true;
    }
    AccessList now = ReadAccessList(target);
    const bool same = now.descriptor != nullptr && now.text == old.text;
    ::LocalFree(now.descriptor);
    if (same) {
        return true;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!Sys().GetSecurityDescriptorControl(old.descriptor, &control, &revision)) {
        return false;
    }
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return Sys().SetNamedSecurityInfoA(const_cast<char*>(target.c_str()), SE_FILE_OBJECT, which,
                                       nullptr, nullptr, old.dacl, nullptr) == ERROR_SUCCESS;
}

// A security descriptor that lets the calling account alone open the file; null when it
// cannot be made. Freed with LocalFree.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!Sys().OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known =
        Sys().GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    Sys().CloseHandle(token);
    char* sid = nullptr;
    if (!known ||
        !Sys().ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        return nullptr;
    }
    // Protected: nothing inherited from the folder; full access for this account alone.
    const std::string text = std::string("D:P(A;;FA;;;") + sid + ")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!Sys().ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1,
                                                                    &descriptor, nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// Puts the temporary file in the place of an existing table, with the table's security
// descriptor and attributes.
bool ReplaceExisting(const std::string& target, const std::string& temporary) {
    if (Sys().ReplaceFileA(target.c_str(), temporary.c_str(), nullptr,
                           REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
        return true;
    }
    // The table went but the new file kept its name: it is all there is of the table now.
    return ::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
           Sys().GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
           Sys().MoveFileExA(temporary.c_str(), target.c_str(), kMoveFlags) != 0;
}

void CloseIfOpen(HANDLE& file) {
    if (file != INVALID_HANDLE_VALUE) {
        Sys().CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

}  // namespace

// The file a path names, through any symbolic link, so that a link stays a link.
bool files::FollowLinks(const char* path, std::string& target) {
    target = path;
    HANDLE file = Sys().CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return true;
    }
    char buffer[1024];
    const DWORD length =
        Sys().GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    Sys().CloseHandle(file);
    if (length != 0 && length < sizeof buffer) {
        target.assign(buffer, length);
    }
    return true;
}

bool files::IsSeparator(char c) { return c == '\\' || c == '/'; }

files::Lookup files::OpenReplaced(const std::string& target, Original*& original) {
    original = nullptr;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!Sys().GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data)) {
        return Lookup::Missing;
    }
    if ((data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
        return Lookup::Refused;
    }
    // A rename could replace a file this process may not write; refuse it as writing it in
    // place would be refused.
    HANDLE probe = Sys().CreateFileA(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return Lookup::Refused;
    }
    BY_HANDLE_FILE_INFORMATION information;
    const bool known = Sys().GetFileInformationByHandle(probe, &information) != 0;
    Sys().CloseHandle(probe);
    if (!known) {
        return Lookup::Refused;
    }
    auto* opened = new Original;
    opened->data = data;
    opened->version = win32::VersionOf(information);
    opened->replaced = true;
    opened->list = ReadAccessList(target);
    original = opened;
    return Lookup::Found;
}

files::Original* files::OpenCopied(const std::string& target) {
    auto* opened = new Original;
    const char* path = target.c_str();
    // Without backup semantics a directory cannot be opened, so only files are copied.
    opened->content = Sys().CreateFileA(path, GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    BY_HANDLE_FILE_INFORMATION information;
    if (opened->content == INVALID_HANDLE_VALUE ||
        !Sys().GetFileInformationByHandle(opened->content, &information) ||
        !Sys().GetFileAttributesExA(path, GetFileExInfoStandard, &opened->data)) {
        CloseOriginal(opened);
        return nullptr;
    }
    opened->version = win32::VersionOf(information);
    opened->list = ReadAccessList(path);
    return opened;
}

FileVersion files::VersionOfOriginal(const Original* original) { return original->version; }

void files::CloseOriginal(Original* original) {
    if (original != nullptr) {
        CloseIfOpen(original->content);
        ::LocalFree(original->list.descriptor);
        delete original;
    }
}

bool files::RandomBytes(unsigned char* bytes, std::size_t count) {
    return Sys().SystemFunction036(bytes, static_cast<ULONG>(count)) != FALSE;
}

std::uint64_t files::NameNoise() {
    static LONG counter = 0;
    std::uint64_t mixed = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                          static_cast<std::uint64_t>(::InterlockedIncrement(&counter)) ^
                          ::GetTickCount64() << 16;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    return mixed ^ static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15u;
}

// A file that takes an original's place or content is this account's alone until it has
// the original's descriptor; a new table's file gets what the folder passes on, as the
// table will.
files::Temporary* files::CreateTemporary(const std::string& path, const Original* original,
                                         bool& taken) {
    auto* temporary = new Temporary{path};
    PSECURITY_DESCRIPTOR descriptor = original != nullptr ? OwnerOnlyDescriptor() : nullptr;
    if (original == nullptr || descriptor != nullptr) {
        SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
        temporary->file = Sys().CreateFileA(path.c_str(), GENERIC_WRITE | GENERIC_READ, 0,
                                            original != nullptr ? &attributes : nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
        taken = temporary->file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_EXISTS;
        ::LocalFree(descriptor);
    }
    if (temporary->file == INVALID_HANDLE_VALUE) {
        delete temporary;
        return nullptr;
    }
    return temporary;
}

bool files::WriteTemporary(Temporary* temporary, const char* data, std::size_t size) {
    return WriteAll(temporary->file, data, size);
}

bool files::MakeLaterThan(Temporary* temporary, const Original* replaced) {
    const std::uint64_t previous = ToNumber(replaced->data.ftLastWriteTime);
    // 100-nanosecond units: 100 ns, 10 ms, 2 s (the coarsest file systems keep 2 s).
    static const std::uint64_t steps[] = {1, 100000, 20000000};
    for (const std::uint64_t step : steps) {
        FILETIME written;
        if (!Sys().GetFileTime(temporary->file, nullptr, nullptr, &written)) {
            return false;
        }
        if (ToNumber(written) > previous) {
            return true;
        }
        const FILETIME later = ToFileTime(previous + step);
        if (!Sys().SetFileTime(temporary->file, nullptr, nullptr, &later)) {
            return false;
        }
    }
    // An old time far in the future: the new one differs from it all the same.
    return true;
}

// The descriptor and attributes come with the move (Commit), once the file is whole.
bool files::TakeRights(Temporary*, const Original*, const std::string&) { return true; }

int files::LastSystemError() { return static_cast<int>(::GetLastError()); }

// A file made without an original already has what its folder passes on.
bool files::GiveRights(Temporary*, const FileRights&) { return true; }

// Once its handle is closed the file cannot be reopened for its time (nothing else may open
// it), and its rights come with the move: the write is prepared again.
bool files::RetakeFrom(Temporary*, const Original*, const std::string&) { return false; }

bool files::SyncTemporary(Temporary* temporary) {
    return Sys().FlushFileBuffers(temporary->file) != 0;
}

// The file's version is read from the handle written through, the last one there is: the
// move keeps its index, size and last-write time.
bool files::CloseWriting(Temporary* temporary) {
    HANDLE file = temporary->file;
    temporary->file = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION information;
    temporary->versionKnown = Sys().GetFileInformationByHandle(file, &information) != 0;
    if (temporary->versionKnown) {
        temporary->version = win32::VersionOf(information);
    }
    return Sys().CloseHandle(file) != 0;
}

bool files::Commit(Temporary* temporary, const std::string& target, const Original* original) {
    const bool replacing = original != nullptr && original->replaced;
    temporary->committed =
        replacing ? ReplaceExisting(target, temporary->path)
                  : Sys().MoveFileExA(temporary->path.c_str(), target.c_str(), kMoveFlags) != 0;
    if (temporary->committed && original != nullptr) {
        // ReplaceFileA keeps them; set them again where a file system did not, and give a
        // copy its original's (less the read-only flag, which would keep the next copy out).
        Sys().SetFileAttributesA(target.c_str(),
                                 original->data.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
        RestoreAccessList(target, original->list);
    }
    return temporary->committed;
}

bool files::WrittenVersion(Temporary* temporary, FileVersion& version) {
    if (temporary->versionKnown) {
        version = temporary->version;
    }
    return temporary->versionKnown;
}

void files::ReleaseTemporary(Temporary* temporary) {
    if (temporary == nullptr) {
        return;
    }
    CloseIfOpen(temporary->file);
    if (!temporary->committed) {
        Sys().DeleteFileA(temporary->path.c_str());
    }
    delete temporary;
}

// Deletes what writers of `name` that died left in `directory`; a living writer's file is
// open without delete sharing and stays.
void files::RemoveLeftovers(const std::string& directory, const std::string& name) {
    WIN32_FIND_DATAA entry;
    HANDLE search = Sys().FindFirstFileA((directory + "\\." + name + ".*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
            IsTemporaryName(entry.cFileName, name)) {
            Sys().DeleteFileA((directory + "\\" + entry.cFileName).c_str());
        }
    } while (Sys().FindNextFileA(search, &entry));
    Sys().FindClose(search);
}

// Windows has no flush of a folder; the new name is the file system's to keep.
void files::SyncFolder(const std::string&) {}

// ---- GUID strings -----------------------------------------------------------------------

bool IsValidGuidString(const char* text) {
    UUID parsed;
    return ::UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text)), &parsed) ==
           RPC_S_OK;
}

// ---- The installed-implementations key -------------------------------------------------

struct RegistryKey {
    HKEY key;
};

namespace {

RegistryKey* Wrap(HKEY key) {
    auto* wrapped = new (std::nothrow) RegistryKey{key};
    if (wrapped == nullptr) {
        Sys().RegCloseKey(key);
    }
    return wrapped;
}

}  // namespace

RegistryKey* OpenInstalledKey() {
    HKEY key = nullptr;
    if (Sys().RegOpenKeyExA(HKEY_CLASSES_ROOT, OMRU_LAYOUT_KEY_PARENT "\\" OMRU_LAYOUT_KEY_NAME, 0,
                            KEY_READ, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return Wrap(key);
}

RegistryKey* OpenSubkey(RegistryKey* parent, const char* name) {
    HKEY key = nullptr;
    if (Sys().RegOpenKeyExA(parent->key, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return nullptr;
    }
    return Wrap(key);
}

bool CountSubkeys(RegistryKey* key, std::uint32_t& count) {
    DWORD subkeys = 0;
    const LONG result =
        Sys().RegQueryInfoKeyA(key->key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr);
    count = subkeys;
    return result == ERROR_SUCCESS;
}

bool EnumerateSubkey(RegistryKey* key, std::uint32_t index, char* name, std::size_t capacity) {
    DWORD length = static_cast<DWORD>(capacity);
    return Sys().RegEnumKeyExA(key->key, index, name, &length, nullptr, nullptr, nullptr,
                               nullptr) == ERROR_SUCCESS;
}

bool ReadDefaultValue(RegistryKey* key, char* value, std::size_t capacity) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity);
    if (Sys().RegQueryValueExA(key->key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value),
                               &size) != ERROR_SUCCESS) {
        return false;
    }
    // The registry hands stored bytes back as they are; a value stored without its
    // terminating zero gets one where there is room, and does not fit otherwise.
    if (size == 0 || value[size - 1] != '\0') {
        if (size >= capacity) {
            return false;
        }
        value[size] = '\0';
    }
    return true;
}

void CloseKey(RegistryKey* key) {
    if (key == nullptr) {
        return;
    }
    Sys().RegCloseKey(key->key);
    delete key;
}

}  // namespace omru::platform
