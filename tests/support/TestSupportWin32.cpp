// The test support on Windows: the machine's own data folder and installed-implementations
// key, cleared around each test, and child processes started with CreateProcess.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <stdexcept>

#include "support/TestSupport.h"

namespace omru::test {

namespace {

// Runs the tests against the machine's real all-users data folder and HKEY_CLASSES_ROOT, so state
// is shared with everything else on the machine. The constructors of DataFolder and InstalledKey
// first call RequireThrowawayMachine, then delete leftovers, and their destructors delete again;
// two tests that use them must therefore not run at the same time. Process starts a child on two
// pipes, collects its output in pending and holds its handles as integers, with -1 for none.
// Finish or Kill has to release the process handle, and the destructor sees to it if neither was
// called.
const char* const kGlobalKey = OMRU_LAYOUT_KEY_PARENT;
// Lies below kGlobalKey, so deleting that key takes this one and its subkeys along.
const char* const kInstalledKey = OMRU_LAYOUT_KEY_PARENT "\\" OMRU_LAYOUT_KEY_NAME;

// Removes a file or a folder with everything in it; read-only entries too.
void RemoveTree(const std::string& path) {
    // Read before the attributes are reset, because the directory bit decides below how the entry
    // is deleted. The reset is needed since Windows refuses to delete a read-only file.
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        ::DeleteFileA(path.c_str());
        return;
    }
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA((path + "\\*").c_str(), &entry);
    // The search handle is closed before the folder is removed; while it is open the folder counts
    // as in use and would not go away.
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name != "." && name != "..") {
                RemoveTree(path + "\\" + name);
            }
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryA(path.c_str());
}

// Joins the two halves: high 1 and low 2 give 4294967298. SetLastWriteTime splits the value the
// same way in reverse.
std::uint64_t ToNumber(const FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// Dates the file at `path` by a FILETIME value; false when it cannot be opened or dated.
bool SetLastWriteTime(const std::string& path, std::uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    // Asks only for the right to change attributes and shares everything, so the file can be dated
    // while others have it open.
    HANDLE file =
        ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    // The null pointers leave the creation and access times as they are.
    const bool set = ::SetFileTime(file, nullptr, nullptr, &time) != FALSE;
    ::CloseHandle(file);
    return set;
}

// Quotes one argument so that the C run time's parser hands it back unchanged.
std::string Quoted(const std::string& argument) {
    // An empty argument must be quoted or it would vanish from the command line. Backslashes alone
    // need no quotes, since the parser treats them as special only in front of a double quote.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
        return argument;
    }
    std::string out = "\"";
    // Backslashes are held back and counted, because how many to write depends on the character
    // that follows the run.
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Each backslash before a quote is doubled, and one more escapes the quote itself: a
            // run of one becomes three, followed by the quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            // In front of any other character backslashes are literal and written as they were.
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace

// Wine's ntdll exports this function and the one in Windows does not, so its presence tells the
// two apart.
bool UnderWine() {
    HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Gives the file's access list in the SDDL text form, which can be compared as a string. Failures
// come back as a text in angle brackets and not as an exception, so they show up in the
// comparison.
std::string AccessList(const std::string& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &descriptor) != ERROR_SUCCESS) {
        return "<unreadable>";
    }
    char* text = nullptr;
    std::string list = "<unprintable>";
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                               &text, nullptr)) {
        list = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return list;
}

namespace {

// The tests clear the machine's own data folder and installed-implementations key, so they
// run only on a throwaway machine: under wine, or where the caller says the machine is one.
void RequireThrowawayMachine() {
    // Decided once per process; changing the variable after the first call has no effect.
    static const bool allowed = [] {
        if (UnderWine()) {
            return true;
        }
        char value[8] = "";
        // The call returns the length without the terminating null, so only the exact value "1"
        // passes: an unset variable gives 0 and "10" gives 2. A value too long for the buffer
        // gives the size it needs, which is not 1 either.
        return ::GetEnvironmentVariableA("OMRU_TESTS_MAY_CLEAR_MACHINE", value, sizeof value) == 1 && value[0] == '1';
    }();
    if (!allowed) {
        throw std::runtime_error(
            "these tests clear C:\\ProgramData\\Kestrune and HKEY_CLASSES_ROOT\\OMRU.GlobalRM; outside "
            "wine they run only with OMRU_TESTS_MAY_CLEAR_MACHINE=1");
    }
}

}  // namespace

// ---- The data folder --------------------------------------------------------------------

DataFolder::DataFolder(const std::string& /*base*/) {
    // Must stay ahead of the removal below, which deletes real data of the machine. The base
    // folder is ignored, as the location is fixed by Windows.
    RequireThrowawayMachine();
    char buffer[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        throw std::runtime_error("no all-users application-data folder");
    }
    root = buffer;
    // A test that ended abnormally may have left its folder behind.
    RemoveTree(root + "\\" OMRU_LAYOUT_DATA_PARENT);
    ::CreateDirectoryA((root + "\\" OMRU_LAYOUT_DATA_PARENT).c_str(), nullptr);
    folder = root + "\\" OMRU_LAYOUT_DATA_PARENT "\\" OMRU_LAYOUT_DATA_NAME;
    // An already existing folder is a failure too, so a test cannot start on leftovers that could
    // not be deleted. A parent that could not be created also shows up here.
    if (!::CreateDirectoryA(folder.c_str(), nullptr)) {
        throw std::runtime_error("cannot create " + folder);
    }
}

// Removes the parent folder and not root, because root is the all-users folder of the whole
// machine.
DataFolder::~DataFolder() { RemoveTree(root + "\\" OMRU_LAYOUT_DATA_PARENT); }

void DataFolder::WriteTable(const std::string& bytes) const {
    // A foreign writer: the file is rewritten in place.
    const std::uint64_t before = TableTime();
    WriteFile(TablePath(), bytes);
    // Two quick writes can get the same time, so a time that did not advance is moved on. A
    // previous value of 0 means there was no table before.
    if (before != 0 && TableTime() <= before) {
        SetLastWriteTime(TablePath(), before + 10000);  // 1 ms later
    }
}

std::string DataFolder::ReadTable() const { return ReadFile(TablePath()); }

bool DataFolder::TableExists() const { return ::GetFileAttributesA(TablePath().c_str()) != INVALID_FILE_ATTRIBUTES; }

// The last write time as a FILETIME number, in 100-nanosecond steps from 1601, or 0 when there is
// no table. It is not comparable with Unix times without the conversion in SetTableTime.
std::uint64_t DataFolder::TableTime() const {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExA(TablePath().c_str(), GetFileExInfoStandard, &data)) return 0;
    return ToNumber(data.ftLastWriteTime);
}

// Sorted so that tests can compare whole lists. No name but the two dot entries is filtered, so a
// lock file in the folder would be listed.
std::vector<std::string> DataFolder::Entries() const {
    std::vector<std::string> names;
    WIN32_FIND_DATAA entry;
    HANDLE search = ::FindFirstFileA((folder + "\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::string name = entry.cFileName;
            if (name != "." && name != "..") names.push_back(name);
        } while (::FindNextFileA(search, &entry));
        ::FindClose(search);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Adds the read-only bit to the attributes already set, so the others survive. RemoveTree clears
// it again when the folder is deleted.
void DataFolder::MakeTableReadOnly() const {
    const DWORD attributes = ::GetFileAttributesA(TablePath().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !::SetFileAttributesA(TablePath().c_str(), attributes | FILE_ATTRIBUTE_READONLY)) {
        throw std::runtime_error("cannot make the table read-only");
    }
}

// One second and 250 ns after the epoch gives 116444736010000002: the division by 100 drops the
// last 50 ns, so times finer than 100 ns are rounded down.
void DataFolder::SetTableTime(std::int64_t seconds, std::int32_t nanoseconds) const {
    // FILETIME counts 100-nanosecond steps from 1601, 11644473600 s before the Unix epoch.
    const std::uint64_t value = static_cast<std::uint64_t>((seconds + 11644473600LL) * 10000000LL + nanoseconds / 100);
    if (!SetLastWriteTime(TablePath(), value)) {
        throw std::runtime_error("cannot set the table's time");
    }
}

// Replaces the table by another file that carries the old creation, access and write times, so
// that the dates alone do not give the change away.
void DataFolder::SwapTable(const std::string& bytes) const {
    const std::string swapped = folder + "\\swapped";
    WriteFile(swapped, bytes);
    WIN32_FILE_ATTRIBUTE_DATA old;
    if (!::GetFileAttributesExA(TablePath().c_str(), GetFileExInfoStandard, &old)) {
        throw std::runtime_error("no table to swap");
    }
    HANDLE file = ::CreateFileA(swapped.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    const bool dated = file != INVALID_HANDLE_VALUE &&
                       ::SetFileTime(file, &old.ftCreationTime, &old.ftLastAccessTime, &old.ftLastWriteTime) != 0;
    // Must be closed before the move: the handle was opened without FILE_SHARE_DELETE, and the
    // file cannot be renamed while it is open.
    if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    if (!dated || !::MoveFileExA(swapped.c_str(), TablePath().c_str(), MOVEFILE_REPLACE_EXISTING)) {
        throw std::runtime_error("cannot swap the table");
    }
}

// Runs body on a thread of its own and waits without limit for it to end; false means the thread
// could not be made and body did not run.
bool RunWithStack(std::size_t stackBytes, void (*body)(void*), void* argument) {
    struct Call {
        void (*body)(void*);
        void* argument;
    } call{body, argument};
    // With the reservation flag stackBytes limits how far the stack can grow. Without it the
    // number would set only the memory committed at the start, and the limit would come from the
    // program file. The thread reads call from this frame, so the wait below must precede the
    // return.
    HANDLE thread = ::CreateThread(
        nullptr, stackBytes,
        [](LPVOID c) -> DWORD {
            auto* what = static_cast<Call*>(c);
            what->body(what->argument);
            return 0;
        },
        &call, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return false;
    }
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

// ---- The installed-implementations key --------------------------------------------------

InstalledKey::InstalledKey() {
    RequireThrowawayMachine();
    // A test that ended abnormally may have left the key behind, so each object starts without it.
    Remove();
}

InstalledKey::~InstalledKey() { Remove(); }

// RegCreateKeyExA creates missing parents and opens a key that is already there, so repeating the
// call does no harm.
void InstalledKey::Make() const {
    HKEY key = nullptr;
    if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, kInstalledKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the installed-implementations key");
    }
    ::RegCloseKey(key);
}

// The result is ignored on purpose of the callers' use: the key is often not there yet.
void InstalledKey::Remove() const { ::RegDeleteTreeA(HKEY_CLASSES_ROOT, kGlobalKey); }

// Works without a prior Make, since the parent keys are created along the way. Without a friendly
// name the subkey has no default value, which is not the same as an empty one.
void InstalledKey::AddSubkey(const std::string& name, const std::optional<std::string>& friendly) const {
    HKEY key = nullptr;
    const std::string path = std::string(kInstalledKey) + "\\" + name;
    if (::RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("cannot create the subkey " + name);
    }
    LONG result = ERROR_SUCCESS;
    if (friendly) {
        // A null value name means the key's default value. The size of a REG_SZ value includes the
        // terminating null, so a name of 4 characters is stored with 5 bytes.
        result = ::RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(friendly->c_str()),
                                  static_cast<DWORD>(friendly->size() + 1));
    }
    ::RegCloseKey(key);
    // Checked only after the key is closed, so the exception does not leave a handle open.
    if (result != ERROR_SUCCESS) {
        throw std::runtime_error("cannot set the default value of " + name);
    }
}

// Counts handles of all kinds, threads and events as well as files, so only the difference between
// two calls says something.
std::size_t OpenHandles() {
    DWORD count = 0;
    if (!::GetProcessHandleCount(::GetCurrentProcess(), &count)) {
        throw std::runtime_error("GetProcessHandleCount failed");
    }
    return count;
}

// ---- Processes --------------------------------------------------------------------------

std::string BuiltProgram(const std::string& name) {
    char self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, self, sizeof self);
    // A path that does not fit is cut off and reported with the full buffer size, so n must be
    // smaller than that to be usable.
    std::string dir = (n > 0 && n < sizeof self) ? std::string(self, n) : std::string(".");
    dir = dir.substr(0, dir.find_last_of("\\/"));
    // ".exe" is added only to a name without a dot: "omru_peer" becomes "omru_peer.exe", while
    // "omruConfMgr.dll" stays as it is.
    return dir + "\\" + name + (name.find('.') == std::string::npos ? ".exe" : "");
}

std::string LibraryPath() { return BuiltProgram("omruConfMgr.dll"); }

// The unprivileged flag is ignored here; the child runs under the account of the test process.
Process::Process(const std::string& name, const std::vector<std::string>& args, bool /*unprivileged*/) {
    const std::string program = BuiltProgram(name);
    // The program comes first on the command line because the child's run time takes the first
    // item as argv[0].
    std::string commandLine = Quoted(program);
    // Appended in two steps: GCC's -Wrestrict misreads `" " + Quoted(a)` at -O3.
    for (const std::string& a : args) {
        commandLine += ' ';
        commandLine += Quoted(a);
    }

    // Makes both ends of each pipe inheritable; the parent's ends are taken out again below. If
    // the child held a copy of inWrite, closing the input here would never give it an end of
    // input.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
    if (!::CreatePipe(&inRead, &inWrite, &inheritable, 0)) throw std::runtime_error("pipe failed");
    if (!::CreatePipe(&outRead, &outWrite, &inheritable, 0)) {
        ::CloseHandle(inRead);
        ::CloseHandle(inWrite);
        throw std::runtime_error("pipe failed");
    }
    // The child inherits only its own ends.
    ::SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inRead;
    startup.hStdOutput = outWrite;
    // Once STARTF_USESTDHANDLES is set all three handles are taken from here, so standard error
    // has to be passed on explicitly.
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    // Under wine on a loaded machine a start is now and then refused for a moment; the
    // program itself is never the cause, so a refusal is tried again before it counts.
    BOOL started = FALSE;
    DWORD error = 0;
    // At most five tries with four pauses of 200 ms, so a start that keeps failing is reported
    // after about 0.8 s of waiting.
    for (int attempt = 0; attempt < 5 && !started; ++attempt) {
        if (attempt > 0) {
            ::Sleep(200);
        }
        started = ::CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &startup, &info);
        // Read at once, before another call can overwrite the thread's last error.
        error = started ? 0 : ::GetLastError();
    }
    ::CloseHandle(inRead);
    ::CloseHandle(outWrite);
    // The child's ends are closed in this process either way; while outWrite stayed open here,
    // ReadMore would never see the end of the output.
    if (!started) {
        ::CloseHandle(inWrite);
        ::CloseHandle(outRead);
        throw std::runtime_error("cannot start " + program + " (error " + std::to_string(error) + ")");
    }
    ::CloseHandle(info.hThread);
    process = reinterpret_cast<std::intptr_t>(info.hProcess);
    toChild = reinterpret_cast<std::intptr_t>(inWrite);
    fromChild = reinterpret_cast<std::intptr_t>(outRead);
}

Process::~Process() {
    if (process != -1) {
        Kill();
    }
    if (fromChild != -1) ::CloseHandle(AsHandle(fromChild));
}

// True only when the whole line was written. A child that is gone makes WriteFile fail, and there
// is no signal to guard against as on POSIX.
bool Process::WriteLine(const std::string& line) {
    if (toChild == -1) return false;
    const std::string bytes = line + "\n";
    DWORD written = 0;
    return ::WriteFile(AsHandle(toChild), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

// Blocks until data arrives. When the child has closed its end ReadFile fails with a broken pipe,
// so the normal end of output and an error both return false.
bool Process::ReadMore() {
    if (fromChild == -1) return false;
    char buffer[4096];
    DWORD n = 0;
    if (!::ReadFile(AsHandle(fromChild), buffer, sizeof buffer, &n, nullptr) || n == 0) return false;
    pending.append(buffer, n);
    return true;
}

void Process::CloseInput() {
    if (toChild != -1) ::CloseHandle(AsHandle(toChild));
    toChild = -1;
}

// Ends the child with code 255, which Finish collects and this method drops. After Finish there is
// nothing left to end, so the call does nothing.
void Process::Kill() {
    if (process == -1) return;
    ::TerminateProcess(AsHandle(process), 255);
    Finish();
}

int Process::Finish() {
    if (process == -1) return -1;
    // Comes before the wait, since a child that reads to the end of its input would otherwise
    // never exit. Output is not drained here, so read it first if it may fill the pipe.
    CloseInput();
    HANDLE handle = AsHandle(process);
    ::WaitForSingleObject(handle, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(handle, &code);
    ::CloseHandle(handle);
    process = -1;
    // Codes above the range of int turn negative: 0xC0000005, an access violation, comes back as
    // -1073741819.
    return static_cast<int>(code);
}

// Creates nothing on Windows, where keys are made in the real registry through InstalledKey.
void MakeRegistry(const DataFolder&, const std::vector<std::string>&) {}

}  // namespace omru::test
