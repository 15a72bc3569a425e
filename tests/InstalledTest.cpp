// Counting and listing the installed implementations from a throwaway installed-
// implementations key.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "InstalledListing.h"

namespace omru::test {
namespace {

using Installed = InstalledListingTest;

// Covers two histories of a missing key: one that was never made, and one that was made, given a
// subkey and removed. Both must end in CM_ERROR_NOT_FOUND, so nothing from the earlier key may
// linger. An empty key, tested next, is a different answer and no error.
TEST_F(Installed, MissingKeyIsNotFoundAndWritesNothing) {
    for (const bool madeAndRemoved : {false, true}) {
        SCOPED_TRACE(madeAndRemoved ? "key made and removed" : "key never made");
        if (madeAndRemoved) {
            key.Make();
            key.AddSubkey("A", "Vendor A");
            key.Remove();
        }
        ExpectNothingListed(CM_ERROR_NOT_FOUND);
    }
}

TEST_F(Installed, EmptyKeyCountsNoneAndListsNothing) {
    key.Make();
    ExpectNothingListed();
}

TEST_F(Installed, SubkeysAreListedWithTheirDefaultValues) {
    // 255 and 256 characters sit on either side of the longest default value that is reported. At
    // 256 the listing gives the subkey's name instead, as it does for 5000 characters and for a
    // missing default value. An empty value that is present stays empty and does not fall back to
    // the name.
    const std::string s255(255, 'v');
    const std::string s256(256, 'w');
    struct Case {
        std::string name;
        std::optional<std::string> value;  // the default value; nullopt: none
        std::string friendly;              // what the listing reports
    };
    // Names whose order is the same in every store: digits before capitals.
    const std::vector<Case> cases = {
        {"0-TEXT", "Vendor Zero", "Vendor Zero"},
        {"1-EMPTY", "", ""},
        {"2-NO-DEFAULT", std::nullopt, "2-NO-DEFAULT"},
        {"3-255", s255, s255},
        {"4-256", s256, "4-256"},
        {"5-LONG", std::string(5000, 'x'), "5-LONG"},
        {"A-HIGH-BYTES", "Vendor \xC4\xE9", "Vendor \xC4\xE9"},
        {"B-" + std::string(36, 'B'), "Thirty-eight", "Thirty-eight"},
    };
    key.Make();
    // Adds the subkeys in reverse, so a listing in creation order would fail. The cases are
    // already sorted by name, which lets position i be compared with cases[i] below.
    for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
        key.AddSubkey(c->name, c->value);
    }
    ASSERT_EQ(CountInstalled(), cases.size());
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectListed(GetInstalled(i), cases[i].name, cases[i].friendly);
    }
}

// The leading letter and 37 digits make 38 characters, the longest name that is listed; one more
// digit makes 39. The longer name keeps position 1, so "C" stays at position 2. A caller that
// walks the positions up to the count must therefore go on after CM_ERROR_NOT_FOUND instead of
// taking it for the end.
TEST_F(Installed, NamesLongerThan38CharactersAreCountedButNotListed) {
    const std::string name38 = "A" + std::string(37, '8');
    const std::string name39 = "B" + std::string(38, '9');
    key.Make();
    key.AddSubkey(name38);
    key.AddSubkey(name39, "Vendor 39");
    key.AddSubkey("C", "Vendor C");
    ASSERT_EQ(CountInstalled(), 3u);
    ExpectListed(GetInstalled(0), name38, name38);
    const Listing l = GetInstalled(1);
    EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND);
    EXPECT_TRUE(l.NothingPastTheSizes());
    EXPECT_TRUE(l.FriendlyUntouched() && l.ClearedUntouched());
    ExpectListed(GetInstalled(2), "C", "Vendor C");
}

TEST_F(Installed, PositionsPastTheEndAreNotFound) {
    key.Make();
    key.AddSubkey("A", "Vendor A");
    key.AddSubkey("B", "Vendor B");
    ASSERT_EQ(CountInstalled(), 2u);
    // With two subkeys, position 2 is the first one past the end. The large values lie on both
    // sides of the sign bit: read as signed, 0xFFFFFFFF would be -1 and could slip through an
    // upper-bound check.
    for (const std::uint32_t index : {2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        const Listing l = GetInstalled(index);
        EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND) << index;
        EXPECT_TRUE(l.NothingWritten()) << index;
    }
}

TEST_F(Installed, NullOptionalTextIsAllowed) {
    key.Make();
    key.AddSubkey("A", "Vendor A");
    // The cleared text ends up empty and the number 0, while the optional buffer, which this call
    // leaves out, must still begin with '#'.
    const Listing l = GetInstalled(0, false);
    EXPECT_EQ(l.status, CM_SUCCESS);
    EXPECT_EQ(l.Key(), "A");
    EXPECT_EQ(l.Friendly(), "Vendor A");
    EXPECT_EQ(l.number, 0);
    EXPECT_EQ(l.cleared[0], '\0');
    EXPECT_EQ(l.optional[0], '#');
}

TEST_F(Installed, NullRequiredPointersAreRefusedBeforeTheKeyIsOpened) {
    // The key exists for some cases and is missing for others: a null pointer wins either way.
    key.Make();
    key.AddSubkey("A", "Vendor A");
    struct Case {
        bool key, cleared, friendly, number;
    };
    const Case cases[] = {
        {false, true, true, true}, {true, false, true, true},    {true, true, false, true},
        {true, true, true, false}, {false, false, false, false}, {true, false, false, false},
    };
    // The present key has to come first, because it is removed for the second pass and not made
    // again. In that pass a valid call would answer CM_ERROR_NOT_FOUND, so getting
    // CM_ERROR_NULL_ARGUMENT shows that the pointers are checked before the key.
    for (const bool keyPresent : {true, false}) {
        if (!keyPresent) key.Remove();
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "key present " << keyPresent << " pointers " << c.key << c.cleared
                                              << c.friendly << c.number);
            // A fresh Listing for each case keeps a write made by one case from being blamed on
            // another. The optional pointer is always passed, since null is allowed there.
            Listing l;
            l.status =
                OMRUCM_GetInstalledOmru(0, c.number ? &l.number : nullptr, c.key ? l.key : nullptr,
                                        c.cleared ? l.cleared : nullptr, c.friendly ? l.friendly : nullptr, l.optional);
            EXPECT_EQ(l.status, CM_ERROR_NULL_ARGUMENT);
            EXPECT_TRUE(l.NothingWritten());
        }
        EXPECT_EQ(OMRUCM_GetInstalledOmruCount(nullptr), CM_ERROR_NULL_ARGUMENT);
    }
}

TEST_F(Installed, EveryCallReadsTheKeyAfresh) {
    key.Make();
    key.AddSubkey("B", "Vendor B");
    ASSERT_EQ(CountInstalled(), 1u);
    ExpectListed(GetInstalled(0), "B", "Vendor B");

    // A subkey added in front shifts the positions; a changed default value shows at once.
    key.AddSubkey("A", "Vendor A");
    // Adding "B" a second time replaces its default value, so the count is 2 and not 3. "B" itself
    // has moved from position 0 to 1, which means a position is only good until the key changes.
    key.AddSubkey("B", "Vendor B, renamed");
    EXPECT_EQ(CountInstalled(), 2u);
    ExpectListed(GetInstalled(0), "A", "Vendor A");
    ExpectListed(GetInstalled(1), "B", "Vendor B, renamed");
}

TEST_F(Installed, NoPathLeavesAKeyOpen) {
    key.Make();
    key.AddSubkey("A", "Vendor A");
    key.AddSubkey("B");
    key.AddSubkey(std::string(39, 'L'));
    // The baseline is taken once the subkeys exist. The indexes then take different ways out of
    // the listing: 0 has a default value, 1 falls back to the name, 2 is the 39-character name,
    // and 3 and 0xFFFFFFFF are past the end. The missing key follows after the loop.
    const std::size_t before = OpenHandles();
    for (int round = 0; round < 3; ++round) {
        CountInstalled();
        for (const std::uint32_t index : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
            GetInstalled(index);
            GetInstalled(index, false);
        }
    }
    key.Remove();
    CountInstalled(CM_ERROR_NOT_FOUND);
    GetInstalled(0);
    EXPECT_EQ(OpenHandles(), before);
}

TEST_F(Installed, OnlyTheListingRefreshesTheTable) {
    key.Make();
    // A file that does not load: a refresh falls back to the default table and marks it dirty.
    data.WriteTable("not a table");
    // Starts at neither 0 nor 1, so a call that leaves the flag unwritten would show.
    CmBoolean dirty = 7;
    CountInstalled();
    ASSERT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 0);
    // The key is empty, so this call finds nothing, yet it still refreshes the table: the dirty
    // flag goes from 0 to 1. Counting, done just before with the same unloadable file in place,
    // left the flag at 0.
    EXPECT_EQ(GetInstalled(0).status, CM_ERROR_NOT_FOUND);
    ASSERT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 1);
}

TEST_F(Installed, DisabledImplementationIsStillListed) {
    const char* guid = "12345678-1234-1234-1234-123456789ABC";
    // Disabling needs no installed key: the call succeeds before the key is made. Neither the
    // count nor the listing filters by this setting.
    ASSERT_EQ(OMRUCM_SetOmruEnabled(guid, 0), CM_SUCCESS);
    key.Make();
    key.AddSubkey(guid, "Vendor");
    EXPECT_EQ(CountInstalled(), 1u);
    ExpectListed(GetInstalled(0), guid, "Vendor");
}

TEST_F(Installed, AnotherProcessListsTheSameKey) {
    key.Make();
    key.AddSubkey("A", "Vendor A");
    key.AddSubkey("B");
    // Answers: status, keyName, friendlyName, clearedNumber, clearedText, clearedOptionalText.
    const PeerResult r = RunPeer({"init", "installedcount", "installed 0", "installed 1", "installed 2", "close"});
    EXPECT_EQ(r.output,
              "0\n"
              "0 2\n"
              "0 A Vendor%20A 0 @empty @empty\n"
              "0 B B 0 @empty @empty\n"
              "bfff0011 @empty @empty 7 x x\n"
              "0\n");
}

// Uses a plain TEST and never calls OMRUCM_Initialize. The key exists and holds a subkey, so only
// the missing instance can cause the refusal, and the count keeps its 7.
TEST(InstalledBeforeInitialize, BothExportsNeedAnInstance) {
    DataFolder data;
    InstalledKey key;
    key.Make();
    key.AddSubkey("A", "Vendor A");
    std::uint32_t count = 7;
    EXPECT_EQ(OMRUCM_GetInstalledOmruCount(&count), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(count, 7u);
    const Listing l = GetInstalled(0);
    EXPECT_EQ(l.status, CM_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(l.NothingWritten());
}

}  // namespace
}  // namespace omru::test
