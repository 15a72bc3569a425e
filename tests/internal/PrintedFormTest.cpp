// A flush prints the table as TinyXML's SaveFile prints it, byte for byte, whatever another
// hand put into the file: the library takes a faster printer where the two agree.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <tinyxml.h>

#include "boundary/Library.h"
#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace omru::test {
namespace {

// What SaveFile makes of `document`, with the CR LF line ends of the table file.
std::string SavedForm(const TiXmlDocument& document) {
    // The platform's stream into memory, so that the comparison runs on every platform.
    platform::MemoryStream* stream = platform::OpenMemoryStream();
    EXPECT_NE(stream, nullptr);
    if (stream == nullptr) return "";
    document.SaveFile(platform::MemoryStreamFile(stream));
    std::string printed;
    EXPECT_TRUE(platform::CloseMemoryStream(stream, printed));
    std::string crlf;
    for (const char c : printed) {
        crlf += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return crlf;
}

void Load(TiXmlDocument& document, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    document.LoadFile(file, TIXML_DEFAULT_ENCODING);
    std::fclose(file);
}

class PrintedForm : public ::testing::Test {
protected:
    void SetUp() override { boundary::OnProcessAttach(); }
    void TearDown() override { boundary::OnProcessDetach(); }
    DataFolder data;
};

const std::string kBom = "\xEF\xBB\xBF";

TEST_F(PrintedForm, FlushWritesWhatSaveFilePrints) {
    const char* const tables[] = {
        // Only elements, with every escape in attribute values and a quote that makes
        // the value single-quoted.
        "<Conflicts storeConflictsOnly='no' preferredOmru='A&amp;B &lt;&gt; &apos;'>"
        "<Resource interfaceType='1' interfaceNumber='2' sessionType='SAY \"HI\"'>"
        "<Manager clsid='x' userSpecified='1' comments='\xC3\xA9&#x41;'/></Resource>"
        "<Disabled_Omru clsid='y'/></Conflicts>",
        // A declaration, a doctype and comments around and inside the table.
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!DOCTYPE Conflicts>\n"
        "<!-- before --><Conflicts><!-- inside --><Resource interfaceType='1'>"
        "<!--deeper--><Manager/></Resource></Conflicts><!-- after -->",
        // Every kind of line end, kept inside a comment.
        "<Conflicts>\r\n<!-- a\rb\r\nc\n\rd\r\r -->\r<Resource interfaceType='1'/>\r\n"
        "</Conflicts>\r\n",
        // Text: alone in an element, mixed with elements, and as CDATA.
        "<Conflicts storeConflictsOnly='no'><Resource>just text</Resource></Conflicts>",
        "<Conflicts>loose <b/> text<Resource interfaceType='1'/>tail</Conflicts>",
        "<Conflicts><Resource><![CDATA[raw <data>]]></Resource></Conflicts>",
        // A declaration inside an element.
        "<Conflicts><Resource><?xml version=\"1.0\"?><Manager/></Resource></Conflicts>",
        // The byte-order mark before a table of elements only.
        "\xEF\xBB\xBF<Conflicts storeConflictsOnly='no'><Resource interfaceType='3'/></Conflicts>",
    };
    for (const char* table : tables) {
        data.WriteTable(table);
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS) << table;
        // Dirty, and the same change in the document the expectation is printed from.
        ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(0), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_SUCCESS);
        const std::string written = data.ReadTable();
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);

        TiXmlDocument expected;
        data.WriteTable(table);
        Load(expected, data.TablePath());
        expected.RootElement()->SetAttribute("storeConflictsOnly", "no");
        EXPECT_EQ(written, SavedForm(expected)) << table;
    }
}

TEST_F(PrintedForm, TheMarkStaysAfterAFileWithoutIt) {
    const std::string plain = "<Conflicts storeConflictsOnly='no'><Resource interfaceType='3'/></Conflicts>";
    // A mark read once stays, also when that load failed.
    const char* const firsts[] = {"\xEF\xBB\xBF<Conflicts/>", "\xEF\xBB\xBF<broken", "<Conflicts/>"};
    for (const char* first : firsts) {
        data.WriteTable(first);
        ASSERT_GE(OMRUCM_Initialize(), 0) << first;
        data.WriteTable(plain);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_SetStoreConflictsOnly(0), CM_SUCCESS);
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_IF_UNCHANGED, nullptr), CM_SUCCESS);
        const std::string written = data.ReadTable();
        ASSERT_EQ(OMRUCM_Close(), CM_SUCCESS);

        const bool marked = std::string(first).rfind(kBom, 0) == 0;
        EXPECT_EQ(written.rfind(kBom, 0) == 0, marked) << first;
        EXPECT_EQ(written.substr(marked ? kBom.size() : 0), Crlf("<Conflicts storeConflictsOnly=\"no\">\n"
                                                                 "    <Resource interfaceType=\"3\" />\n"
                                                                 "</Conflicts>\n"))
            << first;
    }
}

}  // namespace
}  // namespace omru::test
