// The walks and lookups that every operation uses, on documents parsed in place, and the
// check of GUID strings.
#include <string>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "table/ConflictManager.h"
#include "platform/Platform.h"
#include "table/QueryIndex.h"
#include "table/TableWalk.h"

namespace omru {
namespace {

// The elements a walk returns, as name and id, blank-separated; `name` null walks them all.
std::string Walk(TiXmlElement* parent, const char* name) {
    std::string visited;
    // Both walks have one protocol: a null previous element asks for the first match, and passing
    // back the element just returned asks for the one after it.
    const auto next = [&](TiXmlElement* previous) {
        return name == nullptr ? walk::NextChildElement(parent, previous)
                               : walk::NextNamedChildElement(parent, name, previous);
    };
    for (TiXmlElement* e = next(nullptr); e != nullptr; e = next(e)) {
        // An element without an id shows as its bare name; with one, the two are joined, so a
        // Resource with id 1 becomes "Resource1".
        const char* id = e->Attribute("id");
        visited += (visited.empty() ? "" : " ") + std::string(e->Value()) + (id != nullptr ? id : "");
    }
    return visited;
}

// The two walks end differently. The walk over every element stops at the first child that is not
// an element, so a comment or loose text hides whatever follows it, and a leading comment yields
// nothing. The named walk passes over such nodes, unless the node's own value equals the name: a
// comment reading exactly "Resource" ends it, while " note " does not. Names are matched with
// case, so "resource" and "RESOURCE" are skipped.
TEST(TableAccess, WalksEndWhereTheirRulesSay) {
    const struct {
        const char* children;
        const char* everyElement;
        const char* resources;
    } cases[] = {
        {"<Resource id='1'/><!-- note --><Resource id='2'/>", "Resource1", "Resource1 Resource2"},
        {"<Resource id='1'/>loose text<Resource id='2'/>", "Resource1", "Resource1 Resource2"},
        {"<Resource id='1'/><!--Resource--><Resource id='2'/>", "Resource1", "Resource1"},
        {"<resource id='1'/><RESOURCE id='2'/><Resource id='3'/>", "resource1 RESOURCE2 Resource3", "Resource3"},
        {"<Resource id='1'/><Disabled_Omru id='2'/><Resource id='3'/>", "Resource1 Disabled_Omru2 Resource3",
         "Resource1 Resource3"},
        {"<!-- first --><Resource id='1'/>", "", "Resource1"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        TiXmlDocument document;
        // The wrapping root keeps the case without children parseable, so it tests an empty parent
        // and not a missing one.
        document.Parse(("<Conflicts>" + std::string(c.children) + "</Conflicts>").c_str());
        ASSERT_FALSE(document.Error()) << c.children;
        TiXmlElement* root = document.RootElement();
        EXPECT_EQ(Walk(root, nullptr), c.everyElement) << c.children;
        EXPECT_EQ(Walk(root, "Resource"), c.resources) << c.children;
    }
}

TEST(TableAccess, DisabledEntryIsFoundWhateverTheCaseOfItsClsid) {
    test::DataFolder data;
    // The table has to be on disk before the manager is constructed, since the manager gets its
    // entries from there.
    data.WriteTable(
        "<Other storeConflictsOnly='no'>"
        "<Disabled_Omru id='1'/>"
        "<!-- note -->"
        "<Disabled_Omru id='2' clsid='aaaaaaaa-1111-2222-3333-44444444444b'/>"
        "<Disabled_Omru id='3' clsid='AAAAAAAA-1111-2222-3333-44444444444B'/>"
        "</Other>");
    // Starts as an error, so a constructor that never set the status would fail the check below.
    CmStatus status = CM_ERROR_SYSTEM;
    ConflictManager manager(status);
    ASSERT_EQ(status, CM_SUCCESS);
    const TiXmlElement* found = manager.FindDisabledEntry("AAAAAAAA-1111-2222-3333-44444444444B");
    ASSERT_NE(found, nullptr);
    // Entry 3 matches the searched text exactly, but entry 2 comes first and differs only in case,
    // so document order decides and not the closer spelling.
    EXPECT_STREQ(found->Attribute("id"), "2");
    EXPECT_EQ(manager.FindDisabledEntry("AAAAAAAA-1111-2222-3333-44444444444C"), nullptr);
    EXPECT_EQ(manager.FindDisabledEntry(""), nullptr) << "an entry without clsid matches nothing";
}

// The index takes keys that share one hash up to its bound on a run of hash slots, as a
// table of real keys never comes near, and refuses a table with more; the walks then answer.
TEST(TableAccess, IndexTakesKeysOfOneHashUpToItsBound) {
    // One count sits exactly on the bound and the other is one past it, so a limit that is off by
    // one in either direction fails.
    for (const std::size_t count : {PositionTable::kLongestRun, PositionTable::kLongestRun + 1}) {
        std::string table = "<Conflicts>";
        for (std::size_t i = 0; i < count; ++i) {
            // The session names differ while their keys share a hash, so each added resource makes
            // the run one slot longer.
            table += "<Resource interfaceType='1' interfaceNumber='0' sessionType='" +
                     test::SharedHashSession(static_cast<int>(i)) +
                     "'><Manager clsid='c' userSpecified='1'/></Resource>";
        }
        TiXmlDocument document;
        document.Parse((table + "</Conflicts>").c_str());
        ASSERT_FALSE(document.Error());
        QueryIndex index;
        const bool built = index.Build(document.RootElement());
        EXPECT_EQ(built, count <= PositionTable::kLongestRun) << count;
        EXPECT_EQ(index.Refused(), !built) << count;
        if (built) {
            // Positions count from zero in document order, so the last of the resources is at
            // count - 1.
            EXPECT_EQ(index.FindResource(1, 0, test::SharedHashSession(static_cast<int>(count - 1)).c_str()),
                      count - 1);
            // This session has the same hash as the stored ones but was never added, so the lookup
            // has to compare whole keys and not just hashes.
            EXPECT_EQ(index.FindResource(1, 0, test::SharedHashSession(static_cast<int>(count)).c_str()),
                      QueryIndex::kNoResource);
        }
        index.Drop();
        EXPECT_FALSE(index.Refused()) << "a changed table is tried again";
    }
}

TEST(TableAccess, GuidStringsHaveExactlyTheThirtySixCharacterForm) {
    const char* const accepted[] = {
        "12345678-9ABC-DEF0-1234-56789ABCDEF0",
        "12345678-9abc-def0-1234-56789abcdef0",
        "12345678-9aBc-DeF0-1234-56789AbCdEf0",
        "00000000-0000-0000-0000-000000000000",
    };
    for (const char* text : accepted) {
        EXPECT_TRUE(platform::IsValidGuidString(text)) << text;
    }
    // Several of these are also 36 characters long, such as the early hyphen, the G, the
    // underscores and the trailing blank after 35 characters. A length check alone would let them
    // through, so each position has to be checked for a hyphen or a hex digit.
    const char* const refused[] = {
        "",
        "{12345678-9ABC-DEF0-1234-56789ABCDEF0}",
        "12345678-9ABC-DEF0-1234-56789ABCDEF",    // one digit less
        "12345678-9ABC-DEF0-1234-56789ABCDEF01",  // one digit more
        "1234567-89ABC-DEF0-1234-56789ABCDEF0",   // hyphen one place early
        "12345678-9ABC-DEF0-1234-56789ABCDEFG",   // G in a digit position
        "12345678-9ABC-DEF0-1234-56789ABCDEF ",
        " 12345678-9ABC-DEF0-1234-56789ABCDEF0",
        "12345678-9ABC-DEF0-1234-56789ABCDEF0 ",
        "12345678_9ABC_DEF0_1234_56789ABCDEF0",
        "123456789ABCDEF0123456789ABCDEF0",         // no hyphens
        "12345678-9ABC-DEF0-1234-56789ABC-EF0",     // hyphen in a digit position
        "1234567\xC8-9ABC-DEF0-1234-56789ABCDEF0",  // a byte above 0x7F
        "0x345678-9ABC-DEF0-1234-56789ABCDEF0",
    };
    for (const char* text : refused) {
        EXPECT_FALSE(platform::IsValidGuidString(text)) << text;
    }
}

// The walks read integers without TinyXML's sscanf; what they read must not change.
TEST(TableAccess, IntegerAttributesReadAsTinyXmlReadsThem) {
    // The values cover leading blanks, signs, trailing text and both sides of the 16-bit and
    // 32-bit limits. 4294967303 is 2^32 + 7, so a reader that merely wrapped would return 7. The
    // literals ending in 5 are split because a hex escape would otherwise take the 5 as another of
    // its digits.
    const char* const values[] = {
        "7",
        " 7",
        "\t\n\v\f\r 7",
        "7abc",
        "7 8",
        "+7",
        "-7",
        "-1",
        "0",
        "-0",
        "00012",
        "65535",
        "65536",
        "999999999",
        "-999999999",
        "1000000000",
        "9999999999",
        "123456789x",
        "2147483647",
        "2147483648",
        "-2147483648",
        "-2147483649",
        "4294967303",
        "99999999999",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775809",
        "123456789012345678901234567890",
        "",
        " ",
        "abc",
        "-",
        "+",
        "- 5",
        "+-5",
        "0x10",
        "1e5",
        ".5",
        "\xA0"
        "5",
        "\xC2\xA0"
        "5",
        "\xD9\xA3",
    };
    for (const char* value : values) {
        TiXmlElement element("Resource");
        element.SetAttribute("interfaceType", value);
        // Both results start from the same number, so when TinyXML rejects a value such as "abc"
        // and leaves its output alone, the comparison also shows whether the walk's reader left
        // its own alone.
        int expected = 12345;
        int read = 12345;
        // The expectation is taken from TinyXML at run time, so out-of-range values need no fixed
        // answer here; the two only have to agree.
        const int expectedStatus = element.QueryIntAttribute("interfaceType", &expected);
        EXPECT_EQ(walk::ReadIntAttribute(&element, "interfaceType", &read), expectedStatus) << "'" << value << "'";
        EXPECT_EQ(read, expected) << "'" << value << "'";
    }
    // A fresh element has no attributes: absence has its own status, and the caller's value must
    // survive it.
    TiXmlElement element("Resource");
    int read = 12345;
    EXPECT_EQ(walk::ReadIntAttribute(&element, "interfaceType", &read), TIXML_NO_ATTRIBUTE);
    EXPECT_EQ(read, 12345);
}

}  // namespace
}  // namespace omru
