// Running out of memory around the query index: building it, a reload cut short after it was
// built, and an edit cut short. No answer may change for it, and none may come from an
// index of a table that is gone.
#include <string>

#include "boundary/Library.h"
#include "support/AllocationFaults.h"
#include "support/TestSupport.h"

namespace omru::test {
namespace {

const std::string kA = "11111111-2222-3333-4444-555555555555";
const std::string kB = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

std::string ThreeResources(const std::string& chosen) {
    // clang-format off
    return "<Conflicts storeConflictsOnly=\"no\">\n"
           "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n"
           "  <Manager clsid=\"" + chosen + "\" userSpecified=\"1\" comments=\"\" />\n"
           "</Resource>\n"
           "<Resource interfaceType=\"2\" interfaceNumber=\"0\" sessionType=\"" + std::string(40, 'L') + "\">\n"
           "  <Manager clsid=\"" + kB + "\" userSpecified=\"2\" comments=\"\" />\n"
           "</Resource>\n"
           "<Resource interfaceType=\"3\" interfaceNumber=\"0\" sessionType=\"NONE\">\n"
           "  <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"\" />\n"
           "</Resource>\n"
           "<Resource interfaceType=\"3\" interfaceNumber=\"1\" sessionType=\"NONE\">\n"
           "  <Manager clsid=\"" + kB + "\" userSpecified=\"0\" comments=\"\" />\n"
           "</Resource>\n"
           "</Conflicts>\n";
    // clang-format on
}

// The clsid a lookup of 1/0/panel answers, or its status when it fails.
std::string Chosen() {
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
    CmBoolean user = 0;
    const CmStatus status = OMRUCM_FindChosenHandler(1, 0, "panel", clsid, &user);
    return status == CM_SUCCESS ? std::string(clsid) : Hex(status);
}

// The clsid a lookup of the key answers, or its status when it fails.
std::string ChosenOf(std::uint16_t type, const char* session) {
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
    CmBoolean user = 0;
    const CmStatus status = OMRUCM_FindChosenHandler(type, 0, session, clsid, &user);
    return status == CM_SUCCESS ? std::string(clsid) : Hex(status);
}

// Every answer of the queries of the table, the lookup above among them.
std::string Answers() {
    std::int32_t count = -1;
    std::string all = Hex(OMRUCM_GetResourceCount(&count)) + " " + std::to_string(count);
    for (std::int32_t i = 0; i <= count; ++i) {
        std::uint16_t type = 0, number = 0, handlers = 0;
        char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "";
        all += " " + Hex(OMRUCM_QueryResource(i, &type, &number, session, &handlers)) + " " + session + " " +
               std::to_string(handlers);
    }
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
    CmBoolean user = 0;
    const std::string longSession(40, 'l');
    all += " " + Hex(OMRUCM_FindChosenHandler(2, 0, longSession.c_str(), clsid, &user)) + " " + clsid;
    return all + " " + Chosen() + " " + ChosenOf(3, "none") + " " + ChosenOf(4, "new");
}

bool IsDirty() {
    CmBoolean dirty = 7;
    OMRUCM_GetIsDirty(&dirty);
    return dirty != 0;
}

class QueryIndexAllocation : public ::testing::Test {
protected:
    void SetUp() override {
        boundary::OnProcessAttach();
        data.WriteTable(ThreeResources(kA));
        ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    }
    void TearDown() override {
        DisarmAllocation();
        boundary::OnProcessDetach();
    }
    DataFolder data;
};

// One query's raw answer, so that nothing but the query allocates while the fault is armed.
struct RawAnswer {
    CmStatus status = 0;
    std::int32_t count = -1;
    std::uint16_t type = 0, number = 0, handlers = 0;
    CmBoolean user = 0;
    char text[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "";
    bool operator==(const RawAnswer& o) const {
        return status == o.status && count == o.count && type == o.type && number == o.number &&
               handlers == o.handlers && user == o.user && std::string(text) == o.text;
    }
};

RawAnswer Query(int which) {
    RawAnswer a;
    switch (which) {
    case 0: a.status = OMRUCM_FindChosenHandler(1, 0, "panel", a.text, &a.user); break;
    case 1: a.status = OMRUCM_GetResourceCount(&a.count); break;
    case 2: a.status = OMRUCM_QueryResource(1, &a.type, &a.number, a.text, &a.handlers); break;
    default: a.status = OMRUCM_QueryResourceHandler(1, 0, a.text, &a.user, nullptr); break;
    }
    return a;
}

TEST_F(QueryIndexAllocation, AnIndexThatCannotBeBuiltChangesNoAnswer) {
    const std::string reference = Answers();
    ASSERT_EQ(Chosen(), kA);
    for (const int which : {0, 1, 2, 3}) {
        const RawAnswer expected = Query(which);
        for (const Persistence persistence : {Persistence::Transient, Persistence::Persistent}) {
            for (std::uint64_t n = 1;; ++n) {
                ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
                // The first query after a load walks the document; the second builds the index.
                ASSERT_TRUE(Query(which) == expected);
                FailAllocation(n, persistence);
                const RawAnswer answer = Query(which);
                const bool met = AllocationFaultMet();
                DisarmAllocation();
                EXPECT_TRUE(answer == expected) << "query " << which << ", allocation " << n;
                EXPECT_EQ(Answers(), reference) << "query " << which << ", allocation " << n << ", then with memory";
                if (!met) {
                    EXPECT_GT(n, 1u) << "building the index allocates";
                    break;
                }
            }
        }
    }
}

TEST_F(QueryIndexAllocation, AReloadCutShortNeverLeavesTheOldTableAnswering) {
    for (std::uint64_t n = 1;; ++n) {
        data.WriteTable(ThreeResources(kA));
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        // Asked twice, so that the index is built before the fault.
        ASSERT_EQ(Chosen(), kA);
        ASSERT_EQ(Chosen(), kA);
        data.WriteTable(ThreeResources(kB));
        FailAllocation(n, Persistence::Transient);
        const CmStatus reloaded = OMRUCM_ReloadFile();
        const bool met = AllocationFaultMet();
        DisarmAllocation();
        // A reload that failed leaves either no table (the next call loads the file) or the
        // default one, unsaved.
        EXPECT_EQ(Chosen(), IsDirty() ? Hex(CM_ERROR_NOT_FOUND) : kB) << "allocation " << n << ", " << Hex(reloaded);
        if (!met) {
            EXPECT_EQ(reloaded, CM_SUCCESS);
            break;
        }
    }
}

TEST_F(QueryIndexAllocation, AnEditCutShortIsAnsweredAsTheTableNowIs) {
    // Additions that the index follows rather than being dropped: a handler that takes the
    // mark of a resource, a new resource, and the first mark of a resource that had none
    // (its clsid needs room in the index).
    const struct {
        const char* what;
        CmStatus (*edit)();
        std::uint16_t type;
        const char* session;
        std::string done;    // what the lookup answers after the edit
        std::string undone;  // ... and before it, or after one that ran out of memory
    } cases[] = {
        {"a handler takes the mark", [] { return OMRUCM_CreateHandler(1, 0, "PANEL", kB.c_str(), 1, "takes over"); }, 1,
         "panel", kB, kA},
        {"a new resource", [] { return OMRUCM_CreateHandler(4, 0, "new", kB.c_str(), 1, nullptr); }, 4, "NEW", kB,
         Hex(CM_ERROR_NOT_FOUND)},
        {"a resource's first mark", [] { return OMRUCM_CreateHandler(3, 0, "none", kA.c_str(), 1, nullptr); }, 3,
         "NONE", kA, Hex(CM_ERROR_NOT_FOUND)},
    };
    for (const auto& c : cases) {
        for (const Persistence persistence : {Persistence::Transient, Persistence::Persistent}) {
            for (std::uint64_t n = 1;; ++n) {
                ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
                // Asked twice, so that the index is built before the fault.
                ASSERT_EQ(ChosenOf(c.type, c.session), c.undone);
                ASSERT_EQ(ChosenOf(c.type, c.session), c.undone);
                FailAllocation(n, persistence);
                const CmStatus edited = c.edit();
                const bool met = AllocationFaultMet();
                DisarmAllocation();
                // An edit that ran out of memory leaves the table as it was.
                const std::string expected = edited == CM_SUCCESS ? c.done : c.undone;
                EXPECT_EQ(ChosenOf(c.type, c.session), expected)
                    << c.what << ", allocation " << n << ", " << Hex(edited);
                const std::string answers = Answers();
                // Written and loaded again, the table answers the same.
                if (IsDirty()) {
                    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
                }
                ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
                EXPECT_EQ(Answers(), answers) << c.what << ", allocation " << n << ", loaded again";
                data.WriteTable(ThreeResources(kA));
                if (!met) {
                    EXPECT_EQ(edited, CM_SUCCESS) << c.what;
                    break;
                }
            }
        }
    }
}

}  // namespace
}  // namespace omru::test
