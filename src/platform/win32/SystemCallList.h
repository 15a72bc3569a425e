// The calls of the Win32 layer that touch files, folders, security descriptors, the
// machine-wide mutex and the registry, one row each, in the shape of the POSIX layer's list
// (platform/posix/SystemCallList.h): the call table, its real calls and, in the test
// builds, the fault hooks and their names are made from these rows.
//
// X(member, Name, result, failure, (parameters), (arguments), "printed name", real call,
//   (errors))
//   Name       the same as member for the system's calls: the names without A are macros
//              of windows.h
//   failure    what the call returns when it fails with the GetLastError value `error`;
//              the registry's calls and two of the security calls return the error itself,
//              and the shell's an HRESULT made of it
//   errors     the GetLastError values a failure of the call may bring, the ones a fault
//              sweep injects there
#ifndef OMRU_PLATFORM_WIN32_SYSTEM_CALL_LIST_H
#define OMRU_PLATFORM_WIN32_SYSTEM_CALL_LIST_H

// clang-format off
#define OMRU_WIN32_SYSTEM_CALLS(X) \
    X(CreateFileA, CreateFileA, HANDLE, INVALID_HANDLE_VALUE, (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile), (path, access, share, security, disposition, flags, templateFile), "CreateFileA", ::CreateFileA, (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_TOO_MANY_OPEN_FILES, ERROR_NOT_ENOUGH_MEMORY)) \
    X(WriteFile, WriteFile, BOOL, FALSE, (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped), (file, data, size, written, overlapped), "WriteFile", ::WriteFile, (ERROR_DISK_FULL, ERROR_WRITE_FAULT)) \
    X(FlushFileBuffers, FlushFileBuffers, BOOL, FALSE, (HANDLE file), (file), "FlushFileBuffers", ::FlushFileBuffers, (ERROR_WRITE_FAULT, ERROR_DISK_FULL)) \
    X(CloseHandle, CloseHandle, BOOL, FALSE, (HANDLE handle), (handle), "CloseHandle", ::CloseHandle, (ERROR_WRITE_FAULT)) \
    X(DeleteFileA, DeleteFileA, BOOL, FALSE, (LPCSTR path), (path), "DeleteFileA", ::DeleteFileA, (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_FAULT)) \
    X(MoveFileExA, MoveFileExA, BOOL, FALSE, (LPCSTR from, LPCSTR to, DWORD flags), (from, to, flags), "MoveFileExA", ::MoveFileExA, (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_FAULT)) \
    X(ReplaceFileA, ReplaceFileA, BOOL, FALSE, (LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved), (replaced, replacement, backup, flags, exclude, reserved), "ReplaceFileA", ::ReplaceFileA, (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_UNABLE_TO_REMOVE_REPLACED, ERROR_UNABLE_TO_MOVE_REPLACEMENT)) \
    X(CopyFileA, CopyFileA, BOOL, FALSE, (LPCSTR from, LPCSTR to, BOOL failIfExists), (from, to, failIfExists), "CopyFileA", ::CopyFileA, (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_WRITE_FAULT)) \
    X(GetFileAttributesA, GetFileAttributesA, DWORD, INVALID_FILE_ATTRIBUTES, (LPCSTR path), (path), "GetFileAttributesA", ::GetFileAttributesA, (ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE)) \
    X(GetFileAttributesExA, GetFileAttributesExA, BOOL, FALSE, (LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information), (path, level, information), "GetFileAttributesExA", ::GetFileAttributesExA, (ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE)) \
    X(SetFileAttributesA, SetFileAttributesA, BOOL, FALSE, (LPCSTR path, DWORD attributes), (path, attributes), "SetFileAttributesA", ::SetFileAttributesA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetFileInformationByHandle, GetFileInformationByHandle, BOOL, FALSE, (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information), "GetFileInformationByHandle", ::GetFileInformationByHandle, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetFileType, GetFileType, DWORD, FILE_TYPE_UNKNOWN, (HANDLE file), (file), "GetFileType", ::GetFileType, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetFileTime, GetFileTime, BOOL, FALSE, (HANDLE file, LPFILETIME created, LPFILETIME accessed, LPFILETIME written), (file, created, accessed, written), "GetFileTime", ::GetFileTime, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(SetFileTime, SetFileTime, BOOL, FALSE, (HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written), (file, created, accessed, written), "SetFileTime", ::SetFileTime, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(FindFirstFileA, FindFirstFileA, HANDLE, INVALID_HANDLE_VALUE, (LPCSTR pattern, LPWIN32_FIND_DATAA entry), (pattern, entry), "FindFirstFileA", ::FindFirstFileA, (ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY, ERROR_GEN_FAILURE)) \
    X(FindNextFileA, FindNextFileA, BOOL, FALSE, (HANDLE search, LPWIN32_FIND_DATAA entry), (search, entry), "FindNextFileA", ::FindNextFileA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(FindClose, FindClose, BOOL, FALSE, (HANDLE search), (search), "FindClose", ::FindClose, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetFinalPathNameByHandleA, GetFinalPathNameByHandleA, DWORD, 0, (HANDLE file, LPSTR buffer, DWORD size, DWORD flags), (file, buffer, size, flags), "GetFinalPathNameByHandleA", ::GetFinalPathNameByHandleA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetTempPathA, GetTempPathA, DWORD, 0, (DWORD size, LPSTR buffer), (size, buffer), "GetTempPathA", ::GetTempPathA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetTempFileNameA, GetTempFileNameA, UINT, 0, (LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name), (folder, prefix, unique, name), "GetTempFileNameA", ::GetTempFileNameA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(CreateMutexA, CreateMutexA, HANDLE, nullptr, (LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name), (security, initialOwner, name), "CreateMutexA", ::CreateMutexA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(WaitForSingleObject, WaitForSingleObject, DWORD, WAIT_FAILED, (HANDLE handle, DWORD milliseconds), (handle, milliseconds), "WaitForSingleObject", ::WaitForSingleObject, (ERROR_INVALID_HANDLE)) \
    X(ReleaseMutex, ReleaseMutex, BOOL, FALSE, (HANDLE mutex), (mutex), "ReleaseMutex", ::ReleaseMutex, (ERROR_INVALID_HANDLE)) \
    /* The run time's descriptor and stream over a handle. */ \
    X(openOsfhandle, OpenOsfhandle, int, -1, (HANDLE handle, int flags), (handle, flags), "_open_osfhandle", OpenDescriptor, (ERROR_NOT_ENOUGH_MEMORY)) \
    X(fdopen, Fdopen, FILE*, nullptr, (int fd, const char* mode), (fd, mode), "_fdopen", OpenStream, (ERROR_NOT_ENOUGH_MEMORY)) \
    /* The all-users application-data folder. */ \
    X(SHGetFolderPathA, SHGetFolderPathA, HRESULT, HRESULT_FROM_WIN32(static_cast<DWORD>(error)), (HWND window, int folder, HANDLE token, DWORD flags, LPSTR path), (window, folder, token, flags, path), "SHGetFolderPathA", ::SHGetFolderPathA, (ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED)) \
    /* The installed-implementations key. */ \
    X(RegOpenKeyExA, RegOpenKeyExA, LONG, static_cast<LONG>(error), (HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key), (parent, name, options, access, key), "RegOpenKeyExA", ::RegOpenKeyExA, (ERROR_ACCESS_DENIED, ERROR_FILE_NOT_FOUND, ERROR_NOT_ENOUGH_MEMORY)) \
    X(RegQueryInfoKeyA, RegQueryInfoKeyA, LONG, static_cast<LONG>(error), (HKEY key, LPSTR className, LPDWORD classLength, LPDWORD reserved, LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName, LPDWORD longestValue, LPDWORD securityLength, PFILETIME written), (key, className, classLength, reserved, subkeys, longestSubkey, longestClass, values, longestValueName, longestValue, securityLength, written), "RegQueryInfoKeyA", ::RegQueryInfoKeyA, (ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY)) \
    X(RegEnumKeyExA, RegEnumKeyExA, LONG, static_cast<LONG>(error), (HKEY key, DWORD index, LPSTR name, LPDWORD length, LPDWORD reserved, LPSTR className, LPDWORD classLength, PFILETIME written), (key, index, name, length, reserved, className, classLength, written), "RegEnumKeyExA", ::RegEnumKeyExA, (ERROR_MORE_DATA, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED)) \
    X(RegQueryValueExA, RegQueryValueExA, LONG, static_cast<LONG>(error), (HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size), (key, name, reserved, type, data, size), "RegQueryValueExA", ::RegQueryValueExA, (ERROR_MORE_DATA, ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED)) \
    X(RegCloseKey, RegCloseKey, LONG, static_cast<LONG>(error), (HKEY key), (key), "RegCloseKey", ::RegCloseKey, (ERROR_INVALID_HANDLE)) \
    X(ReadFile, ReadFile, BOOL, FALSE, (HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED overlapped), (file, data, size, got, overlapped), "ReadFile", ::ReadFile, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    /* Random bytes for the names of temporary files (RtlGenRandom). */ \
    X(SystemFunction036, SystemFunction036, BOOLEAN, FALSE, (PVOID buffer, ULONG size), (buffer, size), "RtlGenRandom", ::SystemFunction036, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    /* The security calls of a write: a temporary file this account's alone, the replaced file's access control list. LocalFree has no row: a failed free loses memory, and no result of it is read. */ \
    X(OpenProcessToken, OpenProcessToken, BOOL, FALSE, (HANDLE process, DWORD access, PHANDLE token), (process, access, token), "OpenProcessToken", ::OpenProcessToken, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetTokenInformation, GetTokenInformation, BOOL, FALSE, (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, PDWORD needed), (token, kind, information, size, needed), "GetTokenInformation", ::GetTokenInformation, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(ConvertSidToStringSidA, ConvertSidToStringSidA, BOOL, FALSE, (PSID sid, LPSTR* text), (sid, text), "ConvertSidToStringSidA", ::ConvertSidToStringSidA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(ConvertStringSecurityDescriptorToSecurityDescriptorA, ConvertStringSecurityDescriptorToSecurityDescriptorA, BOOL, FALSE, (LPCSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size), (text, revision, descriptor, size), "ConvertStringSecurityDescriptorToSecurityDescriptorA", ::ConvertStringSecurityDescriptorToSecurityDescriptorA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(ConvertSecurityDescriptorToStringSecurityDescriptorA, ConvertSecurityDescriptorToStringSecurityDescriptorA, BOOL, FALSE, (PSECURITY_DESCRIPTOR descriptor, DWORD revision, SECURITY_INFORMATION which, LPSTR* text, PULONG size), (descriptor, revision, which, text, size), "ConvertSecurityDescriptorToStringSecurityDescriptorA", ::ConvertSecurityDescriptorToStringSecurityDescriptorA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(GetSecurityDescriptorControl, GetSecurityDescriptorControl, BOOL, FALSE, (PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision), (descriptor, control, revision), "GetSecurityDescriptorControl", ::GetSecurityDescriptorControl, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    /* These two return the error itself; a faulted one returns the injected error. */ \
    X(GetNamedSecurityInfoA, GetNamedSecurityInfoA, DWORD, static_cast<DWORD>(error), (LPCSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor), (path, type, which, owner, group, dacl, sacl, descriptor), "GetNamedSecurityInfoA", ::GetNamedSecurityInfoA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE)) \
    X(SetNamedSecurityInfoA, SetNamedSecurityInfoA, DWORD, static_cast<DWORD>(error), (LPSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID owner, PSID group, PACL dacl, PACL sacl), (path, type, which, owner, group, dacl, sacl), "SetNamedSecurityInfoA", ::SetNamedSecurityInfoA, (ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE))
// clang-format on

#endif
