// The queries answer from an index of the table, unsaved changes or not. These tests hold
// the index to the table as it is now: after every kind of change a query must see the new
// answer, never the one the index was built for; on odd tables, and after runs of edits
// that the index follows rather than being built again, it must answer exactly as the
// walks of the document do; and a key is found by its whole text, never by its hash.
#include <functional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace omru::test {
namespace {

const std::string kA = "AAAAAAAA-1111-2222-3333-444444444444";
const std::string kB = "BBBBBBBB-1111-2222-3333-444444444444";
const std::string kC = "CCCCCCCC-1111-2222-3333-444444444444";
const std::string kD = "DDDDDDDD-1111-2222-3333-444444444444";

std::string Manager(const std::string& clsid, const std::string& user) {
    return "  <Manager clsid=\"" + clsid + "\" userSpecified=\"" + user + "\" comments=\"\" />\n";
}

std::string Table(const std::string& body) {
    return "<Conflicts storeConflictsOnly=\"no\">\n" + body + "</Conflicts>\n";
}

// Two resources: 1/0/PANEL chooses A (B is its other handler), 6/2/STREAM chooses B.
const std::string kTwoResources =
    Table("<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\n" + Manager(kA, "1") +
          // clang-format off
    Manager(kB, "0") + "</Resource>\n"
    "<Resource interfaceType=\"6\" interfaceNumber=\"2\" sessionType=\"STREAM\">\n" + Manager(kB, "2") +
    "</Resource>\n");
// clang-format on

class QueryIndex : public TableTest {
protected:
    // While set, each query below runs on the table loaded again, as the first lookup since
    // a load: the walks of the document answer it, not the index. Only for a table that
    // holds no unsaved change.
    static inline bool walking = false;
    static void Ask() {
        if (walking) {
            ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        }
    }
    // What a lookup answers, as "status clsid mark"; "-" when it found nothing.
    static std::string Chosen(std::uint32_t type, std::uint32_t number, const char* session) {
        Ask();
        char clsid[OMRUCM_GUID_BUFFER_SIZE + 8] = "untouched";
        CmBoolean user = 0xBEEF;
        const CmStatus status = OMRUCM_FindChosenHandler(type, number, session, clsid, &user);
        if (status == CM_ERROR_NOT_FOUND && user == 0xBEEF && std::string(clsid) == "untouched") {
            return "-";
        }
        return Hex(status) + " " + clsid + " " + std::to_string(user);
    }
    // Every resource as "type/number/SESSION:handlers" (or its failing status), then
    // QueryResourceHandler's first handler of each.
    static std::string Listing() {
        std::int32_t count = -1;
        Ask();
        EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
        std::string listing;
        for (std::int32_t i = 0; i <= count; ++i) {
            std::uint16_t type = 0xBEEF, number = 0xBEEF, handlers = 0xBEEF;
            char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "untouched";
            Ask();
            const CmStatus status = OMRUCM_QueryResource(i, &type, &number, session, &handlers);
            char clsid[OMRUCM_GUID_BUFFER_SIZE] = "untouched";
            CmBoolean user = 0xBEEF;
            Ask();
            const CmStatus handler = OMRUCM_QueryResourceHandler(i, 0, clsid, &user, nullptr);
            listing += (i > 0 ? " " : "") + Hex(status) + ":" + std::to_string(type) + "/" + std::to_string(number) +
                       "/" + session + ":" + std::to_string(handlers) + "," + Hex(handler) + ":" + clsid + "/" +
                       std::to_string(user);
        }
        return listing;
    }
    // Whether the implementation is enabled, as "status flag".
    static std::string Enabled(const std::string& clsid) {
        Ask();
        CmBoolean enabled = 7;
        const CmStatus status = OMRUCM_GetOmruEnabled(clsid.c_str(), &enabled);
        return Hex(status) + " " + std::to_string(enabled);
    }
    // The lookups of the two resources and of 8/1/PORT, which the edits below may create.
    static std::string Lookups() {
        return Chosen(1, 0, "panel") + " | " + Chosen(6, 2, "STREAM") + " | " + Chosen(8, 1, "Port");
    }
    static std::string Everything() { return Lookups() + " || " + Listing(); }
};

std::string Found(const std::string& clsid, int mark) {
    return Hex(CM_SUCCESS) + " " + clsid + " " + std::to_string(mark);
}

TEST_F(QueryIndex, EveryEditIsSeenByTheNextQueryAndAfterItsFlush) {
    const struct {
        const char* what;
        CmStatus (*edit)();
        std::string lookups;  // "" when the edit changes none of them
    } cases[] = {
        {"a handler that takes the mark", [] { return OMRUCM_CreateHandler(1, 0, "panel", kB.c_str(), 1, nullptr); },
         Found(kB, 1) + " | " + Found(kB, 2) + " | -"},
        {"a new resource", [] { return OMRUCM_CreateHandler(8, 1, "PORT", kA.c_str(), 3, "new"); },
         Found(kA, 1) + " | " + Found(kB, 2) + " | " + Found(kA, 3)},
        {"the mark taken away", [] { return OMRUCM_CreateHandler(1, 0, "PANEL", kA.c_str(), 0, nullptr); },
         "- | " + Found(kB, 2) + " | -"},
        {"the chosen handler deleted", [] { return OMRUCM_DeleteHandler(1, 0, "PANEL", kA.c_str()); },
         "- | " + Found(kB, 2) + " | -"},
        {"a resource's last handler deleted", [] { return OMRUCM_DeleteHandler(6, 2, "stream", kB.c_str()); },
         Found(kA, 1) + " | - | -"},
        {"an implementation's handlers deleted", [] { return OMRUCM_DeleteHandlerByGUID(kA.c_str()); },
         "- | " + Found(kB, 2) + " | -"},
        {"the first resource deleted", [] { return OMRUCM_DeleteResourceByIndex(0); }, "- | " + Found(kB, 2) + " | -"},
        {"every resource cleared", [] { return OMRUCM_ClearResourceHandlersFromTable(); }, "- | - | -"},
        {"conflicts only", [] { return OMRUCM_SetStoreConflictsOnly(1); }, Found(kA, 1) + " | - | -"},
        {"an implementation disabled", [] { return OMRUCM_SetOmruEnabled(kB.c_str(), 0); }, Found(kA, 1) + " | - | -"},
        {"the whole table reset", [] { return OMRUCM_ClearEntireTable(); }, "- | - | -"},
        {"a preferred implementation", [] { return OMRUCM_SetOmruPreferred(kA.c_str()); }, ""},
    };
    const std::string before = Found(kA, 1) + " | " + Found(kB, 2) + " | -";
    data.WriteTable(kTwoResources);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.WriteTable(kTwoResources);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        ASSERT_EQ(Lookups(), before);
        ASSERT_EQ(c.edit(), CM_SUCCESS);
        const std::string edited = Everything();
        EXPECT_EQ(Lookups(), c.lookups.empty() ? before : c.lookups);
        // Flushed, the table is clean again and answers from an index built anew; read back
        // by a reload, it is the same table.
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        EXPECT_EQ(Everything(), edited);
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        EXPECT_EQ(Everything(), edited);
    }
}

TEST_F(QueryIndex, ChangesFromOutsideTheEditsAreSeen) {
    const std::string before = Found(kA, 1) + " | " + Found(kB, 2) + " | -";
    const std::string other = Table("<Resource interfaceType=\"8\" interfaceNumber=\"1\" sessionType=\"PORT\">\n" +
                                    Manager(kB, "5") + "</Resource>\n");
    const std::string afterOther = "- | - | " + Found(kB, 5);
    data.WriteTable(kTwoResources);
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    ASSERT_EQ(Lookups(), before);

    // A reload drops the unsaved edit, and the answers with it.
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "PANEL", kB.c_str(), 1, nullptr), CM_SUCCESS);
    ASSERT_EQ(Chosen(1, 0, "PANEL"), Found(kB, 1));
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    EXPECT_EQ(Lookups(), before);

    // Another writer's table is loaded by the next refreshing call.
    data.WriteTable(other);
    EXPECT_EQ(Lookups(), afterOther);

    // Another process's edit and flush.
    const PeerResult r = RunPeer({"init", "delete 8 1 port " + kB, "flush 1", "close"});
    ASSERT_EQ(r.output, "0\n0\n0 0\n0\n");
    EXPECT_EQ(Lookups(), "- | - | -");

    // A flush that reloads because another writer came first drops the edit, and the table
    // it loads answers.
    data.WriteTable(kTwoResources);
    EXPECT_EQ(Lookups(), before);
    ASSERT_EQ(OMRUCM_CreateHandler(8, 1, "PORT", kA.c_str(), 1, nullptr), CM_SUCCESS);
    data.WriteTable(other);
    ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_OR_RELOAD, nullptr), CM_SUCCESS);
    EXPECT_EQ(Dirty(), 0);
    EXPECT_EQ(Lookups(), afterOther);

    // A file that no longer loads puts the default table in place.
    data.WriteTable("<Conflicts");
    EXPECT_EQ(Lookups(), "- | - | -");
    EXPECT_EQ(Listing(),
              Hex(CM_ERROR_NOT_FOUND) + ":48879/48879/untouched:48879," + Hex(CM_ERROR_NOT_FOUND) + ":untouched/48879");
}

// Both ways of answering meet on tables as odd as another hand writes them: as loaded, and
// after a run of edits made while the table holds unsaved changes, some of which the index
// follows (additions, a preferred implementation, a setting that prunes nothing) and some
// of which drop it (a deletion, an implementation disabled and enabled again, as the tool
// holds a table for reading).
TEST_F(QueryIndex, IndexAnswersAsTheWalksDoOnOddTables) {
    const std::string tooLongClsid = kA + "0";
    const std::string longSession(300, 's');
    const std::string resourceOf = "<Resource interfaceType=\"";
    const struct {
        const char* what;
        std::string body;
        std::vector<std::string> sessions;
    } cases[] = {
        {"duplicate keys in other cases",
         // clang-format off
         resourceOf + "1\" interfaceNumber=\"0\" sessionType=\"panel\">" + Manager(kA, "0") + Manager(kB, "7") +
             "</Resource>\n" + resourceOf + "1\" interfaceNumber=\"0\" sessionType=\"PANEL\">" + Manager(kA, "1") +
             "</Resource>\n",
         // clang-format on
         {"PANEL", "pAnEl", "PANE", "PANELS", ""}},
        {"numbers out of range and unreadable",
         resourceOf + "-1\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "1") + "</Resource>\n" +
             resourceOf + "65536\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "1") + "</Resource>\n" +
             resourceOf + "1\" interfaceNumber=\"70000\" sessionType=\"A\">" + Manager(kA, "1") + "</Resource>\n" +
             resourceOf + "2\" interfaceNumber=\"x\" sessionType=\"A\">" + Manager(kA, "1") + "</Resource>\n" +
             resourceOf + "1\" interfaceNumber=\" 0x\" sessionType=\"A\">" + Manager(kB, "-1") + "</Resource>\n" +
             resourceOf + "2\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kB, "1") + "</Resource>\n" +
             "<Resource interfaceNumber=\"0\" sessionType=\"A\" />\n" + resourceOf +
             "3\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kB, "1") + "</Resource>\n",
         {"A", "a", "B"}},
        {"missing and long texts",
         resourceOf + "1\" interfaceNumber=\"0\">" + Manager(kA, "1") + "</Resource>\n" + resourceOf +
             "1\" interfaceNumber=\"0\" sessionType=\"\">" + "<Manager userSpecified=\"4\" />" + "</Resource>\n" +
             resourceOf + "2\" interfaceNumber=\"0\" sessionType=\"" + longSession + "\">" +
             Manager(tooLongClsid, "2") + "</Resource>\n" + resourceOf + "3\" interfaceNumber=\"0\" sessionType=\"" +
             longSession + "\">" + Manager(kB, "3") + "</Resource>\n",
         {"", longSession, "S"}},
        {"walks that end early",
         resourceOf + "1\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "0") + "<!-- note -->" +
             // clang-format off
             Manager(kB, "1") + "</Resource>\n" + resourceOf + "2\" interfaceNumber=\"0\" sessionType=\"A\">" +
             "<Other clsid=\"" + kB + "\" userSpecified=\"9\" />" + Manager(kA, "1") + "</Resource>\n" +
             "<!--Resource-->\n" + resourceOf + "3\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "1") +
             "</Resource>\n",
         // clang-format on
         {"A"}},
        {"attributes the walks pass over",
         "<Resource extra=\"1\" interfaceType=\" 1\" interfaceNumber=\"+0\" sessionType=\"A\" interfaceType2=\"5\">" +
             Manager(kA, "1 ") + "</Resource>\n" +
             "<resource interfaceType=\"2\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "1") +
             "</resource>\n",
         {"A"}},
        {"disabled implementations, the walk over them ending early",
         "<Disabled_Omru clsid=\"cccccccc-1111-2222-3333-444444444444\" />\n" + resourceOf +
             "1\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kA, "1") + "</Resource>\n" +
             "<Disabled_Omru />\n<Disabled_Omru clsid=\"" + kD + "\" />\n<Disabled_Omru clsid=\"" + kD +
             "\" />\n<!--Disabled_Omru-->\n<Disabled_Omru clsid=\"" + kB + "\" />\n" + resourceOf +
             "2\" interfaceNumber=\"0\" sessionType=\"A\">" + Manager(kB, "1") + "</Resource>\n",
         {"A"}},
    };
    bool open = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        data.WriteTable(Table(c.body));
        if (!open) {
            ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
            open = true;
        }
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        const auto answers = [&] {
            std::string all = Listing();
            for (std::uint32_t type = 0; type <= 3; ++type) {
                for (const std::string& session : c.sessions) {
                    all += " | " + Chosen(type, 0, session.c_str()) + " " + Chosen(type | 0x10000, 0, session.c_str());
                }
            }
            all += " | " + Chosen(65535, 0, "A") + " " + Chosen(1, 70000 & 0xFFFF, "A");
            for (const std::string& clsid : {kA, kB, kC, kD}) {
                all += " | " + Enabled(clsid);
            }
            return all;
        };
        ASSERT_EQ(Dirty(), 0);
        answers();  // builds the index
        const std::string indexed = answers();
        walking = true;
        EXPECT_EQ(answers(), indexed);
        walking = false;

        // Edits of the table's own keys and of new ones, with queries between them.
        std::vector<std::function<CmStatus()>> edits;
        for (std::uint16_t type = 0; type <= 3; ++type) {
            for (const std::string& session : c.sessions) {
                const std::string& clsid = type % 2 == 0 ? kA : kB;
                edits.push_back(
                    [=] { return OMRUCM_CreateHandler(type, 0, session.c_str(), clsid.c_str(), type, "x"); });
            }
        }
        edits.push_back([] { return OMRUCM_SetOmruPreferred(kA.c_str()); });
        edits.push_back([] { return OMRUCM_CreateHandler(1, 0, "A", kC.c_str(), 1, nullptr); });
        edits.push_back([] { return OMRUCM_CreateHandler(1, 0, "A", kD.c_str(), 1, nullptr); });
        edits.push_back([] { return OMRUCM_CreateHandler(1, 0, "a", kB.c_str(), 5, nullptr); });
        edits.push_back([] { return OMRUCM_CreateHandler(9, 9, "NEW", kA.c_str(), 1, nullptr); });
        edits.push_back([] { return OMRUCM_CreateHandler(9, 9, "new", kB.c_str(), 1, nullptr); });
        edits.push_back([] { return OMRUCM_SetStoreConflictsOnly(0); });
        edits.push_back([] { return OMRUCM_DeleteHandler(2, 0, "A", kA.c_str()); });
        edits.push_back([] { return OMRUCM_SetOmruEnabled(kD.c_str(), 1); });
        edits.push_back([] { return OMRUCM_SetOmruEnabled(kC.c_str(), 0); });
        edits.push_back([] { return OMRUCM_SetOmruEnabled(kC.c_str(), 1); });
        edits.push_back([] { return OMRUCM_CreateHandler(9, 9, "NEW", kA.c_str(), 0, nullptr); });
        edits.push_back([] { return OMRUCM_CreateHandler(0, 0, "A", kA.c_str(), 7, nullptr); });
        for (const auto& edit : edits) {
            edit();
            answers();
        }
        ASSERT_EQ(Dirty(), 1);
        const std::string followed = answers();
        // Written and read back, the same document answers through the walks.
        ASSERT_EQ(OMRUCM_FlushConflictFile(CM_FLUSH_FORCE, nullptr), CM_SUCCESS);
        walking = true;
        EXPECT_EQ(answers(), followed);
        walking = false;
    }
}

// BEWPFYTS and YLXRESED have one hash: only the whole text tells their resources apart, in
// a lookup and in an addition alike.
TEST_F(QueryIndex, SessionTypesOfOneHashAreToldApart) {
    const std::string first = "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"BEWPFYTS\">\n" +
                              Manager(kA, "1") + "</Resource>\n";
    const std::string second = "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"YLXRESED\">\n" +
                               Manager(kB, "2") + "</Resource>\n";
    const auto lookups = [] {
        return Chosen(1, 0, "bewpfyts") + " | " + Chosen(1, 0, "YLXRESED") + " | " + Chosen(1, 0, "ylxresed");
    };
    data.WriteTable(Table(first + second));
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    lookups();  // builds the index
    EXPECT_EQ(lookups(), Found(kA, 1) + " | " + Found(kB, 2) + " | " + Found(kB, 2));
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "ylxresed", kC.c_str(), 3, nullptr), CM_SUCCESS);
    EXPECT_EQ(lookups(), Found(kA, 1) + " | " + Found(kC, 3) + " | " + Found(kC, 3));
    EXPECT_EQ(Listing(), Hex(CM_SUCCESS) + ":1/0/BEWPFYTS:1," + Hex(CM_SUCCESS) + ":" + kA + "/1 " + Hex(CM_SUCCESS) +
                             ":1/0/YLXRESED:2," + Hex(CM_SUCCESS) + ":" + kB + "/0 " + Hex(CM_ERROR_NOT_FOUND) +
                             ":48879/48879/untouched:48879," + Hex(CM_ERROR_NOT_FOUND) + ":untouched/48879");

    // With only the first resource, the second key names none, and its addition makes one.
    data.WriteTable(Table(first));
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    lookups();
    EXPECT_EQ(lookups(), Found(kA, 1) + " | - | -");
    ASSERT_EQ(OMRUCM_CreateHandler(1, 0, "YLXRESED", kB.c_str(), 2, nullptr), CM_SUCCESS);
    EXPECT_EQ(lookups(), Found(kA, 1) + " | " + Found(kB, 2) + " | " + Found(kB, 2));
    std::int32_t count = 0;
    EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
    EXPECT_EQ(count, 2);
}

// Keys that share one hash are told apart by their whole text, however many there are; past
// what the index takes (so that no lookup has to step through them all), the walks answer,
// and just as well. Additions take the index there too.
TEST_F(QueryIndex, KeysMadeToShareAHashAreFoundAsTheWalksFindThem) {
    const auto resources = [](int from, int to) {
        std::string body;
        for (int i = from; i < to; ++i) {
            body += "<Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"" + SharedHashSession(i) +
                    "\">\n" + Manager(i % 2 == 0 ? kA : kB, std::to_string(i + 1)) + "</Resource>\n";
        }
        return body;
    };
    const auto allFound = [](int count) {
        for (int pass = 0; pass < 2; ++pass) {
            for (int i = 0; i < count; ++i) {
                std::string session = SharedHashSession(i);
                session[0] = static_cast<char>(session[0] - 'A' + 'a');
                if (Chosen(1, 0, session.c_str()) != Found(i % 2 == 0 ? kA : kB, i + 1)) {
                    return "resource " + std::to_string(i) + " of " + std::to_string(count) + ": " +
                           Chosen(1, 0, session.c_str());
                }
            }
        }
        return std::string("all found");
    };
    bool open = false;
    for (const int count : {200, 300}) {
        data.WriteTable(Table(resources(0, count)));
        if (!open) {
            ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
            open = true;
        }
        ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
        EXPECT_EQ(allFound(count), "all found");
        EXPECT_EQ(Chosen(1, 0, SharedHashSession(count).c_str()), "-");
        EXPECT_EQ(Chosen(1, 0, SharedHashSession(0).substr(8).c_str()), "-");
    }
    data.WriteTable(Table(resources(0, 200)));
    ASSERT_EQ(OMRUCM_ReloadFile(), CM_SUCCESS);
    ASSERT_EQ(allFound(200), "all found");
    for (int i = 200; i < 300; ++i) {
        const std::string& clsid = i % 2 == 0 ? kA : kB;
        ASSERT_EQ(OMRUCM_CreateHandler(1, 0, SharedHashSession(i).c_str(), clsid.c_str(), i + 1, nullptr), CM_SUCCESS);
        ASSERT_EQ(Chosen(1, 0, SharedHashSession(i).c_str()), Found(clsid, i + 1)) << i;
    }
    EXPECT_EQ(allFound(300), "all found");
}

TEST_F(QueryIndex, ALargeTableIsFoundToItsLastResource) {
    std::string body;
    for (int i = 0; i < 1000; ++i) {
        // clang-format off
        body += "<Resource interfaceType=\"" + std::to_string(i % 7) + "\" interfaceNumber=\"" + std::to_string(i) +
                "\" sessionType=\"S" + std::to_string(i % 3) + "\">" + Manager(i % 2 == 0 ? kA : kB, std::to_string(i + 1)) +
                "</Resource>\n";
        // clang-format on
    }
    data.WriteTable(Table(body));
    ASSERT_EQ(OMRUCM_Initialize(), CM_SUCCESS);
    for (const int i : {0, 1, 500, 998, 999}) {
        const std::string session = "s" + std::to_string(i % 3);
        EXPECT_EQ(Chosen(i % 7, i, session.c_str()), Found(i % 2 == 0 ? kA : kB, i + 1)) << i;
        EXPECT_EQ(Chosen(i % 7, i, "S9"), "-") << i;
    }
    std::int32_t count = 0;
    EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
    EXPECT_EQ(count, 1000);

    // Cleared and added again handler by handler, as an import does, in the other order:
    // each resource is found once it is there, by the lookups and by the next addition.
    ASSERT_EQ(OMRUCM_ClearResourceHandlersFromTable(), CM_SUCCESS);
    for (int i = 999; i >= 0; --i) {
        const std::string session = "S" + std::to_string(i % 3);
        const std::string& first = i % 2 == 0 ? kA : kB;
        const std::string& second = i % 2 == 0 ? kB : kA;
        ASSERT_EQ(OMRUCM_CreateHandler(i % 7, i, session.c_str(), first.c_str(), 0, nullptr), CM_SUCCESS);
        ASSERT_EQ(Chosen(i % 7, i, session.c_str()), "-") << i;
        ASSERT_EQ(OMRUCM_CreateHandler(i % 7, i, session.c_str(), second.c_str(), i + 1, nullptr), CM_SUCCESS);
        ASSERT_EQ(Chosen(i % 7, i, session.c_str()), Found(second, i + 1)) << i;
    }
    EXPECT_EQ(OMRUCM_GetResourceCount(&count), CM_SUCCESS);
    EXPECT_EQ(count, 1000);
    for (const int i : {0, 1, 500, 998, 999}) {
        EXPECT_EQ(Chosen(i % 7, i, ("s" + std::to_string(i % 3)).c_str()), Found(i % 2 == 0 ? kB : kA, i + 1)) << i;
        std::uint16_t type = 0, number = 0, handlers = 0;
        char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "";
        EXPECT_EQ(OMRUCM_QueryResource(999 - i, &type, &number, session, &handlers), CM_SUCCESS);
        EXPECT_EQ(number, i);
        EXPECT_EQ(handlers, 2);
    }
}

}  // namespace
}  // namespace omru::test
