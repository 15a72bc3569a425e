// The safe read of the table and its version stamp on Windows (platform/TableFile.h): the
// read is bounded by the bytes read, a handle that is no file on disk (a pipe, a device) is
// refused, and the version comes from the handle read through.
#include <windows.h>

#include <new>
#include <string>

#include "platform/BoundedRead.h"
#include "platform/TableFile.h"
#include "platform/win32/SystemCalls.h"
#include "platform/win32/TableFileWin32.h"

namespace omru::platform {

using win32::Sys;

namespace win32 {

FileVersion VersionOf(const BY_HANDLE_FILE_INFORMATION& information) {
    // The two values kept for "no file" and "not known" move to times after the year 30000.
    std::uint64_t time =
        (static_cast<std::uint64_t>(information.ftLastWriteTime.dwHighDateTime) << 32) |
        information.ftLastWriteTime.dwLowDateTime;
    if (time == kNoFileTime || time == kUnknownFileTime) {
        time ^= std::uint64_t{1} << 63;
    }
    const std::uint64_t index =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return FileVersion{time, information.dwVolumeSerialNumber, index, size, 0};
}

}  // namespace win32

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The read's unit, and the room kept past a file's reported size for the read that finds its
// end (and for the zeros a parser adds after the text).
constexpr std::size_t kPiece = 4096;

bool IsShortage(DWORD error) { return CauseOf(static_cast<int>(error)) != Cause::Other; }

ReadResult Failure(DWORD error) {
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return {ReadOutcome::Missing, 0};
    }
    return {IsShortage(error) ? ReadOutcome::Shortage : ReadOutcome::Refused,
            static_cast<int>(error)};
}

class Handle {
public:
    explicit Handle(HANDLE opened) : handle(opened) {}
    ~Handle() { Sys().CloseHandle(handle); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

ReadResult ReadOpened(HANDLE file, std::size_t limit, std::string& bytes, FileVersion& version) {
    BY_HANDLE_FILE_INFORMATION information;
    if (Sys().GetFileType(file) != FILE_TYPE_DISK) {
        return {ReadOutcome::NotAFile, 0};
    }
    if (!Sys().GetFileInformationByHandle(file, &information)) {
        const DWORD error = ::GetLastError();
        return {IsShortage(error) ? ReadOutcome::Shortage : ReadOutcome::Refused,
                static_cast<int>(error)};
    }
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {ReadOutcome::NotAFile, 0};
    }
    version = win32::VersionOf(information);
    const std::uint64_t reported =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    DWORD error = 0;
    try {
        switch (ReadBounded(limit, reported, kPiece, bytes, [&](char* data, std::size_t room) {
            DWORD got = 0;
            if (!Sys().ReadFile(file, data,
                                room > 0x10000000u ? 0x10000000u : static_cast<DWORD>(room), &got,
                                nullptr)) {
                error = ::GetLastError();
                return -1LL;
            }
            return static_cast<long long>(got);
        })) {
        case BoundedOutcome::Whole: return {ReadOutcome::Read, 0};
        case BoundedOutcome::TooLong: return {ReadOutcome::TooLong, 0};
        case BoundedOutcome::Failed: break;
        }
    } catch (const std::bad_alloc&) {
        return {ReadOutcome::Shortage, ERROR_NOT_ENOUGH_MEMORY};
    }
    return {ReadOutcome::Refused, static_cast<int>(error)};
}

}  // namespace

ReadResult ReadTableFile(const char* path, std::size_t limit, std::string& bytes,
                         FileVersion& version) {
    // Without backup semantics a folder cannot be opened, so only files come back; a pipe or
    // a device opens, and is refused by its type.
    HANDLE file = Sys().CreateFileA(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return Failure(::GetLastError());
    }
    const Handle opened(file);
    return ReadOpened(file, limit, bytes, version);
}

FileVersion StatTable(const char* path) {
    // No access asked for: the file's information only, whoever holds it open.
    HANDLE file = Sys().CreateFileA(path, 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Only a file that is not there is a missing one; any other failure says nothing of
        // what is there.
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kMissingFile
                                                                              : kUnknownVersion;
    }
    const Handle opened(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (!Sys().GetFileInformationByHandle(file, &information)) {
        return kUnknownVersion;
    }
    return win32::VersionOf(information);
}

Cause CauseOf(int code) {
    switch (static_cast<DWORD>(code)) {
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES: return Cause::NoMemory;
    case ERROR_TOO_MANY_OPEN_FILES: return Cause::NoDescriptor;
    default: return Cause::Other;
    }
}

}  // namespace omru::platform
