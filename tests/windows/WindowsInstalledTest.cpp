// The registry below HKEY_CLASSES_ROOT as only Windows has it: default values of other
// types or without their terminating zero, named values, deeper subkeys, and the
// registry's own order of subkeys.
#include <windows.h>

#include <string>

#include "InstalledListing.h"

namespace omru::test {
namespace {

const std::string kKey = "OMRU.GlobalRM\\VendorSpecificRMs";

// A subkey whose default value (or, with `valueName`, a named value) holds exactly `bytes`.
void AddRawValue(const std::string& subkey, DWORD type, const std::string& bytes, const char* valueName = nullptr) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CLASSES_ROOT, (kKey + "\\" + subkey).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetValueExA(key, valueName, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

class WindowsInstalled : public InstalledListingTest {
protected:
    void SetUp() override {
        InstalledListingTest::SetUp();
        key.Make();
    }
};

TEST_F(WindowsInstalled, DefaultValueIsTakenWhateverItsTypeWhileItFitsWithAZero) {
    const std::string s255(255, 'v');
    const std::string s256(256, 'w');
    struct Case {
        std::string name;
        DWORD type;
        std::string bytes;
        std::string friendly;
    };
    const Case cases[] = {
        {"0-SZ-WITHOUT-ZERO", REG_SZ, "Vendor", "Vendor"},
        {"1-SZ-EMPTY-NO-BYTES", REG_SZ, "", ""},
        {"2-SZ-255-WITHOUT-ZERO", REG_SZ, s255, s255},
        {"3-SZ-256-WITHOUT-ZERO", REG_SZ, s256, "3-SZ-256-WITHOUT-ZERO"},
        {"4-EXPAND-SZ", REG_EXPAND_SZ, std::string("%TEMP%\0", 7), "%TEMP%"},
        {"5-BINARY", REG_BINARY, std::string("bin\0", 4), "bin"},
        {"6-DWORD", REG_DWORD, std::string("A\0\0\0", 4), "A"},
    };
    for (const Case& c : cases) AddRawValue(c.name, c.type, c.bytes);
    ASSERT_EQ(CountInstalled(), std::size(cases));
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
        ExpectListed(GetInstalled(i), cases[i].name, cases[i].friendly);
    }
}

TEST_F(WindowsInstalled, OnlyTheDefaultValueAndTheDirectSubkeysCount) {
    AddRawValue("A", REG_SZ, std::string("Named\0", 6), "FriendlyName");
    key.AddSubkey("B\\Deeper", "Deeper");
    key.AddSubkey("B\\Deeper\\Still");
    ASSERT_EQ(CountInstalled(), 2u);
    ExpectListed(GetInstalled(0), "A", "A");
    ExpectListed(GetInstalled(1), "B", "B");
}

TEST_F(WindowsInstalled, SubkeysComeInTheRegistrysOrder) {
    // The registry sorts its subkeys without regard to case.
    for (const char* name : {"c", "B", "a"}) key.AddSubkey(name, std::string("Vendor ") + name);
    ASSERT_EQ(CountInstalled(), 3u);
    ExpectListed(GetInstalled(0), "a", "Vendor a");
    ExpectListed(GetInstalled(1), "B", "Vendor B");
    ExpectListed(GetInstalled(2), "c", "Vendor c");
}

}  // namespace
}  // namespace omru::test
