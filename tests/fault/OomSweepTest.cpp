// Out of memory at every allocation of every export, one allocation at a time: the Nth
// fails once (transient) or from then on (persistent), for N = 1, 2, ... until the call
// completes without meeting the fault. Whatever N, the call reports its own status or
// CM_ERROR_ALLOC (or a status its failure table names), the file on disk stays whole,
// nothing leaks, and the table in memory stays usable: a table the process calls clean is
// the file's table, and a later flush writes a table that loads.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/Library.h"
#include "fault/FaultInjection.h"
#include "fault/Harness.h"
#include "fault/LibraryState.h"
#include "support/TestSupport.h"

namespace omru::fault {
namespace {

using test::DataFolder;

// Bounds a sweep whose end is found by running: a loop stops at the first n that meets no fault.
// If 20000 runs in a row still meet one, n leaves the loop as 20001 and the ASSERT_LE after it
// fails, so a call that never finishes its allocations cannot hang the test.
constexpr std::uint64_t kMaxPoints = 20000;

// One export in one starting state. The rows use designated initializers, which must follow the
// order of the fields, so a new field needs a default and a place that keeps call last. The
// expected status is not stored here: a run without a fault supplies it.
struct ExportCase {
    std::string name;
    // Runs before the fault is armed, so its own allocations are not counted as points of the
    // call.
    std::function<void(DataFolder&)> prepare;  // after Initialize: the state the call meets
    // When set, the picture of the table and the file after the usability steps must equal the
    // reference whatever status the faulted call gives, CM_ERROR_ALLOC included.
    bool readOnly = false;                     // never changes the table
    // When not set, the file must hold exactly the text it had before the call, even if the call
    // changed the table in memory.
    bool mayWrite = false;                     // may write the file
    std::vector<CmStatus> alsoAllowed = {};    // besides its own status and CM_ERROR_ALLOC
    std::function<CmStatus()> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in messages in place
// of the raw bytes of the structure.
void PrintTo(const ExportCase& c, std::ostream* out) { *out << c.name; }

void Nothing(DataFolder&) {}
// Moves the preferred mark and so leaves unsaved changes in memory. The status is dropped here; an
// edit that failed would show up in the reference run's results.
void Edited(DataFolder&) { OMRUCM_SetOmruPreferred(kGuidB); }
// Writes the file directly, not through the library, so the loaded table falls behind the disk
// until a refreshing call notices.
void ForeignWrite(DataFolder& folder) { folder.WriteTable(ForeignTable()); }
void Cleared(DataFolder&) { OMRUCM_ClearEntireTable(); }
// The edit must come first. SetOmruPreferred refreshes before it edits, so with the order reversed
// it would take in the foreign table first, and the call under test would no longer meet unsaved
// changes and a newer file together.
void EditedThenForeignWrite(DataFolder& folder) {
    Edited(folder);
    ForeignWrite(folder);
}

void Registered(DataFolder& folder) { test::MakeRegistry(folder, {kGuidA, kGuidB}); }

// Only the status goes back to the sweep. The output buffers are on the stack, so the helper adds
// no allocation points of its own to those of the export.
CmStatus Query(std::int32_t index) {
    std::uint16_t type = 0, number = 0, handlers = 0;
    char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE];
    return OMRUCM_QueryResource(index, &type, &number, session, &handlers);
}

CmStatus QueryHandler(std::int32_t resource, std::int32_t handler) {
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    char comments[1024];
    CmBoolean user = 0;
    return OMRUCM_QueryResourceHandler(resource, handler, clsid, &user, comments);
}

CmStatus Installed(std::uint32_t index) {
    std::int16_t number = 0;
    char key[OMRUCM_KEY_NAME_BUFFER_SIZE], cleared[16], friendly[OMRUCM_FRIENDLY_NAME_BUFFER_SIZE], optional[16];
    return OMRUCM_GetInstalledOmru(index, &number, key, cleared, friendly, optional);
}

std::vector<ExportCase> Cases() {
    const std::vector<CmStatus> flushFailures = {CM_ERROR_FILE_ACCESS};
    // One case a row or two, kept as written: a table reads better than one field a line.
    // clang-format off
    std::vector<ExportCase> cases = {
        {.name = "GetIsDirty", .prepare = Edited, .readOnly = true,
         .call = [] { CmBoolean d; return OMRUCM_GetIsDirty(&d); }},
        {.name = "ReloadFile", .prepare = Edited,
         .call = [] { return OMRUCM_ReloadFile(); }},
        {.name = "ReloadFileForeign", .prepare = EditedThenForeignWrite,
         .call = [] { return OMRUCM_ReloadFile(); }},
        {.name = "ClearEntireTable", .prepare = Nothing,
         .call = [] { return OMRUCM_ClearEntireTable(); }},
        {.name = "FlushClean", .prepare = Nothing, .readOnly = true,
         .call = [] { CmBoolean c; return OMRUCM_FlushConflictFile(0, &c); }},
        {.name = "FlushCleanForeign", .prepare = ForeignWrite, .readOnly = true,
         .call = [] { CmBoolean c; return OMRUCM_FlushConflictFile(1, &c); }},
        {.name = "GetConflictTableFilename", .prepare = Nothing, .readOnly = true,
         .call = [] { char p[OMRUCM_PATH_BUFFER_SIZE]; return OMRUCM_GetConflictTableFilename(p); }},
        {.name = "GetResourceCount", .prepare = Nothing, .readOnly = true,
         .call = [] { std::int32_t n; return OMRUCM_GetResourceCount(&n); }},
        {.name = "QueryResource", .prepare = Nothing, .readOnly = true,
         .call = [] { return Query(1); }},
        {.name = "QueryResourceMissing", .prepare = Nothing, .readOnly = true,
         .call = [] { return Query(3); }},
        {.name = "QueryResourceHandler", .prepare = Nothing, .readOnly = true,
         .call = [] { return QueryHandler(0, 0); }},
        {.name = "FindChosenHandler", .prepare = Nothing, .readOnly = true,
         .call = [] { char c[OMRUCM_GUID_BUFFER_SIZE]; CmBoolean u; return OMRUCM_FindChosenHandler(1, 0, "panel", c, &u); }},
        {.name = "CreateHandlerNewResource", .prepare = Nothing,
         .call = [] { return OMRUCM_CreateHandler(8, 1, "port-panel", kGuidNew, 1, "new one"); }},
        {.name = "CreateHandlerChosen", .prepare = Nothing,
         .call = [] { return OMRUCM_CreateHandler(1, 0, "PANEL", kGuidNew, 1, "takes over"); }},
        {.name = "CreateHandlerUpdate", .prepare = Nothing,
         .call = [] { return OMRUCM_CreateHandler(1, 0, "panel", kGuidB, 1, nullptr); }},
        {.name = "CreateHandlerDisabled", .prepare = Nothing, .readOnly = true,
         .call = [] { return OMRUCM_CreateHandler(1, 0, "PANEL", kGuidDisabled, 0, nullptr); }},
        {.name = "DeleteHandler", .prepare = Nothing,
         .call = [] { return OMRUCM_DeleteHandler(1, 0, "PANEL", kGuidB); }},
        {.name = "DeleteHandlerLast", .prepare = Nothing,
         .call = [] { return OMRUCM_DeleteHandler(6, 65535, "stream", kGuidA); }},
        {.name = "DeleteHandlerByGUID", .prepare = Nothing,
         .call = [] { return OMRUCM_DeleteHandlerByGUID(kGuidA); }},
        {.name = "DeleteResourceByIndex", .prepare = Nothing,
         .call = [] { return OMRUCM_DeleteResourceByIndex(1); }},
        {.name = "ClearResourceHandlersFromTable", .prepare = Nothing,
         .call = [] { return OMRUCM_ClearResourceHandlersFromTable(); }},
        {.name = "GetStoreConflictsOnly", .prepare = Nothing, .readOnly = true,
         .call = [] { CmBoolean v; return OMRUCM_GetStoreConflictsOnly(&v); }},
        {.name = "SetStoreConflictsOnlyYes", .prepare = Nothing,
         .call = [] { return OMRUCM_SetStoreConflictsOnly(1); }},
        {.name = "SetStoreConflictsOnlyNo", .prepare = Nothing,
         .call = [] { return OMRUCM_SetStoreConflictsOnly(0); }},
        {.name = "GetOmruEnabled", .prepare = Nothing, .readOnly = true,
         .call = [] { CmBoolean e; return OMRUCM_GetOmruEnabled(kGuidDisabled, &e); }},
        {.name = "SetOmruEnabledDisable", .prepare = Nothing,
         .call = [] { return OMRUCM_SetOmruEnabled(kGuidA, 0); }},
        {.name = "SetOmruEnabledEnable", .prepare = Nothing,
         .call = [] { return OMRUCM_SetOmruEnabled(kGuidDisabled, 1); }},
        {.name = "SetOmruPreferred", .prepare = Nothing,
         .call = [] { return OMRUCM_SetOmruPreferred(kGuidB); }},
        {.name = "SetOmruPreferredOnDefaultTable", .prepare = Cleared,
         .call = [] { return OMRUCM_SetOmruPreferred(kGuidB); }},
        {.name = "SetStoreConflictsOnlyOnDefaultTable", .prepare = Cleared,
         .call = [] { return OMRUCM_SetStoreConflictsOnly(1); }},
        {.name = "SetOmruEnabledOnDefaultTable", .prepare = Cleared,
         .call = [] { return OMRUCM_SetOmruEnabled(kGuidA, 0); }},
        {.name = "CreateHandlerOnDefaultTable", .prepare = Cleared,
         .call = [] { return OMRUCM_CreateHandler(1, 0, "panel", kGuidA, 1, "on a cleared table"); }},
        {.name = "FlushDefaultTable", .prepare = Cleared, .mayWrite = true, .alsoAllowed = {CM_ERROR_FILE_ACCESS},
         .call = [] { return OMRUCM_FlushConflictFile(1, nullptr); }},
        {.name = "GetOmruPreferred", .prepare = Nothing, .readOnly = true,
         .call = [] { char p[OMRUCM_GUID_BUFFER_SIZE]; return OMRUCM_GetOmruPreferred(p); }},
        // Short of memory, the key store reports the key as one that cannot be opened, or
        // its count as unreadable (0).
        {.name = "GetInstalledOmruCount", .prepare = Registered, .readOnly = true, .alsoAllowed = {CM_ERROR_NOT_FOUND},
         .call = [] { std::uint32_t n; return OMRUCM_GetInstalledOmruCount(&n); }},
        {.name = "GetInstalledOmru", .prepare = Registered, .readOnly = true, .alsoAllowed = {CM_ERROR_NOT_FOUND},
         .call = [] { return Installed(1); }},
    };
    // Four modes with and without a foreign write give eight cases, from FlushMode0 to
    // FlushMode5Foreign. No expected status is written per mode, since the reference run finds it;
    // a mode that the library refuses is swept in the same way. The lambda copies mode because it
    // outlives the loop variable.
    for (const std::uint16_t mode : std::initializer_list<std::uint16_t>{0, 1, 2, 5}) {
        for (const bool foreign : {false, true}) {
            const std::string name = std::string("FlushMode") + std::to_string(mode) + (foreign ? "Foreign" : "");
            cases.push_back({.name = name,
                             .prepare = foreign ? EditedThenForeignWrite : Edited,
                             .mayWrite = true,
                             .alsoAllowed = flushFailures,
                             .call = [mode] { CmBoolean c; return OMRUCM_FlushConflictFile(mode, &c); }});
        }
    }
    // Every export that refreshes meets the reload of another process's write first.
    const std::vector<std::string> refreshing = {
        "FlushClean", "GetConflictTableFilename", "GetResourceCount", "QueryResource",
        "QueryResourceHandler", "FindChosenHandler", "CreateHandlerNewResource", "DeleteHandler",
        "DeleteHandlerByGUID", "DeleteResourceByIndex", "ClearResourceHandlersFromTable",
        "GetStoreConflictsOnly", "SetStoreConflictsOnlyYes", "SetOmruPreferred",
        "GetOmruPreferred", "GetInstalledOmru"};
    // Variants are gathered apart because adding to cases inside the loop could reallocate it and
    // invalidate the iterators the loop is using.
    std::vector<ExportCase> foreignCases;
    for (const ExportCase& c : cases) {
        // Cases are matched by exact name, so renaming one means renaming it in the list above
        // too, or it gets no variant.
        if (std::find(refreshing.begin(), refreshing.end(), c.name) == refreshing.end()) {
            continue;
        }
        ExportCase variant = c;
        variant.name = c.name + "AfterForeignWrite";
        // The original preparation is captured by copy, since the element c refers to may move
        // when cases grows. It runs before the foreign write, so that a step which refreshes
        // cannot take that write in early and leave the call nothing to reload.
        variant.prepare = [prepare = c.prepare](DataFolder& folder) {
            prepare(folder);
            ForeignWrite(folder);
        };
        foreignCases.push_back(variant);
    }
    cases.insert(cases.end(), foreignCases.begin(), foreignCases.end());
    // clang-format on
    return cases;
}

// What a run without a fault gives: the call's status, the file after it, and the file
// after the usability steps.
struct Reference {
    CmStatus status = 0;
    std::string fileAfterCall;
    std::string fileAfterUse;
    // Taken between the call and the usability steps, because those steps move the preferred mark.
    std::string snapshot;
};

// Each test first makes one run without a fault, then repeats the same open, call, use and close
// with allocation 1, 2, 3 and so on failing, and compares each run with the first. Runs stay
// independent because each starts from a rewritten file and ends with no reference held.
class OomSweep : public testing::TestWithParam<ExportCase> {
protected:
    // Shared by all runs of one test, so a run must not rely on what the previous one left in it.
    DataFolder folder{FastTemporaryBase()};

    void TearDown() override {
        // Disarming comes first: a test that ended early may leave a fault armed, and the closes
        // below would then run into it. The folder is a member and still exists here, so a last
        // close that writes has somewhere to write.
        DisarmAllocation();
        CloseAll();
        ::unsetenv("OMRU_REGISTRY_ROOT");
    }

    // The file is written before Initialize so that the rich table is what gets loaded. The ASSERT
    // returns from this function only; the caller goes on, and the recorded failure is what stops
    // the sweep later.
    void Open() {
        folder.WriteTable(kRichTable);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        GetParam().prepare(folder);
    }

    // A marker edit and a forced flush: the table in memory is still a table. A default
    // table that could not be built stays unbuilt (and unwritten) until the next clear.
    void Use(std::string& fileAfterUse) {
        CmStatus marked = OMRUCM_SetOmruPreferred(kGuidNew);
        // No fault is armed by now, so CM_ERROR_ALLOC on a dirty table means the faulted call left
        // a default table that was never built. It must then read as empty, refuse even a forced
        // flush rather than write nothing over the file, and become usable again after one clear.
        if (marked == CM_ERROR_ALLOC && Dirty() == 1) {
            std::int32_t count = -1;
            EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
            EXPECT_EQ(count, 0);
            EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_ALLOC);
            EXPECT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
            marked = OMRUCM_SetOmruPreferred(kGuidNew);
        }
        ASSERT_EQ(marked, CM_SUCCESS);
        // The flush is forced because some cases still have a foreign file newer than the table in
        // memory, and the write has to succeed there as well.
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        ASSERT_TRUE(FileLoads(folder.TablePath()));
        // The fixture does not contain kGuidNew, so finding it as the preferred mark proves that
        // the file came from the table in memory and is not the old one left in place.
        EXPECT_EQ(RootAttribute(folder.TablePath(), "preferredOmru"), kGuidNew);
        fileAfterUse = folder.ReadTable();
    }

    // Follows the same steps as RunFaulted with nothing armed, so that a difference between the
    // two can be put down to the fault.
    Reference Run() {
        Reference reference;
        Open();
        reference.status = GetParam().call();
        reference.fileAfterCall = folder.ReadTable();
        reference.snapshot = Snapshot();
        Use(reference.fileAfterUse);
        CloseAll();
        return reference;
    }

    // One faulted call; false when the call completed without meeting the fault.
    bool RunFaulted(std::uint64_t n, Persistence persistence, const Reference& reference) {
        const ExportCase& c = GetParam();
        Open();
        const std::string before = folder.ReadTable();
        // Armed right before the call and disarmed right after it, so n counts allocations of the
        // export alone. Reading the file earlier and building the trace message later keeps the
        // test's own strings out of the count.
        FailAllocation(n, persistence);
        const CmStatus status = c.call();
        const bool met = AllocationFaultMet();
        DisarmAllocation();
        SCOPED_TRACE(testing::Message() << c.name << ": allocation " << n
                                        << (persistence == Persistence::Persistent ? " and later" : "")
                                        << " failed, status " << test::Hex(status));
        // The call made fewer than n allocations and so ran undisturbed; it has to give the
        // reference status. This is the run that ends a sweep.
        if (!met) {
            EXPECT_EQ(status, reference.status);
        }
        // The reference status stays allowed even when the fault was met, since an export may
        // absorb a failed allocation and still finish its work.
        std::vector<CmStatus> allowed = c.alsoAllowed;
        allowed.push_back(reference.status);
        allowed.push_back(CM_ERROR_ALLOC);
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), status), allowed.end());

        const std::string now = folder.ReadTable();
        if (c.mayWrite) {
            // Either the old text or the complete new one: a flush that fails half-way must not
            // leave a mixture or a shortened file.
            EXPECT_TRUE(now == before || now == reference.fileAfterCall);
        } else {
            EXPECT_EQ(now, before);
        }
        EXPECT_TRUE(FileLoads(folder.TablePath()));
        EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});

        // A table the process calls clean is the file's table.
        if (Dirty() != 1) {
            // The picture is taken before the reload, which replaces what it shows. Its queries
            // refresh, so in a case where the call failed before noticing a foreign write, this
            // step loads that write first and both pictures then show the foreign table.
            const std::string inMemory = Snapshot();
            EXPECT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
            EXPECT_EQ(inMemory, Snapshot());
        }
        // An editing call that reports another status, such as CM_ERROR_ALLOC, is not held to an
        // exact table here; it only has to pass the consistency and usability checks.
        if (c.readOnly || status == reference.status) {
            EXPECT_EQ(Snapshot(), reference.snapshot);
        }
        std::string fileAfterUse;
        // Comes after the comparisons because it edits the table and overwrites the file.
        Use(fileAfterUse);
        if (c.readOnly || status == reference.status) {
            EXPECT_EQ(fileAfterUse, reference.fileAfterUse);
        }
        CloseAll();
        return met;
    }

    // Runs the faulted call at allocation n; a leak must repeat on a second run to count,
    // so a lazily built static of the run time is not taken for one.
    bool RunAndCheckLeaks(std::uint64_t n, Persistence persistence, const Reference& reference, int& parserLeaks) {
        bool met = false;
        // A first run that leaves one block behind and a second that leaves none passes, as with
        // something built once and kept. Only a difference that is still there on the second
        // attempt fails. Descriptors get no such second chance and are compared on both attempts.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const std::int64_t live = LiveAllocations();
            const int descriptors = OpenDescriptors();
            met = RunFaulted(n, persistence, reference);
            EXPECT_EQ(OpenDescriptors(), descriptors) << GetParam().name << ": descriptor leaked at allocation " << n;
            const std::int64_t leaked = LiveAllocations() - live;
            if (leaked == 0) {
                return met;
            }
            // A block lost when the failing allocation was inside the XML library is counted for
            // the final message and not treated as a failure of the export.
            if (AllocationFaultInXmlParser()) {
                parserLeaks += 1;
                return met;
            }
            if (attempt == 1) {
                ADD_FAILURE() << GetParam().name << ": " << leaked << " blocks leaked at allocation " << n;
            }
        }
        return met;
    }

    void Sweep(Persistence persistence) {
        const Reference reference = Run();
        std::uint64_t n = 1;
        int failures = 0;
        int parserLeaks = 0;
        for (; n <= kMaxPoints; ++n) {
            const bool met = RunAndCheckLeaks(n, persistence, reference, parserLeaks);
            // HasFailure stays true once something failed, so the count rises on each later n as
            // well. A first failure at n = 5 gives counts 1, 2 and 3 at n = 5, 6 and 7, and the
            // sweep stops there: enough to show a pattern without flooding the log.
            if (HasFailure() && ++failures >= 3) {
                return;
            }
            // If runs 1 to 12 meet the fault and run 13 does not, the loop ends with n = 13, and n
            // - 1 = 12 is the number of points printed.
            if (!met) {
                break;
            }
        }
        ASSERT_LE(n, kMaxPoints);
        const char* kind = persistence == Persistence::Persistent ? "persistent" : "transient";
        std::printf("[ points   ] %s %s: %llu allocation points, %d of them leak inside the XML parser\n",
                    GetParam().name.c_str(), kind, static_cast<unsigned long long>(n - 1), parserLeaks);
    }
};

TEST_P(OomSweep, TransientFault) { Sweep(Persistence::Transient); }
TEST_P(OomSweep, PersistentFault) { Sweep(Persistence::Persistent); }

INSTANTIATE_TEST_SUITE_P(Exports, OomSweep, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ExportCase>& param) { return param.param.name; });

}  // namespace
}  // namespace omru::fault

namespace omru::fault {
namespace {

// The first OMRUCM_Initialize and the last OMRUCM_Close: no instance before, or none after.
struct LifecycleCase {
    std::string name;
    const char* table;  // null: no table file
};

void PrintTo(const LifecycleCase& c, std::ostream* out) { *out << c.name; }

// The sweep for the first Initialize. It stands apart from OomSweep because there the instance
// exists before the fault is armed, while here the construction itself is the call that fails.
class InitializeOomSweep : public testing::TestWithParam<LifecycleCase> {
protected:
    DataFolder folder{FastTemporaryBase()};

    void TearDown() override {
        DisarmAllocation();
        CloseAll();
    }

    // Needed before each run, not once: construction may write the default table, so the case
    // without a file has to remove it again.
    void PutTable() {
        if (GetParam().table != nullptr) {
            folder.WriteTable(GetParam().table);
        } else {
            ::unlink(folder.TablePath().c_str());
        }
    }

    // A table file that loads stays as it was whatever runs out; anything else is either
    // left alone or replaced by the default table.
    bool FileAsAllowed(const std::string& before, bool existedBefore) {
        const std::string now = folder.ReadTable();
        if (GetParam().table != nullptr && FileLoads(folder.TablePath()) && now == before) {
            return true;
        }
        // The null test guards the comparison, which compares the text with a std::string and must
        // not be given a null pointer. For the rich table an unchanged file has already returned
        // true above, so reaching this line means it was altered.
        if (GetParam().table != nullptr && GetParam().table == kRichTable) {
            return false;
        }
        // Existence is compared along with the text, so a file that appeared where there was none
        // is refused unless it holds the default table.
        return now == test::kDefaultTable || (now == before && folder.TableExists() == existedBefore);
    }

    bool RunFaulted(std::uint64_t n, Persistence persistence, const std::string& referenceSnapshot) {
        PutTable();
        const bool existedBefore = folder.TableExists();
        const std::string before = folder.ReadTable();
        FailAllocation(n, persistence);
        const CmStatus status = OMRUCM_Initialize();
        const bool met = AllocationFaultMet();
        DisarmAllocation();
        SCOPED_TRACE(testing::Message() << GetParam().name << ": allocation " << n << " failed, status "
                                        << test::Hex(status));
        // Short of memory for printing the default table, construction reports the table
        // as not saved and keeps it dirty in memory.
        const bool replacing = GetParam().table == nullptr || GetParam().table != kRichTable;
        // The rich table loads and needs no replacement, so a warning that the table was not saved
        // is not accepted for it.
        EXPECT_TRUE(status == CM_SUCCESS || status == CM_ERROR_ALLOC ||
                    (replacing && status == CM_WARN_TABLE_NOT_SAVED));
        EXPECT_TRUE(FileAsAllowed(before, existedBefore));
        EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});
        // A failed construction must leave the library as if it had never been called: no
        // instance, a count of zero, and queries and Close refused. The Initialize at the end of
        // this block runs without a fault, so the checks below find a table to look at.
        if (status == CM_ERROR_ALLOC) {
            // No instance, and a later call tries again.
            EXPECT_EQ(boundary::State().managerInstance, nullptr);
            EXPECT_EQ(boundary::State().referenceCount, 0);
            CmBoolean dirty = 0;
            EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_ERROR_NOT_INITIALIZED);
            EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
            EXPECT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        }
        // Dirty and the warning must go together in both directions: a run that succeeded, or was
        // repeated after CM_ERROR_ALLOC, has to be clean. The picture must match the reference
        // even after the warning, since the default table is then in memory though not on disk.
        EXPECT_EQ(Dirty() == 1, status == CM_WARN_TABLE_NOT_SAVED);
        EXPECT_EQ(Snapshot(), referenceSnapshot);
        CloseAll();
        return met;
    }

    void Sweep(Persistence persistence) {
        PutTable();
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        const std::string referenceSnapshot = Snapshot();
        CloseAll();
        std::uint64_t n = 1;
        int parserLeaks = 0;
        for (; n <= kMaxPoints; ++n) {
            bool met = false;
            for (int attempt = 0; attempt < 2; ++attempt) {
                const std::int64_t live = LiveAllocations();
                const int descriptors = OpenDescriptors();
                met = RunFaulted(n, persistence, referenceSnapshot);
                EXPECT_EQ(OpenDescriptors(), descriptors) << "descriptor leaked at allocation " << n;
                const std::int64_t leaked = LiveAllocations() - live;
                if (leaked == 0) {
                    break;
                }
                if (AllocationFaultInXmlParser()) {
                    parserLeaks += 1;
                    break;
                }
                if (attempt == 1) {
                    ADD_FAILURE() << GetParam().name << ": " << leaked << " blocks leaked at allocation " << n;
                }
            }
            // Stops at the first n with a failure, where the sweep over the exports allows three.
            if (HasFailure() || !met) {
                break;
            }
        }
        ASSERT_LE(n, kMaxPoints);
        std::printf("[ points   ] Initialize%s %s: %llu allocation points, %d of them leak inside the XML parser\n",
                    GetParam().name.c_str(), persistence == Persistence::Persistent ? "persistent" : "transient",
                    static_cast<unsigned long long>(n - 1), parserLeaks);
    }
};

TEST_P(InitializeOomSweep, TransientFault) { Sweep(Persistence::Transient); }
TEST_P(InitializeOomSweep, PersistentFault) { Sweep(Persistence::Persistent); }

// GoogleTest evaluates these values when it registers the tests at start-up, after static
// initialization, so kRichTable from another source file is already built and its character
// pointer stays valid.
INSTANTIATE_TEST_SUITE_P(Tables, InitializeOomSweep,
                         testing::Values(LifecycleCase{.name = "RichTable", .table = kRichTable.c_str()},
                                         LifecycleCase{.name = "NoTable", .table = nullptr},
                                         LifecycleCase{.name = "Unloadable",
                                                       .table = "<Conflicts><Resource></Conflicts>"},
                                         LifecycleCase{.name = "OnlyAComment", .table = "<!-- nothing else -->\r\n"}),
                         [](const testing::TestParamInfo<LifecycleCase>& param) { return param.param.name; });

// The last close of a dirty table: its final write, or none when another process wrote.
class CloseOomSweep : public testing::TestWithParam<bool> {
protected:
    DataFolder folder{FastTemporaryBase()};

    void TearDown() override {
        DisarmAllocation();
        CloseAll();
    }

    // Takes exactly one reference, so the single Close that follows is the last one. The edit
    // precedes the foreign write, because an edit made afterwards would refresh and no longer
    // conflict with the file.
    void Open() {
        folder.WriteTable(kRichTable);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidNew), CM_SUCCESS);
        if (GetParam()) {
            folder.WriteTable(ForeignTable());
        }
    }
};

// One faulted last close; false when it completed without meeting the fault.
bool CloseFaulted(CloseOomSweep& test, DataFolder& folder, std::uint64_t n, Persistence persistence,
                  const std::string& written) {
    const std::string before = folder.ReadTable();
    FailAllocation(n, persistence);
    const CmStatus status = OMRUCM_Close();
    const bool met = AllocationFaultMet();
    DisarmAllocation();
    SCOPED_TRACE(testing::Message() << "allocation " << n << " failed, status " << test::Hex(status));
    EXPECT_TRUE(status == CM_SUCCESS || status == CM_ERROR_CLOSE_FAILED);
    EXPECT_EQ(boundary::State().managerInstance, nullptr);
    const std::string now = folder.ReadTable();
    // In the unchanged case, before is the rich table and written the edited one, so the next
    // check ties success to the new text and failure to the old. After a foreign write both are
    // the foreign text, so the same check demands CM_SUCCESS at whatever allocation the close
    // fails.
    EXPECT_TRUE(now == before || now == written);
    // Another process's write wins without a report; a failed final write is reported.
    EXPECT_EQ(status == CM_SUCCESS, now == written);
    EXPECT_TRUE(FileLoads(folder.TablePath()));
    EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});
    (void)test;
    return met;
}

// A first close without a fault shows what the file should hold afterwards; both persistence modes
// are then compared with that text.
TEST_P(CloseOomSweep, EveryAllocationFails) {
    Open();
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    const std::string written = folder.ReadTable();
    for (const Persistence persistence : {Persistence::Transient, Persistence::Persistent}) {
        std::uint64_t n = 1;
        for (; n <= kMaxPoints; ++n) {
            bool met = false;
            for (int attempt = 0; attempt < 2; ++attempt) {
                // Counted before Open, while no instance exists, and again after the close, so the
                // difference covers the whole life of the table and not just the faulted call.
                const std::int64_t live = LiveAllocations();
                Open();
                met = CloseFaulted(*this, folder, n, persistence, written);
                const std::int64_t leaked = LiveAllocations() - live;
                // The final write parses what it prints, to see that it loads as the table.
                if (leaked == 0 || AllocationFaultInXmlParser()) {
                    break;
                }
                if (attempt == 1) {
                    ADD_FAILURE() << leaked << " blocks leaked at allocation " << n;
                }
            }
            if (HasFailure() || !met) {
                break;
            }
        }
        std::printf("[ points   ] Close%s %s: %llu allocation points\n", GetParam() ? "AfterForeignWrite" : "",
                    persistence == Persistence::Persistent ? "persistent" : "transient",
                    static_cast<unsigned long long>(n - 1));
    }
}

INSTANTIATE_TEST_SUITE_P(LastClose, CloseOomSweep, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
    return std::string(param.param ? "AfterForeignWrite" : "Unchanged");
});

}  // namespace
}  // namespace omru::fault
