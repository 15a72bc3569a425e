// The Win32 layer through the platform seam: the named mutex when its owner ends without
// releasing it, the refusals and guarantees of the atomic replace, and the table's read.
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace omru::platform {
namespace {

// A missing file is reported with EXPECT, since ASSERT needs a void function; the caller then
// still gets whatever time StatTable returned, with the failure already recorded.
std::uint64_t LastWriteTime(const std::string& path) {
    const FileVersion version = StatTable(path.c_str());
    EXPECT_NE(version, kMissingFile) << path;
    return version.time;
}

// The write sequence without the table's lock, which the named mutex makes nothing more
// here: prepared, committed, finished.
bool ReplaceFileContents(const char* path, const std::string& bytes) {
    FileVersion replaced;
    PendingFile* file = PrepareReplacement(path, bytes, replaced);
    FileVersion written;
    // The null test comes first, so a refused preparation skips the commit and yields false.
    // FinishFile runs on either path and so receives null after a refusal.
    const bool committed = file != nullptr && CommitFile(file, written);
    FinishFile(file);
    return committed;
}

// The ASSERT below returns from this helper alone: the calling test runs on with the failure
// recorded and the time unchanged.
void SetLastWriteTime(const std::string& path, std::uint64_t time) {
    HANDLE file = ::CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME value;
    // FILETIME holds the count as two 32-bit halves. For 157469184000000000 the low half is
    // 2003042304 and the high half 36663651.
    value.dwLowDateTime = static_cast<DWORD>(time & 0xFFFFFFFFu);
    value.dwHighDateTime = static_cast<DWORD>(time >> 32);
    // The null pointers leave the creation and last-access times as they are.
    EXPECT_TRUE(::SetFileTime(file, nullptr, nullptr, &value));
    ::CloseHandle(file);
}

TEST(Win32Lock, MutexLeftByAnEndedOwnerIsAcquiredLikeAFreeOne) {
    CallLock* lock = OpenCallLock();
    ASSERT_NE(lock, nullptr);
    // The owning thread ends without releasing: the mutex is abandoned.
    std::thread owner([&] { AcquireCallLock(lock); });
    // Joining first makes sure that the owner has ended, so the next thread meets an abandoned
    // mutex and not one still held.
    owner.join();
    // A Win32 mutex belongs to the thread that took it, so acquire and release have to be in the
    // same thread.
    std::thread next([&] {
        AcquireCallLock(lock);
        ReleaseCallLock(lock);
    });
    next.join();  // would hang if the abandoned mutex were not taken
    AcquireCallLock(lock);
    ReleaseCallLock(lock);
    CloseCallLock(lock);
}

// GoogleTest builds a new fixture for each test, so each has its own DataFolder object. Path()
// returns a temporary string: its c_str() is good only until the end of the full expression that
// calls it.
class Win32Replace : public ::testing::Test {
protected:
    std::string Path() const { return data.TablePath(); }
    test::DataFolder data;
};

TEST_F(Win32Replace, ReadOnlyFileIsRefusedAndLeftAsItIs) {
    test::WriteFile(Path(), "old");
    ASSERT_TRUE(::SetFileAttributesA(Path().c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(ReplaceFileContents(Path().c_str(), "new"));
    EXPECT_EQ(test::ReadFile(Path()), "old");
    EXPECT_NE(::GetFileAttributesA(Path().c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
    // The table being the sole entry also shows that the refused write left no temporary file
    // behind.
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(Win32Replace, FolderInThePlaceOfTheFileIsRefused) {
    ASSERT_TRUE(::CreateDirectoryA(Path().c_str(), nullptr));
    EXPECT_FALSE(ReplaceFileContents(Path().c_str(), "new"));
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
    std::string bytes;
    FileVersion version;
    // Either outcome will do; what matters is that the read does not report success for a folder.
    const ReadOutcome read = ReadTableFile(Path().c_str(), kTableMaxBytes, bytes, version).outcome;
    EXPECT_TRUE(read == ReadOutcome::Refused || read == ReadOutcome::NotAFile) << "a folder is not read as a file";
}

TEST_F(Win32Replace, ReplacedFileKeepsItsAttributesAndGetsALaterTime) {
    test::WriteFile(Path(), "old");
    ASSERT_TRUE(::SetFileAttributesA(Path().c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    // A last-write time far ahead of the clock (2100): the new file must still be later.
    const std::uint64_t ahead = 157469184000000000ull;
    SetLastWriteTime(Path(), ahead);
    ASSERT_TRUE(ReplaceFileContents(Path().c_str(), "new"));
    EXPECT_EQ(test::ReadFile(Path()), "new");
    // The clock alone could not give a time past 2100, so the new time has to take account of the
    // replaced file's.
    EXPECT_GT(LastWriteTime(Path()), ahead);
    EXPECT_EQ(::GetFileAttributesA(Path().c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

TEST_F(Win32Replace, WritesInQuickSuccessionEachGetALaterTime) {
    ASSERT_TRUE(ReplaceFileContents(Path().c_str(), "0"));
    std::uint64_t previous = LastWriteTime(Path());
    // Writes this close together can fall within one step of the system clock, so the strict
    // comparison fails if two of them get equal times.
    for (int i = 1; i <= 50; ++i) {
        ASSERT_TRUE(ReplaceFileContents(Path().c_str(), std::to_string(i)));
        const std::uint64_t now = LastWriteTime(Path());
        ASSERT_GT(now, previous) << i;
        previous = now;
    }
}

TEST_F(Win32Replace, ReplacedFileKeepsItsSecurityDescriptor) {
    test::WriteFile(Path(), "old");
    // Everyone may read, the local Users group may also write: nothing inherited.
    PSECURITY_DESCRIPTOR wanted = nullptr;
    // The P keeps inherited entries out, and the last entry gives SYSTEM full access. The
    // descriptor is allocated by the call and has to be freed with LocalFree.
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FR;;;WD)(A;;FRFW;;;BU)(A;;FA;;;SY)",
                                                                       SDDL_REVISION_1, &wanted, nullptr));
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into the descriptor, so wanted may be freed only after the list has been applied
    // to the file.
    ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &dacl, &defaulted));
    // Only the list is handed over, not the descriptor's P flag, so the protection from
    // inheritance has to be asked for by PROTECTED_DACL_SECURITY_INFORMATION.
    ASSERT_EQ(::SetNamedSecurityInfoA(const_cast<char*>(Path().c_str()), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                      dacl, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    ::LocalFree(wanted);
    // The list is read back from the file, so the later comparison is with what the system stored
    // and not with the text above.
    const std::string before = test::AccessList(Path());
    // Without this check, a list that never took the Users entry could pass the comparison
    // unnoticed. Wine is excepted.
    if (!test::UnderWine()) {
        ASSERT_NE(before.find(";;;BU)"), std::string::npos) << before;
    }
    ASSERT_TRUE(ReplaceFileContents(Path().c_str(), "new"));
    EXPECT_EQ(test::ReadFile(Path()), "new");
    EXPECT_EQ(test::AccessList(Path()), before);
    EXPECT_EQ(data.Entries(), std::vector<std::string>{"ConflictTbl.xml"});
}

// A temporary file whose writer died goes with the next write; one that a living writer
// holds open stays, and so does anything that is not the library's.
TEST_F(Win32Replace, LeftoversOfDeadWritersGoAndLivingWritersKeepTheirFiles) {
    test::WriteFile(Path(), "old");
    const std::string dir = data.Folder() + "\\";
    // The endings Ab3dE9 and Held99 have six characters and tmp is also taken as a leftover;
    // longer7 has seven, so that file counts as somebody else's.
    for (const char* name :
         {".ConflictTbl.xml.Ab3dE9", ".ConflictTbl.xml.tmp", ".ConflictTbl.xml.Held99", ".ConflictTbl.xml.longer7"}) {
        test::WriteFile(dir + name, "half a table");
    }
    // Share mode 0 refuses every other open, deletion included, for as long as this handle lives;
    // that is how a living writer is imitated.
    HANDLE living = ::CreateFileA((dir + ".ConflictTbl.xml.Held99").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(living, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(ReplaceFileContents(Path().c_str(), "new"));
    EXPECT_EQ(data.Entries(),
              (std::vector<std::string>{".ConflictTbl.xml.Held99", ".ConflictTbl.xml.longer7", "ConflictTbl.xml"}));
    ::CloseHandle(living);
    // With the handle closed, Held99 is a leftover like the others and this write removes it. The
    // longer7 file stays again, so its name protects it and not an open handle.
    ASSERT_TRUE(ReplaceFileContents(Path().c_str(), "newer"));
    EXPECT_EQ(data.Entries(), (std::vector<std::string>{".ConflictTbl.xml.longer7", "ConflictTbl.xml"}));
    EXPECT_EQ(test::ReadFile(Path()), "newer");
}

}  // namespace
}  // namespace omru::platform
