// The command-line tool as a Windows program: it edits and queries the machine's table
// and lists the registry's implementations through the DLL beside it.
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

// Written in upper case, the form in which the tool is expected to print GUIDs and name registry
// keys.
const std::string kGuid = "12345678-1234-1234-1234-123456789ABC";

// Each RunProgram call is a process of its own, so the steps share nothing but the table file and
// the registry: what add writes is what find has to read back.
TEST(WindowsTool, EditsQueriesAndListsThroughTheLibrary) {
    DataFolder data;
    InstalledKey key;
    key.Make();
    key.AddSubkey(kGuid, "Vendor A");

    // The session type is given in lower case and must be stored as PANEL, the spelling that the
    // next find uses.
    const PeerResult added = RunProgram("omrucm", {"add", "1", "0", "panel", kGuid, "--chosen"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_NE(data.ReadTable().find("sessionType=\"PANEL\""), std::string::npos);

    const PeerResult found = RunProgram("omrucm", {"find", "1", "0", "PANEL"});
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_EQ(found.output, kGuid + "\r\n") << "a console program's text ends lines with CR LF";
    // Interface type 2 has no entry in the table, which is exit code 3, not the general failure
    // code 1.
    EXPECT_EQ(RunProgram("omrucm", {"find", "2", "0", "PANEL"}).exitCode, 3);

    const PeerResult path = RunProgram("omrucm", {"path"});
    EXPECT_EQ(path.output, data.TablePath() + "\r\n");

    const PeerResult installed = RunProgram("omrucm", {"installed"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.output.find("Vendor A"), std::string::npos) << installed.output;
}

// The all-users folder cannot be pointed elsewhere on Windows, so a command that only reads
// opens the machine's table as every program does: the library keeps a damaged table as its
// copy and writes the default table in its place. The tool's own look at the file (reset's
// test for the default table) goes through the library's safe read.
TEST(WindowsTool, CommandsThatOnlyReadOpenTheMachinesTableAsEveryProgramDoes) {
    DataFolder data;
    const std::string damaged = "<Conflicts storeConflictsOnly=\"no\">\r\n    <Resource ";
    data.WriteTable(damaged);
    const PeerResult shown = RunProgram("omrucm", {"show"});
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_EQ(ReadFile(data.TablePath() + ".damaged"), damaged);
    EXPECT_EQ(data.ReadTable(), "<Conflicts storeConflictsOnly=\"no\" />\r\n");

    const std::uint64_t time = data.TableTime();
    EXPECT_EQ(RunProgram("omrucm", {"reset"}).exitCode, 0);
    EXPECT_EQ(data.TableTime(), time) << "the default table was written again";
    EXPECT_EQ(RunProgram("omrucm", {"add", "1", "0", "PANEL", kGuid}).exitCode, 0);
    EXPECT_EQ(RunProgram("omrucm", {"reset"}).exitCode, 0);
    EXPECT_EQ(data.ReadTable(), "<Conflicts storeConflictsOnly=\"no\" />\r\n");
}

// The default value of an implementation's registry key, or nothing when the key is missing.
std::optional<std::string> FriendlyName(const std::string& name) {
    const std::string path = "OMRU.GlobalRM\\VendorSpecificRMs\\" + name;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    char value[256] = {};
    // One byte is held back: a registry string may be stored without its terminating zero, and the
    // last byte of the zeroed buffer then ends the text. Up to 255 bytes can be read.
    DWORD size = sizeof value - 1;
    const LONG result = RegQueryValueExA(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // An empty string means that the key is there but its default value is not set or does not fit
    // the buffer, which keeps that case apart from a missing key.
    return result == ERROR_SUCCESS ? std::optional<std::string>(value) : std::string();
}

TEST(WindowsTool, RegisterAndUnregisterWriteTheRegistryKey) {
    DataFolder data;
    InstalledKey key;
    key.Remove();
    const std::string lower = "12345678-1234-1234-1234-123456789abc";

    const PeerResult registered = RunProgram("omrucm", {"register", lower, "Vendor A"});
    EXPECT_EQ(registered.exitCode, 0) << registered.output;
    EXPECT_EQ(FriendlyName(kGuid), "Vendor A") << "the key is made, named in upper case";
    EXPECT_EQ(RunProgram("omrucm", {"register", kGuid, "Vendor A"}).exitCode, 0) << "the same again changes nothing";
    const PeerResult renamed = RunProgram("omrucm", {"register", kGuid, "Vendor B"});
    EXPECT_EQ(renamed.exitCode, 0) << "a package's upgrade renames its product";
    EXPECT_EQ(renamed.output, "renamed " + kGuid + ": 'Vendor A' -> 'Vendor B'\r\n");
    EXPECT_EQ(FriendlyName(kGuid), "Vendor B");
    EXPECT_EQ(RunProgram("omrucm", {"register", "{" + kGuid + "}", "Vendor B"}).exitCode, 2);
    const PeerResult installed = RunProgram("omrucm", {"installed"});
    EXPECT_NE(installed.output.find(kGuid + "  Vendor B"), std::string::npos) << installed.output;

    ASSERT_EQ(RunProgram("omrucm", {"add", "1", "0", "PANEL", kGuid, "--chosen"}).exitCode, 0);
    ASSERT_EQ(RunProgram("omrucm", {"prefer", kGuid}).exitCode, 0);
    const PeerResult unregistered = RunProgram("omrucm", {"unregister", kGuid});
    EXPECT_EQ(unregistered.exitCode, 0) << unregistered.output;
    EXPECT_NE(unregistered.output.find("removed its preferred mark"), std::string::npos) << unregistered.output;
    EXPECT_EQ(FriendlyName(kGuid), std::nullopt);
    EXPECT_EQ(data.ReadTable(), "<Conflicts storeConflictsOnly=\"no\" />\r\n") << "its choices went with it";
    const PeerResult again = RunProgram("omrucm", {"unregister", kGuid});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.output.find("nothing to do"), std::string::npos) << again.output;
}

// Setup gives the data folder a rule, inherited by the files in it, that lets the local
// Users group modify them; run again, it finds the rule in place.
TEST(WindowsTool, SetupLetsTheUsersGroupModifyTheTable) {
    // Creates the folder before setup runs, which is why the first message says that it was
    // already there.
    DataFolder data;
    const PeerResult first = RunProgram("omrucm", {"setup"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_NE(first.output.find("data folder " + data.Folder() +
                                ": already there, the local Users group may now "
                                "modify its files"),
              std::string::npos)
        << first.output;
    const PeerResult second = RunProgram("omrucm", {"setup"});
    EXPECT_EQ(second.exitCode, 0) << second.output;
    // Wine accepts the rule and keeps none; where rules are kept, it is there, once.
    if (!UnderWine()) {
        const std::string list = AccessList(data.Folder());
        // OI and CI pass the rule on to files and subfolders, so a table file created later in the
        // folder gets it too. BU is the local Users group.
        EXPECT_NE(list.find("(A;OICI;0x1301bf;;;BU)"), std::string::npos) << list;
        EXPECT_NE(second.output.find("already may modify its files"), std::string::npos) << second.output;
        EXPECT_EQ(AccessList(data.Folder()), list);
    }
    // The --group option counts as a bad command line here, hence exit code 2.
    EXPECT_EQ(RunProgram("omrucm", {"setup", "--group", "lab"}).exitCode, 2);
}

}  // namespace
}  // namespace omru::test
