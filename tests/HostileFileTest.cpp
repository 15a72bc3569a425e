// Table files from another hand that is careless or hostile: cut-short UTF-8 sequences,
// deep nesting and very wide elements, damaged tables (kept as ConflictTbl.xml.damaged
// before anything takes their place), printed forms that would load as another table, a
// modification time at the epoch, a file over the size bound, and a file swapped in with
// the old one's times.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

const char kGuidA[] = "0A1B2C3D-0000-4000-8000-00000000000A";

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// One element with `count` attributes a0="1" a1="1" ...
std::string Attributes(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += " a" + std::to_string(i) + "=\"1\"";
    }
    return out;
}

class HostileFile : public TableTest {
protected:
    std::string DamagedPath() const { return data.TablePath() + ".damaged"; }
    std::string Damaged() const { return ReadFile(DamagedPath()); }
    std::vector<std::string> Entries() const { return data.Entries(); }

    // Construction over a file that does not load: the file is kept, the default table
    // takes its place, and nothing else is left in the folder.
    void ExpectKeptAndReplaced(const std::string& file, const std::string& what,
                               const std::string& written = kDefaultTable) {
        data.WriteTable(file);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS) << what;
        EXPECT_EQ(data.ReadTable(), written) << what;
        EXPECT_EQ(Damaged(), file) << what;
        EXPECT_EQ(Dirty(), 0) << what;
        EXPECT_EQ(Entries(), (std::vector<std::string>{"ConflictTbl.xml", "ConflictTbl.xml.damaged"})) << what;
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    }

    // A file that loads: used as it is, nothing written.
    void ExpectLoads(const std::string& file) {
        data.WriteTable(file);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        CmBoolean conflictsOnly = 7;
        EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
        EXPECT_EQ(conflictsOnly, 0);
        EXPECT_EQ(Dirty(), 0);
        EXPECT_EQ(data.ReadTable(), file);
        EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    }
};

// The parser steps over a UTF-8 sequence by the length its first byte announces; one that
// begins in the last bytes used to take it past the end of the text.
TEST_F(HostileFile, SequenceCutShortAtTheEndIsADamagedTable) {
    const char* const files[] = {
        "<?xml version=\"1.0\" ?>\r\n<Conflicts>    x\xF0",
        "<?xml version=\"1.0\" ?>\r\n<Conflicts storeConflictsOnly=\"no    x\xF0",
        "<?xml version=\"1.0\" ?>\r\n<Conflicts>&#x\xF0",
    };
    for (const char* file : files) {
        ExpectKeptAndReplaced(file, file);
    }
    // A table read with the byte-order mark is written with it.
    ExpectKeptAndReplaced("\xEF\xBB\xBF<Conflicts>    x\xF0", "after the mark", "\xEF\xBB\xBF" + kDefaultTable);
}

// Elements nested deeper than the limit are refused before the parser sees them: it
// recurses once per level. A file right at the limit loads.
TEST_F(HostileFile, NestingBeyondTheLimitIsADamagedTable) {
    const int depth = OMRUCM_TABLE_MAX_NESTING;
    ExpectKeptAndReplaced(Repeat("<a>", 50000), "50000 levels, never closed");
    ExpectKeptAndReplaced(Repeat("<a>", 50000) + Repeat("</a>", 50000), "50000 levels, closed");
    ExpectKeptAndReplaced(Repeat("<a>", depth + 1) + Repeat("</a>", depth + 1), "one level too many");
    ExpectKeptAndReplaced(Repeat("<a>", depth) + "<a />" + Repeat("</a>", depth), "an empty element too deep");
    // Hidden where a looser look would miss them: after an end tag that the parser reads
    // as part of a character reference, and in elements named with bytes above 0x7F.
    ExpectKeptAndReplaced("<r>&#</r>#1;" + Repeat("<a>", depth) + Repeat("</a>", depth) + "</r>",
                          "nesting behind a character reference");
    ExpectKeptAndReplaced(Repeat("<\xC3\xA9>", depth + 1) + Repeat("</\xC3\xA9>", depth + 1), "names above 0x7F");

    std::filesystem::remove(DamagedPath());
    ExpectLoads("<Conflicts storeConflictsOnly=\"no\">" + Repeat("<a>", depth - 1) + Repeat("</a>", depth - 1) +
                "</Conflicts>");
}

// After a byte-order mark or a declaration the parser steps over a UTF-8 sequence by the
// length its first byte announces, markup included: a lead byte hides a comment's opening
// from the parser, or a value's closing quote, and the levels behind it are nested. The
// limits are counted as the parser reads, and the file is refused before it overflows the
// stack.
TEST_F(HostileFile, NestingHiddenBehindAMultiByteSequenceIsCounted) {
    const std::string levels = Repeat("<a>", 200000);
    const struct {
        const char* what;
        std::string start;
        std::string written;
    } starts[] = {
        {"after the byte-order mark", "\xEF\xBB\xBF", "\xEF\xBB\xBF" + kDefaultTable},
        {"after a declaration", "<?xml version=\"1.0\" ?>\r\n", kDefaultTable},
    };
    const struct {
        const char* what;
        std::string root;
    } hidings[] = {
        // The parser reads the lead byte with the two bytes after it, "<!", and takes the
        // rest of the comment's opening for text.
        {"in text", "<Conflicts>\xE0<!-- " + levels + " --></Conflicts>"},
        // The sequence swallows the closing quote; the value runs on to the quote inside
        // what a byte-by-byte look takes for a comment.
        {"in a value", "<Conflicts a=\"\xE0\"><!-- \">" + levels + " --></Conflicts>"},
    };
    for (const auto& start : starts) {
        for (const auto& hiding : hidings) {
            const std::string what = std::string(start.what) + ", " + hiding.what;
            ExpectKeptAndReplaced(start.start + hiding.root, what, start.written);
            std::filesystem::remove(DamagedPath());
        }
    }
}

// Markup inside a comment or a CDATA section is text: a table holding '>' and tags there,
// as many as would pass the limits if they were elements, loads as it is and is written
// back with them.
TEST_F(HostileFile, MarkupInsideCommentsAndCdataIsText) {
    const std::string markup = " a > b </x> " + Repeat("<a>", 300) + "<b" + Attributes(300) + "> ";
    const std::string resource =
        "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">"
        "<Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"1\" comments=\"\" />";
    const struct {
        const char* what;
        std::string file;
        std::string kept;
    } cases[] = {
        {"a comment in front of the root",
         "<!--" + markup + "-->\n<Conflicts storeConflictsOnly=\"no\">" + resource + "</Resource></Conflicts>\n",
         "<!--" + markup + "-->"},
        {"a comment in a resource",
         "<Conflicts storeConflictsOnly=\"no\">" + resource + "<!--" + markup + "--></Resource></Conflicts>\n",
         "<!--" + markup + "-->"},
        {"a CDATA section in a resource",
         "<Conflicts storeConflictsOnly=\"no\">" + resource + "<![CDATA[" + markup + "]]></Resource></Conflicts>\n",
         "<![CDATA[" + markup + "]]>"},
        {"a CDATA section in the root, after a declaration",
         "<?xml version=\"1.0\" ?>\n<Conflicts storeConflictsOnly=\"no\">" + resource + "</Resource><![CDATA[" +
             markup + "]]></Conflicts>\n",
         "<![CDATA[" + markup + "]]>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectLoads(c.file);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
        char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
        CmBoolean user = 0;
        EXPECT_EQ(OMRUCM_FindChosenHandler(1, 0, "PANEL", clsid, &user), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidA), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        EXPECT_NE(data.ReadTable().find(c.kept), std::string::npos);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        EXPECT_EQ(Dirty(), 0) << "written, it loads again";
        EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    }
}

// An element with more attributes than the limit is refused before the parser sees it: it
// checks each new attribute against all earlier ones, so the load took quadratic time while
// every program of the machine waited for the lock. A file right at the limit loads.
TEST_F(HostileFile, AttributesBeyondTheLimitAreADamagedTable) {
    const int width = OMRUCM_TABLE_MAX_ATTRIBUTES;
    ExpectKeptAndReplaced("<Conflicts" + Attributes(100000) + " />", "100000 attributes");
    ExpectKeptAndReplaced("<Conflicts" + Attributes(width + 1) + " />", "one attribute too many");
    ExpectKeptAndReplaced("<Conflicts><a" + Attributes(width + 1) + " /></Conflicts>", "in a child");

    std::filesystem::remove(DamagedPath());
    ExpectLoads("<Conflicts storeConflictsOnly=\"no\"" + Attributes(width - 1) + " />");
}

// An edit can take a table that loaded past the limits: written, it would be a damaged
// table on the next load. The write is refused and the file stays as it was.
TEST_F(HostileFile, EditThatTakesTheTableBeyondTheLimitsIsNotWritten) {
    const std::string file = "<Conflicts" + Attributes(OMRUCM_TABLE_MAX_ATTRIBUTES) + " />\r\n";
    data.WriteTable(file);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(data.ReadTable(), file);
    EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    // The last close cannot write the edit either, and says so.
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_EQ(data.ReadTable(), file);
}

// Edits that print the table longer than a load reads: the next load would find a damaged
// table, so the write fails and the file keeps what it held.
TEST_F(HostileFile, EditThatTakesTheTableBeyondTheSizeBoundIsNotWritten) {
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    const std::string comment(OMRUCM_COMMENT_BUFFER_SIZE - 1, 'c');
    std::size_t printed = 0;
    for (std::uint32_t number = 0; printed <= OMRUCM_TABLE_MAX_BYTES; ++number) {
        ASSERT_EQ(OMRUCM_CreateHandler(1, number, "PANEL", kGuidA, 0, comment.c_str()), CM_SUCCESS);
        printed += comment.size() + 150;
    }
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

// The deepest file within the limits, every element as wide as allowed: loaded, written
// and freed again on a thread with a small stack.
struct SmallStackRun {
    CmStatus opened = -1;
    CmStatus flushed = -1;
    CmStatus closed = -1;
};

TEST_F(HostileFile, DeepestAndWidestFileWithinTheLimitsNeedsOnlyASmallStack) {
    std::string file;
    for (int level = 0; level < OMRUCM_TABLE_MAX_NESTING; ++level) {
        file += level == 0 ? "<Conflicts storeConflictsOnly=\"no\"" + Attributes(OMRUCM_TABLE_MAX_ATTRIBUTES - 1) + ">"
                           : "<a" + Attributes(OMRUCM_TABLE_MAX_ATTRIBUTES) + ">";
    }
    for (int level = OMRUCM_TABLE_MAX_NESTING - 1; level >= 0; --level) {
        file += level == 0 ? "</Conflicts>" : "</a>";
    }
    data.WriteTable(file);
#if defined(__SANITIZE_ADDRESS__)
    const std::size_t stack = 4 * 256 * 1024;  // the sanitizer's frames are several times larger
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    const std::size_t stack = 4 * 256 * 1024;
#else
    const std::size_t stack = 256 * 1024;
#endif
#else
    const std::size_t stack = 256 * 1024;
#endif
    SmallStackRun run;
    ASSERT_TRUE(RunWithStack(
        stack,
        [](void* argument) {
            auto* r = static_cast<SmallStackRun*>(argument);
            r->opened = OMRUCM_Initialize();
            r->flushed =
                OMRUCM_SetStoreConflictsOnly(1) == CM_SUCCESS ? OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr) : -1;
            r->closed = OMRUCM_Close();
        },
        &run));
    EXPECT_EQ(run.opened, CM_SUCCESS);
    EXPECT_EQ(run.flushed, CM_SUCCESS);
    EXPECT_EQ(run.closed, CM_SUCCESS);
    EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    EXPECT_NE(data.ReadTable().find("storeConflictsOnly=\"yes\""), std::string::npos);
}

const char kTable[] =
    "<Conflicts storeConflictsOnly=\"no\">\r\n"
    "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"1\" comments=\"\" />\r\n"
    "    </Resource>\r\n"
    "</Conflicts>\r\n";

// A copy cut short, a typo in a hand edit: every choice used to be lost to the default table.
TEST_F(HostileFile, DamagedTableIsKeptBeforeTheDefaultTableTakesItsPlace) {
    const std::string table = kTable;
    ExpectKeptAndReplaced(table.substr(0, table.size() / 2), "cut short");
    std::string typo = table;
    typo.replace(typo.find("</Resource>"), 11, "</Resourse>");
    // A second damaged file replaces the first copy.
    ExpectKeptAndReplaced(typo, "a typo");
}

TEST_F(HostileFile, DamagedTableFoundByAReloadIsKeptBeforeAFlushWritesOverIt) {
    data.WriteTable(kTable);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    const std::string damaged = std::string(kTable).substr(0, 100);
    data.WriteTable(damaged);
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(data.ReadTable(), damaged) << "a reload writes nothing";
    EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    CmBoolean changed = 7;
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, &changed), CM_SUCCESS);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
    EXPECT_EQ(Damaged(), damaged);

    // A table that loads is written over without a copy, and the old copy stays.
    ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(Damaged(), damaged);
}

// When the copy cannot be made (here a folder stands where it would go), nothing is
// written: construction reports the table as not saved, a flush as a failed write.
TEST_F(HostileFile, WithoutACopyADamagedTableIsNotWrittenOver) {
    const std::string damaged = std::string(kTable).substr(0, 100);
    data.WriteTable(damaged);
    std::filesystem::create_directory(DamagedPath());
    std::filesystem::create_directory(DamagedPath() + kSeparator + "in-the-way");
    EXPECT_EQ(OMRUCM_Initialize(), CM_WARN_TABLE_NOT_SAVED);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(data.ReadTable(), damaged);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(data.ReadTable(), damaged);
    EXPECT_EQ(Entries(), (std::vector<std::string>{"ConflictTbl.xml", "ConflictTbl.xml.damaged"}));

    std::filesystem::remove_all(DamagedPath());
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    EXPECT_EQ(Damaged(), damaged);
    EXPECT_EQ(data.ReadTable(), kDefaultTable);
}

// Bytes above 0x7F at the end of a value are read as the start of a UTF-8 sequence once a
// declaration is there; the sequence swallows the closing quote, and the value runs on to
// the next quote, here inside an XML comment of another hand. The printed table would load
// as another table, so it is not written.
TEST_F(HostileFile, TableThatWouldLoadAsAnotherIsNotWritten) {
    const std::string file = Crlf(
        "<?xml version=\"1.0\" ?>\n"
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"0\" comments=\"\" />\n"
        "        <!-- ' /> -->\n"
        "    </Resource>\n"
        "</Conflicts>\n");
    data.WriteTable(file);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 1, "\"caf\xE9"), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(data.ReadTable(), file);
    EXPECT_EQ(Dirty(), 1);
    // Files that do it by themselves, whatever the edit.
    const std::pair<const char*, std::string> byThemselves[] = {
        // Read with one character set, its printed declaration names another (the parser
        // takes the last encoding of a declaration).
        {"two encodings", Crlf("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" standalone='yes\" encoding=\"UTF-8' ?>\n"
                               "<Conflicts storeConflictsOnly=\"no\">\n"
                               "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
                               "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"1\" "
                               "comments='\"caf&#xE9;' />\n"
                               "        <!-- ' /> -->\n"
                               "    </Resource>\n"
                               "</Conflicts>\n")},
        // Nor only bytes above 0x7F: a declaration is printed without escapes, and this one
        // would print as the start of a comment that swallows the table.
        {"a declaration that opens a comment", Crlf("<?xml version=\"1.0\" standalone='yes\" ?><!-- ' ?>\n"
                                                    "<Conflicts storeConflictsOnly=\"no\" />\n"
                                                    "<!-- -->\n")},
    };
    for (const auto& [what, table] : byThemselves) {
        SCOPED_TRACE(what);
        data.WriteTable(table);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(Dirty(), 0);
        ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidA), CM_SUCCESS);
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
        EXPECT_EQ(data.ReadTable(), table);
    }
    // Without the comment of the other hand the same value prints as a file that loads.
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kGuidA, 1, "\"caf\xE9"), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
}

// A file whose time is the epoch itself used to read as no file at all.
TEST_F(HostileFile, FileDatedAtTheEpochIsNotTakenForAMissingOne) {
    data.WriteTable(kTable);
    data.SetTableTime(0, 0);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    std::filesystem::remove(data.TablePath());
    CmBoolean changed = 7;
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed), CM_WARN_NOTHING_WRITTEN);
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(data.TableExists());
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);

    // Clean, it sees the removal at the next refreshing call.
    data.WriteTable(kTable);
    data.SetTableTime(0, 0);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    std::filesystem::remove(data.TablePath());
    std::int32_t resources = -1;
    EXPECT_EQ(OMRUCM_GetResourceCount(&resources), CM_SUCCESS);
    EXPECT_EQ(resources, 0);
    EXPECT_EQ(Dirty(), 1);
}

// A table over OMRUCM_TABLE_MAX_BYTES (here one long comment after the root) is a failed load:
// the default table in memory, dirty. It cannot be kept whole as the damaged copy, so it is
// never written over: construction reports the table as not saved, a flush and the last
// close as failed writes. A table right at the bound loads.
TEST_F(HostileFile, TableOverTheSizeBoundIsAFailedLoadAndIsNeverWrittenOver) {
    const std::string head = "<Conflicts storeConflictsOnly=\"yes\" />\r\n<!--";
    const std::string tail = "-->\r\n";
    const std::size_t fill = OMRUCM_TABLE_MAX_BYTES - head.size() - tail.size();
    const std::string atTheBound = head + std::string(fill, 'x') + tail;
    const std::string over = head + std::string(fill + 1, 'x') + tail;
    ASSERT_EQ(atTheBound.size(), static_cast<std::size_t>(OMRUCM_TABLE_MAX_BYTES));

    data.WriteTable(over);
    EXPECT_EQ(OMRUCM_Initialize(), CM_WARN_TABLE_NOT_SAVED);
    EXPECT_EQ(Dirty(), 1);
    CmBoolean conflictsOnly = 7;
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
    EXPECT_EQ(conflictsOnly, 0) << "the default table is in memory";
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_EQ(OMRUCM_Close(), CM_ERROR_CLOSE_FAILED);
    EXPECT_TRUE(data.ReadTable() == over) << "the file was written over";
    EXPECT_EQ(Entries(), std::vector<std::string>{"ConflictTbl.xml"});

    data.WriteTable(atTheBound);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
    EXPECT_EQ(conflictsOnly, 1);
    // Found by a reload, the longer file is not loaded either, and stays as it is.
    data.WriteTable(over);
    EXPECT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_ERROR_FILE_ACCESS);
    EXPECT_TRUE(data.ReadTable() == over) << "the file was written over";
}

// Another account renames in a table of the same size that carries the old file's times
// (touch -r and a rename): the times say nothing changed, the file's identity says it did,
// and the next refreshing call loads the new table. A flush that would write only over an
// unchanged file writes nothing.
TEST_F(HostileFile, TableSwappedInWithTheOldFilesTimesIsSeenAsChanged) {
    const std::string yes = "<Conflicts storeConflictsOnly=\"yes\" />\r\n";
    const std::string no = "<Conflicts storeConflictsOnly=\"no\"  />\r\n";
    ASSERT_EQ(yes.size(), no.size());
    data.WriteTable(yes);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    CmBoolean conflictsOnly = 7;
    ASSERT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
    ASSERT_EQ(conflictsOnly, 1);

    data.SwapTable(no);
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&conflictsOnly), CM_SUCCESS);
    EXPECT_EQ(conflictsOnly, 0) << "the swapped-in table was not loaded";

    ASSERT_EQ(OMRUCM_SetOmruPreferred(kGuidA), CM_SUCCESS);
    data.SwapTable(yes);
    CmBoolean changed = 7;
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, &changed), CM_WARN_NOTHING_WRITTEN);
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(data.ReadTable(), yes);
}

}  // namespace
}  // namespace omru::test
