// Handler edits through the exports: what each one writes (checked byte for byte in the
// flushed file), the rules that decide which handler or resource it touches in a file that
// another hand edited, its failure statuses, and the dirty flag it leaves.
#include <functional>
#include <string>
#include <utility>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// The digits of kA have no case, so the tests of case-insensitive lookup use kB with kBLower, the
// same GUID in lower case. Expected tables hold the upper-case form even where a test passes
// kBLower, because the library stores it that way.
const char* const kA = "11111111-2222-3333-4444-555555555555";
const char* const kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";
const char* const kBLower = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const char* const kC = "0F0F0F0F-1234-5678-9ABC-DEF012345678";

// A fixture or expected table: {A}, {B}, {C} stand for the GUID strings; LF becomes CR LF.
std::string Xml(std::string text) {
    // The braced keys cannot occur inside a GUID string, so a replacement never creates a new
    // match and the search below, which starts from the beginning each time, comes to an end.
    const std::pair<std::string, const char*> names[] = {{"{A}", kA}, {"{B}", kB}, {"{C}", kC}};
    for (const auto& [key, guid] : names) {
        for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
            text.replace(at, key.size(), guid);
        }
    }
    // The line ends are converted once, after the names are filled in. The result compares
    // directly with the bytes of the flushed file, so it should not be passed on to a helper that
    // converts again.
    return Crlf(text);
}

// A handler line as the library prints it.
std::string M(const char* clsid, const char* userSpecified, const char* comments = "") {
    // The line ends in a bare LF because OneResource converts the whole table later. The values
    // are put in as they stand, without escaping, so this helper suits only comments that need
    // none. Pass the upper-case GUID when the line is an expected result.
    return std::string("        <Manager clsid=\"") + clsid + "\" userSpecified=\"" + userSpecified + "\" comments=\"" +
           comments + "\" />\n";
}

// A table holding the resource (1, 0, "PANEL") with the given children.
std::string OneResource(const std::string& children) {
    // The children must be complete lines ending in LF and indented by eight spaces, as M builds
    // them, because the result serves both as a fixture and as the exact expected file.
    return Crlf(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n" +
        children + "    </Resource>\n</Conflicts>\n");
}

// One edit on a hand-written table: its status, the dirty flag, and the table afterwards.
struct TableCase {
    // Printed with each failed expectation; it is the one thing that tells which row of a table
    // failed.
    const char* what;
    // The whole file, CR LF included. Its root must say "no", because Check reads the outcome
    // through InMemoryTable.
    std::string before;
    // Held as a function so that the edit runs only after Check has loaded the fixture, not while
    // the table of cases is being built.
    std::function<CmStatus()> call;
    CmStatus status;
    // Compared for refused and ineffective calls as well; there it equals the table before the
    // call.
    std::string after;
    // The flag straight after the call, before the comparison of the tables sets it for its own
    // purpose.
    CmBoolean dirty;
};

class HandlerEdits : public TableTest {
protected:
    // A fatal failure here keeps the test body from running, so the tests can take one open
    // reference for granted.
    void SetUp() override { ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS); }
    // Puts a hand-written table in place of the file and loads it (clean afterwards).
    void Load(const std::string& table) {
        // The file is replaced behind the library's back, so the explicit reload is what brings it
        // into memory. A failed ASSERT leaves only this helper, not the test that called it; the
        // failure is still recorded.
        data.WriteTable(table);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(Dirty(), 0);
    }
    // Needs a pending edit: on a clean table even a forced flush answers CM_WARN_NOTHING_WRITTEN,
    // and the expectation fails. EXPECT is used because ASSERT cannot stand in a function that
    // returns a value.
    std::string Flushed() {
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        return data.ReadTable();
    }
    // The table as this process holds it, for fixtures whose root says "no": setting "no"
    // again changes nothing but makes the flush write.
    std::string InMemoryTable() {
        // This call sets the dirty flag and the flush clears it again, so a test must look at
        // Dirty() before it comes here. On a root that says "yes" it would change the very table
        // it is meant to show.
        EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(0), CM_SUCCESS);
        return Flushed();
    }
    // A handler as the queries hand it back.
    struct Handler {
        std::string clsid;
        // Starts at a value that the fixtures do not use, so a query that leaves the output
        // unwritten does not pass for one that returned 0 or 1.
        CmBoolean userSpecified = 7;
        std::string comments;
    };
    // Both indexes count from 0, the first over the resources in file order and the second over
    // the handlers of that resource. A failed query is reported here and the defaults come back,
    // so the caller's comparison usually fails as well.
    Handler QueryHandler(std::int32_t resource, std::int32_t handler) {
        char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
        // The query is given no buffer size, so use this helper only for handlers whose comment is
        // shorter than 1024 characters.
        char comments[1024] = "";
        Handler h;
        EXPECT_EQ(OMRUCM_QueryResourceHandler(resource, handler, clsid, &h.userSpecified, comments), CM_SUCCESS);
        h.clsid = clsid;
        h.comments = comments;
        return h;
    }
    // Each case loads its own table, so cases do not depend on their order. The status and the
    // flag are read first, since InMemoryTable edits and flushes. The expectations do not stop the
    // loop, and one run shows every failing case.
    void Check(const std::vector<TableCase>& cases) {
        for (const TableCase& c : cases) {
            Load(c.before);
            EXPECT_EQ(c.call(), c.status) << c.what;
            EXPECT_EQ(Dirty(), c.dirty) << c.what;
            EXPECT_EQ(InMemoryTable(), c.after) << c.what;
        }
    }
};

TEST_F(HandlerEdits, CreateWritesResourcesAndHandlersInTheirAttributeOrder) {
    // The GUID and the session type are both given in lower case and expected in upper case; the
    // null comment is expected as an empty attribute, not a missing one.
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "port0::panel", kBLower, 1, nullptr), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    // 16-bit slots are cut (0x10007 is 7); 65535 is stored as -1; only a to z change case.
    EXPECT_EQ(OMRUCM_CreateHandler(0x10007, 65535, "", kA, 65535, "first"), CM_SUCCESS);
    // The byte 0xE9 must come through unchanged while the letters around it turn to upper case,
    // which shows that the case rule covers ASCII letters only.
    EXPECT_EQ(OMRUCM_CreateHandler(0, 0, "stre\xE9m", kC, 0, "c"), CM_SUCCESS);
    // Resources stand in the order of their creation. The same input 65535 appears in two forms:
    // the interface number is written as 65535, the mark as -1. The literal is split around the
    // byte 0xE9 because a raw string has no escapes.
    EXPECT_EQ(Flushed(), Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PORT0::PANEL">
        <Manager clsid="{B}" userSpecified="1" comments="" />
    </Resource>
    <Resource interfaceType="7" interfaceNumber="65535" sessionType="">
        <Manager clsid="{A}" userSpecified="-1" comments="first" />
    </Resource>
    <Resource interfaceType="0" interfaceNumber="0" sessionType="STRE)"
                             "\xE9"
                             R"(M">
        <Manager clsid="{C}" userSpecified="0" comments="c" />
    </Resource>
</Conflicts>
)"));
    EXPECT_EQ(Dirty(), 0);
    // The mark is stored as a signed number and handed back in 16 unsigned bits, so a caller gets
    // the value that it passed in.
    EXPECT_EQ(QueryHandler(1, 0).userSpecified, 65535) << "-1 reads back as 65535";
}

TEST_F(HandlerEdits, TableWithTwoHandlersAndALaterDisabledEntryIsWrittenOnSevenLines) {
    // The disabled entry follows the resource, so the expected text shows that the new handler
    // lands inside the resource and not at the end of the root.
    Load(Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="{A}" userSpecified="1" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
</Conflicts>
)"));
    // "panel" must find the stored "PANEL"; otherwise a second resource would be appended. The
    // marked newcomer also clears the mark of the handler that is already there.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "panel", kB, 1, "second"), CM_SUCCESS);
    const std::string written = Flushed();
    EXPECT_EQ(written, Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <Manager clsid="{B}" userSpecified="1" comments="second" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
</Conflicts>
)"));
}

struct ArgumentCase {
    // One table serves all these cases and must survive them unchanged, so a case needs no table
    // before or after, unlike TableCase.
    const char* what;
    std::function<CmStatus()> call;
    CmStatus status;
};

TEST_F(HandlerEdits, RefusedCallsChangeNeitherTheTableNorTheDirtyFlag) {
    // The cases lean on this content: {A} is a handler of the resource, {C} is disabled, and there
    // is one resource, so index 1 is the first invalid one.
    const std::string table = Xml(R"(<Conflicts storeConflictsOnly="yes">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="{A}" userSpecified="1" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
</Conflicts>
)");
    // The two lengths stand on either side of the limit: 259 characters are accepted at the end of
    // this test, while 260 give CM_ERROR_SYSTEM.
    const std::string longest(259, 's');
    const std::string tooLong(260, 's');
    // One character less than the buffer size leaves room for the terminating null; a comment as
    // long as the buffer itself is refused.
    const std::string longestComment(OMRUCM_COMMENT_BUFFER_SIZE - 1, 'c');
    const std::string tooLongComment(OMRUCM_COMMENT_BUFFER_SIZE, 'c');
    // A GUID is accepted only in its bare form of 36 characters. This one has 38 with its braces,
    // and the next one lacks its last digit and has 35.
    const char* const braced = "{11111111-2222-3333-4444-555555555555}";
    const char* const short1 = "11111111-2222-3333-4444-55555555555";
    // Cases with two bad arguments fix the order of the checks in the create call: null arguments
    // first, then the GUID, then the lengths, then the disabled list. The overlong comment for
    // {C}, for example, gives CM_ERROR_SYSTEM, while {C} with no comment gives CM_ERROR_SETUP.
    const ArgumentCase cases[] = {
        {"create: null session type before a bad GUID",
         [&] { return OMRUCM_CreateHandler(1, 0, nullptr, "bad", 1, nullptr); }, CM_ERROR_NULL_ARGUMENT},
        {"create: null clsid", [&] { return OMRUCM_CreateHandler(1, 0, "PANEL", nullptr, 1, nullptr); },
         CM_ERROR_NULL_ARGUMENT},
        {"create: braced GUID", [&] { return OMRUCM_CreateHandler(1, 0, "PANEL", braced, 1, nullptr); },
         CM_ERROR_INVALID_GUID},
        {"create: overlong session type, bad GUID",
         [&] { return OMRUCM_CreateHandler(1, 0, tooLong.c_str(), short1, 1, nullptr); }, CM_ERROR_INVALID_GUID},
        {"create: session type of 260 characters",
         [&] { return OMRUCM_CreateHandler(1, 0, tooLong.c_str(), kA, 1, nullptr); }, CM_ERROR_SYSTEM},
        {"create: overlong comment, null session type",
         [&] { return OMRUCM_CreateHandler(1, 0, nullptr, kA, 1, tooLongComment.c_str()); }, CM_ERROR_NULL_ARGUMENT},
        {"create: overlong comment, bad GUID",
         [&] { return OMRUCM_CreateHandler(1, 0, "PANEL", short1, 1, tooLongComment.c_str()); }, CM_ERROR_INVALID_GUID},
        {"create: comment of 4096 characters, for a handler the table has",
         [&] { return OMRUCM_CreateHandler(1, 0, "PANEL", kA, 0, tooLongComment.c_str()); }, CM_ERROR_SYSTEM},
        {"create: comment of 4096 characters, for a disabled implementation",
         [&] { return OMRUCM_CreateHandler(2, 0, "PANEL", kC, 0, tooLongComment.c_str()); }, CM_ERROR_SYSTEM},
        {"create: disabled implementation, other case",
         [&] { return OMRUCM_CreateHandler(2, 0, "PANEL", "0f0f0f0f-1234-5678-9abc-def012345678", 0, nullptr); },
         CM_ERROR_SETUP},
        {"delete: null session type", [&] { return OMRUCM_DeleteHandler(1, 0, nullptr, "bad"); },
         CM_ERROR_NULL_ARGUMENT},
        {"delete: null clsid", [&] { return OMRUCM_DeleteHandler(1, 0, "PANEL", nullptr); }, CM_ERROR_NULL_ARGUMENT},
        {"delete: one digit short", [&] { return OMRUCM_DeleteHandler(1, 0, "PANEL", short1); }, CM_ERROR_INVALID_GUID},
        {"delete by GUID: null", [&] { return OMRUCM_DeleteHandlerByGUID(nullptr); }, CM_ERROR_NULL_ARGUMENT},
        {"delete by GUID: braced", [&] { return OMRUCM_DeleteHandlerByGUID(braced); }, CM_ERROR_INVALID_GUID},
        {"delete by index: the count", [&] { return OMRUCM_DeleteResourceByIndex(1); }, CM_ERROR_NOT_FOUND},
        {"delete by index: negative", [&] { return OMRUCM_DeleteResourceByIndex(-1); }, CM_ERROR_NOT_FOUND},
        {"store conflicts only: null", [&] { return OMRUCM_GetStoreConflictsOnly(nullptr); }, CM_ERROR_NULL_ARGUMENT},
    };
    // The table is loaded afresh for each case, so an edit that slipped through would fail its own
    // case and not the ones after it. The forced flush confirms the flag: it finds nothing to
    // write.
    for (const ArgumentCase& c : cases) {
        Load(table);
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(Dirty(), 0) << c.what;
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_WARN_NOTHING_WRITTEN) << c.what;
    }
    // The longest session type that the buffers of the queries can hand back is accepted.
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, longest.c_str(), kA, 1, nullptr), CM_SUCCESS);
    // The search is for upper-case letters because the session type is stored in upper case.
    EXPECT_NE(Flushed().find("sessionType=\"" + std::string(259, 'S') + "\""), std::string::npos);
    // So is the longest comment.
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kA, 0, longestComment.c_str()), CM_SUCCESS);
    // The mark goes from 1 to 0 in this call, and that matters: for a handler already in the
    // table, the comment is replaced only when the mark changes.
    EXPECT_NE(Flushed().find("comments=\"" + longestComment + "\""), std::string::npos);

    // This gives back the one reference taken in SetUp. The arguments of the calls that follow are
    // valid, so the closed instance is the only reason left for refusing them.
    ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);
    CmBoolean value = 7;
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kA, 1, nullptr), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_DeleteHandler(1, 0, "PANEL", kA), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_DeleteHandlerByGUID(kA), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_DeleteResourceByIndex(0), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_ClearResourceHandlersFromTable(), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&value), CM_ERROR_NOT_INITIALIZED);
    // A refused call leaves its output argument as it was.
    EXPECT_EQ(value, 7);
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_ERROR_NOT_INITIALIZED);
}

// The tables before and after are given as the handler lines alone; the test wraps both in the
// same resource.
struct CreateCase {
    const char* what;
    std::string before;  // handlers of (1, 0, "PANEL")
    const char* clsid;
    std::uint32_t userSpecified;
    const char* comments;
    std::string after;
};

TEST_F(HandlerEdits, CreateOnAnExistingResourceKeepsOneChosenHandler) {
    // With a mark to set, the walk clears the marks of other handlers as it goes and ends early at
    // a handler that already has the wanted mark. Take {A}, {B} and {C} all marked 1 and {B} set
    // to 1: {A} is cleared, {B} matches and ends the walk, and {C} keeps its 1. Had {B} been 0,
    // the walk would have gone on and cleared {C} too.
    const CreateCase cases[] = {
        {"a marked newcomer takes the mark and goes last", M(kA, "1", "a"), kB, 1, "b",
         M(kA, "0", "a") + M(kB, "1", "b")},
        {"an unmarked newcomer leaves the mark alone", M(kA, "1", "a"), kB, 0, "b", M(kA, "1", "a") + M(kB, "0", "b")},
        {"the same mark again keeps the old comment", M(kA, "1", "old"), kA, 1, "new", M(kA, "1", "old")},
        {"65535 is the stored -1", M(kA, "-1", "old"), kA, 65535, "new", M(kA, "-1", "old")},
        {"a changed mark with no comment empties it", M(kA, "1", "old"), kA, 0, nullptr, M(kA, "0", "")},
        {"lower case finds the entry stored in upper case", M(kB, "0", "x"), kBLower, 1, "y", M(kB, "1", "y")},
        {"the mark moves: handlers before and after are cleared", M(kA, "1") + M(kB, "0") + M(kC, "1"), kB, 1, "b",
         M(kA, "0") + M(kB, "1", "b") + M(kC, "0")},
        {"already marked: later handlers are not visited", M(kA, "1") + M(kB, "1") + M(kC, "1"), kB, 1, "b",
         M(kA, "0") + M(kB, "1") + M(kC, "1")},
        // clang-format off
        {"an unreadable stored mark counts as different",
         "        <Manager clsid=\"" + std::string(kA) + "\" userSpecified=\"x\" comments=\"\" />\n", kA, 0,
         "n", M(kA, "0", "n")},
        {"a handler without clsid is another implementation's",
         "        <Manager userSpecified=\"1\" />\n", kA, 1, nullptr,
         "        <Manager userSpecified=\"0\" />\n" + M(kA, "1")},
        // clang-format on
        {"a comment among the handlers is passed over", "        <!--c-->\n" + M(kA, "1"), kB, 1, nullptr,
         "        <!--c-->\n" + M(kA, "0") + M(kB, "1")},
    };
    for (const CreateCase& c : cases) {
        // The resource is stored as "PANEL" and asked for as "panel", so each case also depends on
        // the lookup ignoring case.
        Load(OneResource(c.before));
        EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "panel", c.clsid, c.userSpecified, c.comments), CM_SUCCESS) << c.what;
        // A successful create counts as an edit even when mark and comment stay as they were. The
        // flush below relies on this, since it would otherwise have nothing to write.
        EXPECT_EQ(Dirty(), 1) << c.what << ": set also when nothing changes";
        EXPECT_EQ(Flushed(), OneResource(c.after)) << c.what;
    }
}

TEST_F(HandlerEdits, ValuesAreEscapedOnWriteAndReadBackUnchanged) {
    // The session type goes through the same escaping as the comments, after its letters have been
    // turned to upper case.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "a<b>", kA, 0, "say \"hi\""), CM_SUCCESS);
    // Tab, CR and LF have to be written as character references, because an XML reader may turn
    // raw ones in an attribute into spaces.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "a<b>", kB, 0, "tab\there\r\nnext"), CM_SUCCESS);
    // The text "&#x41;" is plain content here. Its ampersand has to be escaped, or reading the
    // file back would yield the letter A.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "a<b>", kC, 0, "a&b &#x41; 'q' \xE9"), CM_SUCCESS);
    const std::string written = Flushed();
    // A value that contains a double quote is printed between single quotes, with the quote itself
    // escaped as well; the other values stand between double quotes.
    EXPECT_EQ(written, Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="A&lt;B&gt;">
        <Manager clsid="{A}" userSpecified="0" comments='say &quot;hi&quot;' />
        <Manager clsid="{B}" userSpecified="0" comments="tab&#x09;here&#x0D;&#x0A;next" />
        <Manager clsid="{C}" userSpecified="0" comments="a&amp;b &amp;#x41; &apos;q&apos; )"
                           "\xE9"
                           R"(" />
    </Resource>
</Conflicts>
)"));
    // Read back, every value comes out as it went in.
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    // The queries are expected to overwrite these values; the three handlers added above must come
    // back as a count of 3.
    std::uint16_t type = 7, number = 7, handlers = 7;
    char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "";
    ASSERT_EQ(OMRUCM_QueryResource(0, &type, &number, session, &handlers), CM_SUCCESS);
    EXPECT_STREQ(session, "A<B>");
    EXPECT_EQ(handlers, 3);
    EXPECT_EQ(QueryHandler(0, 0).comments, "say \"hi\"");
    EXPECT_EQ(QueryHandler(0, 1).comments, "tab\there\r\nnext");
    EXPECT_EQ(QueryHandler(0, 2).comments, "a&b &#x41; 'q' \xE9");
    // Writing the reloaded table gives the same bytes, so escapes do not pile up from one load and
    // flush to the next.
    EXPECT_EQ(InMemoryTable(), written) << "and is written again as it was";
}

TEST_F(HandlerEdits, ForeignContentOfTheFileSurvivesAnEdit) {
    // The root is called Table here and the edits still work on it. Declaration, comments, unknown
    // elements and unknown attributes must all come out where they were.
    Load(Xml(R"(<?xml version="1.0" ?>
<!-- kept -->
<Table storeConflictsOnly="no" vendor="x">
    <Foreign a="1">text</Foreign>
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL" note="n">
        <Manager clsid="{A}" userSpecified="1" comments="" extra="e" />
        <Extra />
    </Resource>
</Table>
<!-- after -->
)"));
    // The new handler goes behind the last child of the resource, which is the foreign Extra
    // element, and not directly behind the last Manager.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kB, 1, "b"), CM_SUCCESS);
    // A new resource becomes the last child of the root, so it stays in front of the comment that
    // follows the root.
    ASSERT_EQ(OMRUCM_CreateHandler(2, 0, "X", kC, 0, nullptr), CM_SUCCESS);
    EXPECT_EQ(Flushed(), Xml(R"(<?xml version="1.0" ?>
<!-- kept -->
<Table storeConflictsOnly="no" vendor="x">
    <Foreign a="1">text</Foreign>
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL" note="n">
        <Manager clsid="{A}" userSpecified="0" comments="" extra="e" />
        <Extra />
        <Manager clsid="{B}" userSpecified="1" comments="b" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="X">
        <Manager clsid="{C}" userSpecified="0" comments="" />
    </Resource>
</Table>
<!-- after -->
)"));
}

TEST_F(HandlerEdits, DeleteHandlerRemovesOneHandlerOrItsLastResource) {
    const auto deleting = [](const char* clsid) {
        // The inner lambda copies the pointer, not the text; this is enough because the GUID
        // constants live as long as the program.
        return [clsid] { return OMRUCM_DeleteHandler(1, 0, "Panel", clsid); };
    };
    const std::string onlyA = M(kA, "1");
    // The handler is matched by its clsid on child elements of whatever name, and the walk ends at
    // the first node that is not an element. One match is removed per call. The resource goes too
    // only when no node at all is left in it, so a comment keeps it. A call that removes nothing
    // still succeeds and leaves the flag at 0.
    const std::vector<TableCase> cases = {
        {"a key the table lacks", OneResource(onlyA), [] { return OMRUCM_DeleteHandler(2, 0, "PANEL", kA); },
         CM_SUCCESS, OneResource(onlyA), 0},
        {"a handler the resource lacks", OneResource(onlyA), deleting(kB), CM_SUCCESS, OneResource(onlyA), 0},
        {"the only handler takes its resource along", OneResource(onlyA), deleting(kA), CM_SUCCESS, kDefaultTable, 1},
        {"one of two, found ignoring case", OneResource(M(kA, "0") + M(kB, "1")), deleting(kBLower), CM_SUCCESS,
         OneResource(M(kA, "0")), 1},
        {"a comment beside it keeps the resource", OneResource(onlyA + "        <!--note-->\n"), deleting(kA),
         CM_SUCCESS, OneResource("        <!--note-->\n"), 1},
        {"only the first of two equal handlers", OneResource(M(kA, "1", "one") + M(kA, "0", "two")), deleting(kA),
         CM_SUCCESS, OneResource(M(kA, "0", "two")), 1},
        {"the walk ends at a comment", OneResource("        <!--c-->\n" + onlyA), deleting(kA), CM_SUCCESS,
         OneResource("        <!--c-->\n" + onlyA), 0},
        {"a child of another name counts", OneResource("        <Other clsid=\"" + std::string(kA) + "\" />\n" + onlyA),
         deleting(kA), CM_SUCCESS, OneResource(onlyA), 1},
    };
    Check(cases);
}

TEST_F(HandlerEdits, DeleteHandlerByGuidVisitsEveryResourceByItsRules) {
    // As in the test above, the call is wrapped so that it runs only once the fixture has been
    // loaded.
    const auto byGuid = [](const char* clsid) { return [clsid] { return OMRUCM_DeleteHandlerByGUID(clsid); }; };
    // In the last case, type 1 loses one {A} and keeps "second", since each resource gives up one
    // match at most. In type 2 the step after {B} meets a comment, so its {A} stays. Types 3 and 4
    // are emptied and removed one after the other, which shows that removing a resource does not
    // make the walk skip its neighbour. The comment in the root then ends the walk before type 5.
    const std::vector<TableCase> cases = {
        {"three resources, one alone; disabled entries stay", Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <Manager clsid="{B}" userSpecified="1" comments="" />
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="B">
        <Manager clsid="{B}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{B}" />
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C">
        <Manager clsid="{C}" userSpecified="0" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"),
         byGuid(kBLower), CM_SUCCESS, Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{B}" />
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C">
        <Manager clsid="{C}" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"),
         1},
        {"nothing to remove", OneResource(M(kA, "1")), byGuid(kB), CM_SUCCESS, OneResource(M(kA, "1")), 0},
        {"the first candidate is found by name, the later ones by position; emptied neighbours go",
         Xml(R"(<Conflicts storeConflictsOnly="no">
    <resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <!--c-->
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <Manager clsid="{A}" userSpecified="0" comments="second" />
    </resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="B">
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <!--c-->
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="4" interfaceNumber="0" sessionType="D">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <!--the walk ends here-->
    <Resource interfaceType="5" interfaceNumber="0" sessionType="E">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"),
         byGuid(kA), CM_SUCCESS, Xml(R"(<Conflicts storeConflictsOnly="no">
    <resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <!--c-->
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <Manager clsid="{A}" userSpecified="0" comments="second" />
    </resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="B">
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <!--c-->
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <!--the walk ends here-->
    <Resource interfaceType="5" interfaceNumber="0" sessionType="E">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"),
         1},
    };
    Check(cases);
}

TEST_F(HandlerEdits, DeleteResourceByIndexCountsResourcesOfAnyCaseUntilTheWalkEnds) {
    // The elements of the root give these indexes: type 1 is 0, the disabled entry is passed over
    // without being counted, the upper-case RESOURCE is 1 and type 3 is 2. The comment ends the
    // walk, so type 4 has no index.
    const std::string table = Xml(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
    <RESOURCE interfaceType="2" interfaceNumber="0" sessionType="B" />
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C" />
    <!--c-->
    <Resource interfaceType="4" interfaceNumber="0" sessionType="D" />
</Conflicts>
)");
    // Builds an expected table by cutting one piece out of the fixture. The piece must occur in it
    // exactly, CR LF included; otherwise the erase throws for a position past the end.
    const auto without = [&](const std::string& line) {
        std::string t = table;
        t.erase(t.find(line), line.size());
        return t;
    };
    // Covers the whole element with its indentation and last line end, so that cutting it leaves
    // no blank line behind.
    const std::string first = Xml(R"(    <Resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
)");
    const auto at = [](std::int32_t i) { return [i] { return OMRUCM_DeleteResourceByIndex(i); }; };
    // Index 3 is refused although a fourth resource stands in the file, and a failed lookup leaves
    // both the table and the flag alone.
    const std::vector<TableCase> cases = {
        {"index 0, with its handlers", table, at(0), CM_SUCCESS, without(first), 1},
        {"index 1 names the upper-case element", table, at(1), CM_SUCCESS,
         without(Crlf("    <RESOURCE interfaceType=\"2\" interfaceNumber=\"0\" sessionType=\"B\" />\n")), 1},
        {"index 2", table, at(2), CM_SUCCESS,
         without(Crlf("    <Resource interfaceType=\"3\" interfaceNumber=\"0\" sessionType=\"C\" />\n")), 1},
        {"behind the comment, nothing is found", table, at(3), CM_ERROR_NOT_FOUND, table, 0},
    };
    Check(cases);
}

TEST_F(HandlerEdits, ClearResourceHandlersKeepsEverythingButResources) {
    // The root says "yes" and names a preferred implementation, and both must remain. The two
    // comments differ on purpose: the search by name passes over the first, whose text is "c", and
    // ends at the second, whose text is "Resource".
    Load(Xml(R"(<Conflicts storeConflictsOnly="yes" preferredOmru="{A}">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="A">
        <Manager clsid="{A}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
    <!--c-->
    <Resource interfaceType="2" interfaceNumber="0" sessionType="B" />
    <!--Resource-->
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C" />
</Conflicts>
)"));
    EXPECT_EQ(OMRUCM_ClearResourceHandlersFromTable(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    // A comment whose text is the element name ends the search by name.
    EXPECT_EQ(Flushed(), Xml(R"(<Conflicts storeConflictsOnly="yes" preferredOmru="{A}">
    <Disabled_Omru clsid="{C}" />
    <!--c-->
    <!--Resource-->
    <Resource interfaceType="3" interfaceNumber="0" sessionType="C" />
</Conflicts>
)"));

    // The flag has to be set here too, because the forced flush that follows would answer
    // CM_WARN_NOTHING_WRITTEN on a clean table.
    Load(kDefaultTable);
    EXPECT_EQ(OMRUCM_ClearResourceHandlersFromTable(), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1) << "set also when there was nothing to clear";
    EXPECT_EQ(Flushed(), kDefaultTable);
}

TEST_F(HandlerEdits, StoreConflictsOnlyIsTrueOnlyForTheExactYes) {
    // The comparison is exact: another case, a trailing blank or a "1" all read as 0, and so does
    // a root without the attribute.
    const std::pair<const char*, CmBoolean> cases[] = {
        {"storeConflictsOnly=\"yes\"", 1},  {"storeConflictsOnly=\"YES\"", 0}, {"storeConflictsOnly=\"no\"", 0},
        {"storeConflictsOnly=\"yes \"", 0}, {"storeConflictsOnly=\"1\"", 0},   {"other=\"yes\"", 0},
    };
    for (const auto& [attributes, expected] : cases) {
        Load(std::string("<Conflicts ") + attributes + " />\r\n");
        CmBoolean value = 7;
        EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&value), CM_SUCCESS) << attributes;
        EXPECT_EQ(value, expected) << attributes;
        // Reading an unusual value neither corrects it in the table nor marks the table as
        // changed.
        EXPECT_EQ(Dirty(), 0) << attributes;
    }
}

TEST_F(HandlerEdits, SwitchingStoreConflictsOnlyOnPrunesEveryResourceThatIsNoConflict) {
    // The text starts right behind the root tag, so the same resources can follow a root that says
    // "no" and one that says "yes".
    const std::string resources = Xml(R"(
    <Resource interfaceType="1" interfaceNumber="0" sessionType="ONE">
        <Manager clsid="{A}" userSpecified="1" comments="" />
    </Resource>
    <Resource interfaceType="2" interfaceNumber="0" sessionType="TWO">
        <Manager clsid="{A}" userSpecified="1" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
    <Resource interfaceType="3" interfaceNumber="0" sessionType="THREE">
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <Manager clsid="{C}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="4" interfaceNumber="0" sessionType="EMPTY" />
    <Resource interfaceType="5" interfaceNumber="0" sessionType="HANDLER AND COMMENT">
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <!--c-->
    </Resource>
    <Resource interfaceType="6" interfaceNumber="0" sessionType="COMMENT FIRST">
        <!--c-->
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="7" interfaceNumber="0" sessionType="TWO ELEMENTS">
        <X />
        <Y />
    </Resource>
</Conflicts>
)");
    // Only the root tag passes through Crlf here, because the resources have already been
    // converted by Xml.
    Load(Crlf("<Conflicts storeConflictsOnly=\"no\">") + resources);
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(2), CM_SUCCESS) << "any non-zero value is yes";
    EXPECT_EQ(Dirty(), 1);
    // A resource stays when its first two child nodes are both elements, whatever their names.
    // Types 1 and 4 have too few children. Type 5 has a comment as its second node, and type 6
    // starts with one, so its two handlers do not count. Type 7 stays with two elements that are
    // not handlers.
    EXPECT_EQ(Flushed(), Xml(R"(<Conflicts storeConflictsOnly="yes">
    <Resource interfaceType="2" interfaceNumber="0" sessionType="TWO">
        <Manager clsid="{A}" userSpecified="1" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
    </Resource>
    <Disabled_Omru clsid="{C}" />
    <Resource interfaceType="3" interfaceNumber="0" sessionType="THREE">
        <Manager clsid="{A}" userSpecified="0" comments="" />
        <Manager clsid="{B}" userSpecified="0" comments="" />
        <Manager clsid="{C}" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="7" interfaceNumber="0" sessionType="TWO ELEMENTS">
        <X />
        <Y />
    </Resource>
</Conflicts>
)"));

    // Switching off prunes nothing; 0x10000 arrives as 0.
    const std::string yes = Crlf("<Conflicts storeConflictsOnly=\"yes\">") + resources;
    // This fixture says "yes" and yet holds resources with a single handler: loading prunes
    // nothing, only the switch to "yes" does.
    Load(yes);
    // Only the low 16 bits of the argument count, and those of 0x10000 are all 0, so the call
    // means "no".
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(0x10000), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(Flushed(), Crlf("<Conflicts storeConflictsOnly=\"no\">") + resources);
}

TEST_F(HandlerEdits, StoreConflictsOnlyIsWrittenWhereItStandsOrAppended) {
    // The root already says "no", so the flush writes the same bytes again; the call counts as an
    // edit all the same, and InMemoryTable depends on that.
    Load(kDefaultTable);
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(0), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1) << "set also when the value does not change";
    EXPECT_EQ(Flushed(), kDefaultTable);

    // The attribute stands second and must stay second: an existing value is replaced in its
    // place, which keeps the order of the attributes.
    Load(Xml("<Conflicts preferredOmru=\"{A}\" storeConflictsOnly=\"no\" />\n"));
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    EXPECT_EQ(Flushed(), Xml("<Conflicts preferredOmru=\"{A}\" storeConflictsOnly=\"yes\" />\n"));

    // Without the attribute, it is added behind those that the root already has, here on a root of
    // another name.
    Load(Xml("<Table preferredOmru=\"{A}\" />\n"));
    EXPECT_EQ(OMRUCM_SetStoreConflictsOnly(1), CM_SUCCESS);
    EXPECT_EQ(Flushed(), Xml("<Table preferredOmru=\"{A}\" storeConflictsOnly=\"yes\" />\n"));
}

TEST_F(HandlerEdits, AnEditThatChangesNothingStillHoldsOffAnotherWritersFile) {
    Load(OneResource(M(kA, "1")));
    // The handler already has mark 1, so this create alters nothing in the table, but it sets the
    // dirty flag, which is the state this test needs.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kA, 1, nullptr), CM_SUCCESS);
    // Writing the file directly stands for another program; the library is not told and has to
    // notice the change itself.
    data.WriteTable("<Conflicts storeConflictsOnly=\"yes\" />\r\n");
    CmBoolean value = 7;
    // This call would reload a clean table when the file has changed. The pending edit prevents
    // it, so the answer still comes from the table in memory, which says "no".
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&value), CM_SUCCESS);
    EXPECT_EQ(value, 0) << "the dirty table is not replaced by the other writer's file";
    // Since the file changed in the meantime, this mode gives up the pending edit and loads the
    // file instead of overwriting it, and reports success. The next read therefore returns the
    // other writer's "yes".
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_OR_RELOAD, nullptr), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_GetStoreConflictsOnly(&value), CM_SUCCESS);
    EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace omru::test
