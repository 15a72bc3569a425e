// Opening and closing references, the instance check, and what the first reference does
// with the data folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

static_assert(CM_ERROR_SYSTEM < 0 && CM_ERROR_FILE_ACCESS < 0 && CM_WARN_NOTHING_WRITTEN > 0);
static_assert(static_cast<std::uint32_t>(CM_ERROR_NOT_FOUND) == 0xBFFF0011u);
static_assert(sizeof(CmStatus) == 4 && sizeof(CmBoolean) == 2);

TEST(Lifecycle, CloseWithoutReferenceFailsAndChangesNothing) {
    DataFolder data;
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_FALSE(data.TableExists());
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(Lifecycle, ReferencesAreCountedAndOnlyTheLastCloseWrites) {
    DataFolder data;
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    data.WriteTable(Crlf("<Conflicts storeConflictsOnly=\"yes\">\n    <Other />\n</Conflicts>\n"));
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);

    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS) << "the instance stays while a reference is open";
    EXPECT_EQ(dirty, 1);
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
        OMRUCM_FindChosenHandler(1, 0, "INSTR", buffer, &flag),
        OMRUCM_CreateHandler(1, 0, "INSTR", "12345678-1234-1234-1234-123456789ABC", 1, nullptr),
        OMRUCM_DeleteHandler(1, 0, "INSTR", "12345678-1234-1234-1234-123456789ABC"),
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
    ASSERT_EQ(::rmdir(data.Folder().c_str()), 0);
    EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_SETUP);
    CmBoolean dirty = 0;
    EXPECT_EQ(OMRUCM_GetIsDirty(&dirty), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_EQ(::access(data.Folder().c_str(), F_OK), -1) << "the library never creates the data folder";

    ASSERT_EQ(::mkdir(data.Folder().c_str(), 0755), 0);
    EXPECT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(Lifecycle, DataFolderThatIsAFileIsMissing) {
    DataFolder data;
    ASSERT_EQ(::rmdir(data.Folder().c_str()), 0);
    WriteFile(data.Folder(), "not a folder");
    EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_SETUP);
}

struct FolderCase {
    const char* name;
    std::string value;
};

TEST(Lifecycle, UnusableAllUsersFolderIsAFailedLookup) {
    DataFolder data;
    const FolderCase cases[] = {
        {"relative path", "relative/folder"},
        {"path too long for the table path", "/" + std::string(240, 'x')},
    };
    for (const FolderCase& c : cases) {
        ::setenv("OMRU_COMMON_APPDATA", c.value.c_str(), 1);
        EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_FILE_ACCESS) << c.name;
        EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED) << c.name;
    }
}

TEST(Lifecycle, LongestTablePathThatFitsIsUsed) {
    DataFolder data;
    // root + "/Kestrune/OMRU/ConflictTbl.xml" (30 characters) at exactly 255 characters.
    std::string root = data.Root() + "/";
    root += std::string(255 - 30 - root.size(), 'd');
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Kestrune").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Kestrune/OMRU").c_str(), 0755), 0);
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    char path[OMRUCM_PATH_BUFFER_SIZE + 8];
    std::memset(path, '#', sizeof path);
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    EXPECT_EQ(std::strlen(path), 255u);
    EXPECT_EQ(path[OMRUCM_PATH_BUFFER_SIZE], '#');
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(Lifecycle, DefaultTableThatCannotBeWrittenStaysDirtyAndInUse) {
    DataFolder data;
    // The data folder belongs to root and is not writable for nobody.
    const PeerResult r = RunPeer({"init", "dirty", "init", "clear", "flush 0", "close", "close"}, true);
    EXPECT_EQ(r.output, "3fff0077\n0 1\n0\n0\nbfff00a1 0\n0\nbfff0016\n");
    EXPECT_FALSE(data.TableExists());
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
