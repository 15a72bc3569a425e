// Faults the sweeps found, one test each, so that the cause stays named.
#include <sys/stat.h>

#include <cerrno>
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

class FaultRegression : public testing::Test {
protected:
    DataFolder folder{FastTemporaryBase()};

    void TearDown() override {
        DisarmAllocation();
        DisarmIo();
        CloseAll();
    }

    // The position (from 1) of the first call of `kind` that `call` makes after the first
    // call of `after`; 0 when there is none.
    template <typename Call>
    std::uint64_t PositionOf(Call call, IoCall kind, IoCall after) {
        StartIoRecording();
        call();
        DisarmIo();
        const std::vector<IoCall> calls = IoCallsSeen();
        bool seen = false;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (seen && calls[i] == kind) {
                return i + 1;
            }
            seen = seen || calls[i] == after;
        }
        return 0;
    }
};

TEST_F(FaultRegression, LoadShortOfMemoryLeavesNoDescriptorOpen) {
    folder.WriteTable(kRichTable);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    const int descriptors = OpenDescriptors();
    for (std::uint64_t n = 1;; ++n) {
        FailAllocation(n, Persistence::Transient);
        const CmStatus status = OMRUCM_ReloadFile();
        const bool met = AllocationFaultMet();
        DisarmAllocation();
        EXPECT_EQ(OpenDescriptors(), descriptors) << "allocation " << n << ", status " << test::Hex(status);
        if (!met || HasFailure()) {
            break;
        }
    }
}

TEST_F(FaultRegression, AttributeNameShortOfMemoryNeverBreaksTheNextAttribute) {
    // The default table's attribute name is long enough to be allocated; when that fails
    // the XML library has already linked a nameless attribute into the root.
    folder.WriteTable(kRichTable);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        FailAllocation(n, Persistence::Persistent);
        const CmStatus cleared = OMRUCM_ClearEntireTable();
        const bool met = AllocationFaultMet();
        DisarmAllocation();
        if (cleared == CM_ERROR_ALLOC && OMRUCM_SetOmruPreferred(kGuidB) == CM_ERROR_ALLOC) {
            // No root at all: the clear is done again once memory is back.
            ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
        }
        // A new attribute on the root: the XML library asserted on the nameless one here.
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidB), CM_SUCCESS) << "allocation " << n;
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        EXPECT_TRUE(FileLoads(folder.TablePath())) << folder.ReadTable();
        EXPECT_EQ(RootAttribute(folder.TablePath(), "preferredOmru"), kGuidB);
        if (!met) {
            break;
        }
    }
}

TEST_F(FaultRegression, ShortOfDescriptorsAtConstructionNeverReplacesTheTable) {
    for (const int error : {EMFILE, ENFILE, ENOMEM}) {
        folder.WriteTable(kRichTable);
        // The table file's open is the first open construction makes after its look-up.
        const std::uint64_t open = PositionOf([] { OMRUCM_Initialize(); }, IoCall::Open, IoCall::Lstat);
        OMRUCM_Close();
        ASSERT_NE(open, 0u);
        FailIo(open, error);
        EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_ALLOC) << ErrorName(error);
        DisarmIo();
        EXPECT_EQ(folder.ReadTable(), kRichTable);
        EXPECT_EQ(boundary::State().managerInstance, nullptr);
        // Once descriptors are back, the table loads.
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        std::int32_t count = 0;
        EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
        EXPECT_EQ(count, 3);
        OMRUCM_Close();
    }
}

TEST_F(FaultRegression, ShortOfDescriptorsAtReloadNeverPutsTheDefaultTableInPlace) {
    folder.WriteTable(kRichTable);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    const std::uint64_t open = PositionOf([] { OMRUCM_ReloadFile(); }, IoCall::Open, IoCall::Lstat);
    ASSERT_NE(open, 0u);
    FailIo(open, EMFILE);
    EXPECT_EQ(OMRUCM_ReloadFile(), CM_ERROR_ALLOC);
    DisarmIo();
    // Not the default table, dirty, that a flush would write over the table: nothing to
    // write, and the next call loads the file again.
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_WARN_NOTHING_WRITTEN);
    std::int32_t count = 0;
    EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(folder.ReadTable(), kRichTable);
}

// A write that cannot learn the replaced file's time could leave the new file with the same
// time, and other processes would never see it; it fails instead, and the old file stays.
TEST_F(FaultRegression, WriteThatCannotLookAtTheReplacedFileFails) {
    struct Step {
        IoCall call;
        IoCall after;
    };
    for (const Step step : {Step{IoCall::Fstat, IoCall::Lstat}, Step{IoCall::Fstat, IoCall::Write}}) {
        folder.WriteTable(kRichTable);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidNew), CM_SUCCESS);
        const std::uint64_t position =
            PositionOf([] { OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr); }, step.call, step.after);
        ASSERT_NE(position, 0u) << IoCallName(step.call);
        folder.WriteTable(kRichTable);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidNew), CM_SUCCESS);
        const std::uint64_t before = folder.TableTime();
        FailIo(position, EIO);
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS) << IoCallName(step.call);
        DisarmIo();
        EXPECT_EQ(folder.ReadTable(), kRichTable);
        EXPECT_EQ(folder.TableTime(), before);
        EXPECT_EQ(StrayEntries(folder.Folder()), std::vector<std::string>{});
        EXPECT_EQ(Dirty(), 1);
        // The next write goes through, later than the file it replaces.
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        EXPECT_GT(folder.TableTime(), before);
        OMRUCM_Close();
    }
}

}  // namespace
}  // namespace omru::fault

namespace omru::fault {
namespace {

// Found by the fuzz target. Text is 8-bit and written unchanged; a file with an XML
// declaration reads it back as UTF-8, where the lead byte 0xE4 takes the next two bytes:
// "Ger\xE4t" swallows its own closing quote, and a file written so would load as nothing.
TEST(EightBitText, TableThatWouldNotLoadAgainIsNotWritten) {
    test::DataFolder folder(FastTemporaryBase());
    const std::string declared = "<?xml version=\"1.0\" ?>\r\n<Conflicts storeConflictsOnly=\"no\" />\r\n";
    folder.WriteTable(declared);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 1, "Ger\xE4t"), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(folder.ReadTable(), declared);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 1);
    // The same text in the middle of a value reads back whole, and is written.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 0, nullptr), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 1, "Ger\xE4te 1"), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_TRUE(FileLoads(folder.TablePath()));
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);

    // Without a declaration the bytes read back one by one: the table is written.
    folder.WriteTable(test::kDefaultTable);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 1, "Ger\xE4t"), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    char clsid[OMRUCM_GUID_BUFFER_SIZE];
    char comments[64] = "";
    CmBoolean user = 0;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid, &user, comments), CM_SUCCESS);
    EXPECT_STREQ(comments, "Ger\xE4t");
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

}  // namespace
}  // namespace omru::fault
