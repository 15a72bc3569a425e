#include "Snapshot.h"

#include <cstdio>
#include <optional>
#include <random>
#include <set>

#include "DisabledEntries.h"
#include "Exit.h"
#include "Session.h"
#include "TableRead.h"

namespace omrucm {

namespace {

void Check(CmStatus status, const std::string& cause) {
    if (status < 0) {
        throw Failure{kExitFailure, cause, status};
    }
}

void ReadResources(Snapshot& snapshot) {
    std::int32_t count = 0;
    Check(OMRUCM_GetResourceCount(&count), "cannot count the resources");
    // Sized from the header, never from the file: what the file holds can change between a
    // look at it and the call that copies a comment out.
    std::vector<char> comments(OMRUCM_COMMENT_BUFFER_SIZE, '\0');
    for (std::int32_t index = 0; index < count; ++index) {
        ResourceEntry resource;
        resource.index = index;
        std::uint16_t type = 0;
        std::uint16_t number = 0;
        std::uint16_t handlerCount = 0;
        char sessionType[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = {};
        const CmStatus status = OMRUCM_QueryResource(index, &type, &number, sessionType, &handlerCount);
        if (status == CM_ERROR_NOT_FOUND) {
            break;
        }
        if (status == CM_SUCCESS) {
            resource.interfaceType = type;
            resource.interfaceNumber = number;
            resource.sessionType = sessionType;
        } else {
            resource.error = status;
        }
        // Walked to the end rather than counted: the count is 16 bits wide.
        bool chosenSeen = false;
        for (std::int32_t h = 0;; ++h) {
            HandlerEntry handler;
            char clsid[OMRUCM_GUID_BUFFER_SIZE] = {};
            CmBoolean userSpecified = 0;
            comments[0] = '\0';
            const CmStatus hs = OMRUCM_QueryResourceHandler(index, h, clsid, &userSpecified, comments.data());
            if (hs == CM_ERROR_NOT_FOUND) {
                break;
            }
            if (hs == CM_SUCCESS) {
                handler.clsid = clsid;
                handler.userSpecified = userSpecified;
                handler.comments = std::string(comments.data());
                // The chosen handler is the first one marked, as the library finds it.
                handler.chosen = userSpecified != 0 && !chosenSeen;
                chosenSeen = chosenSeen || handler.chosen;
            } else {
                if (clsid[0] != '\0') {
                    handler.clsid = clsid;
                }
                handler.error = hs;
            }
            resource.handlers.push_back(std::move(handler));
            if (hs != CM_SUCCESS && hs != CM_ERROR_SYSTEM) {
                break;
            }
        }
        snapshot.resources.push_back(std::move(resource));
    }
}

std::optional<bool> Enabled(const std::string& clsid) {
    CmBoolean enabled = 1;
    if (OMRUCM_GetOmruEnabled(clsid.c_str(), &enabled) != CM_SUCCESS) {
        return std::nullopt;
    }
    return enabled != 0;
}

}  // namespace

std::string Upper(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return text;
}

// A GUID string that no table names: a fresh random one.
std::string UnnamedGuid() {
    std::random_device random;
    char text[OMRUCM_GUID_BUFFER_SIZE];
    const unsigned a = random(), b = random(), c = random(), d = random();
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%04X%08X", a, b & 0xFFFF, b >> 16, c & 0xFFFF, c >> 16, d);
    return text;
}

// Most exports reload the table when another process has written the file, unless the table
// holds unsaved changes. So the hold gives the table an unsaved change that leaves it as it
// was: it disables and enables again an implementation that the table does not name, and
// neither call reloads. From then on every call answers from one version of the table, the
// file as it was stamped both before and after the change: its whole version identity, which
// a file swapped in with forged times cannot share.
ReadHold::ReadHold(const std::string& tablePath) {
    std::string unnamed = UnnamedGuid();
    for (CmBoolean enabled = 0; OMRUCM_GetOmruEnabled(unnamed.c_str(), &enabled) == CM_SUCCESS && enabled == 0;) {
        unnamed = UnnamedGuid();  // not a disabled one: disabling it would change nothing
    }
    for (int attempt = 0; attempt < 20; ++attempt) {
        const FileVersion before = TableVersion(tablePath);
        std::int32_t count = 0;
        Check(OMRUCM_GetResourceCount(&count), "cannot count the resources");
        Check(OMRUCM_SetOmruEnabled(unnamed.c_str(), 0), "cannot hold the table for reading");
        Check(OMRUCM_SetOmruEnabled(unnamed.c_str(), 1), "cannot hold the table for reading");
        if (TableVersion(tablePath) == before) {
            return;
        }
        // Another process wrote the file meanwhile: take its version and try again.
        Check(OMRUCM_ReloadFile(), "cannot reload the table");
    }
    throw Failure{kExitFailure, "the table keeps changing; try again", CM_WARN_NOTHING_WRITTEN};
}

// Dropping the unsaved change lets the last close write nothing.
ReadHold::~ReadHold() {
    CmBoolean dirty = 0;
    if (OMRUCM_GetIsDirty(&dirty) == CM_SUCCESS && dirty != 0) {
        OMRUCM_ReloadFile();
    }
}

const InstalledEntry* Snapshot::FindInstalled(const std::string& clsid) const {
    const std::string key = Upper(clsid);
    for (const InstalledEntry& entry : installed) {
        if (Upper(entry.keyName) == key) {
            return &entry;
        }
    }
    return nullptr;
}

const ResourceEntry* Snapshot::FindResource(std::uint16_t interfaceType, std::uint16_t interfaceNumber,
                                            const std::string& sessionType) const {
    const std::string key = Upper(sessionType);
    for (const ResourceEntry& resource : resources) {
        if (!resource.error && resource.interfaceType == interfaceType && resource.interfaceNumber == interfaceNumber &&
            Upper(*resource.sessionType) == key) {
            return &resource;
        }
    }
    return nullptr;
}

bool Snapshot::Damaged() const {
    if (preferredError) {
        return true;
    }
    for (const ResourceEntry& resource : resources) {
        if (resource.error) {
            return true;
        }
        for (const HandlerEntry& handler : resource.handlers) {
            if (handler.error) {
                return true;
            }
        }
    }
    return false;
}

std::string TablePath() {
    char path[OMRUCM_PATH_BUFFER_SIZE] = {};
    const CmStatus status = OMRUCM_GetConflictTableFilename(path);
    if (status == CM_ERROR_SETUP) {
        throw Failure{kExitFailure, "the data folder is missing or not a folder", status};
    }
    Check(status, "the table's path cannot be determined");
    return path;
}

std::vector<InstalledEntry> ReadInstalled(std::uint32_t* unlisted) {
    std::vector<InstalledEntry> installed;
    std::uint32_t count = 0;
    const CmStatus status = OMRUCM_GetInstalledOmruCount(&count);
    // A missing installed-implementations key means that nothing is installed.
    if (status == CM_ERROR_NOT_FOUND) {
        return installed;
    }
    Check(status, "cannot count the installed implementations");
    std::uint32_t skipped = 0;
    for (std::uint32_t index = 0; index < count; ++index) {
        std::int16_t cleared = 0;
        char keyName[OMRUCM_KEY_NAME_BUFFER_SIZE] = {};
        char clearedText[1] = {};
        char friendlyName[OMRUCM_FRIENDLY_NAME_BUFFER_SIZE] = {};
        if (OMRUCM_GetInstalledOmru(index, &cleared, keyName, clearedText, friendlyName, nullptr) != CM_SUCCESS) {
            ++skipped;
            continue;
        }
        installed.push_back(InstalledEntry{keyName, friendlyName, std::nullopt});
    }
    // Asked after the listing: its last call brought the table up to date.
    for (InstalledEntry& entry : installed) {
        entry.enabled = Enabled(entry.keyName);
    }
    if (unlisted != nullptr) {
        *unlisted = skipped;
    }
    return installed;
}

void ReadChoices(Snapshot& snapshot, std::set<std::string> named) {
    CmBoolean storeConflictsOnly = 0;
    Check(OMRUCM_GetStoreConflictsOnly(&storeConflictsOnly), "cannot read the store-conflicts-only setting");
    snapshot.storeConflictsOnly = storeConflictsOnly != 0;

    char preferred[OMRUCM_GUID_BUFFER_SIZE] = {};
    const CmStatus ps = OMRUCM_GetOmruPreferred(preferred);
    if (ps == CM_SUCCESS) {
        snapshot.preferred = preferred;
    } else if (ps != CM_ERROR_NOT_FOUND) {
        snapshot.preferredError = ps;
    }

    ReadResources(snapshot);

    // The interface has no call that lists the disabled implementations: ask for each one
    // the tool can name.
    for (const ResourceEntry& resource : snapshot.resources) {
        for (const HandlerEntry& handler : resource.handlers) {
            if (handler.clsid) {
                named.insert(Upper(*handler.clsid));
            }
        }
    }
    if (snapshot.preferred) {
        named.insert(Upper(*snapshot.preferred));
    }
    snapshot.disabled.clear();
    for (const std::string& clsid : named) {
        if (Enabled(clsid) == false) {
            snapshot.disabled.push_back(clsid);
        }
    }
}

bool SameChoices(const Snapshot& a, const Snapshot& b) {
    return a.storeConflictsOnly == b.storeConflictsOnly && a.preferred == b.preferred &&
           a.preferredError == b.preferredError && a.disabled == b.disabled && a.resources == b.resources;
}

Snapshot ReadSnapshot(const Session& session) {
    Snapshot snapshot;
    snapshot.tablePath = TablePath();
    std::optional<ReadHold> hold;
    if (!session.ReadsCopy()) {
        hold.emplace(snapshot.tablePath);
    }
    snapshot.installed = ReadInstalled(&snapshot.unlistedInstalled);
    std::set<std::string> named = DisabledCandidates(session.TableBytes());
    for (const InstalledEntry& entry : snapshot.installed) {
        named.insert(Upper(entry.keyName));
    }
    ReadChoices(snapshot, std::move(named));
    return snapshot;
}

}  // namespace omrucm
