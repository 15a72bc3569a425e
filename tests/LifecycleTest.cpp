// Opening and closing references, the instance check, and what the first reference does
// with the data folder.
#include <cstring>
#include <filesystem>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

namespace fs = std::filesystem;

// Callers can tell failures from warnings by the sign of the status: errors are negative, warnings
// positive.
static_assert(CM_ERROR_SYSTEM < 0 && CM_ERROR_FILE_ACCESS < 0 && CM_WARN_NOTHING_WRITTEN > 0);
// The status type is signed, so the cast is needed to compare it with the bit pattern. The peer
// process prints the same pattern, bfff0011, in its answers.
static_assert(static_cast<std::uint32_t>(CM_ERROR_NOT_FOUND) == 0xBFFF0011u);
// Both sizes belong to the binary interface. The two-byte flag is also why the query tests can see
// a stored -1 come back as 65535.
static_assert(sizeof(CmStatus) == 4 && sizeof(CmBoolean) == 2);

TEST(Lifecycle, CloseWithoutReferenceFailsAndChangesNothing) {
    DataFolder data;
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_FALSE(data.TableExists());
    // Opening and closing normally afterwards shows that the failed close did not push the
    // reference count below zero.
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(Lifecycle, ReferencesAreCountedAndOnlyTheLastCloseWrites) {
    DataFolder data;
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    // The file must differ from the default table, or the write at the last close could not be
    // seen. Reloading takes it in, and clearing then leaves a default table in memory that is
    // dirty against the file.
    data.WriteTable(Crlf("<Conflicts storeConflictsOnly=\"yes\">\n    <Other />\n</Conflicts>\n"));
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);

    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS) << "the instance stays while a reference is open";
    EXPECT_EQ(dirty, 1);
    // The first close only gave up a reference: the file still holds the foreign table even though
    // the one in memory is dirty.
    EXPECT_NE(data.ReadTable(), kDefaultTable);

    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
}

TEST(Lifecycle, EveryOtherExportNeedsAnInstanceBeforeLookingAtArguments) {
    DataFolder data;
    char buffer[512] = "untouched";
    CmBoolean flag = 7;
    std::int32_t count = 7;
    std::uint32_t installed = 7;
    std::uint16_t u16 = 7;
    std::int16_t i16 = 7;
    // Mixes null and usable arguments on purpose. OMRUCM_GetIsDirty(nullptr) has to give the same
    // status as the call with a real flag, so the instance check must come before the argument
    // checks. The outputs are shared between the calls and checked once at the end, where a write
    // by one of them would show.
    const CmStatus statuses[] = {
        OMRUCM_GetIsDirty(nullptr),
        OMRUCM_GetIsDirty(&flag),
        OMRUCM_ReloadFile(),
        OMRUCM_ClearEntireTable(),
        OMRUCM_FlushConflictFile(0, &flag),
        OMRUCM_GetConflictTableFilename(buffer),
        OMRUCM_GetResourceCount(&count),
        OMRUCM_QueryResource(0, &u16, &u16, buffer, &u16),
        OMRUCM_QueryResourceHandler(0, 0, buffer, &flag, buffer),
        OMRUCM_FindChosenHandler(1, 0, "PANEL", buffer, &flag),
        OMRUCM_CreateHandler(1, 0, "PANEL", "12345678-1234-1234-1234-123456789ABC", 1, nullptr),
        OMRUCM_DeleteHandler(1, 0, "PANEL", "12345678-1234-1234-1234-123456789ABC"),
        OMRUCM_DeleteHandlerByGUID("12345678-1234-1234-1234-123456789ABC"),
        OMRUCM_DeleteResourceByIndex(0),
        OMRUCM_ClearResourceHandlersFromTable(),
        OMRUCM_GetStoreConflictsOnly(&flag),
        OMRUCM_SetStoreConflictsOnly(1),
        OMRUCM_GetOmruEnabled("12345678-1234-1234-1234-123456789ABC", &flag),
        OMRUCM_SetOmruEnabled("12345678-1234-1234-1234-123456789ABC", 0),
        OMRUCM_SetOmruPreferred("12345678-1234-1234-1234-123456789ABC"),
        OMRUCM_GetOmruPreferred(buffer),
        OMRUCM_GetInstalledOmruCount(&installed),
        OMRUCM_GetInstalledOmru(0, &i16, buffer, buffer, buffer, buffer),
    };
    for (const CmStatus status : statuses) {
        EXPECT_EQ(status, CM_ERROR_NOT_INITIALIZED);
    }
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(installed, 7u);
    EXPECT_FALSE(data.TableExists());
}

TEST(Lifecycle, MissingDataFolderRefusesUntilItExists) {
    DataFolder data;
    // fs::remove deletes a folder only when it is empty, so this also relies on DataFolder
    // starting without files.
    ASSERT_TRUE(fs::remove(data.Folder()));
    EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_SETUP);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_ERROR_NOT_INITIALIZED);
    // A refused OMRUCM_Initialize takes no reference, so there is nothing to close. Once the
    // folder exists, the same call succeeds without further preparation.
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_FALSE(fs::exists(data.Folder())) << "the library never creates the data folder";

    ASSERT_TRUE(fs::create_directory(data.Folder()));
    EXPECT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(Lifecycle, DataFolderThatIsAFileIsMissing) {
    DataFolder data;
    ASSERT_TRUE(fs::remove(data.Folder()));
    // The path now exists but names a regular file, so checking for existence alone would not be
    // enough to refuse it.
    WriteFile(data.Folder(), "not a folder");
    EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_SETUP);
}

TEST(Lifecycle, DefaultTableThatCannotBeWrittenStaysDirtyAndInUse) {
    DataFolder data;
    // A folder in the table file's place: it does not load, and no write can replace it.
    ASSERT_TRUE(fs::create_directory(data.TablePath()));
    // A warning, not an error: the instance is there with the default table in memory, as the
    // calls below show, and the table stays dirty because it never reached the disk.
    EXPECT_EQ(OMRUCM_Initialize(), CM_WARN_TABLE_NOT_SAVED);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 1);
    EXPECT_EQ(OMRUCM_Initialize(), CM_SUCCESS) << "the warning is not repeated";
    EXPECT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    CmBoolean changed = 7;
    // Even a forced flush cannot put a file where the folder stands. It reports the failure and
    // leaves the folder alone.
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, &changed), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_TRUE(fs::is_directory(data.TablePath()));
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"}) << "no temporary file is left";
}

TEST(Lifecycle, SixteenBitSlotsAreCut) {
    DataFolder data;
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    CmBoolean changed = 7;
    // Mode 0x10005 is mode 5, which writes a dirty table whose file did not change.
    EXPECT_EQ(OMRUCM_FlushConflictFile(0x10005u, &changed), CM_SUCCESS);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

}  // namespace
}  // namespace omru::test
