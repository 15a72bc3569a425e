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

#include "platform/Platform.h"
#include "platform/win32/SystemCalls.h"

namespace omru::platform {

using win32::Sys;

// ---- The machine-wide lock --------------------------------------------------------------

struct MachineLock {
    HANDLE mutex;
};

namespace {

// Serialises the threads of this process when the named mutex was refused.
SRWLOCK processLock = SRWLOCK_INIT;

}  // namespace

MachineLock* OpenMachineLock() {
    // The Global\ prefix puts the mutex in the machine-wide namespace, shared by the
    // processes of every session.
    HANDLE mutex = Sys().CreateMutexA(nullptr, FALSE, "Global\\OMRU64CMMutex");
    if (mutex == nullptr) {
        return nullptr;
    }
    auto* lock = new (std::nothrow) MachineLock{mutex};
    if (lock == nullptr) {
        Sys().CloseHandle(mutex);
    }
    return lock;
}

void AcquireMachineLock(MachineLock* lock) {
    if (lock == nullptr) {
        ::AcquireSRWLockExclusive(&processLock);
        return;
    }
    // An abandoned mutex (WAIT_ABANDONED) is owned by the caller like a free one.
    Sys().WaitForSingleObject(lock->mutex, INFINITE);
}

// A named mutex cannot be replaced under its holders.
void ConfirmMachineLock(MachineLock*) {}

void ReleaseMachineLock(MachineLock* lock) {
    if (lock == nullptr) {
        ::ReleaseSRWLockExclusive(&processLock);
        return;
    }
    Sys().ReleaseMutex(lock->mutex);
}

void CloseMachineLock(MachineLock* lock) {
    if (lock == nullptr) {
        return;
    }
    Sys().CloseHandle(lock->mutex);
    delete lock;
}

// ---- Folders and files ------------------------------------------------------------------

char PathSeparator() { return '\\'; }

bool CommonAppDataFolder(std::string& folder) {
    char buffer[512] = {};
    if (FAILED(Sys().SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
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

bool ReadLastWriteTime(const char* path, std::uint64_t& time) {
    WIN32_FIND_DATAA entry;
    HANDLE search = Sys().FindFirstFileA(path, &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The two values kept for "no file" and "not known" move to times after the year 30000.
    const std::uint64_t written = ToNumber(entry.ftLastWriteTime);
    time = written == kNoFileTime || written == kUnknownFileTime ? written ^ (std::uint64_t{1} << 63) : written;
    Sys().FindClose(search);
    return true;
}

std::FILE* OpenForReading(const char* path) {
    // Without backup semantics a directory cannot be opened, so only files come back.
    HANDLE file = Sys().CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Short of memory or handles, the file may be fine: no caller may take it for one
        // that cannot be read and put the default table in its place.
        const DWORD error = ::GetLastError();
        if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ||
            error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NO_SYSTEM_RESOURCES) {
            throw std::bad_alloc();
        }
        return nullptr;
    }
    std::FILE* stream = StreamOf(file, _O_RDONLY | _O_BINARY, "rb");
    if (stream == nullptr) {
        // The run time could not make a descriptor or a stream: out of memory or slots.
        throw std::bad_alloc();
    }
    return stream;
}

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

namespace {

// The file a path names, through any symbolic link, so that a link stays a link.
std::string FinalPath(const char* path) {
    HANDLE file = Sys().CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return path;
    }
    char buffer[1024];
    const DWORD length = Sys().GetFinalPathNameByHandleA(file, buffer, sizeof buffer, FILE_NAME_NORMALIZED);
    Sys().CloseHandle(file);
    if (length == 0 || length >= sizeof buffer) {
        return path;
    }
    return std::string(buffer, length);
}

bool WriteAll(HANDLE file, const std::string& bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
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

// Makes the new file's last-write time later than the replaced one's, even within one
// tick of the file system's clock, so that no reader misses the write.
void MakeLaterThan(HANDLE file, std::uint64_t previous) {
    // 100-nanosecond units: 100 ns, 10 ms, 2 s (the coarsest file systems keep 2 s).
    static const std::uint64_t steps[] = {1, 100000, 20000000};
    for (const std::uint64_t step : steps) {
        FILETIME written;
        if (!Sys().GetFileTime(file, nullptr, nullptr, &written) || ToNumber(written) > previous) {
            return;
        }
        const FILETIME later = ToFileTime(previous + step);
        Sys().SetFileTime(file, nullptr, nullptr, &later);
    }
}

}  // namespace

// ---- The steps of a write ----------------------------------------------------------------
//
// The new content goes to a temporary file of a unique name in the table's folder, which
// only its writer may open until ReplaceFileA gives it the replaced table's security
// descriptor and attributes along with its name. A writer's file stays open without
// sharing while it is written, so a file of that pattern that can be deleted was left by a
// writer that died.

namespace {

constexpr std::size_t kUniqueLength = 6;
constexpr const char kUniqueAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool IsTemporaryName(const std::string& entry, const std::string& name) {
    const std::string prefix = "." + name + ".";
    if (entry.size() != prefix.size() + kUniqueLength || entry.compare(0, prefix.size(), prefix) != 0) {
        return entry == prefix + "tmp";
    }
    return entry.find_first_not_of(kUniqueAlphabet, prefix.size()) == std::string::npos;
}

// Deletes what writers of `name` that died left in `directory`; a living writer's file is
// open without delete sharing and stays.
void RemoveLeftovers(const std::string& directory, const std::string& name) {
    WIN32_FIND_DATAA entry;
    HANDLE search = Sys().FindFirstFileA((directory + "\\." + name + ".*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsTemporaryName(entry.cFileName, name)) {
            Sys().DeleteFileA((directory + "\\" + entry.cFileName).c_str());
        }
    } while (Sys().FindNextFileA(search, &entry));
    Sys().FindClose(search);
}

void FillUnique(char* letters) {
    static LONG counter = 0;
    std::uint64_t mixed = (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                          static_cast<std::uint64_t>(::InterlockedIncrement(&counter)) ^ ::GetTickCount64() << 16;
    LARGE_INTEGER now;
    ::QueryPerformanceCounter(&now);
    mixed ^= static_cast<std::uint64_t>(now.QuadPart) * 0x9E3779B97F4A7C15u;
    for (std::size_t i = 0; i < kUniqueLength; ++i) {
        mixed = mixed * 6364136223846793005u + 1442695040888963407u;
        letters[i] = kUniqueAlphabet[(mixed >> 33) % (sizeof kUniqueAlphabet - 1)];
    }
}

// A security descriptor that lets the calling account alone open the file; null when it
// cannot be made. Freed with LocalFree.
PSECURITY_DESCRIPTOR OwnerOnlyDescriptor() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return nullptr;
    }
    BYTE buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD size = 0;
    const bool known = ::GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) != 0;
    Sys().CloseHandle(token);
    char* sid = nullptr;
    if (!known || !::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) {
        return nullptr;
    }
    // Protected: nothing inherited from the folder; full access for this account alone.
    const std::string text = std::string("D:P(A;;FA;;;") + sid + ")";
    ::LocalFree(sid);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA(text.c_str(), SDDL_REVISION_1, &descriptor,
                                                                nullptr)) {
        return nullptr;
    }
    return descriptor;
}

// Creates the temporary file next to the table, open without sharing. `replacing` says that
// it takes an existing table's place and so its descriptor: until then it is this
// account's alone. A new table's file gets what the folder passes on, as the table will.
HANDLE CreatePrivateTemporary(const std::string& prefix, bool replacing, std::string& temporary) {
    PSECURITY_DESCRIPTOR descriptor = replacing ? OwnerOnlyDescriptor() : nullptr;
    if (replacing && descriptor == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE file = INVALID_HANDLE_VALUE;
    temporary = prefix + std::string(kUniqueLength, 'X');
    for (int attempt = 0; attempt < 100 && file == INVALID_HANDLE_VALUE; ++attempt) {
        FillUnique(&temporary[temporary.size() - kUniqueLength]);
        file = Sys().CreateFileA(temporary.c_str(), GENERIC_WRITE | GENERIC_READ, 0, replacing ? &attributes : nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) {
            break;
        }
    }
    ::LocalFree(descriptor);
    return file;
}

// The access control list of a file, as text and as the descriptor that holds it (freed
// with LocalFree); both empty when it cannot be read.
struct AccessList {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    std::string text;
};

AccessList ReadAccessList(const std::string& path) {
    AccessList list;
    if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                &list.dacl, nullptr, &list.descriptor) != ERROR_SUCCESS) {
        return AccessList{};
    }
    char* text = nullptr;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(list.descriptor, SDDL_REVISION_1,
                                                               DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list.text = text;
        ::LocalFree(text);
    }
    return list;
}

// Where ReplaceFileA did not carry the replaced table's access control list over (wine's
// does not), the new table gets it here, so that it is neither more open nor more closed.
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
    ::GetSecurityDescriptorControl(old.descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    return ::SetNamedSecurityInfoA(const_cast<char*>(target.c_str()), SE_FILE_OBJECT, which, nullptr, nullptr,
                                   old.dacl, nullptr) == ERROR_SUCCESS;
}

// Puts the temporary file in the place of an existing table, with the table's security
// descriptor and attributes.
bool ReplaceExisting(const std::string& target, const std::string& temporary) {
    if (Sys().ReplaceFileA(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr)) {
        return true;
    }
    // The table went but the new file kept its name: it is all there is of the table now.
    return ::GetLastError() == ERROR_UNABLE_TO_MOVE_REPLACEMENT &&
           Sys().GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
           Sys().MoveFileExA(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace

bool ReplaceFileContents(const char* path, const std::string& bytes) {
    const std::string target = FinalPath(path);
    WIN32_FILE_ATTRIBUTE_DATA old;
    const bool exists = Sys().GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &old) != 0;
    if (exists) {
        if ((old.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
            (old.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
            return false;
        }
        // A rename could replace a file this process may not write; refuse it as writing
        // it in place would be refused.
        HANDLE probe = Sys().CreateFileA(target.c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            return false;
        }
        Sys().CloseHandle(probe);
    }

    const std::size_t slash = target.find_last_of("\\/");
    const std::string directory = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    RemoveLeftovers(directory, name);
    const AccessList oldList = exists ? ReadAccessList(target) : AccessList{};
    std::string temporary;
    HANDLE file = CreatePrivateTemporary(directory + "\\." + name + ".", exists, temporary);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bool ok = WriteAll(file, bytes);
    if (ok && exists) {
        MakeLaterThan(file, ToNumber(old.ftLastWriteTime));
    }
    ok = ok && Sys().FlushFileBuffers(file) != 0;
    ok = Sys().CloseHandle(file) != 0 && ok;
    ok = ok && (exists ? ReplaceExisting(target, temporary)
                       : Sys().MoveFileExA(temporary.c_str(), target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
    if (!ok) {
        ::LocalFree(oldList.descriptor);
        Sys().DeleteFileA(temporary.c_str());
        return false;
    }
    if (exists) {
        // ReplaceFileA keeps them; set them again where a file system did not.
        Sys().SetFileAttributesA(target.c_str(), old.dwFileAttributes);
        RestoreAccessList(target, oldList);
    }
    ::LocalFree(oldList.descriptor);
    return true;
}

bool KeepCopy(const char* path, const char* copyPath) {
    // The copy is made under a temporary name and then takes its own in one move, as a
    // write of the table does; a file of the temporary name is a leftover of a copy that
    // died.
    const std::string copy = copyPath;
    const std::size_t slash = copy.find_last_of("\\/");
    const std::string temporary = slash == std::string::npos
                                      ? "." + copy + ".tmp"
                                      : copy.substr(0, slash + 1) + "." + copy.substr(slash + 1) + ".tmp";
    Sys().DeleteFileA(temporary.c_str());
    if (!Sys().CopyFileA(path, temporary.c_str(), TRUE)) {
        Sys().DeleteFileA(temporary.c_str());
        return false;
    }
    // A read-only copy could not be replaced by the next one.
    const DWORD attributes = Sys().GetFileAttributesA(temporary.c_str());
    bool ok = attributes != INVALID_FILE_ATTRIBUTES &&
              Sys().SetFileAttributesA(temporary.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) != 0;
    if (ok) {
        HANDLE file = Sys().CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ok = file != INVALID_HANDLE_VALUE && Sys().FlushFileBuffers(file) != 0;
        if (file != INVALID_HANDLE_VALUE) {
            ok = Sys().CloseHandle(file) != 0 && ok;
        }
    }
    ok = ok && Sys().MoveFileExA(temporary.c_str(), copyPath, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) {
        Sys().DeleteFileA(temporary.c_str());
    }
    return ok;
}

// ---- GUID strings -----------------------------------------------------------------------

bool IsValidGuidString(const char* text) {
    UUID parsed;
    return ::UuidFromStringA(reinterpret_cast<RPC_CSTR>(const_cast<char*>(text)), &parsed) == RPC_S_OK;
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
    if (Sys().RegOpenKeyExA(HKEY_CLASSES_ROOT, "OMRU.GlobalRM\\VendorSpecificRMs", 0, KEY_READ, &key) !=
        ERROR_SUCCESS) {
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
    const LONG result = Sys().RegQueryInfoKeyA(key->key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr);
    count = subkeys;
    return result == ERROR_SUCCESS;
}

bool EnumerateSubkey(RegistryKey* key, std::uint32_t index, char* name, std::size_t capacity) {
    DWORD length = static_cast<DWORD>(capacity);
    return Sys().RegEnumKeyExA(key->key, index, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS;
}

bool ReadDefaultValue(RegistryKey* key, char* value, std::size_t capacity) {
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(capacity);
    if (Sys().RegQueryValueExA(key->key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) !=
        ERROR_SUCCESS) {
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
