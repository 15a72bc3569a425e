// Disabled and preferred implementations: the Disabled_Omru entries, the preferred mark on
// the root, what disabling takes out of the table, and the two exports that do not refresh.
#include <cstring>
#include <functional>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// The tests write a table file, open the module over it, call its exports, and then compare the
// returned status, the dirty flag and the exact text that a flush leaves on disk. The table in
// memory, its file and the dirty flag are shared by the calls of a test, so the order of calls
// matters. Reading the preferred mark may first take in a newer file, while asking whether an
// implementation is enabled answers from the table already in memory. A flush clears the dirty
// flag, which gives later checks of that flag a known start.
const std::string kA = "A1B2C3D4-0000-4000-8000-00000000000A";
// The same GUID as kA with its letters in lower case. Using both forms shows that GUIDs are
// matched without regard to case, and which form gets stored.
const std::string kLowerA = "a1b2c3d4-0000-4000-8000-00000000000a";
const std::string kB = "A1B2C3D4-0000-4000-8000-00000000000B";
const std::string kC = "A1B2C3D4-0000-4000-8000-00000000000C";
const std::string kD = "A1B2C3D4-0000-4000-8000-00000000000D";

// Enabled and Preferred report a failed check and still return a value, so they can stand inside
// an EXPECT_EQ. Open and Load use ASSERT, which leaves only the helper itself: the test that
// called it goes on.
class Implementations : public TableTest {
protected:
    void Open(const std::string& table) {
        data.WriteTable(table);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    }
    // Puts another hand's file in place of the table, clean.
    void Load(const std::string& table) {
        data.WriteTable(table);
        // A reload drops edits that were not flushed, so a loop can call this after a case that
        // left the table dirty and start again from the given text.
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(Dirty(), 0);
    }
    CmBoolean Enabled(const std::string& clsid) {
        // 7 is neither of the two answers, so an export that reports success without writing its
        // output fails the caller's comparison.
        CmBoolean enabled = 7;
        EXPECT_EQ(OMRUCM_GetOmruEnabled(clsid.c_str(), &enabled), CM_SUCCESS) << clsid;
        return enabled;
    }
    // The preferred mark, or the status when there is none to read.
    std::string Preferred() {
        // The text already in the buffer shows whether a failing call wrote to it.
        char value[OMRUCM_GUID_BUFFER_SIZE] = "untouched";
        const CmStatus status = OMRUCM_GetOmruPreferred(value);
        if (status != CM_SUCCESS) {
            EXPECT_STREQ(value, "untouched");
            // Turning the status into text lets one string comparison cover both outcomes: callers
            // compare with a GUID or with kNotFound.
            return "status " + Hex(status);
        }
        return value;
    }
    std::string Flushed() {
        // A failed flush is reported but does not stop the read, so the caller then compares the
        // file as it was left. After a successful flush the dirty flag is clear.
        EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        return data.ReadTable();
    }
};

// Must be built the same way as the failure text in Preferred(), or the comparisons with it would
// not match.
const std::string kNotFound = "status " + Hex(CM_ERROR_NOT_FOUND);

// Disabling goes through the whole table, not just the first match: it removes the handlers in
// every resource, drops a resource left with no handler, removes the preferred mark, and appends
// the new entry as the last child of the root.
TEST_F(Implementations, DisablingTakesTheImplementationOutOfEveryResourceAndThePreferredMark) {
    // A serves three resources, alone in the first, stored in lower case in the last; it is
    // the preferred implementation; C is disabled already.
    // clang-format off
    Open(Crlf(
        "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kA + "\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kA + "\" userSpecified=\"1\" comments=\"alone\" />\n"
        "    </Resource>\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"1\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"\" />\n"
        "        <Manager clsid=\"" + kA + "\" userSpecified=\"1\" comments=\"\" />\n"
        "    </Resource>\n"
        "    <Disabled_Omru clsid=\"" + kC + "\" />\n"
        "    <Resource interfaceType=\"6\" interfaceNumber=\"0\" sessionType=\"STREAM\">\n"
        "        <Manager clsid=\"" + kLowerA + "\" userSpecified=\"0\" comments=\"\" />\n"
        "        <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"b\" />\n"
        "    </Resource>\n"
        "</Conflicts>\n"));
    // clang-format on

    // Disabling another implementation leaves A preferred.
    ASSERT_EQ(OMRUCM_SetOmruEnabled(kD.c_str(), 0), CM_SUCCESS);
    EXPECT_EQ(Preferred(), kA);

    // The argument is in lower case, while the mark and two of the handlers are in upper case. All
    // are matched, and the new entry is written in upper case.
    ASSERT_EQ(OMRUCM_SetOmruEnabled(kLowerA.c_str(), 0), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 1);
    EXPECT_EQ(Enabled(kA), 0);
    EXPECT_EQ(Enabled(kLowerA), 0);
    EXPECT_EQ(Enabled(kB), 1);
    // The attribute has to be gone, not emptied: an empty mark is read with success and an empty
    // string.
    EXPECT_EQ(Preferred(), kNotFound);
    // clang-format off
    EXPECT_EQ(Flushed(), Crlf(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"1\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"\" />\n"
        "    </Resource>\n"
        "    <Disabled_Omru clsid=\"" + kC + "\" />\n"
        "    <Resource interfaceType=\"6\" interfaceNumber=\"0\" sessionType=\"STREAM\">\n"
        "        <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"b\" />\n"
        "    </Resource>\n"
        "    <Disabled_Omru clsid=\"" + kD + "\" />\n"
        "    <Disabled_Omru clsid=\"" + kA + "\" />\n"
        "</Conflicts>\n"));
    // clang-format on
}

// Disabling loses data for good. The handler and the preferred mark are removed at that moment, so
// enabling again only takes away the entry that caused the refusals.
TEST_F(Implementations, DisabledImplementationIsRefusedUntilEnabledAndComesBackWithNothing) {
    // clang-format off
    Open(Crlf(
        "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kA + "\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kA + "\" userSpecified=\"1\" comments=\"\" />\n"
        "    </Resource>\n"
        "</Conflicts>\n"));
    // clang-format on
    ASSERT_EQ(OMRUCM_SetOmruEnabled(kA.c_str(), 0), CM_SUCCESS);
    // Flushing here clears the dirty flag, so the zero checked in the loop below shows that the
    // refused calls did not set it. The text also serves as the reference for the file afterwards.
    const std::string disabled = Flushed();
    // clang-format off
    EXPECT_EQ(disabled, Crlf(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Disabled_Omru clsid=\"" + kA + "\" />\n"
        "</Conflicts>\n"));
    // clang-format on

    // Refused in either case of the GUID string; nothing changes, the flag stays clear.
    for (const std::string& clsid : {kA, kLowerA}) {
        EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", clsid.c_str(), 0, nullptr), CM_ERROR_SETUP);
        EXPECT_EQ(OMRUCM_SetOmruPreferred(clsid.c_str()), CM_ERROR_SETUP);
        EXPECT_EQ(Dirty(), 0);
    }
    // Even a forced flush writes nothing when the table is clean, and it says so with a warning
    // status, not with success.
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_WARN_NOTHING_WRITTEN);
    EXPECT_EQ(data.ReadTable(), disabled);

    ASSERT_EQ(OMRUCM_SetOmruEnabled(kLowerA.c_str(), 1), CM_SUCCESS);
    EXPECT_EQ(Enabled(kA), 1);
    EXPECT_EQ(Preferred(), kNotFound);
    EXPECT_EQ(Flushed(), kDefaultTable) << "handlers and preferred mark do not come back";
    // These are the calls refused above, with the same arguments, so the entry alone was the
    // reason for the refusal.
    EXPECT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kA.c_str(), 0, nullptr), CM_SUCCESS);
    EXPECT_EQ(OMRUCM_SetOmruPreferred(kA.c_str()), CM_SUCCESS);
    EXPECT_EQ(Preferred(), kA);
}

// Enabling removes one matching entry per call, the first in document order. A table with two
// entries for one GUID therefore needs two calls before the implementation counts as enabled.
TEST_F(Implementations, AnotherHandsDoubleEntriesGoOneAtATime) {
    // Two entries for A (the second in lower case) and a handler of A beside them.
    // clang-format off
    const std::string table = Crlf(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Disabled_Omru clsid=\"" + kA + "\" />\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kA + "\" userSpecified=\"0\" comments=\"\" />\n"
        "    </Resource>\n"
        "    <Disabled_Omru clsid=\"" + kB + "\" />\n"
        "    <Disabled_Omru clsid=\"" + kLowerA + "\" />\n"
        "</Conflicts>\n");
    // clang-format on
    Open(table);

    // Disabled already: nothing to do, so the handler stays and the flag stays clear.
    EXPECT_EQ(OMRUCM_SetOmruEnabled(kA.c_str(), 0), CM_SUCCESS);
    // The existing entry ends the call early. Had the removal of handlers run anyway, the handler
    // of A would be gone and the flag would be 1.
    EXPECT_EQ(Dirty(), 0);

    ASSERT_EQ(OMRUCM_SetOmruEnabled(kA.c_str(), 1), CM_SUCCESS);
    EXPECT_EQ(Enabled(kA), 0) << "the second entry still disables";
    // clang-format off
    EXPECT_EQ(Flushed(), Crlf(
        "<Conflicts storeConflictsOnly=\"no\">\n"
        "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
        "        <Manager clsid=\"" + kA + "\" userSpecified=\"0\" comments=\"\" />\n"
        "    </Resource>\n"
        "    <Disabled_Omru clsid=\"" + kB + "\" />\n"
        "    <Disabled_Omru clsid=\"" + kLowerA + "\" />\n"
        "</Conflicts>\n"));
    // clang-format on

    ASSERT_EQ(OMRUCM_SetOmruEnabled(kA.c_str(), 1), CM_SUCCESS);
    EXPECT_EQ(Enabled(kA), 1);
    // The entry of B stood between the two of A and must outlast both removals.
    EXPECT_EQ(Enabled(kB), 0);
}

// The argument is 32 bits wide, but only its low half decides. 0x10000 has a low half of 0 and
// disables, though the whole value is not zero; 0x8000 has a low half that is not zero and
// enables.
TEST_F(Implementations, OnlyTheLowSixteenBitsOfEnabledCount) {
    Open(kDefaultTable);
    const struct {
        std::uint32_t enabled;
        CmBoolean after;
    } cases[] = {{0x10000u, 0}, {0x10001u, 1}, {0xFFFF0000u, 0}, {0x8000u, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(OMRUCM_SetOmruEnabled(kA.c_str(), c.enabled), CM_SUCCESS);
        EXPECT_EQ(Enabled(kA), c.after) << std::hex << c.enabled;
    }
}

// The mark is an attribute of the root. Setting it keeps the order of the attributes and leaves
// unknown ones such as note alone, so files edited by others keep their layout.
TEST_F(Implementations, PreferredMarkIsAppendedOnceAndThenReplacedWhereItStands) {
    Open(kDefaultTable);
    // Passed in lower case, read back in upper case: the setter normalises the GUID before it
    // stores it. The getter does not, as the loaded file further down shows.
    ASSERT_EQ(OMRUCM_SetOmruPreferred(kLowerA.c_str()), CM_SUCCESS);
    EXPECT_EQ(Preferred(), kA);
    EXPECT_EQ(Flushed(), "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kA + "\" />\r\n");
    ASSERT_EQ(OMRUCM_SetOmruPreferred(kB.c_str()), CM_SUCCESS);
    EXPECT_EQ(Flushed(), "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kB + "\" />\r\n");

    // Another hand put the mark first, in lower case; it is replaced in first place.
    Load("<Conflicts preferredOmru=\"" + kLowerA + "\" storeConflictsOnly=\"yes\" note=\"n\" />\r\n");
    EXPECT_EQ(Preferred(), kLowerA) << "a stored value goes out as it stands";
    ASSERT_EQ(OMRUCM_SetOmruPreferred(kC.c_str()), CM_SUCCESS);
    EXPECT_EQ(Flushed(), "<Conflicts preferredOmru=\"" + kC + "\" storeConflictsOnly=\"yes\" note=\"n\" />\r\n");
}

// The getter checks the length of the stored text, not its form. With 36 characters and the zero
// byte it fits; with 37 the call fails and the buffer is left alone, not filled with a shortened
// value.
TEST_F(Implementations, StoredPreferredMarkIsCopiedOnlyWhenTheGuidBufferHoldsIt) {
    Open(kDefaultTable);
    const std::string longest(36, 'x');
    const struct {
        std::string stored;
        CmStatus status;
    } cases[] = {
        {longest, CM_SUCCESS},
        {"not a guid", CM_SUCCESS},
        {"", CM_SUCCESS},
        {longest + "y", CM_ERROR_SYSTEM},
        {std::string(5000, 'z'), CM_ERROR_SYSTEM},
    };
    // Kept as unsigned char, like the buffer. With a signed char the stored byte would read as a
    // negative number and never equal 0xA5.
    constexpr unsigned char kSentinel = 0xA5;
    for (const auto& c : cases) {
        Load("<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + c.stored + "\" />\r\n");
        unsigned char buffer[OMRUCM_GUID_BUFFER_SIZE + 16];
        std::memset(buffer, kSentinel, sizeof buffer);
        ASSERT_EQ(OMRUCM_GetOmruPreferred(reinterpret_cast<char*>(buffer)), c.status) << c.stored;
        // Nothing past the copied value and its zero byte, and nothing at all on failure.
        const std::size_t written = c.status == CM_SUCCESS ? c.stored.size() + 1 : 0;
        if (c.status == CM_SUCCESS) {
            EXPECT_EQ(reinterpret_cast<const char*>(buffer), c.stored);
        }
        // For 36 stored characters the check starts at byte 37, for an empty value at byte 1, and
        // after a failure at byte 0. The 16 extra bytes make a write past the documented size
        // visible.
        for (std::size_t i = written; i < sizeof buffer; ++i) {
            ASSERT_EQ(buffer[i], kSentinel) << c.stored.size() << " characters, byte " << i;
        }
        EXPECT_EQ(Dirty(), 0);
    }
}

// Arguments are checked in a fixed order, and a call that fails a check leaves the output, the
// table and the dirty flag as they were.
TEST_F(Implementations, NullArgumentsComeFirstThenTheGuidStringAndNothingChanges) {
    // clang-format off
    const std::string table = Crlf(
        "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kB + "\">\n"
        "    <Disabled_Omru clsid=\"" + kA + "\" />\n"
        "</Conflicts>\n");
    // clang-format on
    Open(table);
    CmBoolean enabled = 7;
    EXPECT_EQ(OMRUCM_GetOmruEnabled(nullptr, nullptr), CM_ERROR_NULL_ARGUMENT);
    // Both arguments are wrong here, and the null one decides the status. This is the case that
    // fixes the order of the two checks.
    EXPECT_EQ(OMRUCM_GetOmruEnabled("bad", nullptr), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_GetOmruEnabled(nullptr, &enabled), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_SetOmruEnabled(nullptr, 0), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_SetOmruEnabled(nullptr, 1), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_SetOmruPreferred(nullptr), CM_ERROR_NULL_ARGUMENT);
    EXPECT_EQ(OMRUCM_GetOmruPreferred(nullptr), CM_ERROR_NULL_ARGUMENT);

    // Besides the empty and the short text: braces around the GUID, one character too many, one
    // too few, a letter that is no hex digit, and an underscore for the first hyphen. The last two
    // have the right length, so a check of the length alone would accept them.
    const std::string invalid[] = {
        "", "bad", "{" + kA + "}", kA + "0", kA.substr(1), "G" + kA.substr(1), kA.substr(0, 8) + "_" + kA.substr(9),
    };
    for (const std::string& text : invalid) {
        const char* clsid = text.c_str();
        EXPECT_EQ(OMRUCM_GetOmruEnabled(clsid, &enabled), CM_ERROR_INVALID_GUID) << text;
        EXPECT_EQ(OMRUCM_SetOmruEnabled(clsid, 0), CM_ERROR_INVALID_GUID) << text;
        EXPECT_EQ(OMRUCM_SetOmruEnabled(clsid, 1), CM_ERROR_INVALID_GUID) << text;
        EXPECT_EQ(OMRUCM_SetOmruPreferred(clsid), CM_ERROR_INVALID_GUID) << text;
    }
    // Still the starting value, so none of the failing queries wrote its output.
    EXPECT_EQ(enabled, 7);
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_WARN_NOTHING_WRITTEN);
    EXPECT_EQ(data.ReadTable(), table);
}

// Each row is one call on a freshly loaded table. Setting the mark that is already there makes the
// table dirty, since the setter writes without comparing, while enabling or disabling to the state
// already in force does not.
TEST_F(Implementations, DirtyFlagIsSetOnlyWhereTheTableChangesOrMightHave) {
    // A is disabled, B preferred, C neither.
    // clang-format off
    const std::string table =
        "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"" + kB + "\">\r\n"
        "    <Disabled_Omru clsid=\"" + kA + "\" />\r\n"
        "</Conflicts>\r\n";
    // clang-format on
    CmBoolean enabled = 7;
    char preferred[OMRUCM_GUID_BUFFER_SIZE];
    const struct {
        const char* what;
        // The calls are stored and run later in the loop. They capture enabled and preferred by
        // reference, so both must be declared before the array and outlive it.
        std::function<CmStatus()> call;
        CmStatus status;
        CmBoolean dirty;
    } cases[] = {
        {"query a disabled one", [&] { return OMRUCM_GetOmruEnabled(kA.c_str(), &enabled); }, CM_SUCCESS, 0},
        {"query an enabled one", [&] { return OMRUCM_GetOmruEnabled(kC.c_str(), &enabled); }, CM_SUCCESS, 0},
        {"enable an enabled one", [&] { return OMRUCM_SetOmruEnabled(kC.c_str(), 1); }, CM_SUCCESS, 0},
        {"enable a disabled one", [&] { return OMRUCM_SetOmruEnabled(kA.c_str(), 1); }, CM_SUCCESS, 1},
        {"disable a disabled one", [&] { return OMRUCM_SetOmruEnabled(kA.c_str(), 0); }, CM_SUCCESS, 0},
        {"disable an unused one", [&] { return OMRUCM_SetOmruEnabled(kC.c_str(), 0); }, CM_SUCCESS, 1},
        {"prefer a disabled one", [&] { return OMRUCM_SetOmruPreferred(kA.c_str()); }, CM_ERROR_SETUP, 0},
        {"prefer the preferred one", [&] { return OMRUCM_SetOmruPreferred(kB.c_str()); }, CM_SUCCESS, 1},
        {"prefer another one", [&] { return OMRUCM_SetOmruPreferred(kC.c_str()); }, CM_SUCCESS, 1},
        {"read the preferred one", [&] { return OMRUCM_GetOmruPreferred(preferred); }, CM_SUCCESS, 0},
    };
    Open(table);
    for (const auto& c : cases) {
        // Loading again before each row undoes the edit of the row before and clears the flag.
        // Without it, one dirty row would make the later ones dirty too.
        Load(table);
        EXPECT_EQ(c.call(), c.status) << c.what;
        EXPECT_EQ(Dirty(), c.dirty) << c.what;
    }
}

// A second process changes the file while this one holds an older table. Enabled() keeps giving
// the old answer until Preferred() refreshes, so the order of the checks is the point of the test.
TEST_F(Implementations, EnabledIsAnsweredFromTheOldTableUntilAnExportRefreshes) {
    Open(kDefaultTable);
    const PeerResult r = RunPeer({"init", "setenabled " + kA + " 0", "flush 1", "close"});
    ASSERT_EQ(r.output, "0\n0\n0 0\n0\n");
    EXPECT_EQ(Enabled(kA), 1);
    EXPECT_EQ(Preferred(), kNotFound);  // refreshes
    EXPECT_EQ(Enabled(kA), 0);

    // Disabling does not refresh either: it edits this process's older table, whose dirty
    // flag then keeps the other process's write out until a flush mode decides.
    const PeerResult p = RunPeer({"init", "prefer " + kB, "flush 1", "close"});
    ASSERT_EQ(p.output, "0\n0\n0 0\n0\n");
    ASSERT_EQ(OMRUCM_SetOmruEnabled(kC.c_str(), 0), CM_SUCCESS);
    // A dirty table is not refreshed, so the mark set by the other process stays unseen here,
    // although the same call took in the newer file when the table was clean.
    EXPECT_EQ(Preferred(), kNotFound);
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_WARN_NOTHING_WRITTEN);
    // The file has changed since it was read, so this mode takes the other process's table and
    // gives up the local edit. That is why B is preferred and C counts as enabled again below.
    EXPECT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_OR_RELOAD, nullptr), CM_SUCCESS);
    EXPECT_EQ(Preferred(), kB);
    EXPECT_EQ(Enabled(kC), 1);
}

}  // namespace
}  // namespace omru::test
