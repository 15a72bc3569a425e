// The directory store that stands in for the installed-implementations key on POSIX:
// which entries are subkeys, how the file `default` is read, links, byte order, the root
// named by the environment, and what another account may not read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "InstalledListing.h"

namespace omru::test {
namespace {

namespace fs = std::filesystem;

// Adds a subkey to `key`, with a file `default` of exactly the bytes of `value` unless it
// is nullopt (InstalledKey writes a friendly name as an installer would); returns its path.
std::string AddSubkey(const InstalledKey& key, const std::string& name,
                      const std::optional<std::string>& value = std::nullopt) {
    const std::string path = key.Path() + "/" + name;
    fs::create_directories(path);
    if (value) {
        WriteFile(path + "/default", *value);
    }
    return path;
}

using PosixInstalled = InstalledListingTest;

TEST_F(PosixInstalled, KeyThatCannotBeOpenedIsNotFoundAndWritesNothing) {
    struct Case {
        const char* what;
        std::function<void(const InstalledKey&)> arrange;
    };
    const Case cases[] = {
        {"no registry root at all", [](const InstalledKey& s) { fs::remove_all(s.Root()); }},
        {"root without the key", [](const InstalledKey& s) { fs::create_directories(s.Root() + "/OMRU.GlobalRM"); }},
        {"key is a plain file",
         [](const InstalledKey& s) {
             fs::create_directories(s.Root() + "/OMRU.GlobalRM");
             WriteFile(s.Path(), "not a directory");
         }},
        {"key is a dangling link",
         [](const InstalledKey& s) {
             fs::create_directories(s.Root() + "/OMRU.GlobalRM");
             fs::create_directory_symlink(s.Root() + "/nowhere", s.Path());
         }},
        {"relative root",
         [](const InstalledKey& s) {
             // Even where the relative path would name a real key from the working folder.
             s.Make();
             AddSubkey(s, "A", "Vendor A\n");
             ASSERT_EQ(::chdir(s.Root().c_str()), 0);
             ::setenv("OMRU_REGISTRY_ROOT", ".", 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstalledKey fresh;
        c.arrange(fresh);
        ExpectNothingListed(CM_ERROR_NOT_FOUND);
        ASSERT_EQ(::chdir("/"), 0);
    }
}

TEST_F(PosixInstalled, EmptyKeyCountsNoneAndListsNothing) {
    key.Make();
    // Plain files and links to anything but a directory are not subkeys.
    WriteFile(key.Path() + "/default", "Vendor\n");
    WriteFile(key.Path() + "/12345678-1234-1234-1234-123456789ABC", "");
    fs::create_symlink(key.Path() + "/default", key.Path() + "/link-to-file");
    fs::create_symlink(key.Path() + "/missing", key.Path() + "/dangling");
    ExpectNothingListed();
}

TEST_F(PosixInstalled, SubkeysAreListedInByteOrderWithTheirDefaultValues) {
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
    key.Make();
    for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
        AddSubkey(key, c->name, c->value);
    }
    WriteFile(key.Path() + "/9-plain-file", "");
    ASSERT_EQ(CountInstalled(), cases.size());
    for (std::uint32_t i = 0; i < cases.size(); ++i) {
        ExpectListed(GetInstalled(i), cases[i].name, cases[i].friendly);
    }
}

TEST_F(PosixInstalled, DefaultThatIsNoRegularFileFallsBackToTheName) {
    key.Make();
    fs::create_directories(AddSubkey(key, "dir") + "/default");
    ASSERT_EQ(::mkfifo((AddSubkey(key, "fifo") + "/default").c_str(), 0644), 0);
    const std::string target = key.Root() + "/elsewhere";
    WriteFile(target, "Through a link\n");
    fs::create_symlink(target, AddSubkey(key, "link") + "/default");
    ASSERT_EQ(CountInstalled(), 3u);
    ExpectListed(GetInstalled(0), "dir", "dir");
    ExpectListed(GetInstalled(1), "fifo", "fifo");
    ExpectListed(GetInstalled(2), "link", "Through a link");
}

TEST_F(PosixInstalled, LinkToADirectoryIsASubkey) {
    key.Make();
    const std::string target = key.Root() + "/vendor-b";
    fs::create_directories(target);
    WriteFile(target + "/default", "Vendor B\n");
    fs::create_directory_symlink(target, key.Path() + "/B");
    AddSubkey(key, "A", "Vendor A\n");
    ASSERT_EQ(CountInstalled(), 2u);
    ExpectListed(GetInstalled(0), "A", "Vendor A");
    ExpectListed(GetInstalled(1), "B", "Vendor B");
}

TEST_F(PosixInstalled, RootIsLookedUpOnEveryCall) {
    key.Make();
    AddSubkey(key, "A", "Vendor A\n");
    AddSubkey(key, "B", "Vendor B\n");
    EXPECT_EQ(CountInstalled(), 2u);
    InstalledKey other;
    other.Make();
    EXPECT_EQ(CountInstalled(), 0u);
    ::setenv("OMRU_REGISTRY_ROOT", key.Root().c_str(), 1);
    EXPECT_EQ(CountInstalled(), 2u);
}

TEST(PosixInstalledUnprivileged, WhatMayNotBeReadIsNotFoundOrFallsBack) {
    DataFolder data;
    data.WriteTable(kDefaultTable);
    InstalledKey key;
    key.Make();
    AddSubkey(key, "A", "Vendor A\n");
    ASSERT_EQ(::chmod(AddSubkey(key, "B-closed", "Vendor B\n").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((AddSubkey(key, "C-private-default", "Vendor C\n") + "/default").c_str(), 0600), 0);
    // Answers: status, keyName, friendlyName, clearedNumber, clearedText, clearedOptionalText;
    // the peer fills its buffers with "", "", 7, "x" and "x" beforehand.
    const PeerResult open =
        RunPeer({"init", "installedcount", "installed 0", "installed 1", "installed 2", "close"}, true);
    EXPECT_EQ(open.output,
              "0\n"
              "0 3\n"
              "0 A Vendor%20A 0 @empty @empty\n"
              "bfff0011 B-closed @empty 7 x x\n"
              "0 C-private-default C-private-default 0 @empty @empty\n"
              "0\n");

    ASSERT_EQ(::chmod(key.Path().c_str(), 0700), 0);
    const PeerResult closed = RunPeer({"init", "installedcount", "installed 0", "close"}, true);
    EXPECT_EQ(closed.output, "0\nbfff0011 0\nbfff0011 @empty @empty 7 x x\n0\n");
}

}  // namespace
}  // namespace omru::test
