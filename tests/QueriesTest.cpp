// The four resource queries on tables as another hand may have written them: listing,
// chosen-handler lookup, the walk rules, stored integers, caller buffers, and answers that
// follow another process's writes.
#include <cstring>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// Fill byte for the guarded buffers. The texts expected in those buffers must not contain it,
// because a written 'Z' would pass for an untouched byte.
constexpr char kGuard = 'Z';
// Preset for the 16-bit outputs. No table here stores 0xBEEF, so finding it after a call means the
// call did not write that output.
constexpr std::uint16_t kUntouched16 = 0xBEEF;
// Both ids are 36 characters long, the longest clsid the queries report, and differ only in their
// first group. Tests with competing entries use them to tell which entry answered.
const std::string kClsidA = "AAAAAAAA-1111-2222-3333-444444444444";
const std::string kClsidB = "BBBBBBBB-1111-2222-3333-444444444444";

// A table root holding `body`.
std::string Table(const std::string& body) {
    return "<Conflicts storeConflictsOnly=\"no\">\n" + body + "</Conflicts>\n";
}

// The presets separate an output that was skipped from one that was set to zero or to empty text,
// which matters for calls that fail after filling some of their outputs.
struct ResourceAnswer {
    CmStatus status = 0;
    std::uint16_t interfaceType = kUntouched16;
    std::uint16_t interfaceNumber = kUntouched16;
    std::string sessionType;  // "untouched" when the buffer kept its content
    std::uint16_t handlerCount = kUntouched16;
};

// Shared by the handler query and the chosen-handler lookup. The lookup has no comments output, so
// there comments stays empty and says nothing about the table.
struct HandlerAnswer {
    CmStatus status = 0;
    std::string clsid;  // "untouched" when the buffer kept its content
    CmBoolean userSpecified = kUntouched16;
    std::string comments;
};

// Use() must run before the query helpers, because it opens the reference they need. The helpers
// can be static because the exports work on one instance for the whole process.
class Queries : public TableTest {
protected:
    // Puts `xml` in place as another program would write it; the next query reloads it.
    void Use(const std::string& xml) {
        // Written before the first OMRUCM_Initialize, so that the library finds this table instead
        // of creating its default one. Later calls only replace the file and leave it to the next
        // query to notice.
        data.WriteTable(xml);
        if (!open) {
            // A failed ASSERT returns from Use() only, and the test itself runs on. The open flag
            // then stays false, so a later Use() tries to open again.
            ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
            open = true;
        }
    }
    static ResourceAnswer Resource(std::int32_t index) {
        ResourceAnswer a;
        // Larger than the documented size and filled with a marker, so a refused call can be
        // recognised by its content. Exact sizes are tested separately with GuardedBuffer.
        char session[512] = "untouched";
        a.status = OMRUCM_QueryResource(index, &a.interfaceType, &a.interfaceNumber, session, &a.handlerCount);
        a.sessionType = session;
        return a;
    }
    static HandlerAnswer Handler(std::int32_t resourceIndex, std::int32_t handlerIndex) {
        HandlerAnswer a;
        char clsid[512] = "untouched";
        char comments[512] = "untouched";
        a.status = OMRUCM_QueryResourceHandler(resourceIndex, handlerIndex, clsid, &a.userSpecified, comments);
        a.clsid = clsid;
        a.comments = comments;
        return a;
    }
    static HandlerAnswer Chosen(std::uint32_t type, std::uint32_t number, const char* session) {
        // The type and number parameters are 32 bits wide, wider than a stored key needs, so that
        // tests can pass values such as 0x10007 and check how the export cuts them.
        HandlerAnswer a;
        char clsid[512] = "untouched";
        a.status = OMRUCM_FindChosenHandler(type, number, session, clsid, &a.userSpecified);
        a.clsid = clsid;
        return a;
    }
    static std::int32_t Count() {
        // A count the library cannot return. If the call fails and leaves it, Listing() loops zero
        // times and its comparison fails as well.
        std::int32_t count = -7;
        EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
        return count;
    }
    // Every resource as "type/number/SESSION:handlers", separated by blanks.
    static std::string Listing() {
        std::string listing;
        // Reads the count once and then queries each position, so one string checks the number,
        // order, keys and handler counts together. Two resources with two handlers and one give
        // "1/0/PANEL:2 6/2/STREAM:1", and an empty table gives the empty string.
        const std::int32_t count = Count();
        for (std::int32_t i = 0; i < count; ++i) {
            const ResourceAnswer r = Resource(i);
            EXPECT_EQ(r.status, CM_SUCCESS) << i;
            listing += (i > 0 ? " " : "") + std::to_string(r.interfaceType) + "/" + std::to_string(r.interfaceNumber) +
                       "/" + r.sessionType + ":" + std::to_string(r.handlerCount);
        }
        return listing;
    }
    bool open = false;
};

TEST_F(Queries, DefaultTableHasNothingToReport) {
    // The default table loads without error but has no resources, so position 0 is already past
    // the end, and the failing queries must leave their outputs alone.
    Use(kDefaultTable);
    EXPECT_EQ(Count(), 0);
    const ResourceAnswer r = Resource(0);
    EXPECT_EQ(r.status, CM_ERROR_NOT_FOUND);
    EXPECT_EQ(r.interfaceType, kUntouched16);
    EXPECT_EQ(r.interfaceNumber, kUntouched16);
    EXPECT_EQ(r.sessionType, "untouched");
    EXPECT_EQ(r.handlerCount, kUntouched16);
    const HandlerAnswer h = Handler(0, 0);
    EXPECT_EQ(h.status, CM_ERROR_NOT_FOUND);
    EXPECT_EQ(h.clsid, "untouched");
    EXPECT_EQ(h.userSpecified, kUntouched16);
    const HandlerAnswer c = Chosen(1, 0, "PANEL");
    EXPECT_EQ(c.status, CM_ERROR_NOT_FOUND);
    EXPECT_EQ(c.clsid, "untouched");
    EXPECT_EQ(c.userSpecified, kUntouched16);
}

TEST_F(Queries, ListsResourcesAndHandlersInDocumentOrder) {
    // clang-format off
    Use(Table(
        "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"0\" comments=\"first\" />\n"
        "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"1\" comments=\"a &quot;quoted&quot; &amp; &#x09;tabbed\" />\n"
        "</Resource>\n"
        "<Disabled_Omru clsid=\"" + kClsidA + "\" />\n"
        "<Resource interfaceType=\"6\" interfaceNumber=\"2\" sessionType=\"STREAM\">\n"
        "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"0\" comments=\"\" />\n"
        "</Resource>\n"));
    // clang-format on
    EXPECT_EQ(Listing(), "1/0/PANEL:2 6/2/STREAM:1");

    HandlerAnswer h = Handler(0, 1);
    EXPECT_EQ(h.status, CM_SUCCESS);
    EXPECT_EQ(h.clsid, kClsidB);
    EXPECT_EQ(h.userSpecified, 1);
    // The references are decoded on loading. The tab has to be written as &#x09; because XML turns
    // a literal tab inside an attribute into a blank.
    EXPECT_EQ(h.comments, "a \"quoted\" & \ttabbed");
    h = Handler(1, 0);
    EXPECT_EQ(h.status, CM_SUCCESS);
    EXPECT_EQ(h.clsid, kClsidA);
    EXPECT_EQ(h.comments, "");

    // Without a comments buffer the other outputs are still filled.
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
    CmBoolean user = 7;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid, &user, nullptr), CM_SUCCESS);
    EXPECT_EQ(std::string(clsid), kClsidA);
    EXPECT_EQ(user, 0);

    // Positions one past the end, and negative ones, name nothing and write nothing.
    for (const std::int32_t index : {2, -1, INT32_MIN, INT32_MAX}) {
        const ResourceAnswer r = Resource(index);
        EXPECT_EQ(r.status, CM_ERROR_NOT_FOUND) << index;
        EXPECT_EQ(r.interfaceType, kUntouched16) << index;
        EXPECT_EQ(r.sessionType, "untouched") << index;
    }
    // Resource 0 has handlers 0 and 1, and resource 1 has only handler 0, so {0, 2} and {1, 1} are
    // each one past the end. In {2, 0} and {-1, 0} the resource itself is missing, and the status
    // is the same: a caller cannot tell from it which of the two indexes was wrong.
    const std::pair<std::int32_t, std::int32_t> missingHandlers[] = {{0, 2}, {1, 1}, {0, -1}, {2, 0}, {-1, 0}};
    for (const auto& [resource, handler] : missingHandlers) {
        const HandlerAnswer a = Handler(resource, handler);
        EXPECT_EQ(a.status, CM_ERROR_NOT_FOUND) << resource << "," << handler;
        EXPECT_EQ(a.clsid, "untouched");
        EXPECT_EQ(a.userSpecified, kUntouched16);
        EXPECT_EQ(a.comments, "untouched");
    }
    EXPECT_EQ(Dirty(), 0) << "queries never change the table";
}

TEST_F(Queries, NullOutputsAreRefusedInOrderBeforeAnyLookup) {
    // clang-format off
    Use(Table("<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
              "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"1\" comments=\"\" />\n"
              "</Resource>\n"));
    // clang-format on
    EXPECT_EQ(OMRUCM_GetResourceCount(nullptr), CM_ERROR_NULL_ARGUMENT);

    std::uint16_t type = kUntouched16, number = kUntouched16, handlers = kUntouched16;
    char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "untouched";
    struct ResourceCase {
        std::int32_t index;
        std::uint16_t* type;
        std::uint16_t* number;
        char* session;
        std::uint16_t* handlers;
    };
    // Index 99 names no resource, so on its own it would give CM_ERROR_NOT_FOUND. Combined with a
    // null pointer it must still give CM_ERROR_NULL_ARGUMENT, which fixes the order of the checks.
    const ResourceCase resourceCases[] = {
        {0, nullptr, &number, session, &handlers}, {0, &type, nullptr, session, &handlers},
        {0, &type, &number, nullptr, &handlers},   {0, &type, &number, session, nullptr},
        {99, &type, &number, session, nullptr},  // before the index is looked at
        {0, nullptr, &number, nullptr, &handlers},
    };
    for (const ResourceCase& c : resourceCases) {
        EXPECT_EQ(OMRUCM_QueryResource(c.index, c.type, c.number, c.session, c.handlers), CM_ERROR_NULL_ARGUMENT);
    }
    // The cases share these outputs, so one check after the loop covers them. A pointer that was
    // valid must not be written just because a different one was null.
    EXPECT_EQ(type, kUntouched16);
    EXPECT_EQ(number, kUntouched16);
    EXPECT_STREQ(session, "untouched");
    EXPECT_EQ(handlers, kUntouched16);

    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "untouched";
    char comments[64] = "untouched";
    CmBoolean user = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, nullptr, &user, comments), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid, nullptr, comments), CM_ERROR_NULL_ARGUMENT);
    // Resource 5 does not exist, so the null check has to win over the lookup here too. The key
    // 9/9/NONE below does the same for the chosen-handler search.
    EXPECT_EQ(OMRUCM_QueryResourceHandler(5, 5, clsid, nullptr, comments), CM_ERROR_NULL_ARGUMENT);
    // The session type is an input, but a null one is refused with the same status as a null
    // output.
    EXPECT_EQ(OMRUCM_FindChosenHandler(1, 0, nullptr, clsid, &user), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_FindChosenHandler(1, 0, "PANEL", nullptr, &user), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_FindChosenHandler(1, 0, "PANEL", clsid, nullptr), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_FindChosenHandler(9, 9, "NONE", clsid, nullptr), CM_ERROR_NULL_ARGUMENT);
    EXPECT_STREQ(clsid, "untouched");
    EXPECT_STREQ(comments, "untouched");
    EXPECT_EQ(user, kUntouched16);
}

// The walk compares node values, and the value of a comment is its text. "<!-- note -->" is passed
// over, but "<!--Resource-->" equals the name looked for and ends the walk, so the second resource
// is not counted. Handlers follow the same rule with "Manager". The comparison is exact, so names
// in another case are skipped.
TEST_F(Queries, NamedWalksPassOverOtherNodesAndStopOnlyAtAnEqualValue) {
    const std::string r1 = "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\" />\n";
    const std::string r2 = "<Resource interfaceType=\"2\" interfaceNumber=\"0\" sessionType=\"B\" />\n";
    const std::string m = "<Manager clsid=\"" + kClsidA + "\" userSpecified=\"0\" comments=\"\" />\n";
    // Worked through: three Manager elements with a comment and a lower-case manager between them
    // count as 3. Two Manager elements with "<!--Manager-->" between them count as 1, because the
    // walk stops at the comment and never reaches the second.
    const struct {
        const char* what;
        std::string body;
        std::string listing;
    } cases[] = {
        {"comment between resources", r1 + "<!-- note -->\n" + r2, "1/0/A:0 2/0/B:0"},
        {"text between resources", r1 + "loose text\n" + r2, "1/0/A:0 2/0/B:0"},
        {"other elements between", r1 + "<Disabled_Omru clsid=\"x\" /><Other />\n" + r2, "1/0/A:0 2/0/B:0"},
        {"comment that reads Resource", r1 + "<!--Resource-->\n" + r2, "1/0/A:0"},
        // clang-format off
        {"names that differ in case",
         "<resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\" />\n"
         "<RESOURCE interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\" />\n" + r2,
         "2/0/B:0"},
        {"handlers around a comment",
         "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\">" + m +
             "<!-- note -->" + m + "<manager clsid=\"x\" userSpecified=\"0\" />" + m +
             "</Resource>\n",
         "1/0/A:3"},
        {"handlers before a comment that reads Manager",
         "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\">" + m +
             "<!--Manager-->" + m + "</Resource>\n",
         "1/0/A:1"},
        // clang-format on
    };
    for (const auto& c : cases) {
        // Each case replaces the whole file under the same open reference, so the loop also
        // depends on the query noticing the new file.
        Use(Table(c.body));
        EXPECT_EQ(Listing(), c.listing) << c.what;
    }
}

TEST_F(Queries, ResourceKeyMatchingFollowsTheStoredIntegersAndSessionType) {
    // Builds a resource whose only handler is marked with 1, so a matching key always leads to a
    // chosen handler. A CM_ERROR_NOT_FOUND then comes from the key comparison and not from the
    // handler walk.
    const auto resource = [](const std::string& attributes, const std::string& clsid) {
        return "<Resource " + attributes + ">\n  <Manager clsid=\"" + clsid +
               "\" userSpecified=\"1\" comments=\"\" />\n</Resource>\n";
    };
    // The well-formed entry, carrying kClsidB. Cases with a doubtful entry put that one in front
    // with kClsidA, so the answer tells what happened: kClsidA means it matched, kClsidB means it
    // was passed over, and not found means it ended the search.
    const std::string match = resource("interfaceType=\"7\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidB);
    // Stored integers may have a leading blank or sign and trailing letters: " 7", "+7" and "7x"
    // all read as 7, while "x7" and "" are malformed. The full stored value is compared with the
    // 16-bit key, so -1 does not match 65535 and 65536 does not match 0. The caller's key is cut
    // first: 0x10007 and 0x20003 become 7 and 3.
    const struct {
        const char* what;
        std::string body;
        // The type is compared before the number is read. A malformed number therefore ends the
        // search only when the type is the one asked for: with type 7 nothing is found, with type
        // 8 the entry is passed over and the next one matches.
        std::uint32_t type;
        std::uint32_t number;
        // Only the letters A to Z are matched without regard to case. The bytes 0xC9 and 0xE9
        // would be one letter in two cases in Latin-1, but here they differ. A missing session
        // type does not even match an empty one that is asked for.
        const char* session;
        CmStatus status;
        std::string clsid;
    } cases[] = {
        {"blank before the digits",
         resource("interfaceType=\" 7\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA), 7, 3, "PANEL",
         CM_SUCCESS, kClsidA},
        {"letter after the digits",
         resource("interfaceType=\"7x\" interfaceNumber=\"3z\" sessionType=\"PANEL\"", kClsidA), 7, 3, "PANEL",
         CM_SUCCESS, kClsidA},
        {"plus sign", resource("interfaceType=\"+7\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA), 7, 3,
         "PANEL", CM_SUCCESS, kClsidA},
        {"minus one is not 65535",
         resource("interfaceType=\"-1\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA), 65535, 3, "PANEL",
         CM_ERROR_NOT_FOUND, "untouched"},
        {"65536 is not 0", resource("interfaceType=\"65536\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA), 0,
         3, "PANEL", CM_ERROR_NOT_FOUND, "untouched"},
        {"65535 stored and asked",
         resource("interfaceType=\"65535\" interfaceNumber=\"65535\" sessionType=\"PANEL\"", kClsidA), 65535, 65535,
         "PANEL", CM_SUCCESS, kClsidA},
        {"key cut to 16 bits at the export", match, 0x10007, 0x20003, "PANEL", CM_SUCCESS, kClsidB},
        {"session type in lower case", match, 7, 3, "panel", CM_SUCCESS, kClsidB},
        {"stored session type in mixed case",
         resource("interfaceType=\"7\" interfaceNumber=\"3\" sessionType=\"PaNeL\"", kClsidA), 7, 3, "pAnEl",
         CM_SUCCESS, kClsidA},
        {"only A to Z have case", resource("interfaceType=\"7\" interfaceNumber=\"3\" sessionType=\"\xC9T\"", kClsidA),
         7, 3, "\xE9t", CM_ERROR_NOT_FOUND, "untouched"},
        {"session type differs", match, 7, 3, "INSTR2", CM_ERROR_NOT_FOUND, "untouched"},
        {"duplicate keys: the first wins",
         resource("interfaceType=\"7\" interfaceNumber=\"3\" sessionType=\"panel\"", kClsidA) + match, 7, 3, "PANEL",
         CM_SUCCESS, kClsidA},
        {"missing interfaceType ends the search",
         resource("interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA) + match, 7, 3, "PANEL", CM_ERROR_NOT_FOUND,
         "untouched"},
        {"malformed interfaceType ends the search",
         resource("interfaceType=\"x7\" interfaceNumber=\"3\" sessionType=\"PANEL\"", kClsidA) + match, 7, 3, "PANEL",
         CM_ERROR_NOT_FOUND, "untouched"},
        {"malformed interfaceNumber with the key's type ends the search",
         resource("interfaceType=\"7\" interfaceNumber=\"\" sessionType=\"PANEL\"", kClsidA) + match, 7, 3, "PANEL",
         CM_ERROR_NOT_FOUND, "untouched"},
        {"malformed interfaceNumber with another type is passed over",
         resource("interfaceType=\"8\" interfaceNumber=\"x\" sessionType=\"PANEL\"", kClsidA) + match, 7, 3, "PANEL",
         CM_SUCCESS, kClsidB},
        {"a resource after the match is never read", match + resource("sessionType=\"X\"", kClsidA), 7, 3, "PANEL",
         CM_SUCCESS, kClsidB},
        {"missing session type matches nothing", resource("interfaceType=\"7\" interfaceNumber=\"3\"", kClsidA) + match,
         7, 3, "PANEL", CM_SUCCESS, kClsidB},
        {"missing session type does not match the empty one",
         resource("interfaceType=\"7\" interfaceNumber=\"3\"", kClsidA), 7, 3, "", CM_ERROR_NOT_FOUND, "untouched"},
    };
    for (const auto& c : cases) {
        Use(Table(c.body));
        const HandlerAnswer a = Chosen(c.type, c.number, c.session);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.clsid, c.clsid) << c.what;
        // The resource helper always stores the mark 1, so that is the value for each match. A
        // failed lookup must leave the preset in place.
        EXPECT_EQ(a.userSpecified, c.status == CM_SUCCESS ? 1 : kUntouched16) << c.what;
    }
}

// This walk differs from the one that counts handlers: it takes children of any element name but
// ends at the first comment or text node, where the counting walk goes on past both. A handler
// behind a comment can therefore be listed and still never be chosen.
TEST_F(Queries, ChosenHandlerIsTheFirstChildWithANonZeroMark) {
    // The line breaks and indentation between the children do not count as text nodes. If they
    // did, the walk would end before reaching a second handler, and the case of passed-over marks
    // would fail.
    const auto table = [](const std::string& children) {
        return Table("<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n" + children +
                     "</Resource>\n");
    };
    const auto manager = [](const std::string& clsid, const std::string& user) {
        return "  <Manager clsid=\"" + clsid + "\" userSpecified=\"" + user + "\" comments=\"\" />\n";
    };
    const struct {
        const char* what;
        std::string children;
        CmStatus status;
        std::string clsid;
        // The mark as reported, cut to 16 bits, while the choice is made on the full stored value.
        // A stored 65536 is not zero, so its handler is chosen, yet its low 16 bits are reported
        // as 0. Callers must go by the status and not by this mark.
        CmBoolean userSpecified;
    } cases[] = {
        {"two chosen: the first in document order", manager(kClsidA, "1") + manager(kClsidB, "1"), CM_SUCCESS, kClsidA,
         1},
        {"unmarked, malformed and missing marks are passed over",
         manager(kClsidA, "0") + manager(kClsidA, "yes") + manager(kClsidA, "") + "  <Manager clsid=\"" + kClsidA +
             "\" />\n" + manager(kClsidB, "3"),
         CM_SUCCESS, kClsidB, 3},
        {"minus one is reported as 65535", manager(kClsidA, "-1"), CM_SUCCESS, kClsidA, 65535},
        {"the stored value counts, not its low 16 bits", manager(kClsidA, "65536"), CM_SUCCESS, kClsidA, 0},
        {"children of any name count",
         "  <Other clsid=\"" + kClsidB + "\" userSpecified=\"1\" />\n" + manager(kClsidA, "1"), CM_SUCCESS, kClsidB, 1},
        {"a missing clsid is the empty text", "  <Manager userSpecified=\"1\" />\n", CM_SUCCESS, "", 1},
        {"none chosen", manager(kClsidA, "0") + manager(kClsidB, "0"), CM_ERROR_NOT_FOUND, "untouched", kUntouched16},
        {"no children", "", CM_ERROR_NOT_FOUND, "untouched", kUntouched16},
        {"the walk ends at a comment", manager(kClsidA, "0") + "  <!-- note -->\n" + manager(kClsidB, "1"),
         CM_ERROR_NOT_FOUND, "untouched", kUntouched16},
        {"the walk ends at text", manager(kClsidA, "0") + "  loose text\n" + manager(kClsidB, "1"), CM_ERROR_NOT_FOUND,
         "untouched", kUntouched16},
    };
    for (const auto& c : cases) {
        Use(table(c.children));
        // The key matches in each case, so the outcome depends only on the children.
        const HandlerAnswer a = Chosen(1, 0, "PANEL");
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_EQ(a.clsid, c.clsid) << c.what;
        EXPECT_EQ(a.userSpecified, c.userSpecified) << c.what;
    }
}

TEST_F(Queries, StoredIntegersAreReportedAsTheirLow16Bits) {
    // clang-format off
    Use(Table(
        "<Resource interfaceType=\"65535\" interfaceNumber=\"-1\" sessionType=\"A\">\n"
        "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"-1\" comments=\"\" />\n"
        "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"65537\" comments=\"\" />\n"
        "</Resource>\n"
        "<Resource interfaceType=\"65536\" interfaceNumber=\" 12abc\" sessionType=\"B\" />\n"));
    // clang-format on
    EXPECT_EQ(Listing(), "65535/65535/A:2 0/12/B:0");
    EXPECT_EQ(Handler(0, 0).userSpecified, 65535);
    // 65537 is 65536 + 1, so only the 1 is left in the low 16 bits.
    EXPECT_EQ(Handler(0, 1).userSpecified, 1);
}

TEST_F(Queries, UnreadableIntegersFailAfterTheOutputsInFrontOfThem) {
    // clang-format off
    Use(Table(
        "<Resource interfaceType=\"1\" interfaceNumber=\"2\" sessionType=\"C\">\n"
        "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"on\" comments=\"x\" />\n"
        "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"1\" comments=\"y\" />\n"
        "</Resource>\n"
        "<Resource interfaceNumber=\"2\" sessionType=\"A\" />\n"
        "<Resource interfaceType=\"1\" interfaceNumber=\"two\" sessionType=\"B\" />\n"));
    // clang-format on
    EXPECT_EQ(Count(), 3);

    // The type is read first and is missing here, so nothing is written, not even the interface
    // number, which could have been read.
    ResourceAnswer r = Resource(1);
    EXPECT_EQ(r.status, CM_ERROR_SYSTEM);
    EXPECT_EQ(r.interfaceType, kUntouched16);
    EXPECT_EQ(r.interfaceNumber, kUntouched16);
    EXPECT_EQ(r.sessionType, "untouched");
    EXPECT_EQ(r.handlerCount, kUntouched16);

    // The type is written before the number turns out to be malformed. After CM_ERROR_SYSTEM a
    // caller can therefore hold a mix of new and old outputs and should use none of them.
    r = Resource(2);
    EXPECT_EQ(r.status, CM_ERROR_SYSTEM);
    EXPECT_EQ(r.interfaceType, 1);
    EXPECT_EQ(r.interfaceNumber, kUntouched16);
    EXPECT_EQ(r.sessionType, "untouched");
    EXPECT_EQ(r.handlerCount, kUntouched16);

    // For a handler the order is clsid, mark, comments. The mark "on" is malformed, so the clsid
    // is already delivered while the comments, though readable, are not.
    const HandlerAnswer h = Handler(0, 0);
    EXPECT_EQ(h.status, CM_ERROR_SYSTEM);
    EXPECT_EQ(h.clsid, kClsidA);
    EXPECT_EQ(h.userSpecified, kUntouched16);
    EXPECT_EQ(h.comments, "untouched");

    // The lookup passes over the same handler.
    const HandlerAnswer c = Chosen(1, 2, "C");
    EXPECT_EQ(c.status, CM_SUCCESS);
    EXPECT_EQ(c.clsid, kClsidB);
    EXPECT_EQ(Dirty(), 0);
}

TEST_F(Queries, MissingTextsAreCopiedAsTheEmptyText) {
    Use(
        Table("<Resource interfaceType=\"1\" interfaceNumber=\"2\">\n"
              "  <Manager userSpecified=\"1\" />\n"
              "</Resource>\n"));
    // The session type between the second slash and the colon is empty, and the query succeeds.
    // This differs from the key lookup, where a missing session type matches nothing, not even an
    // empty one.
    EXPECT_EQ(Listing(), "1/2/:1");
    const HandlerAnswer h = Handler(0, 0);
    EXPECT_EQ(h.status, CM_SUCCESS);
    EXPECT_EQ(h.clsid, "");
    EXPECT_EQ(h.userSpecified, 1);
    EXPECT_EQ(h.comments, "");
}

// Caller buffers of exactly the documented size, with guard bytes behind them.
template <std::size_t Size>
struct GuardedBuffer {
    // The 16 extra bytes are never mentioned to the library. They catch a write that runs past the
    // documented size.
    char bytes[Size + 16];
    GuardedBuffer() { std::memset(bytes, kGuard, sizeof bytes); }
    char* Data() { return bytes; }
    // Returns the index of the first byte at or after offset that is no longer the fill byte, or
    // sizeof bytes when there is none. Called with the documented size it checks only the guard
    // bytes; called with 0 it checks the whole buffer.
    std::size_t FirstWrittenPast(std::size_t offset) const {
        for (std::size_t i = offset; i < sizeof bytes; ++i) {
            if (bytes[i] != kGuard) {
                return i;
            }
        }
        return sizeof bytes;
    }
    bool Untouched() const { return FirstWrittenPast(0) == sizeof bytes; }
};

// A text that does not fit with its terminator is refused whole and never shortened. The limits
// are tried from both sides: 259 and 260 characters for the session type, 36 and 37 for the clsid.
TEST_F(Queries, StoredTextsLongerThanTheDocumentedBuffersAreNeverWritten) {
    const std::string longestSession(259, 'S');
    const std::string overlongSession(260, 'T');
    const std::string longestClsid(36, 'C');
    const std::string overlongClsid = kClsidA + "0";
    // clang-format off
    Use(Table(
        "<Resource interfaceType=\"1\" interfaceNumber=\"2\" sessionType=\"" + longestSession + "\">\n"
        "  <Manager clsid=\"" + longestClsid + "\" userSpecified=\"0\" comments=\"\" />\n"
        "  <Manager clsid=\"" + overlongClsid + "\" userSpecified=\"4\" comments=\"c\" />\n"
        "</Resource>\n"
        "<Resource interfaceType=\"3\" interfaceNumber=\"4\" sessionType=\"" + overlongSession + "\">\n"
        "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"1\" comments=\"\" />\n"
        "</Resource>\n"));
    // clang-format on

    std::uint16_t type = kUntouched16, number = kUntouched16, handlers = kUntouched16;
    GuardedBuffer<OMRUCM_SESSION_TYPE_BUFFER_SIZE> fits;
    EXPECT_EQ(OMRUCM_QueryResource(0, &type, &number, fits.Data(), &handlers), CM_SUCCESS);
    EXPECT_EQ(std::string(fits.Data()), longestSession);
    // Starts at the documented size, because the bytes before it may be written freely. Only the
    // guard bytes have to be intact.
    EXPECT_EQ(fits.FirstWrittenPast(OMRUCM_SESSION_TYPE_BUFFER_SIZE), sizeof fits.bytes);
    EXPECT_EQ(handlers, 2);

    GuardedBuffer<OMRUCM_SESSION_TYPE_BUFFER_SIZE> refused;
    // The successful query above filled these three, so they are set back to the marker; otherwise
    // the check that the handler count was not written would prove nothing.
    type = number = handlers = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResource(1, &type, &number, refused.Data(), &handlers), CM_ERROR_SYSTEM);
    EXPECT_TRUE(refused.Untouched());
    // The session type comes after both numbers and before the handler count, so its refusal
    // leaves type and number written and the count untouched.
    EXPECT_EQ(type, 3);
    EXPECT_EQ(number, 4);
    EXPECT_EQ(handlers, kUntouched16);

    GuardedBuffer<OMRUCM_GUID_BUFFER_SIZE> clsid;
    CmBoolean user = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid.Data(), &user, nullptr), CM_SUCCESS);
    EXPECT_EQ(std::string(clsid.Data()), longestClsid);
    EXPECT_EQ(clsid.FirstWrittenPast(OMRUCM_GUID_BUFFER_SIZE), sizeof clsid.bytes);

    GuardedBuffer<OMRUCM_GUID_BUFFER_SIZE> refusedClsid;
    char comments[16] = "untouched";
    user = kUntouched16;
    // The clsid is the first output of this query, so when it is too long neither the mark nor the
    // comments are reached.
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 1, refusedClsid.Data(), &user, comments), CM_ERROR_SYSTEM);
    EXPECT_TRUE(refusedClsid.Untouched());
    EXPECT_EQ(user, kUntouched16);
    EXPECT_STREQ(comments, "untouched");

    // The chosen handler's mark is written before its clsid is found too long.
    GuardedBuffer<OMRUCM_GUID_BUFFER_SIZE> chosen;
    user = kUntouched16;
    // The first handler of this resource has the mark 0, so the second, marked 4, is chosen. Its
    // clsid has 37 characters, and the lookup fails instead of trying a further handler. The order
    // differs from the handler query: here the mark is delivered even though the clsid is refused.
    EXPECT_EQ(OMRUCM_FindChosenHandler(1, 2, longestSession.c_str(), chosen.Data(), &user), CM_ERROR_SYSTEM);
    EXPECT_TRUE(chosen.Untouched());
    EXPECT_EQ(user, 4);

    // A session type too long to report still names its resource in a lookup.
    GuardedBuffer<OMRUCM_GUID_BUFFER_SIZE> found;
    // The 260 characters are only compared here, not copied out, so the length limit of the
    // session type buffer does not apply.
    EXPECT_EQ(OMRUCM_FindChosenHandler(3, 4, overlongSession.c_str(), found.Data(), &user), CM_SUCCESS);
    EXPECT_EQ(std::string(found.Data()), kClsidB);
    EXPECT_EQ(found.FirstWrittenPast(OMRUCM_GUID_BUFFER_SIZE), sizeof found.bytes);
    EXPECT_EQ(Dirty(), 0);
}

// A comment goes out whole up to the documented buffer size; a longer one, which only
// another hand can have stored, fails the query as an overlong session type does: what
// comes before it is written, its buffer is not. It stays in the table as it was.
TEST_F(Queries, CommentsAreCopiedWholeUpToTheDocumentedBuffer) {
    const std::string longest(OMRUCM_COMMENT_BUFFER_SIZE - 1, 'k');
    const std::string overlong(OMRUCM_COMMENT_BUFFER_SIZE, 'o');
    // clang-format off
    const std::string table = Table(
        "<Resource interfaceType=\"1\" interfaceNumber=\"2\" sessionType=\"A\">\n"
        "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"0\" comments=\"" + longest + "\" />\n"
        "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"3\" comments=\"" + overlong + "\" />\n"
        "</Resource>\n");
    // clang-format on
    Use(table);

    GuardedBuffer<OMRUCM_COMMENT_BUFFER_SIZE> fits;
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "untouched";
    CmBoolean user = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 0, clsid, &user, fits.Data()), CM_SUCCESS);
    EXPECT_EQ(std::string(fits.Data()), longest);
    EXPECT_EQ(fits.FirstWrittenPast(OMRUCM_COMMENT_BUFFER_SIZE), sizeof fits.bytes);

    GuardedBuffer<OMRUCM_COMMENT_BUFFER_SIZE> refused;
    std::strcpy(clsid, "untouched");
    user = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 1, clsid, &user, refused.Data()), CM_ERROR_SYSTEM);
    EXPECT_TRUE(refused.Untouched());
    EXPECT_EQ(std::string(clsid), kClsidB);
    EXPECT_EQ(user, 3);
    // Without a comments buffer there is nothing to refuse.
    user = kUntouched16;
    EXPECT_EQ(OMRUCM_QueryResourceHandler(0, 1, clsid, &user, nullptr), CM_SUCCESS);
    EXPECT_EQ(user, 3);
    EXPECT_EQ(Chosen(1, 2, "a").clsid, kClsidB);

    // Another edit written out keeps both comments as they were.
    ASSERT_EQ(OMRUCM_SetOmruPreferred(kClsidA.c_str()), CM_SUCCESS);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
    const std::string written = data.ReadTable();
    EXPECT_NE(written.find("comments=\"" + longest + "\""), std::string::npos);
    EXPECT_NE(written.find("comments=\"" + overlong + "\""), std::string::npos);
}

TEST_F(Queries, AnswersFollowAnotherProcessesFlush) {
    // clang-format off
    Use(Table("<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
              "  <Manager clsid=\"" + kClsidA + "\" userSpecified=\"1\" comments=\"\" />\n"
              "</Resource>\n"));
    // clang-format on
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Chosen(1, 0, "PANEL").clsid, kClsidA);

    // Another process empties the table and writes it.
    const PeerResult r = RunPeer({"init", "count", "clear", "flush 1", "close"});
    // One line per command, each beginning with the status. "0 1" is the peer's count and shows
    // that it read the resource this process put in place; the "0 0" after the flush shows success
    // with the flag at 0.
    ASSERT_EQ(r.output, "0\n0 1\n0\n0 0\n0\n");
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(Chosen(1, 0, "PANEL").status, CM_ERROR_NOT_FOUND);

    // A foreign writer's table is seen by this process and by a running peer alike.
    Peer peer;
    ASSERT_EQ(peer.Do("init"), "0");
    // The peer has now loaded the empty table and stays open. Its answers after the next write can
    // only be right if it reads the file again.
    ASSERT_EQ(peer.Do("count"), "0 0");
    // clang-format off
    data.WriteTable(Table("<Resource interfaceType=\"5\" interfaceNumber=\"6\" sessionType=\"PORT\">\n"
                          "  <Manager clsid=\"" + kClsidB + "\" userSpecified=\"2\" comments=\"\" />\n"
                          "</Resource>\n"));
    // clang-format on
    EXPECT_EQ(peer.Do("query 0"), "0 5 6 PORT 1");
    // The lower-case port finds the stored PORT, and the mark 2 comes back as stored, not reduced
    // to 1.
    EXPECT_EQ(peer.Do("find 5 6 port"), "0 " + kClsidB + " 2");
    EXPECT_EQ(Listing(), "5/6/PORT:1");

    // While this process holds unsaved changes, its own table answers.
    ASSERT_EQ(OMRUCM_ClearEntireTable(), CM_SUCCESS);
    data.WriteTable(Table("<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"A\" />\n"));
    // The cleared table is dirty, so it is not replaced by the new file: this process counts 0
    // while the peer, which has no changes of its own, counts the 1 resource in the file.
    EXPECT_EQ(Count(), 0);
    EXPECT_EQ(peer.Do("count"), "0 1");
    EXPECT_EQ(peer.Do("close"), "0");
    EXPECT_EQ(peer.Finish(), 0);
}

TEST_F(Queries, AnotherProcessesEditIsReportedWithItsSixteenBitValues) {
    Use(kDefaultTable);
    // Loads the empty table first, so the resource listed further down must come from the peer's
    // flush.
    EXPECT_EQ(Count(), 0);
    // kClsidA in lower case. The query below reports the capital form, so creating a handler
    // changes the case of the clsid, as it does for the session type, where port is listed as
    // PORT.
    const std::string lower = "aaaaaaaa-1111-2222-3333-444444444444";
    // Both create commands name the same key, once as port and once as PORT, and so add two
    // handlers to one resource. The second leaves out the comment.
    const PeerResult r = RunPeer({"init", "create 65535 65535 port " + lower + " 65535 note",
                                  "create 65535 65535 PORT " + kClsidB + " 0", "flush 1", "close"});
    ASSERT_EQ(r.output, "0\n0\n0\n0 0\n0\n");
    // A mark of 65535 is written to the file as -1, the signed reading of the same 16 bits, and
    // comes back from the queries as 65535.
    EXPECT_NE(data.ReadTable().find("userSpecified=\"-1\""), std::string::npos);

    EXPECT_EQ(Listing(), "65535/65535/PORT:2");
    const HandlerAnswer h = Handler(0, 0);
    EXPECT_EQ(h.status, CM_SUCCESS);
    EXPECT_EQ(h.clsid, kClsidA);
    EXPECT_EQ(h.userSpecified, 65535);
    EXPECT_EQ(h.comments, "note");
    // The interface numbers cannot have been stored as -1 like the mark, because a stored -1 does
    // not match 65535 in a lookup. Only the first handler can be chosen, since the second has the
    // mark 0.
    const HandlerAnswer c = Chosen(65535, 65535, "Port");
    EXPECT_EQ(c.status, CM_SUCCESS);
    EXPECT_EQ(c.clsid, kClsidA);
    EXPECT_EQ(c.userSpecified, 65535);
    EXPECT_EQ(Dirty(), 0);
}

}  // namespace
}  // namespace omru::test
