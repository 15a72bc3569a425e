// Calls of the two installed-implementations exports into sentinel-filled buffers, and
// what the tests expect of a listing; shared by the tests of every platform's key.
#ifndef OMRU_TESTS_INSTALLED_LISTING_H
#define OMRU_TESTS_INSTALLED_LISTING_H

#include <cstring>
#include <string>

#include "support/TestSupport.h"

namespace omru::test {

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

inline Listing GetInstalled(std::uint32_t index, bool withOptional = true) {
    Listing l;
    l.status =
        OMRUCM_GetInstalledOmru(index, &l.number, l.key, l.cleared, l.friendly, withOptional ? l.optional : nullptr);
    return l;
}

// Expects a successful listing with every cleared output cleared.
inline void ExpectListed(const Listing& l, const std::string& key, const std::string& friendly) {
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

inline std::uint32_t CountInstalled(CmStatus expected = CM_SUCCESS) {
    std::uint32_t count = 7;
    EXPECT_EQ(OMRUCM_GetInstalledOmruCount(&count), expected);
    return count;
}

// Expects a listing of nothing: the count (with `countStatus`) is 0, and the first entry is
// not found and writes nothing.
inline void ExpectNothingListed(CmStatus countStatus = CM_SUCCESS) {
    EXPECT_EQ(CountInstalled(countStatus), 0u);
    const Listing l = GetInstalled(0);
    EXPECT_EQ(l.status, CM_ERROR_NOT_FOUND);
    EXPECT_TRUE(l.NothingWritten());
}

// A test of the listing: a throwaway data folder and key, and one reference open for the
// test, whose close at its end must succeed.
class InstalledListingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS); }
    void TearDown() override { EXPECT_EQ(OMRUCM_Close(), CM_SUCCESS); }

    DataFolder data;
    InstalledKey key;
};

}  // namespace omru::test

#endif
