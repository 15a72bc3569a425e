// What the data folder and the table file do on POSIX alone: the all-users folder named by
// the environment, permission bits, symbolic links and other accounts.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

struct FolderCase {
    const char* name;
    std::string value;
};

TEST(PosixFolder, UnusableAllUsersFolderIsAFailedLookup) {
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

// Makes an all-users folder, with the data folder in it, whose table path
// root + "/Kestrune/OMRU/ConflictTbl.xml" (30 characters) has `length` characters, and
// names it by OMRU_COMMON_APPDATA.
void UseTablePathOfLength(const DataFolder& data, std::size_t length) {
    std::string root = data.Root() + "/";
    root += std::string(length - 30 - root.size(), 'd');
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Kestrune").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/Kestrune/OMRU").c_str(), 0755), 0);
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
}

TEST(PosixFolder, LongestTablePathThatFitsIsUsed) {
    DataFolder data;
    UseTablePathOfLength(data, 255);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    char path[OMRUCM_PATH_BUFFER_SIZE + 8];
    std::memset(path, '#', sizeof path);
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    EXPECT_EQ(std::strlen(path), 255u);
    EXPECT_EQ(path[OMRUCM_PATH_BUFFER_SIZE], '#');
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

// One character more leaves no room for the terminating null in the caller's buffer,
// although the folders exist.
TEST(PosixFolder, TablePathOneCharacterTooLongIsRefused) {
    DataFolder data;
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    UseTablePathOfLength(data, 256);
    char path[OMRUCM_PATH_BUFFER_SIZE];
    std::strcpy(path, "untouched");
    EXPECT_EQ(OMRUCM_GetConflictTableFilename(path), CM_ERROR_FILE_ACCESS);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);

    EXPECT_EQ(OMRUCM_Initialize(), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
}

TEST(PosixFolder, TableFilenameFollowsTheEnvironmentOnEveryCall) {
    DataFolder data;
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    char path[OMRUCM_PATH_BUFFER_SIZE];
    ::setenv("OMRU_COMMON_APPDATA", (data.Root() + "/").c_str(), 1);
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    EXPECT_EQ(std::string(path), data.TablePath()) << "a trailing separator is not doubled";

    ::setenv("OMRU_COMMON_APPDATA", "relative", 1);
    std::strcpy(path, "untouched");
    EXPECT_EQ(OMRUCM_GetConflictTableFilename(path), CM_ERROR_FILE_ACCESS);
    EXPECT_STREQ(path, "untouched");
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
}

TEST(PosixFolder, DefaultTableInAFolderNobodyMayWriteStaysDirtyAndInUse) {
    DataFolder data;
    // The data folder belongs to root and is not writable for nobody.
    const PeerResult r = RunPeer({"init", "dirty", "init", "clear", "flush 0", "close", "close"}, true);
    EXPECT_EQ(r.output, "3fff0077\n0 1\n0\n0\nbfff00a1 0\n0\nbfff0016\n");
    EXPECT_FALSE(data.TableExists());
}

class PosixStorage : public TableTest {
protected:
    void Open() { ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS); }
};

TEST_F(PosixStorage, WriteKeepsPermissionBitsAndLeavesNothingElse) {
    Open();
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0640), 0);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat(data.TablePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(PosixStorage, TablePathThatIsALinkStaysALink) {
    const std::string elsewhere = data.Root() + "/real.xml";
    WriteFile(elsewhere, "<Conflicts storeConflictsOnly=\"yes\" />");
    ASSERT_EQ(::symlink(elsewhere.c_str(), data.TablePath().c_str()), 0);
    Open();
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::lstat(data.TablePath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(ReadFile(elsewhere), kDefaultTable);
}

// A peer of nobody's opens the table, which it cannot save and so holds as dirty from the
// start; its flush and its close fail. The file stays as it was, with nothing beside it.
void ExpectNobodysEditLeavesTheTable(const DataFolder& data, const std::string& table) {
    const PeerResult r = RunPeer({"init", "dirty", "flush 0", "close"}, true);
    EXPECT_EQ(r.output, "3fff0077\n0 1\nbfff00a1 0\nbfff0016\n");
    EXPECT_EQ(data.ReadTable(), table);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

// A damaged table in a data folder that nobody may write: the copy cannot be made, so
// nothing is written, at construction or later.
TEST(PosixDamagedTable, CopyRefusedByAFolderNobodyMayWriteLeavesTheTableAlone) {
    DataFolder data;
    const std::string damaged = "<Conflicts storeConflictsOnly=\"no\">\r\n    <Resource ";
    data.WriteTable(damaged);
    ExpectNobodysEditLeavesTheTable(data, damaged);
}

// A table file nobody may read, although nobody could write it and replace it by a rename:
// it is not a damaged table, and it is never replaced.
TEST(PosixDamagedTable, FileThisAccountMayNotReadIsNeverReplaced) {
    DataFolder data;
    const std::string table = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";
    data.WriteTable(table);
    ASSERT_EQ(::chown(data.Folder().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0602), 0);
    ExpectNobodysEditLeavesTheTable(data, table);
}

// The copy has the damaged file's owner, group and permission bits, so it shows its content
// to no one the file did not; what a copy that died left behind goes with the next one.
TEST(PosixDamagedTable, CopyKeepsWhoMayOpenItAndLeavesNoTemporaryFile) {
    DataFolder data;
    data.WriteTable("<Conflicts");
    ASSERT_EQ(::chown(data.TablePath().c_str(), 65534, 100), 0);
    ASSERT_EQ(::chmod(data.TablePath().c_str(), 0640), 0);
    WriteFile(data.Folder() + "/.ConflictTbl.xml.damaged.tmp", "left by a copy that died");
    WriteFile(data.Folder() + "/.ConflictTbl.xml.damaged.Ab12Cd", "left by a copy that died");
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    struct stat info {};
    ASSERT_EQ(::stat((data.TablePath() + ".damaged").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 100u);
    EXPECT_EQ(ReadFile(data.TablePath() + ".damaged"), "<Conflicts");
    EXPECT_EQ(data.Entries(), (std::vector<std::string>{"ConflictTbl.xml", "ConflictTbl.xml.damaged"}));
}

}  // namespace
}  // namespace omru::test
