// The commands that only read: the table, one resource's choice, the installed list, the path.
#include <iostream>
#include <string>

#include "Command.h"
#include "Render.h"
#include "Session.h"
#include "Snapshot.h"

namespace omrucm {

int RunShow(const Arguments& a) {
    Session session;
    const Snapshot snapshot = ReadSnapshot();
    if (a.json) {
        PrintShowJson(std::cout, snapshot);
    } else {
        PrintShow(std::cout, snapshot);
    }
    if (snapshot.Damaged()) {
        throw Failure{kExitFailure, "the table holds entries that cannot be read (marked above)", CM_ERROR_SYSTEM};
    }
    return kExitSuccess;
}

int RunFind(const Arguments& a) {
    Session session;
    char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
    CmBoolean userSpecified = 0;
    const CmStatus status =
        OMRUCM_FindChosenHandler(a.interfaceType, a.interfaceNumber, a.sessionType.c_str(), clsid, &userSpecified);
    const std::string key =
        std::to_string(a.interfaceType) + " " + std::to_string(a.interfaceNumber) + " " + a.sessionType;
    if (status == CM_ERROR_NOT_FOUND) throw Failure{kExitNotFound, "no chosen handler for " + key, status};
    if (status != CM_SUCCESS) throw Failure{kExitFailure, "cannot read the chosen handler of " + key, status};
    std::cout << clsid << '\n';
    return kExitSuccess;
}

int RunInstalled(const Arguments& a) {
    Session session;
    std::uint32_t unlisted = 0;
    const std::vector<InstalledEntry> list = ReadInstalled(&unlisted);
    if (a.json) {
        PrintInstalledJson(std::cout, list);
    } else {
        PrintInstalled(std::cout, list, unlisted);
    }
    return kExitSuccess;
}

int RunPath(const Arguments&) {
    Session session;
    std::cout << TablePath() << '\n';
    return kExitSuccess;
}

}  // namespace omrucm
