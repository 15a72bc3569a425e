/*
 * Supplies a fixed conflict table and turns what the library holds in memory, or leaves on disk,
 * into strings, lists and numbers that a test can compare before and after a fault. The memory
 * side goes through the exported queries, which may themselves pick up a changed file, so a caller
 * that also wants the file or the dirty flag as a call left them reads those before taking a
 * snapshot. The disk side parses the file with TinyXML directly and lists the folder. No state is
 * kept between calls.
 */
#include "fault/Harness.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <tinyxml.h>

#include "omruLayout.h"
#include "support/StatusText.h"

namespace omru::fault {

using test::Hex;

// The table text below spells these GUIDs out again, so a change to one that appears there has to
// be made in both places.
const char* const kGuidA = "0A1B2C3D-0000-4000-8000-00000000000A";
const char* const kGuidB = "0A1B2C3D-0000-4000-8000-00000000000B";
const char* const kGuidDisabled = "0A1B2C3D-0000-4000-8000-0000000000DD";
const char* const kGuidNew = "0A1B2C3D-0000-4000-8000-0000000000EE";

// Tests compare the file with this text byte for byte, line endings included, and expect a
// resource count of 3.
const std::string kRichTable =
    "<?xml version=\"1.0\" ?>\r\n"
    "<!-- kept by hand -->\r\n"
    "<Conflicts storeConflictsOnly=\"no\" preferredOmru=\"0A1B2C3D-0000-4000-8000-00000000000A\">\r\n"
    "    <Resource interfaceType=\"1\" interfaceNumber=\"0\" sessionType=\"PANEL\">\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"1\" comments=\"first &amp; "
    "chosen\" />\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000B\" userSpecified=\"0\" comments=\"\" />\r\n"
    "    </Resource>\r\n"
    "    <Resource interfaceType=\"6\" interfaceNumber=\"65535\" sessionType=\"STREAM\">\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"-1\" comments=\"a longer comment "
    "that the printer has to copy\" />\r\n"
    "    </Resource>\r\n"
    "    <Resource interfaceType=\"7\" interfaceNumber=\"3\" sessionType=\"PIN\">\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000B\" userSpecified=\"0\" comments=\"x\" />\r\n"
    "        <Manager clsid=\"0A1B2C3D-0000-4000-8000-00000000000A\" userSpecified=\"0\" comments=\"y\" />\r\n"
    "    </Resource>\r\n"
    "    <Disabled_Omru clsid=\"0A1B2C3D-0000-4000-8000-0000000000DD\" />\r\n"
    "</Conflicts>\r\n";

std::string ForeignTable() {
    std::string table = kRichTable;
    // The 12 characters replaced are exactly comments="x", so the file keeps its length and its
    // size alone does not show the change. The fixture must keep that text: without it find
    // returns npos and replace throws.
    table.replace(table.find("comments=\"x\""), 12, "comments=\"z\"");
    return table;
}

// Outputs start from preset values and are printed whatever the status, so the text also shows
// what a failed call left in them.
std::string Snapshot() {
    std::string out;
    std::int32_t count = -1;
    CmStatus status = OMRUCM_GetResourceCount(&count);
    out += "count " + Hex(status) + " " + std::to_string(count) + "\n";
    // Goes one index past the end to record that status too: a count of 3 asks for 0 to 3. A count
    // still at -1 gives no pass, and 64 caps a wild value.
    for (std::int32_t r = 0; r < std::min(count, 64) + 1; ++r) {
        std::uint16_t type = 7, number = 7, handlers = 7;
        char session[OMRUCM_SESSION_TYPE_BUFFER_SIZE] = "";
        status = OMRUCM_QueryResource(r, &type, &number, session, &handlers);
        out += "resource " + std::to_string(r) + " " + Hex(status) + " " + std::to_string(type) + " " +
               std::to_string(number) + " " + session + " " + std::to_string(handlers) + "\n";
        // Runs only when the resource query succeeded. The handler's result has its own variable,
        // so one failing handler does not cut the list short.
        for (std::int32_t h = 0; status == CM_SUCCESS && h < handlers + 1 && h < 64; ++h) {
            char clsid[OMRUCM_GUID_BUFFER_SIZE] = "";
            char comments[1024] = "";
            CmBoolean user = 7;
            const CmStatus handlerStatus = OMRUCM_QueryResourceHandler(r, h, clsid, &user, comments);
            out += "  handler " + std::to_string(h) + " " + Hex(handlerStatus) + " " + clsid + " " +
                   std::to_string(user) + " " + comments + "\n";
        }
    }
    CmBoolean sco = 7;
    status = OMRUCM_GetStoreConflictsOnly(&sco);
    out += "storeConflictsOnly " + Hex(status) + " " + std::to_string(sco) + "\n";
    char preferred[OMRUCM_GUID_BUFFER_SIZE] = "";
    status = OMRUCM_GetOmruPreferred(preferred);
    out += "preferred " + Hex(status) + " " + preferred + "\n";
    for (const char* guid : {kGuidA, kGuidB, kGuidDisabled, kGuidNew}) {
        CmBoolean enabled = 7;
        status = OMRUCM_GetOmruEnabled(guid, &enabled);
        out += std::string("enabled ") + guid + " " + Hex(status) + " " + std::to_string(enabled) + "\n";
    }
    return out;
}

// A file that parses but holds no element counts as not loading.
bool FileLoads(const std::string& path) {
    TiXmlDocument document;
    return document.LoadFile(path.c_str()) && document.RootElement() != nullptr;
}

std::string RootAttribute(const std::string& path, const char* name) {
    TiXmlDocument document;
    if (!document.LoadFile(path.c_str()) || document.RootElement() == nullptr) {
        return "<none>";
    }
    const char* value = document.RootElement()->Attribute(name);
    // The value belongs to the document, so it is copied into the returned string before the
    // document goes.
    return value != nullptr ? value : "<none>";
}

std::vector<std::string> StrayEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // The copy of a damaged table and the table's lock are kept on purpose; anything else
            // is a leftover.
            if (name != "." && name != ".." && name != OMRU_LAYOUT_TABLE_FILE &&
                name != OMRU_LAYOUT_TABLE_FILE OMRU_LAYOUT_DAMAGED_SUFFIX && name != OMRU_LAYOUT_LOCK_FILE) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting keeps comparisons between lists stable.
    std::sort(names.begin(), names.end());
    return names;
}

int OpenDescriptors() {
#ifdef _WIN32
    // The handles of the process: a file, search or mutex left open shows as one more.
    DWORD handles = 0;
    ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
    return static_cast<int>(handles);
#endif
    // The listing includes the descriptor opendir itself holds: with 0, 1 and 2 open the result is
    // 4. The extra one is there on each call, so compare two results rather than reading one as
    // exact.
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

std::string FastTemporaryBase() {
    struct stat info {};
    // The folder must exist, be a directory and be writable; otherwise /tmp is returned without a
    // check.
    if (::stat("/dev/shm", &info) == 0 && S_ISDIR(info.st_mode) && ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return "/tmp";
}

long EnvNumber(const char* name, long fallback) {
    const char* value = std::getenv(name);
    // Only an unset or empty variable gives the fallback: "20x" reads as 20, and text without a
    // leading number as 0.
    return value != nullptr && value[0] != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

}  // namespace omru::fault
