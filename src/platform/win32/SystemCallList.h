// The calls of the Win32 layer that touch files, folders, security descriptors, the
// machine-wide mutex and the registry, one row each, in the shape of the POSIX layer's list
// (platform/posix/SystemCallList.h): the call table, its real calls and, in the test
// builds, the fault hooks and their names are made from these rows.
//
// X(member, Name, result, failure, (parameters), (arguments), "printed name", real call)
//   Name       the same as member for the system's calls: the names without A are macros
//              of windows.h
//   failure    what the call returns when it fails (GetLastError then says why); the
//              registry's calls return the error itself, and the shell's an HRESULT, so
//              a failure injected into them returns the injected error instead
#ifndef OMRU_PLATFORM_WIN32_SYSTEM_CALL_LIST_H
#define OMRU_PLATFORM_WIN32_SYSTEM_CALL_LIST_H

// clang-format off
#define OMRU_WIN32_SYSTEM_CALLS(X) \
    X(CreateFileA, CreateFileA, HANDLE, INVALID_HANDLE_VALUE, (LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags, HANDLE templateFile), (path, access, share, security, disposition, flags, templateFile), "CreateFileA", ::CreateFileA) \
    X(WriteFile, WriteFile, BOOL, FALSE, (HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped), (file, data, size, written, overlapped), "WriteFile", ::WriteFile) \
    X(FlushFileBuffers, FlushFileBuffers, BOOL, FALSE, (HANDLE file), (file), "FlushFileBuffers", ::FlushFileBuffers) \
    X(CloseHandle, CloseHandle, BOOL, FALSE, (HANDLE handle), (handle), "CloseHandle", ::CloseHandle) \
    X(DeleteFileA, DeleteFileA, BOOL, FALSE, (LPCSTR path), (path), "DeleteFileA", ::DeleteFileA) \
    X(MoveFileExA, MoveFileExA, BOOL, FALSE, (LPCSTR from, LPCSTR to, DWORD flags), (from, to, flags), "MoveFileExA", ::MoveFileExA) \
    X(ReplaceFileA, ReplaceFileA, BOOL, FALSE, (LPCSTR replaced, LPCSTR replacement, LPCSTR backup, DWORD flags, LPVOID exclude, LPVOID reserved), (replaced, replacement, backup, flags, exclude, reserved), "ReplaceFileA", ::ReplaceFileA) \
    X(CopyFileA, CopyFileA, BOOL, FALSE, (LPCSTR from, LPCSTR to, BOOL failIfExists), (from, to, failIfExists), "CopyFileA", ::CopyFileA) \
    X(GetFileAttributesA, GetFileAttributesA, DWORD, INVALID_FILE_ATTRIBUTES, (LPCSTR path), (path), "GetFileAttributesA", ::GetFileAttributesA) \
    X(GetFileAttributesExA, GetFileAttributesExA, BOOL, FALSE, (LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information), (path, level, information), "GetFileAttributesExA", ::GetFileAttributesExA) \
    X(SetFileAttributesA, SetFileAttributesA, BOOL, FALSE, (LPCSTR path, DWORD attributes), (path, attributes), "SetFileAttributesA", ::SetFileAttributesA) \
    X(GetFileInformationByHandle, GetFileInformationByHandle, BOOL, FALSE, (HANDLE file, LPBY_HANDLE_FILE_INFORMATION information), (file, information), "GetFileInformationByHandle", ::GetFileInformationByHandle) \
    X(GetFileType, GetFileType, DWORD, FILE_TYPE_UNKNOWN, (HANDLE file), (file), "GetFileType", ::GetFileType) \
    X(GetFileTime, GetFileTime, BOOL, FALSE, (HANDLE file, LPFILETIME created, LPFILETIME accessed, LPFILETIME written), (file, created, accessed, written), "GetFileTime", ::GetFileTime) \
    X(SetFileTime, SetFileTime, BOOL, FALSE, (HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written), (file, created, accessed, written), "SetFileTime", ::SetFileTime) \
    X(FindFirstFileA, FindFirstFileA, HANDLE, INVALID_HANDLE_VALUE, (LPCSTR pattern, LPWIN32_FIND_DATAA entry), (pattern, entry), "FindFirstFileA", ::FindFirstFileA) \
    X(FindNextFileA, FindNextFileA, BOOL, FALSE, (HANDLE search, LPWIN32_FIND_DATAA entry), (search, entry), "FindNextFileA", ::FindNextFileA) \
    X(FindClose, FindClose, BOOL, FALSE, (HANDLE search), (search), "FindClose", ::FindClose) \
    X(GetFinalPathNameByHandleA, GetFinalPathNameByHandleA, DWORD, 0, (HANDLE file, LPSTR buffer, DWORD size, DWORD flags), (file, buffer, size, flags), "GetFinalPathNameByHandleA", ::GetFinalPathNameByHandleA) \
    X(GetTempPathA, GetTempPathA, DWORD, 0, (DWORD size, LPSTR buffer), (size, buffer), "GetTempPathA", ::GetTempPathA) \
    X(GetTempFileNameA, GetTempFileNameA, UINT, 0, (LPCSTR folder, LPCSTR prefix, UINT unique, LPSTR name), (folder, prefix, unique, name), "GetTempFileNameA", ::GetTempFileNameA) \
    X(CreateMutexA, CreateMutexA, HANDLE, nullptr, (LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCSTR name), (security, initialOwner, name), "CreateMutexA", ::CreateMutexA) \
    X(WaitForSingleObject, WaitForSingleObject, DWORD, WAIT_FAILED, (HANDLE handle, DWORD milliseconds), (handle, milliseconds), "WaitForSingleObject", ::WaitForSingleObject) \
    X(ReleaseMutex, ReleaseMutex, BOOL, FALSE, (HANDLE mutex), (mutex), "ReleaseMutex", ::ReleaseMutex) \
    /* The run time's descriptor and stream over a handle. */ \
    X(openOsfhandle, OpenOsfhandle, int, -1, (HANDLE handle, int flags), (handle, flags), "_open_osfhandle", OpenDescriptor) \
    X(fdopen, Fdopen, FILE*, nullptr, (int fd, const char* mode), (fd, mode), "_fdopen", OpenStream) \
    /* The all-users application-data folder. */ \
    X(SHGetFolderPathA, SHGetFolderPathA, HRESULT, E_FAIL, (HWND window, int folder, HANDLE token, DWORD flags, LPSTR path), (window, folder, token, flags, path), "SHGetFolderPathA", ::SHGetFolderPathA) \
    /* The installed-implementations key. */ \
    X(RegOpenKeyExA, RegOpenKeyExA, LONG, ERROR_GEN_FAILURE, (HKEY parent, LPCSTR name, DWORD options, REGSAM access, PHKEY key), (parent, name, options, access, key), "RegOpenKeyExA", ::RegOpenKeyExA) \
    X(RegQueryInfoKeyA, RegQueryInfoKeyA, LONG, ERROR_GEN_FAILURE, (HKEY key, LPSTR className, LPDWORD classLength, LPDWORD reserved, LPDWORD subkeys, LPDWORD longestSubkey, LPDWORD longestClass, LPDWORD values, LPDWORD longestValueName, LPDWORD longestValue, LPDWORD securityLength, PFILETIME written), (key, className, classLength, reserved, subkeys, longestSubkey, longestClass, values, longestValueName, longestValue, securityLength, written), "RegQueryInfoKeyA", ::RegQueryInfoKeyA) \
    X(RegEnumKeyExA, RegEnumKeyExA, LONG, ERROR_GEN_FAILURE, (HKEY key, DWORD index, LPSTR name, LPDWORD length, LPDWORD reserved, LPSTR className, LPDWORD classLength, PFILETIME written), (key, index, name, length, reserved, className, classLength, written), "RegEnumKeyExA", ::RegEnumKeyExA) \
    X(RegQueryValueExA, RegQueryValueExA, LONG, ERROR_GEN_FAILURE, (HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size), (key, name, reserved, type, data, size), "RegQueryValueExA", ::RegQueryValueExA) \
    X(RegCloseKey, RegCloseKey, LONG, ERROR_GEN_FAILURE, (HKEY key), (key), "RegCloseKey", ::RegCloseKey) \
    X(ReadFile, ReadFile, BOOL, FALSE, (HANDLE file, LPVOID data, DWORD size, LPDWORD got, LPOVERLAPPED overlapped), (file, data, size, got, overlapped), "ReadFile", ::ReadFile) \
    /* Random bytes for the names of temporary files (RtlGenRandom). */ \
    X(SystemFunction036, SystemFunction036, BOOLEAN, FALSE, (PVOID buffer, ULONG size), (buffer, size), "RtlGenRandom", ::SystemFunction036) \
    /* The security calls of a write: a temporary file this account's alone, the replaced file's access control list. LocalFree has no row: a failed free loses memory, and no result of it is read. */ \
    X(OpenProcessToken, OpenProcessToken, BOOL, FALSE, (HANDLE process, DWORD access, PHANDLE token), (process, access, token), "OpenProcessToken", ::OpenProcessToken) \
    X(GetTokenInformation, GetTokenInformation, BOOL, FALSE, (HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID information, DWORD size, PDWORD needed), (token, kind, information, size, needed), "GetTokenInformation", ::GetTokenInformation) \
    X(ConvertSidToStringSidA, ConvertSidToStringSidA, BOOL, FALSE, (PSID sid, LPSTR* text), (sid, text), "ConvertSidToStringSidA", ::ConvertSidToStringSidA) \
    X(ConvertStringSecurityDescriptorToSecurityDescriptorA, ConvertStringSecurityDescriptorToSecurityDescriptorA, BOOL, FALSE, (LPCSTR text, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size), (text, revision, descriptor, size), "ConvertStringSecurityDescriptorToSecurityDescriptorA", ::ConvertStringSecurityDescriptorToSecurityDescriptorA) \
    X(ConvertSecurityDescriptorToStringSecurityDescriptorA, ConvertSecurityDescriptorToStringSecurityDescriptorA, BOOL, FALSE, (PSECURITY_DESCRIPTOR descriptor, DWORD revision, SECURITY_INFORMATION which, LPSTR* text, PULONG size), (descriptor, revision, which, text, size), "ConvertSecurityDescriptorToStringSecurityDescriptorA", ::ConvertSecurityDescriptorToStringSecurityDescriptorA) \
    X(GetSecurityDescriptorControl, GetSecurityDescriptorControl, BOOL, FALSE, (PSECURITY_DESCRIPTOR descriptor, PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision), (descriptor, control, revision), "GetSecurityDescriptorControl", ::GetSecurityDescriptorControl) \
    /* These two return the error itself; a faulted one returns the injected error. */ \
    X(GetNamedSecurityInfoA, GetNamedSecurityInfoA, DWORD, ERROR_GEN_FAILURE, (LPCSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID* owner, PSID* group, PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor), (path, type, which, owner, group, dacl, sacl, descriptor), "GetNamedSecurityInfoA", ::GetNamedSecurityInfoA) \
    X(SetNamedSecurityInfoA, SetNamedSecurityInfoA, DWORD, ERROR_GEN_FAILURE, (LPSTR path, SE_OBJECT_TYPE type, SECURITY_INFORMATION which, PSID owner, PSID group, PACL dacl, PACL sacl), (path, type, which, owner, group, dacl, sacl), "SetNamedSecurityInfoA", ::SetNamedSecurityInfoA)
// clang-format on

#endif
