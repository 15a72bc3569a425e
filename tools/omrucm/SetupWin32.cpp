// omrucm setup on Windows: the data folder below the all-users folder, with a rule that the
// files in it inherit and that lets the local Users group modify them.
#include "Setup.h"

#include <windows.h>
#include <aclapi.h>
#include <shlobj.h>

#include <iostream>
#include <string>

#include "Exit.h"
#include "omruLayout.h"

namespace omrucm {

namespace {

// Read, write, run and delete: what Explorer calls "Modify".
constexpr DWORD kModify = FILE_GENERIC_READ | FILE_GENERIC_WRITE | FILE_GENERIC_EXECUTE | DELETE;
// Both flags together make files as well as subfolders take the rule over; HasUsersRule accepts an
// entry only when it carries both.
constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

std::string ErrorText(DWORD error) { return "error " + std::to_string(error); }

// A folder that is already there counts as success, so setup can run again; `created` tells the
// two cases apart for the closing line.
bool MakeFolder(const std::string& path, bool& created) {
    created = ::CreateDirectoryA(path.c_str(), nullptr) != 0;
    return created || ::GetLastError() == ERROR_ALREADY_EXISTS;
}

// True when `dacl` already lets `users` modify the folder's files, inherited by them.
bool HasUsersRule(PACL dacl, PSID users) {
    if (dacl == nullptr) {
        return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!::GetAce(dacl, i, &entry)) {
            continue;
        }
        // Every kind of entry starts with the same header, so the type can be read through this
        // cast. The mask and the SID are looked at only once the type has matched.
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        // One entry must hold all of kModify by itself: full control passes, read and execute
        // alone does not, nor do rights spread over two entries.
        if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            (allowed->Header.AceFlags & kInherited) == kInherited && (allowed->Mask & kModify) == kModify &&
            ::EqualSid(reinterpret_cast<PSID>(&allowed->SidStart), users)) {
            return true;
        }
    }
    return false;
}

// Adds the rule for the local Users group unless it is there; false with `error` set when
// the folder's access list cannot be read or written.
bool GrantUsersModify(const std::string& path, bool& added, DWORD& error) {
    // The SID is built from its well-known identity, since the group's name differs between
    // Windows languages. `users` points into this buffer, which must outlive its uses below.
    BYTE sidBuffer[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof sidBuffer;
    PSID users = sidBuffer;
    if (!::CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &sidSize)) {
        error = ::GetLastError();
        return false;
    }
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // `dacl` points into `descriptor` and is not freed by itself; the descriptor has to stay until
    // the new list has been built from it.
    error = ::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &descriptor);
    if (error != ERROR_SUCCESS) {
        return false;
    }
    added = !HasUsersRule(dacl, users);
    if (added) {
        EXPLICIT_ACCESS_A access{};
        access.grfAccessPermissions = kModify;
        // Granting merges with the rights the group already has and keeps the other entries.
        access.grfAccessMode = GRANT_ACCESS;
        access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
        access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
        access.Trustee.ptstrName = static_cast<LPSTR>(users);
        PACL updated = nullptr;
        error = ::SetEntriesInAclA(1, &access, dacl, &updated);
        if (error == ERROR_SUCCESS) {
            // Only the access list is named here, so owner and group stay as they are. Windows
            // also passes the inheritable rule on to files already in the folder.
            error = ::SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, updated, nullptr);
            ::LocalFree(updated);
        }
    }
    ::LocalFree(descriptor);
    // When the rule was there already, `error` still holds the success of the read.
    return error == ERROR_SUCCESS;
}

}  // namespace

// The access rule goes on the data folder alone, not its parent, and is checked even when the
// folder existed before.
int RunSetup(const SetupRequest& request) {
    if (request.group || request.noGroup) {
        std::cerr << "omrucm: setup: --group and --no-group are for Linux; on Windows the local Users group may edit "
                     "the table\n";
        return kExitUsage;
    }
    char folder[MAX_PATH];
    if (::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) != S_OK) {
        std::cerr << "omrucm: setup: the all-users application-data folder cannot be determined\n";
        return kExitFailure;
    }
    std::string path = folder;
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    path += OMRU_LAYOUT_DATA_PARENT;
    bool created = false;
    // CreateDirectory makes one level at a time, so the parent comes first. The second call
    // overwrites `created`, which then speaks of the data folder only.
    bool ok = MakeFolder(path, created);
    path += "\\" OMRU_LAYOUT_DATA_NAME;
    ok = ok && MakeFolder(path, created);
    if (!ok) {
        std::cerr << "omrucm: setup: cannot create the data folder " << path << " (" << ErrorText(::GetLastError())
                  << ")\n";
        return kExitFailure;
    }
    bool added = false;
    DWORD error = 0;
    if (!GrantUsersModify(path, added, error)) {
        std::cerr << "omrucm: setup: cannot set the access rule of " << path << " (" << ErrorText(error)
                  << "; run it as an administrator)\n";
        return kExitFailure;
    }
    if (request.quiet) {
        return kExitSuccess;
    }
    std::cout << "omrucm setup: data folder " << path << ": " << (created ? "created" : "already there") << ", "
              << (added ? "the local Users group may now modify its files"
                        : "the local Users group already may modify its files")
              << '\n';
    return kExitSuccess;
}

}  // namespace omrucm
