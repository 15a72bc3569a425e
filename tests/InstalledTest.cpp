// Counting and listing the installed implementations from a throwaway directory store.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

namespace fs = std::filesystem;

// A registry root of its own, named by OMRU_REGISTRY_ROOT for this process and its peers;
// the installed-implementations key inside it is made on request.
class RegistryStore {
public:
    RegistryStore() {
        char pattern[] = "/tmp/omru-registry-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root = pattern;
        // Unprivileged peers must be able to reach the key.
        ::chmod(root.c_str(), 0755);
        ::setenv("OMRU_REGISTRY_ROOT", root.c_str(), 1);
    }
    ~RegistryStore() {
        ::unsetenv("OMRU_REGISTRY_ROOT");
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    RegistryStore(const RegistryStore&) = delete;
    RegistryStore& operator=(const RegistryStore&) = delete;

    const std::string& Root() const { return root; }
    std::string Key() const { return root + "/OMRU.GlobalRM/VendorSpecificRMs"; }
    void MakeKey() const { fs::create_directories(Key()); }

    // A subkey, with a file `default` holding `value` unless it is nullopt.
    std::string AddSubkey(const std::string& name, const std::optional<std::string>& value = std::nullopt) const {
        const std::string path = Key() + "/" + name;
        fs::create_directories(path);
        if (value) {
            WriteFile(path + "/default", *value);
        }
        return path;
    }

private:
    std::string root;
};

// What one call of OMRUCM_GetInstalledOmru left in buffers filled with sentinels, each a
// few bytes larger than the documented size so that a write past it shows.
struct Listing {
    CmStatus status = 0;
    std::int16_t number = 7;
    char key[OMRUCM_KEY_NAME_BUFFER_SIZE + 8];
    char cleared[8];
    char friendly[OMRUCM_FRIENDLY_NAME_BUFFER_SIZE + 8];
    char optional[8];

    Listing() {
        std::memset(key, '#', sizeof key);
        std::memset(cleared, '#', sizeof cleared);
        std::memset(friendly, '#', sizeof friendly);
        std::memset(optional, '#', sizeof optional);
    }
    std::string Key() const { return std::string(key, strnlen(key, sizeof key)); }
    std::string Friendly() const { return std::string(friendly, strnlen(friendly, sizeof friendly)); }
    bool KeyUntouched() const { return Untouched(key, sizeof key); }
    bool FriendlyUntouched() const { return Untouched(friendly, sizeof friendly); }
    bool ClearedUntouched() const {
        return number == 7 && Untouched(cleared, sizeof cleared) && Untouched(optional, sizeof optional);
    }
    bool NothingWritten() const { return KeyUntouched() && FriendlyUntouched() && ClearedUntouched(); }
    bool NothingPastTheSizes() const {
        return Untouched(key + OMRUCM_KEY_NAME_BUFFER_SIZE, 8) &&
               Untouched(friendly + OMRUCM_FRIENDLY_NAME_BUFFER_SIZE, 8);
    }

private:
    static bool Untouched(const char* buffer, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            if (buffer[i] != '#') return false;
        }
        return true;
    }
};

Listing GetInstalled(std::uint32_t index, bool withOptional = true) {
    Listing l;
    l.status = OMRUCM_GetInstalledOmru(index, &l.number, l.key, l.cleared, l.friendly,
                                       withOptional ? l.optional : nullptr);
    return l;
}

// Expects a successful listing with every cleared output cleared.
void ExpectListed(const Listing& l, const std::string& key, const std::string& friendly) {
    EXPECT_EQ(l.status, CM_SUCCESS) << key;
    EXPECT_EQ(l.Key(), key);
    EXPECT_EQ(l.Friendly(), friendly) << key;
    EXPECT_EQ(l.number, 0);
    EXPECT_EQ(l.cleared[0], '\0');
    EXPECT_EQ(l.cleared[1], '#') << "one byte only";
    EXPECT_EQ(l.optional[0], '\0');
    EXPECT_EQ(l.optional[1], '#');
    EXPECT_TRUE(l.NothingPastTheSizes()) << key;
}

std::uint32_t CountInstalled(CmStatus expected = CM_SUCCESS) {
    std::uint32_t count = 7;
    EXPECT_EQ(OMRUCM_GetInstalledOmruCount(&count), expected);
    return count;
}

std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++n;
    }
    return n;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS); }
    void TearDown() override { EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS); }

    DataFolder data;
    RegistryStore store;
};

TEST_F(Installed, KeyThatCannotBeOpenedIsNotFoundAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(const RegistryStore&)> arrange;
    };
    const Case cases[] = {
        {"no registry root at all", [](const RegistryStore& s) { fs::remove_all(s.Root()); }},
        {"root without the key", [](const RegistryStore& s) { fs::create_directories(s.Root() + "/OMRU.GlobalRM"); }},
        {"key is a plain file",
         [](const RegistryStore& s) {
             fs::create_directories(s.Root() + "/OMRU.GlobalRM");
             WriteFile(s.Key(), "not a directory");
         }},
        {"key is a dangling link",
         [](const RegistryStore& s) {
             fs::create_directories(s.Root() + "/OMRU.GlobalRM");
             fs::create_directory_symlink(s.Root() + "/nowhere", s.Key());
         }},
        {"relative root",
         [](const RegistryStore& s) {
             // Even where the relative path would name a real key from the working folder.
             s.MakeKey();
             s.AddSubkey("A", "Vendor A\n");
             ASSERT_EQ(::chdir(s.Root().c_str()), 0);
             ::setenv("OMRU_REGISTRY_ROOT", ".", 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegistryStore fresh;
        c.arrange(fresh);
        EXPECT_EQ(CountInstalled(CM_ERROR_NOT_FOUND), 0u);
        const Listing l = GetInstalled(0);
        EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND);
        EXPECT_TRUE(l.NothingWritten());
        ASSERT_EQ(::chdir("/"), 0);
    }
}

TEST_F(Installed, EmptyKeyCountsNoneAndListsNothing) {
    store.MakeKey();
    // Plain files and links to anything but a directory are not subkeys.
    WriteFile(store.Key() + "/default", "Vendor\n");
    WriteFile(store.Key() + "/12345678-1234-1234-1234-123456789ABC", "");
    fs::create_symlink(store.Key() + "/default", store.Key() + "/link-to-file");
    fs::create_symlink(store.Key() + "/missing", store.Key() + "/dangling");
    EXPECT_EQ(CountInstalled(), 0u);
    const Listing l = GetInstalled(0);
    EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND);
    EXPECT_TRUE(l.NothingWritten());
}

TEST_F(Installed, SubkeysAreListedInByteOrderWithTheirDefaultValues) {
    const std::string s255(255, 'v');
    const std::string s256(256, 'w');
    struct Case {
        std::string name;
        std::optional<std::string> value;  // the file `default`; nullopt: none
        std::string friendly;              // what the listing reports
    };
    // In byte order: digits, then capitals, then small letters; a prefix first.
    const std::vector<Case> cases = {
        {"0-no-line-end", "Vendor Zero", "Vendor Zero"},
        {"1-lf", "Vendor One\n", "Vendor One"},
        {"2-crlf", "Vendor Two\r\n", "Vendor Two"},
        {"3-only-one-line-end-goes", "Three\n\n", "Three\n"},
        {"4-lone-cr-stays", "Four\r", "Four\r"},
        {"5-line-end-only", "\n", ""},
        {"6-empty-file", "", ""},
        {"7-no-default", std::nullopt, "7-no-default"},
        {"8-zero-byte", std::string("Eig\0ht\n", 7), "8-zero-byte"},
        {"A-255", s255, s255},
        {"B-255-crlf", s255 + "\r\n", s255},
        {"C-256", s256, "C-256"},
        {"D-256-lf", s256 + "\n", "D-256-lf"},
        {"E-257", s256 + "w", "E-257"},
        {"F-long", std::string(5000, 'x'), "F-long"},
        {"a", "small a\n", "small a"},
        {"a-", "small a dash\n", "small a dash"},
    };
    store.MakeKey();
    for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
        store.AddSubkey(c->name, c->value);
    }
    WriteFile(store.Key() + "/9-plain-file", "");
    ASSERT_EQ(CountInstalled(), cases.size());
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectListed(GetInstalled(i), cases[i].name, cases[i].friendly);
    }
}

TEST_F(Installed, DefaultThatIsNoRegularFileFallsBackToTheName) {
    store.MakeKey();
    fs::create_directories(store.AddSubkey("dir") + "/default");
    ASSERT_EQ(::mkfifo((store.AddSubkey("fifo") + "/default").c_str(), 0644), 0);
    const std::string target = store.Root() + "/elsewhere";
    WriteFile(target, "Through a link\n");
    fs::create_symlink(target, store.AddSubkey("link") + "/default");
    ASSERT_EQ(CountInstalled(), 3u);
    ExpectListed(GetInstalled(0), "dir", "dir");
    ExpectListed(GetInstalled(1), "fifo", "fifo");
    ExpectListed(GetInstalled(2), "link", "Through a link");
}

TEST_F(Installed, LinkToADirectoryIsASubkey) {
    store.MakeKey();
    const std::string target = store.Root() + "/vendor-b";
    fs::create_directories(target);
    WriteFile(target + "/default", "Vendor B\n");
    fs::create_directory_symlink(target, store.Key() + "/B");
    store.AddSubkey("A", "Vendor A\n");
    ASSERT_EQ(CountInstalled(), 2u);
    ExpectListed(GetInstalled(0), "A", "Vendor A");
    ExpectListed(GetInstalled(1), "B", "Vendor B");
}

TEST_F(Installed, NamesLongerThan38CharactersAreCountedButNotListed) {
    const std::string name38 = "A" + std::string(37, '8');
    const std::string name39 = "B" + std::string(38, '9');
    store.MakeKey();
    store.AddSubkey(name38);
    store.AddSubkey(name39, "Vendor 39\n");
    store.AddSubkey("C", "Vendor C\n");
    ASSERT_EQ(CountInstalled(), 3u);
    ExpectListed(GetInstalled(0), name38, name38);
    const Listing l = GetInstalled(1);
    EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND);
    EXPECT_TRUE(l.NothingPastTheSizes());
    EXPECT_TRUE(l.FriendlyUntouched() && l.ClearedUntouched());
    ExpectListed(GetInstalled(2), "C", "Vendor C");
}

TEST_F(Installed, PositionsPastTheEndAreNotFound) {
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
    store.AddSubkey("B", "Vendor B\n");
    ASSERT_EQ(CountInstalled(), 2u);
    for (const std::uint32_t index : {2u, 3u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
        const Listing l = GetInstalled(index);
        EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND) << index;
        EXPECT_TRUE(l.NothingWritten()) << index;
    }
}

TEST_F(Installed, NullOptionalTextIsAllowed) {
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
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
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
    struct Case {
        bool key, cleared, friendly, number;
    };
    const Case cases[] = {
        {false, true, true, true}, {true, false, true, true},   {true, true, false, true},
        {true, true, true, false}, {false, false, false, false}, {true, false, false, false},
    };
    for (const bool keyPresent : {true, false}) {
        if (!keyPresent) fs::remove_all(store.Root() + "/OMRU.GlobalRM");
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "key present " << keyPresent << " pointers " << c.key
                                              << c.cleared << c.friendly << c.number);
            Listing l;
            l.status = OMRUCM_GetInstalledOmru(0, c.number ? &l.number : nullptr, c.key ? l.key : nullptr,
                                               c.cleared ? l.cleared : nullptr,
                                               c.friendly ? l.friendly : nullptr, l.optional);
            EXPECT_EQ(l.status, CM_ERROR_NULL_ARGUMENT);
            EXPECT_TRUE(l.NothingWritten());
        }
        EXPECT_EQ(OMRUCM_GetInstalledOmruCount(nullptr), CM_ERROR_NULL_ARGUMENT);
    }
}

TEST_F(Installed, EveryCallReadsTheStoreAfresh) {
    store.MakeKey();
    store.AddSubkey("B", "Vendor B\n");
    ASSERT_EQ(CountInstalled(), 1u);
    ExpectListed(GetInstalled(0), "B", "Vendor B");

    // A subkey added in front shifts the positions; a changed default value shows at once.
    store.AddSubkey("A", "Vendor A\n");
    WriteFile(store.Key() + "/B/default", "Vendor B, renamed\n");
    EXPECT_EQ(CountInstalled(), 2u);
    ExpectListed(GetInstalled(0), "A", "Vendor A");
    ExpectListed(GetInstalled(1), "B", "Vendor B, renamed");

    // The root is looked up on every call.
    RegistryStore other;
    other.MakeKey();
    EXPECT_EQ(CountInstalled(), 0u);
    ::setenv("OMRU_REGISTRY_ROOT", store.Root().c_str(), 1);
    EXPECT_EQ(CountInstalled(), 2u);
}

TEST_F(Installed, NoPathLeavesAKeyOpen) {
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
    store.AddSubkey("B");
    store.AddSubkey(std::string(39, 'L'));
    const std::size_t before = OpenDescriptors();
    for (int round = 0; round < 3; ++round) {
        CountInstalled();
        for (const std::uint32_t index : {0u, 1u, 2u, 3u, 0xFFFFFFFFu}) {
            GetInstalled(index);
            GetInstalled(index, false);
        }
    }
    fs::remove_all(store.Root() + "/OMRU.GlobalRM");
    CountInstalled(CM_ERROR_NOT_FOUND);
    GetInstalled(0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(Installed, OnlyTheListingRefreshesTheTable) {
    store.MakeKey();
    // A file that does not load: a refresh falls back to the default table and marks it dirty.
    data.WriteTable("not a table");
    CmBoolean dirty = 7;
    CountInstalled();
    ASSERT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 0);
    EXPECT_EQ(GetInstalled(0).status, CM_ERROR_NOT_FOUND);
    ASSERT_EQ(OMRUCM_GetIsDirty(&dirty), CM_SUCCESS);
    EXPECT_EQ(dirty, 1);
}

TEST_F(Installed, DisabledImplementationIsStillListed) {
    const char* guid = "12345678-1234-1234-1234-123456789ABC";
    ASSERT_EQ(OMRUCM_SetOmruEnabled(guid, 0), CM_SUCCESS);
    store.MakeKey();
    store.AddSubkey(guid, "Vendor\n");
    EXPECT_EQ(CountInstalled(), 1u);
    ExpectListed(GetInstalled(0), guid, "Vendor");
}

TEST(InstalledBeforeInitialize, BothExportsNeedAnInstance) {
    DataFolder data;
    RegistryStore store;
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
    std::uint32_t count = 7;
    EXPECT_EQ(OMRUCM_GetInstalledOmruCount(&count), CM_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(count, 7u);
    const Listing l = GetInstalled(0);
    EXPECT_EQ(l.status, CM_ERROR_NOT_INITIALIZED);
    EXPECT_TRUE(l.NothingWritten());
}

TEST(InstalledUnprivileged, WhatMayNotBeReadIsNotFoundOrFallsBack) {
    DataFolder data;
    data.WriteTable(kDefaultTable);
    RegistryStore store;
    store.MakeKey();
    store.AddSubkey("A", "Vendor A\n");
    ASSERT_EQ(::chmod(store.AddSubkey("B-closed", "Vendor B\n").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((store.AddSubkey("C-private-default", "Vendor C\n") + "/default").c_str(), 0600), 0);
    // Answers: status, keyName, friendlyName, clearedNumber, clearedText, clearedOptionalText;
    // the peer fills its buffers with "", "", 7, "x" and "x" beforehand.
    const PeerResult open = RunPeer({"init", "installedcount", "installed 0", "installed 1", "installed 2", "close"}, true);
    EXPECT_EQ(open.output,
              "0\n"
              "0 3\n"
              "0 A Vendor%20A 0 @empty @empty\n"
              "bfff0011 B-closed @empty 7 x x\n"
              "0 C-private-default C-private-default 0 @empty @empty\n"
              "0\n");

    ASSERT_EQ(::chmod(store.Key().c_str(), 0700), 0);
    const PeerResult closed = RunPeer({"init", "installedcount", "installed 0", "close"}, true);
    EXPECT_EQ(closed.output, "0\nbfff0011 0\nbfff0011 @empty @empty 7 x x\n0\n");
}

}  // namespace
}  // namespace omru::test
