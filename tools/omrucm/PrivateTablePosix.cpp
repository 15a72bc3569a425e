// The private copy of the table on POSIX: a folder of mkdtemp's (0700, below $TMPDIR or /tmp)
// that the library is pointed at through OMRU_COMMON_APPDATA for the one OMRUCM_Initialize
// that opens the copy. Only this account can reach it, and it goes when the command ends,
// also through a signal that ends the process.
#include "PrivateTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "Exit.h"
#include "Failures.h"
#include "omruLayout.h"
#include "TableRead.h"

namespace omrucm {

namespace {

constexpr const char* kAllUsersVariable = "OMRU_COMMON_APPDATA";

// The signals that end a process by default and that a user or a pipe sends a command.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE};
constexpr std::size_t kSignalCount = std::size(kEndingSignals);

// What a signal handler removes. It may call nothing but unlink and rmdir, so the names are
// composed beforehand: the files the library can make in a data folder, then the folders,
// innermost first. (The library writes nothing in the copy, so its temporary files never
// appear there; the destructor removes whatever the folder holds.)
constexpr std::size_t kNameRoom = 512;
struct Removal {
    char files[3][kNameRoom];
    char folders[3][kNameRoom];
};
Removal removal;
volatile sig_atomic_t armed = 0;
struct sigaction previous[kSignalCount];
bool handled[kSignalCount];

void RemoveNamed() {
    for (const char* file : removal.files) {
        ::unlink(file);
    }
    for (const char* folder : removal.folders) {
        ::rmdir(folder);
    }
}

void RemoveAndEnd(int signal) {
    if (armed != 0) {
        RemoveNamed();
    }
    // The handler was reset on entry (SA_RESETHAND): once it returns, the signal ends the
    // process as it would have.
    ::raise(signal);
}

// The names are shorter than a table path with a suffix, which Create keeps below 256.
void Name(char (&slot)[kNameRoom], const std::string& name) {
    const std::size_t length = name.size() < kNameRoom ? name.size() : kNameRoom - 1;
    std::memcpy(slot, name.c_str(), length);
    slot[length] = '\0';
}

// Where the folder goes: $TMPDIR when it is an absolute path, else /tmp.
std::string TemporaryBase() {
    const char* value = ::secure_getenv("TMPDIR");
    return value != nullptr && value[0] == '/' ? value : "/tmp";
}

bool WriteWhole(const std::string& path, const std::string& bytes, int flags, int& error) {
    const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = errno;
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            ::close(fd);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) {
        error = errno;
        return false;
    }
    return true;
}

class PosixPrivateTable final : public PrivateTable {
public:
    PosixPrivateTable() = default;
    ~PosixPrivateTable() override;
    PosixPrivateTable(const PosixPrivateTable&) = delete;
    PosixPrivateTable& operator=(const PosixPrivateTable&) = delete;

    // Makes the folder with the default table in it; throws Failure.
    void Create();
    CmStatus Initialize() override;
    bool Load(const std::string& bytes) override;

private:
    [[noreturn]] void Fail(const std::string& what, int error) const;
    void Put(const std::string& bytes);

    std::string root;   // the all-users folder the copy stands in
    std::string table;  // the table path below root
    sigset_t ending{};
};

void PosixPrivateTable::Fail(const std::string& what, int error) const {
    throw Failure{kExitFailure, "cannot " + what + " (" + ErrnoReason(error) + ")", CM_SUCCESS};
}

void PosixPrivateTable::Create() {
    // The library composes no table path of 256 characters or more; a base folder with a long
    // name gives way to /tmp.
    constexpr std::size_t kPathCapacity = OMRUCM_PATH_BUFFER_SIZE;
    const std::string rest =
        "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME "/" OMRU_LAYOUT_TABLE_FILE OMRU_LAYOUT_DAMAGED_SUFFIX;
    int error = 0;
    for (const std::string& base : {TemporaryBase(), std::string("/tmp")}) {
        std::string made = base + "/omrucm-XXXXXX";
        if (made.size() + rest.size() >= kPathCapacity) {
            error = ENAMETOOLONG;
            continue;
        }
        if (::mkdtemp(&made[0]) != nullptr) {
            root = made;
        } else {
            error = errno;
        }
        // Only a name too long for the library moves the folder elsewhere: a $TMPDIR that
        // refuses it is the user's choice to respect.
        break;
    }
    if (root.empty()) {
        Fail("make a private folder for reading the table in " + TemporaryBase(), error);
    }
    const std::string parent = root + "/" OMRU_LAYOUT_DATA_PARENT;
    const std::string folder = parent + "/" OMRU_LAYOUT_DATA_NAME;
    table = folder + "/" OMRU_LAYOUT_TABLE_FILE;
    Name(removal.files[0], table);
    Name(removal.files[1], table + OMRU_LAYOUT_DAMAGED_SUFFIX);
    Name(removal.files[2], folder + "/" OMRU_LAYOUT_LOCK_FILE);
    Name(removal.folders[0], folder);
    Name(removal.folders[1], parent);
    Name(removal.folders[2], root);
    armed = 1;
    ::sigemptyset(&ending);
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        ::sigaddset(&ending, kEndingSignals[i]);
        // A signal the command was started to ignore stays ignored, and a handler stays.
        handled[i] = ::sigaction(kEndingSignals[i], nullptr, &previous[i]) == 0 &&
                     (previous[i].sa_flags & SA_SIGINFO) == 0 && previous[i].sa_handler == SIG_DFL;
        if (handled[i]) {
            struct sigaction action {};
            action.sa_handler = RemoveAndEnd;
            action.sa_flags = SA_RESETHAND;
            ::sigemptyset(&action.sa_mask);
            ::sigaction(kEndingSignals[i], &action, nullptr);
        }
    }
    if (::mkdir(parent.c_str(), 0700) != 0 || ::mkdir(folder.c_str(), 0700) != 0) {
        Fail("make a private folder for reading the table in " + root, errno);
    }
    if (!WriteWhole(table, kDefaultTableBytes, O_CREAT | O_EXCL, error)) {
        Fail("write a private copy of the table in " + root, error);
    }
}

PosixPrivateTable::~PosixPrivateTable() {
    if (root.empty()) {
        return;
    }
    // No signal may find the folder half removed and the names gone: they wait until the
    // handlers are the command's own again.
    sigset_t was;
    ::sigprocmask(SIG_BLOCK, &ending, &was);
    armed = 0;
    const std::string folder = root + "/" OMRU_LAYOUT_DATA_PARENT "/" OMRU_LAYOUT_DATA_NAME;
    if (DIR* listing = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                ::unlinkat(::dirfd(listing), entry->d_name, 0);
            }
        }
        ::closedir(listing);
    }
    RemoveNamed();
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        if (handled[i]) {
            ::sigaction(kEndingSignals[i], &previous[i], nullptr);
        }
    }
    ::sigprocmask(SIG_SETMASK, &was, nullptr);
}

CmStatus PosixPrivateTable::Initialize() {
    std::optional<std::string> was;
    if (const char* value = std::getenv(kAllUsersVariable)) {
        was = value;
    }
    if (::setenv(kAllUsersVariable, root.c_str(), 1) != 0) {
        return CM_ERROR_ALLOC;
    }
    const CmStatus status = OMRUCM_Initialize();
    const int restored = was ? ::setenv(kAllUsersVariable, was->c_str(), 1) : ::unsetenv(kAllUsersVariable);
    if (restored != 0) {
        // The library would name the copy as the machine's table.
        if (status >= 0) {
            OMRUCM_Close();
        }
        return CM_ERROR_ALLOC;
    }
    return status;
}

void PosixPrivateTable::Put(const std::string& bytes) {
    int error = 0;
    if (!WriteWhole(table, bytes, O_TRUNC, error)) {
        Fail("write a private copy of the table in " + root, error);
    }
    if (OMRUCM_ReloadFile() != CM_SUCCESS) {
        throw Failure{kExitFailure, "cannot read the table: out of memory", CM_ERROR_ALLOC};
    }
}

bool PosixPrivateTable::Load(const std::string& bytes) {
    Put(bytes);
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty == 0) {
        return true;
    }
    // The library holds the default table, unsaved; with the default table as the copy it is
    // saved, and the last close writes nothing in the folder.
    Put(kDefaultTableBytes);
    return false;
}

}  // namespace

std::unique_ptr<PrivateTable> PrivateTable::Make() {
    // A program that runs with more rights than its caller's (set-user-ID, capabilities) gets
    // no OMRU_COMMON_APPDATA from the library's secure_getenv: the copy could not be named.
    if (::getauxval(AT_SECURE) != 0) {
        return nullptr;
    }
    auto table = std::make_unique<PosixPrivateTable>();
    table->Create();
    return table;
}

}  // namespace omrucm
