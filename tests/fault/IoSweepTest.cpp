// A failing system call at every step of construction, flush (every mode), reload,
// refresh and the last close, with the errors a full disk, a broken disk or a refused
// access give: for N = 1, 2, ... the Nth call of the platform layer (POSIX, or Win32 under
// wine) fails, with every error worth trying at a call of its kind, until the call
// completes without meeting the fault. Each run reports a documented status, leaves the old file or the new one whole
// and loadable, leaves no temporary file and no descriptor behind, keeps the dirty flag as
// the outcome says, and a write that happened is later than the file it replaced.
#include <sys/stat.h>
#ifdef _WIN32
#include <winerror.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tinyxml.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "fault/LibraryState.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

using test::DataFolder;

// An error that says the machine is short of memory or descriptors, not that the file
// cannot be read: the table must never be replaced because of one.
#ifdef _WIN32
bool IsShortage(int error) { return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_TOO_MANY_OPEN_FILES; }
#else
bool IsShortage(int error) { return error == ENOMEM || error == EMFILE || error == ENFILE; }
#endif

enum class Kind { Initialize, Flush, Reload, Refresh, Close, Filename, Installed };

struct IoCase {
    std::string name;
    Kind kind;
    const char* table = nullptr;  // the file before: null for none
    bool edited = false;          // a dirty table before the call
    bool foreign = false;         // another process wrote the file after this one loaded it
    std::uint16_t mode = 0;       // for Flush
    bool damaged = false;         // what the other process wrote does not load
};

bool LoadsText(const std::string& text) {
    TiXmlDocument document;
    document.Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
    return !document.Error() && document.RootElement() != nullptr;
}

// A table cut short, as a copy that stopped half-way leaves it.
const char kDamagedTable[] = "<Conflicts storeConflictsOnly=\"no\">\r\n    <Resource interfaceType=";

void PrintTo(const IoCase& c, std::ostream* out) { *out << c.name; }

std::vector<IoCase> Cases() {
    const char* const rich = kRichTable.c_str();
    // A table read with a byte order mark is printed through a stream into memory.
    static const std::string marked = "\xEF\xBB\xBF" + kRichTable;
    // One case a row or two, kept as written: a table reads better than one field a line.
    // clang-format off
    std::vector<IoCase> cases = {
        {.name = "InitializeRichTable", .kind = Kind::Initialize, .table = rich},
        {.name = "InitializeNoTable", .kind = Kind::Initialize},
        {.name = "InitializeUnloadable", .kind = Kind::Initialize, .table = "<Conflicts><Resource></Conflicts>"},
        {.name = "ReloadFile", .kind = Kind::Reload, .table = rich, .edited = true},
        {.name = "RefreshAfterForeignWrite", .kind = Kind::Refresh, .table = rich, .foreign = true},
        {.name = "LastCloseDirty", .kind = Kind::Close, .table = rich, .edited = true},
        {.name = "LastCloseDirtyAfterForeignWrite", .kind = Kind::Close, .table = rich, .edited = true, .foreign = true},
        {.name = "LastCloseClean", .kind = Kind::Close, .table = rich},
        {.name = "GetConflictTableFilename", .kind = Kind::Filename, .table = rich},
        {.name = "Installed", .kind = Kind::Installed, .table = rich},
    };
    for (const std::uint16_t mode : std::initializer_list<std::uint16_t>{0, 1, 2, 5}) {
        for (const bool foreign : {false, true}) {
            cases.push_back({.name = "FlushMode" + std::to_string(mode) + (foreign ? "AfterForeignWrite" : ""),
                             .kind = Kind::Flush, .table = rich, .edited = true, .foreign = foreign, .mode = mode});
        }
    }
    cases.push_back({.name = "FlushClean", .kind = Kind::Flush, .table = rich, .mode = 1});
    cases.push_back({.name = "FlushByteOrderMark", .kind = Kind::Flush, .table = marked.c_str(), .edited = true,
                     .mode = 1});
    // The damaged file is kept before the write takes its place.
    cases.push_back({.name = "FlushMode0OverDamaged", .kind = Kind::Flush, .table = rich, .edited = true,
                     .foreign = true, .mode = 0, .damaged = true});
    // clang-format on
    return cases;
}

// What one run left: the call's status and what it did to the file and the table.
struct Outcome {
    CmStatus status = 0;
    std::string file;
    bool fileExists = false;
    std::uint64_t fileTime = 0;
    CmBoolean dirty = 7;
    std::string snapshot;
    std::vector<std::string> strays;
    bool instance = false;
};

class IoSweep : public testing::TestWithParam<IoCase> {
protected:
    DataFolder folder{FastTemporaryBase()};
#ifdef _WIN32
    // The machine's own key: no folder stands in for the registry there.
    std::optional<test::InstalledKey> installedKey;
#endif
    std::string before;
    std::uint64_t timeBefore = 0;

    void TearDown() override {
        DisarmIo();
        CloseAll();
#ifndef _WIN32
        ::unsetenv("OMRU_REGISTRY_ROOT");
#endif
    }

    void Prepare() {
        const IoCase& c = GetParam();
        CloseAll();
        if (c.table != nullptr) {
            folder.WriteTable(c.table);
        } else {
            ::unlink(folder.TablePath().c_str());
        }
        if (c.kind == Kind::Installed) {
#ifdef _WIN32
            if (!installedKey) {
                installedKey.emplace();
                for (const char* guid : {kGuidA, kGuidB}) {
                    installedKey->AddSubkey(guid, "Vendor " + std::string(guid));
                }
            }
#else
            test::MakeRegistry(folder, {kGuidA, kGuidB});
#endif
        }
        if (c.kind != Kind::Initialize) {
            ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
            if (c.edited) {
                ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidNew), CM_SUCCESS);
            }
            if (c.foreign) {
                folder.WriteTable(c.damaged ? std::string(kDamagedTable) : ForeignTable());
            }
        }
        before = folder.ReadTable();
        timeBefore = folder.TableTime();
    }

    CmStatus Call() {
        const IoCase& c = GetParam();
        switch (c.kind) {
        case Kind::Initialize: return OMRUCM_Initialize();
        case Kind::Flush: {
            CmBoolean changed = 7;
            return OMRUCM_FlushConflictFile(c.mode, &changed);
        }
        case Kind::Reload: return OMRUCM_ReloadFile();
        case Kind::Refresh: {
            std::int32_t count = -1;
            return OMRUCM_GetResourceCount(&count);
        }
        case Kind::Close: return OMRUCM_Close();
        case Kind::Filename: {
            char path[OMRUCM_PATH_BUFFER_SIZE] = "untouched";
            const CmStatus status = OMRUCM_GetConflictTableFilename(path);
            if (status != CM_SUCCESS) {
                EXPECT_STREQ(path, "untouched");
            }
            return status;
        }
        case Kind::Installed: {
            std::uint32_t count = 0;
            const CmStatus counted = OMRUCM_GetInstalledOmruCount(&count);
            std::int16_t number = 0;
            char key[OMRUCM_KEY_NAME_BUFFER_SIZE], cleared[16], friendly[OMRUCM_FRIENDLY_NAME_BUFFER_SIZE];
            const CmStatus listed = OMRUCM_GetInstalledOmru(1, &number, key, cleared, friendly, nullptr);
            return counted != CM_SUCCESS ? counted : listed;
        }
        }
        return CM_ERROR_SYSTEM;
    }

    Outcome Observe(CmStatus status) {
        Outcome outcome;
        outcome.status = status;
        outcome.fileExists = folder.TableExists();
        outcome.file = folder.ReadTable();
        outcome.fileTime = folder.TableTime();
        outcome.strays = StrayEntries(folder.Folder());
        outcome.instance = boundary::State().managerInstance != nullptr;
        if (outcome.instance) {
            outcome.dirty = Dirty();
            outcome.snapshot = Snapshot();
        }
        return outcome;
    }

    // The invariants every run keeps, whatever failed.
    void CheckCommon(const Outcome& o, const Outcome& reference, IoCall call, int error) {
        const IoCase& c = GetParam();
        EXPECT_EQ(o.strays, std::vector<std::string>{});
        const bool written = o.file != before || o.fileExists != (c.table != nullptr);
        // A file that did not load is never written over without its copy.
        if (written && o.fileExists && !LoadsText(before) && c.table != nullptr) {
            EXPECT_EQ(test::ReadFile(folder.TablePath() + ".damaged"), before);
        }
        if (written) {
            // The new file is the one the call writes without a fault, whole (or, at
            // construction, the default table in place of a file that could not be read).
            if (c.kind == Kind::Initialize && o.file == test::kDefaultTable) {
            } else {
                EXPECT_EQ(o.file, reference.file);
            }
            EXPECT_TRUE(FileLoads(folder.TablePath()));
            if (c.table != nullptr) {
                EXPECT_GT(o.fileTime, timeBefore) << "a write another process could miss";
            }
        }
        if (o.fileExists && c.table != nullptr && FileLoads(folder.TablePath()) == false) {
            EXPECT_EQ(o.file, before);
        }
        // A table the process calls clean is the file's table.
        if (o.instance && o.dirty == 0) {
            EXPECT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
            EXPECT_EQ(Snapshot(), o.snapshot);
        }
        (void)call;
        (void)error;
    }

    void CheckInitialize(const Outcome& o, const Outcome& reference, IoCall call, int error) {
        const IoCase& c = GetParam();
        // CM_ERROR_FILE_ACCESS: the all-users folder could not be looked up (Windows).
        const std::set<CmStatus> allowed = {CM_SUCCESS, CM_WARN_TABLE_NOT_SAVED, CM_ERROR_SETUP, CM_ERROR_ALLOC,
                                            CM_ERROR_FILE_ACCESS};
        EXPECT_TRUE(allowed.count(o.status)) << test::Hex(o.status);
        EXPECT_EQ(o.instance, o.status >= 0);
        if (o.status == CM_ERROR_FILE_ACCESS) {
            EXPECT_EQ(o.file, before);
        }
        if (o.status == CM_WARN_TABLE_NOT_SAVED) {
            EXPECT_EQ(o.dirty, 1);
            EXPECT_EQ(o.file, before);
        }
        if (o.status == CM_SUCCESS) {
            EXPECT_EQ(o.dirty, 0);
        }
        if (c.table == kRichTable.c_str() && o.file != before) {
            // A real table gives way to the default table only when it cannot be read, never
            // because memory or descriptors ran short.
            EXPECT_EQ(o.file, test::kDefaultTable);
            EXPECT_FALSE(IsShortage(error)) << "the table was replaced after " << ErrorName(error);
        }
        if (o.status == CM_ERROR_ALLOC) {
            EXPECT_EQ(o.file, before);
        }
        if (o.status == CM_SUCCESS && c.table == kRichTable.c_str() && o.file == before) {
            EXPECT_EQ(o.snapshot, reference.snapshot);
        }
        (void)call;
    }

    void CheckFlush(const Outcome& o, const Outcome& reference) {
        const std::set<CmStatus> allowed = {CM_SUCCESS, CM_WARN_NOTHING_WRITTEN, CM_ERROR_INVALID_MODE,
                                            CM_ERROR_FILE_ACCESS, CM_ERROR_ALLOC};
        EXPECT_TRUE(allowed.count(o.status)) << test::Hex(o.status);
        const bool written = o.file != before;
        if (o.status == CM_ERROR_FILE_ACCESS || o.status == CM_WARN_NOTHING_WRITTEN ||
            o.status == CM_ERROR_INVALID_MODE) {
            EXPECT_FALSE(written);
            EXPECT_EQ(o.dirty, GetParam().edited ? 1 : 0);
        }
        if (written) {
            EXPECT_EQ(o.status, CM_SUCCESS);
            EXPECT_EQ(o.dirty, 0);
            EXPECT_EQ(o.snapshot, reference.snapshot);
        }
    }

    void CheckReload(const Outcome& o, IoCall call, int error) {
        EXPECT_TRUE(o.status == CM_SUCCESS || o.status == CM_ERROR_ALLOC) << test::Hex(o.status);
        EXPECT_EQ(o.file, before);
        if (o.dirty != 0) {
            // The default table took the table's place in memory: only a file that cannot be
            // read gives that.
            EXPECT_FALSE(IsShortage(error))
                << "default table in memory after " << ErrorName(error) << " at " << IoCallName(call);
        }
    }

    void CheckClose(const Outcome& o, const Outcome& reference) {
        EXPECT_TRUE(o.status == CM_SUCCESS || o.status == CM_ERROR_CLOSE_FAILED) << test::Hex(o.status);
        EXPECT_FALSE(o.instance);
        if (o.status == CM_ERROR_CLOSE_FAILED) {
            EXPECT_EQ(o.file, before);
        }
        (void)reference;
    }

    Outcome RunOnce(std::uint64_t n, int error, bool& met) {
        Prepare();
        if (n == 0) {
            StartIoRecording();
        } else {
            FailIo(n, error);
        }
        const CmStatus status = Call();
        met = IoFaultMet();
        DisarmIo();
        return Observe(status);
    }
};

TEST_P(IoSweep, EveryCallFails) {
    const IoCase& c = GetParam();
    bool met = false;
    const Outcome reference = RunOnce(0, 0, met);
    const std::vector<IoCall> calls = IoCallsSeen();
    int runs = 0;
    for (std::uint64_t n = 1; n <= calls.size(); ++n) {
        const IoCall call = calls[n - 1];
        for (const int error : InterestingErrors(call)) {
            const int descriptors = OpenDescriptors();
            const Outcome o = RunOnce(n, error, met);
            SCOPED_TRACE(testing::Message() << c.name << ": call " << n << " (" << IoCallName(call) << ") failed with "
                                            << ErrorName(error) << ", status " << test::Hex(o.status));
            // The number of calls may vary by one or two (how often the write has to move its
            // time on); a run past the end met no fault and is checked all the same.
            CheckCommon(o, reference, call, error);
            switch (c.kind) {
            case Kind::Initialize: CheckInitialize(o, reference, call, error); break;
            case Kind::Flush: CheckFlush(o, reference); break;
            case Kind::Reload:
            case Kind::Refresh: CheckReload(o, call, error); break;
            case Kind::Close: CheckClose(o, reference); break;
            case Kind::Filename:
                EXPECT_TRUE(o.status == CM_SUCCESS || o.status == CM_ERROR_SETUP || o.status == CM_ERROR_FILE_ACCESS)
                    << test::Hex(o.status);
                break;
            case Kind::Installed:
                EXPECT_TRUE(o.status == CM_SUCCESS || o.status == CM_ERROR_NOT_FOUND) << test::Hex(o.status);
                break;
            }
            CloseAll();
            EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptor leaked";
            ++runs;
            if (HasFailure()) {
                return;
            }
        }
    }
    std::printf("[ points   ] %s: %zu I/O points, %d faulted runs\n", c.name.c_str(), calls.size(), runs);
}

INSTANTIATE_TEST_SUITE_P(Calls, IoSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<IoCase>& param) { return param.param.name; });

}  // namespace
}  // namespace omru::fault
