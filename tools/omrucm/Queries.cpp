// The commands that only read: the table, one resource's choice, the installed list, the path.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "Command.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"
#include "Store.h"

namespace omrucm {

int PrintSnapshotView(bool json, SnapshotPrinter asJson, SnapshotPrinter asText, const char* damaged) {
    Session session(/*readOnly=*/true);
    const Snapshot snapshot = ReadSnapshot(session);
    (json ? asJson : asText)(std::cout, snapshot);
    if (snapshot.Damaged()) {
        throw Failure{kExitFailure, damaged, CM_ERROR_SYSTEM};
    }
    return kExitSuccess;
}

int RunShow(const Arguments& a) {
    return PrintSnapshotView(a.json, PrintShowJson, PrintShow,
                             "the table holds entries that cannot be read (marked above)");
}

int RunFind(const Arguments& a) {
    Session session(/*readOnly=*/true);
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    const CmStatus status =
        OMRUCM_FindChosenHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), clsid, &userSpecified);
    const std::string key =
        std::to_string(a.interfaceType) + " " + std::to_string(a.interfaceNumber) + " " + a.sessionType;
    if (status == CM_ERROR_NOT_FOUND) {
        // One answer for two cases: tell a key the table lacks (often a slip) from a resource
        // that has handlers but no choice.
        Snapshot table;
        ReadChoices(table, {});
        const auto type = static_cast<std::uint16_t>(a.interfaceType);
        const auto number = static_cast<std::uint16_t>(a.interfaceNumber);
        if (table.FindResource(type, number, a.sessionType) == nullptr) {
            throw Failure{kExitNotFound, NoSuchResource(table, a.interfaceType, a.interfaceNumber, a.sessionType),
                          status};
        }
        throw Failure{kExitNotFound, "no chosen handler for " + key, status};
    }
    if (status != CM_SUCCESS) {
        throw Failure{kExitFailure, "cannot read the chosen handler of " + key, status};
    }
    if (a.json) {
        PrintFindJson(std::cout, a.interfaceType, a.interfaceNumber, Upper(a.sessionType), clsid, userSpecified);
    } else {
        std::cout << clsid << '\n';
    }
    return kExitSuccess;
}

// Needs no table: the enabled states are left out when it cannot be opened. The key is
// also read directly, to name the entries that the library counts but cannot list.
int RunInstalled(const Arguments& a) {
    const StoreListing store = ListStore();
    std::unique_ptr<Session> session;
    std::optional<Failure> tableFailure;
    try {
        session = std::make_unique<Session>(/*readOnly=*/true);
    } catch (const Failure& failure) {
        // No data folder, a table this account may not read, or no private folder to read
        // it in (a failure of no library status): the listing goes on without the table.
        if (failure.status != CM_ERROR_SETUP && failure.status != CM_ERROR_FILE_ACCESS &&
            failure.status != CM_SUCCESS) {
            throw;
        }
        tableFailure = failure;
    }
    std::vector<InstalledEntry> list;
    std::uint32_t unlisted = 0;
    if (session) {
        list = ReadInstalled(&unlisted);
    } else {
        for (const StoreEntry& entry : store.entries) {
            if (entry.kind == StoreEntry::Kind::kListed) {
                list.push_back(
                    InstalledEntry{entry.name, entry.friendlyName.value_or(entry.name), std::nullopt, false});
            } else if (entry.kind != StoreEntry::Kind::kNotAFolder) {
                ++unlisted;
            }
        }
    }
    const std::optional<std::string> tableProblem =
        !tableFailure                        ? std::nullopt
        : tableFailure->status == CM_SUCCESS ? std::optional<std::string>(tableFailure->cause)
                                             : tableFailure->cause + " (" + StatusName(tableFailure->status) + ")";
    if (a.json) {
        PrintInstalledJson(std::cout, list, store, tableProblem);
    } else {
        PrintInstalled(std::cout, list, unlisted);
        PrintStoreNotes(std::cout, store, tableProblem);
    }
    return kExitSuccess;
}

// Fails like the other queries when the table cannot be opened. If the library merely warns that
// the default table could not be saved, the path is still printed, so the file it names need not
// exist.
int RunPath(const Arguments&) {
    Session session(/*readOnly=*/true);
    std::cout << TablePath() << '\n';
    return kExitSuccess;
}

}  // namespace omrucm
