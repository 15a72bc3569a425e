// The bash completion as bash runs it: the completion file loaded, the words of a command
// line given, and what the completion offers for the last one.
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

const std::string kGuidA = "11111111-2222-3333-4444-555555555555";
const std::string kGuidB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string registry = data.Root() + "/registry";
        ::setenv("OMRU_REGISTRY_ROOT", registry.c_str(), 1);
        for (const std::string& guid : {kGuidA, kGuidB}) {
            std::filesystem::create_directories(registry + "/OMRU.GlobalRM/VendorSpecificRMs/" + guid);
        }
        std::filesystem::create_directories(registry + "/OMRU.GlobalRM/VendorSpecificRMs/not-a-guid");
        data.WriteTable(Crlf(R"(<Conflicts storeConflictsOnly="no">
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PANEL">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="1" comments="" />
    </Resource>
    <Resource interfaceType="1" interfaceNumber="0" sessionType="PROBE">
        <Manager clsid="11111111-2222-3333-4444-555555555555" userSpecified="0" comments="" />
    </Resource>
    <Resource interfaceType="6" interfaceNumber="1" sessionType="STREAM">
        <Manager clsid="AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" userSpecified="0" comments="" />
    </Resource>
</Conflicts>
)"));
    }
    void TearDown() override { ::unsetenv("OMRU_REGISTRY_ROOT"); }

    // What the completion offers for the last of `words` (the first is the tool), sorted and
    // joined by spaces. The tool is found as a shell finds it: on the PATH.
    std::string Complete(const std::vector<std::string>& words) {
        const std::string tool = std::filesystem::path(OMRUCM_PATH).parent_path().string();
        std::vector<std::string> argv = {"/bin/bash",
                                         "--norc",
                                         "--noprofile",
                                         "-c",
                                         "PATH=\"$0:$PATH\"; source '" OMRU_SOURCE_DIR
                                         "/tools/omrucm/omrucm.bash-completion'\n"
                                         "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _omrucm omrucm\n"
                                         "printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | paste -sd ' '",
                                         tool};
        argv.insert(argv.end(), words.begin(), words.end());
        const ProgramOutput r = Process(CommandLine{argv}).FinishWithOutput();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
    }
    DataFolder data;
};

TEST_F(Completion, OffersCommandsOptionsInstalledGuidsAndTheTablesSessionTypes) {
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    };
    const std::string both = kGuidA + " " + kGuidB;
    const Case cases[] = {
        {{"omrucm", "ch"}, "choose"},
        {{"omrucm", "un"}, "unchoose unregister"},
        {{"omrucm", "conf"}, "conflicts conflicts-only"},
        {{"omrucm", "choose", "--"}, "--force --help --quiet"},
        {{"omrucm", "conflicts-only", "on", "--"}, "--force --help --quiet --yes"},
        {{"omrucm", "setup", "--no"}, "--no-group"},
        // The installed implementations where a GUID string goes, also typed in lower case.
        {{"omrucm", "prefer", ""}, both},
        {{"omrucm", "unregister", "aa"}, kGuidB},
        {{"omrucm", "disable", "1"}, kGuidA},
        {{"omrucm", "add", "1", "0", "PANEL", ""}, both},
        {{"omrucm", "choose", "1", "0", "PANEL", "--force", ""}, both},
        {{"omrucm", "remove", "6", "1", "STREAM", ""}, both},
        // The session types of the table's resources of that type and number.
        {{"omrucm", "choose", "1", "0", ""}, "PANEL PROBE"},
        {{"omrucm", "find", "1", "0", "pa"}, "PANEL"},
        {{"omrucm", "unchoose", "6", "1", ""}, "STREAM"},
        {{"omrucm", "find", "9", "9", ""}, ""},
        {{"omrucm", "conflicts-only", ""}, "off on"},
        {{"omrucm", "find", "1", "0", "PANEL", ""}, ""},
        {{"omrucm", "register", ""}, ""},
    };
    for (const Case& c : cases) {
        std::string typed;
        for (const std::string& word : c.words) typed += word + " ";
        EXPECT_EQ(Complete(c.words), c.offered) << typed;
    }
    EXPECT_EQ(data.ReadTable().find("Conflicts"), 1u) << "completing reads the table only";
}

}  // namespace
}  // namespace omru::test
