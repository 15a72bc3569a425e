// The command-line tool as a Windows program: it edits and queries the machine's table
// and lists the registry's implementations through the DLL beside it.
#include <string>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

const std::string kGuid = "12345678-1234-1234-1234-123456789ABC";

TEST(WindowsTool, EditsQueriesAndListsThroughTheLibrary) {
    DataFolder data;
    InstalledKey key;
    key.Make();
    key.AddSubkey(kGuid, "Vendor A");

    const PeerResult added = RunProgram("omrucm", {"add", "1", "0", "instr", kGuid, "--chosen"});
    EXPECT_EQ(added.exitCode, 0) << added.output;
    EXPECT_NE(data.ReadTable().find("sessionType=\"INSTR\""), std::string::npos);

    const PeerResult found = RunProgram("omrucm", {"find", "1", "0", "INSTR"});
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_EQ(found.output, kGuid + "\r\n") << "a console program's text ends lines with CR LF";
    EXPECT_EQ(RunProgram("omrucm", {"find", "2", "0", "INSTR"}).exitCode, 3);

    const PeerResult path = RunProgram("omrucm", {"path"});
    EXPECT_EQ(path.output, data.TablePath() + "\r\n");

    const PeerResult installed = RunProgram("omrucm", {"installed"});
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_NE(installed.output.find("Vendor A"), std::string::npos) << installed.output;
}

}  // namespace
}  // namespace omru::test
