// The table file: what construction loads or writes, the printed form, reload, clear, and
// flushing under the three modes.
#include <cstring>
#include <filesystem>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// Checks the table file from inside the process: a test puts content in place with
// data.WriteTable, opens the library, edits, reloads or flushes, and compares the bytes on disk,
// the dirty flag and the returned statuses. State runs from OMRUCM_Initialize to OMRUCM_Close, so
// the loops close the library before the next round writes its file and opens again. Equal bytes
// do not prove that nothing was written, so the tests about untouched files also compare the
// file's time.
class Storage : public TableTest {
protected:
    // The ASSERT needs a void function, and its failure returns from Open alone; the calling test
    // goes on and fails at its own checks.
    void Open() { ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS); }
};

TEST_F(Storage, NewTableIsTheDefaultTableInThirtyNineBytes) {
    Open();
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    // The literal size is a second check: it still fails if kDefaultTable and the library's
    // printed form change together.
    EXPECT_EQ(data.ReadTable().size(), 39u);
    EXPECT_EQ(Dirty(), 0);
    // A single entry shows that writing the new table left no temporary file beside it.
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(Storage, FilesThatDoNotLoadAreReplacedByTheDefaultTable) {
    const char* const unloadable[] = {
        "",                                                         // empty
        "<Conflicts storeConflictsOnly=\"no\">\r\n",                // never closed
        "<?xml version=\"1.0\" ?>\r\n<!-- only a comment -->\r\n",  // no element
        "not xml at all",
    };
    // Opening succeeds on all four contents and writes the default table at once, which is why
    // Dirty() is 0 here but 1 after a reload of such a file.
    for (const char* content : unloadable) {
        data.WriteTable(content);
        Open();
        EXPECT_EQ(data.ReadTable(), kDefaultTable) << content;
        EXPECT_EQ(Dirty(), 0) << content;
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    }
}

TEST_F(Storage, LoadedFileIsKeptAsItIsUntilAWrite) {
    const std::string foreign = Crlf(
        "<?xml version=\"1.0\" ?>\n"
        "<!-- kept -->\n"
        "<Table storeConflictsOnly=\"no\">\n"
        "    <Foreign a=\"1\">text</Foreign>\n"
        "</Table>\n");
    // The root is called Table and holds an unknown element, so loading depends on well-formed
    // XML, not on the expected names.
    data.WriteTable(foreign);
    const std::uint64_t before = data.TableTime();
    Open();
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), foreign) << "a clean table is never written";
    EXPECT_EQ(data.TableTime(), before);
}

TEST_F(Storage, LineEndsOfAnyKindAreRead) {
    // LF only and CR only: both load (nothing is rewritten, so the file stays as it is).
    for (const char* content : {"<Conflicts storeConflictsOnly=\"no\">\n<R />\n</Conflicts>\n",
                                "<Conflicts storeConflictsOnly=\"no\">\r<R />\r</Conflicts>\r"}) {
        data.WriteTable(content);
        Open();
        EXPECT_EQ(Dirty(), 0);
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
        EXPECT_EQ(data.ReadTable(), content);
    }
}

TEST_F(Storage, ByteOrderMarkOnceReadIsWrittenEveryTime) {
    const std::string bom = "\xEF\xBB\xBF";
    data.WriteTable(bom + "<Conflicts storeConflictsOnly=\"yes\" />\r\n");
    Open();
    // A flush of a clean table writes nothing, so the clear is needed to make the table dirty and
    // bring the mark to disk.
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), bom + kDefaultTable);

    // Reloaded from a file without the mark, the next write still carries it.
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\" />");
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), bom + kDefaultTable);

    // A new instance starts without it.
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    // The file on disk still begins with the mark from the last flush; it has to be replaced
    // before opening, or the new instance would read the mark again.
    data.WriteTable("<Conflicts storeConflictsOnly=\"no\" />");
    Open();
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

TEST_F(Storage, ClearEntireTableDropsEverythingTheFileBrought) {
    data.WriteTable(
        Crlf("<?xml version=\"1.0\" ?>\n<!-- c -->\n"
             "<Conflicts storeConflictsOnly=\"yes\" preferredOmru=\"12345678-1234-1234-1234-123456789ABC\">\n"
             "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
             "        <Manager clsid=\"12345678-1234-1234-1234-123456789ABC\" userSpecified=\"1\" comments=\"\" />\n"
             "    </Resource>\n"
             "    <Disabled_Omru clsid=\"22345678-1234-1234-1234-123456789ABC\" />\n"
             "</Conflicts>\n<!-- after -->\n"));
    Open();
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(Dirty(), 0);
}

TEST_F(Storage, ReloadDropsUnsavedChanges) {
    const std::string table = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";
    data.WriteTable(table);
    Open();
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    // The file still says yes: the reload left the table clean, so the close had nothing to write.
    EXPECT_EQ(data.ReadTable(), table);
}

TEST_F(Storage, ReloadOfAnUnloadableFileGivesTheDefaultTableDirtyAndLeavesTheFile) {
    Open();
    const std::string broken = "<Conflicts>";
    data.WriteTable(broken);
    EXPECT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(data.ReadTable(), broken);
    // The file changed since this process last wrote it, so the last close keeps it.
    EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS);
    EXPECT_EQ(data.ReadTable(), broken);
}

TEST_F(Storage, FlushOfACleanTableWritesNothing) {
    Open();
    const std::uint64_t before = data.TableTime();
    // 5 lies outside the three flush modes and must behave like them here.
    for (std::uint32_t mode : {0u, 1u, 2u, 5u}) {
        // Starting from 7 shows that the call stored the 0 itself.
        CmBoolean changed = 7;
        EXPECT_EQ(OMRUCM_FlushConflictFile(mode, &changed), CM_WARN_NOTHING_WRITTEN) << mode;
        EXPECT_EQ(changed, 0) << mode;
        EXPECT_EQ(OMRUCM_FlushConflictFile(mode, nullptr), CM_WARN_NOTHING_WRITTEN) << mode;
    }
    EXPECT_EQ(data.TableTime(), before);
}

TEST_F(Storage, FlushOfADirtyTableWritesInEveryModeWhenTheFileIsUnchanged) {
    for (std::uint32_t mode : {0u, 1u, 2u, 5u}) {
        // Each round starts from a table that says yes, so finding the default table afterwards
        // proves that this mode wrote.
        data.WriteTable("<Conflicts storeConflictsOnly=\"yes\" />");
        Open();
        ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
        CmBoolean changed = 7;
        EXPECT_EQ(OMRUCM_FlushConflictFile(mode, &changed), CM_SUCCESS) << mode;
        EXPECT_EQ(changed, 0);
        EXPECT_EQ(data.ReadTable(), kDefaultTable);
        EXPECT_EQ(Dirty(), 0);
        EXPECT_EQ(OMRUCM_FlushConflictFile(mode, &changed), CM_WARN_NOTHING_WRITTEN) << "second flush";
        EXPECT_EQ(changed, 0);
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    }
}

TEST_F(Storage, ReadOnlyTableFileIsNotReplaced) {
    // A rename could replace it; the write is refused as writing the file itself would be.
    data.WriteTable("<Conflicts storeConflictsOnly=\"yes\" />");
    data.MakeTableReadOnly();
    const PeerResult r = RunPeer({"init", "clear", "flush 0", "dirty", "close", "dirty"}, true);
    // The lines answer the commands in order: init and clear succeed, the flush fails with
    // bfff00a1, dirty still reports 1, the close fails with bfff0016, and the last dirty fails
    // with bfff000e.
    EXPECT_EQ(r.output, "0\n0\nbfff00a1 0\n0 1\nbfff0016\nbfff000e 7\n");
    EXPECT_EQ(data.ReadTable(), "<Conflicts storeConflictsOnly=\"yes\" />");
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(Storage, TableFilenameIsComposedAfreshOnEveryCall) {
    Open();
    char path[OMRUCM_PATH_BUFFER_SIZE];
    ASSERT_EQ(OMRUCM_GetConflictTableFilename(path), CM_SUCCESS);
    EXPECT_EQ(std::string(path), data.TablePath());
    EXPECT_EQ(OMRUCM_GetConflictTableFilename(nullptr), CM_ERROR_NULL_ARGUMENT);

    std::strcpy(path, "untouched");
    ASSERT_TRUE(std::filesystem::remove(data.TablePath()));
    // The table's lock file, which the default table's write made, goes with the folder.
    ASSERT_GT(std::filesystem::remove_all(data.Folder()), 0u);
    EXPECT_EQ(OMRUCM_GetConflictTableFilename(path), CM_ERROR_SETUP);
    EXPECT_STREQ(path, "untouched");
}

TEST_F(Storage, IsDirtyNeedsItsPointer) {
    Open();
    EXPECT_EQ(OMRUCM_GetIsDirty(nullptr), CM_ERROR_NULL_ARGUMENT);
}

}  // namespace
}  // namespace omru::test
