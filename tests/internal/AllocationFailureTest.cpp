// Running out of memory in the edits: every allocation of an edit is failed in turn.
// The edit reports CM_ERROR_ALLOC, the table stays exactly as it was (dirty once the edit
// began), and the next call works. Links the objects with the load hook called by hand, so that the
// allocation faults' operator new serves the library too.
#include <functional>

#include "boundary/Library.h"
#include "support/AllocationFaults.h"
#include "support/TestSupport.h"

namespace omru::test {
namespace {

const char* const kA = "11111111-2222-3333-4444-555555555555";
const char* const kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

class AllocationFailure : public ::testing::Test {
protected:
    void SetUp() override {
        boundary::OnProcessAttach();
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    }
    void TearDown() override { boundary::OnProcessDetach(); }
    DataFolder data;
};

struct EditCase {
    const char* what;
    std::string table;
    std::function<CmStatus()> edit;
};

TEST_F(AllocationFailure, AnEditThatRunsOutOfMemoryLeavesTheTableAsItWas) {
    // clang-format off
    const std::string oneHandler = Crlf(std::string(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"") + kA + "\" userSpecified=\"1\" comments=\"\" />\n"
        "    </Resource>\n</Conflicts>\n");
    // clang-format on
    const std::string longText(300, 'x');
    const std::string longestSession(259, 'S');
    const EditCase cases[] = {
        {"a new resource", oneHandler,
         [&] { return OMRUCM_CreateHandler(2, 0, longestSession.c_str(), kB, 1, longText.c_str()); }},
        {"a new handler that takes the mark", oneHandler,
         [&] { return OMRUCM_CreateHandler(1, 0, "PANEL", kB, 1, longText.c_str()); }},
        {"store conflicts only on a root without it", Crlf("<Conflicts other=\"1\" />\n"),
         [] { return OMRUCM_SetStoreConflictsOnly(1); }},
        // No handler of kB to remove first: a disable that fails leaves no half-made entry.
        {"a disable", oneHandler, [] { return OMRUCM_SetOmruEnabled(kB, 0); }},
        {"a preferred mark on a root without one", oneHandler, [] { return OMRUCM_SetOmruPreferred(kB); }},
    };
    for (const EditCase& c : cases) {
        for (long allowed = 0;; ++allowed) {
            data.WriteTable(c.table);
            ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
            FailAllocation(static_cast<std::uint64_t>(allowed) + 1, Persistence::Transient);
            const CmStatus status = c.edit();
            const bool failed = AllocationFaultMet();
            DisarmAllocation();
            if (!failed) {
                EXPECT_EQ(status, CM_SUCCESS) << c.what;
                EXPECT_GT(allowed, 0) << c.what << ": nothing was allocated";
                break;
            }
            EXPECT_EQ(status, CM_ERROR_ALLOC) << c.what << ", allocation " << allowed;
            // Clean only when it failed before the edit began (copying its arguments).
            CmBoolean dirty = 7;
            EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
            EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr),
                      dirty != 0 ? CM_SUCCESS : CM_WARN_NOTHING_WRITTEN);
            EXPECT_EQ(data.ReadTable(), c.table) << c.what << ", allocation " << allowed;
        }
    }
}

TEST_F(AllocationFailure, DefaultTableThatCannotBeBuiltIsNeverWritten) {
    const std::string table = Crlf("<Conflicts storeConflictsOnly=\"yes\" />\n");
    data.WriteTable(table);
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    FailAllocation(1, Persistence::Transient);
    EXPECT_EQ(OMRUCM_ClearEntireTable(), CM_ERROR_ALLOC);
    DisarmAllocation();
    // The document is empty now; a forced flush must not put an empty file in the table's place,
    // and the edits have no root to work on.
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_ALLOC);
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kA, 1, ""), CM_ERROR_ALLOC);
    EXPECT_EQ(OMRUCM_SetOmruEnabled(kA, 0), CM_ERROR_ALLOC);
    EXPECT_EQ(OMRUCM_SetOmruPreferred(kA), CM_ERROR_ALLOC);
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_ERROR_ALLOC);
    EXPECT_EQ(data.ReadTable(), table);
    // Once memory is back, the clear works and is written.
    EXPECT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

}  // namespace
}  // namespace omru::test
