// A second process for the tests: drives the library's exports through a small command
// language and prints one answer line per command. Commands come from the arguments, or,
// without arguments, one per line from stdin (answers are flushed at once).
//
// Tokens are separated by spaces. "@null" is a null pointer, "@empty" the empty text;
// other tokens are percent-decoded (%20 is a space). Answers start with the status in hex,
// followed by the outputs, text outputs percent-encoded the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "omruConfMgr.h"
#include "support/StatusText.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using omru::test::Hex;

// Turns one token into the bytes it stands for: "a%20b" gives "a b". A '%' with fewer than two
// characters after it is copied as it stands, so "5%" stays "5%". "@null" gets no special
// treatment here; Args::Text recognizes it from the raw token.
std::string Decode(const std::string& token) {
    if (token == "@empty") {
        return "";
    }
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (token[i] == '%' && i + 2 < token.size()) {
            out += static_cast<char>(std::strtol(token.substr(i + 1, 2).c_str(), nullptr, 16));
            i += 2;
        } else {
            out += token[i];
        }
    }
    return out;
}

// The counterpart of Decode for output texts; `text` must not be null. An empty text gets a
// visible word, because answers are separated by spaces and an empty field would vanish between
// them.
std::string Encode(const char* text) {
    if (text[0] == '\0') {
        return "@empty";
    }
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        // Unsigned, so that bytes from 0x80 up compare as large values where plain char is signed.
        // The UTF-8 bytes C3 A9 come out as "%C3%A9", and an answer stays on one line of printable
        // ASCII.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == '%' || c >= 0x7F) {
            // Holds '%', two hex digits and the terminating zero.
            char buffer[4];
            std::snprintf(buffer, sizeof buffer, "%%%02X", c);
            out += buffer;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One command split into tokens, kept twice at the same indexes: raw in `tokens`, decoded in
// `texts`. Index 0 is the command's name, so its arguments start at 1. The accessors use at(),
// which throws std::out_of_range for an argument that was not given.
struct Args {
    std::vector<std::string> tokens;
    std::vector<std::string> texts;
    // The raw token decides about null, so an encoded "%40null" still passes the text "@null". The
    // pointer refers into `texts` and holds as long as this object lives and `texts` does not
    // change.
    const char* Text(std::size_t i) {
        if (tokens.at(i) == "@null") {
            return nullptr;
        }
        return texts.at(i).c_str();
    }
    // Base 0 lets a test write decimal, 0x hexadecimal or, with a leading 0, octal: "0x10" is 16
    // and "010" is 8. "-1" becomes 0xffffffff, and a token that is no number gives 0.
    std::uint32_t Number(std::size_t i) {
        return static_cast<std::uint32_t>(std::strtoul(tokens.at(i).c_str(), nullptr, 0));
    }
    std::int32_t Signed(std::size_t i) {
        return static_cast<std::int32_t>(std::strtol(tokens.at(i).c_str(), nullptr, 0));
    }
};

std::string Run(const std::string& line) {
    Args a;
    std::istringstream in(line);
    for (std::string token; in >> token;) {
        a.tokens.push_back(token);
        a.texts.push_back(Decode(token));
    }
    if (a.tokens.empty()) {
        return "?";
    }
    const std::string& c = a.tokens[0];
    if (c == "init") return Hex(OMRUCM_Initialize());
    if (c == "close") return Hex(OMRUCM_Close());
    if (c == "reload") return Hex(OMRUCM_ReloadFile());
    if (c == "clear") return Hex(OMRUCM_ClearEntireTable());
    if (c == "dirty") {
        CmBoolean v = 7;
        const CmStatus s = OMRUCM_GetIsDirty(&v);
        return Hex(s) + " " + std::to_string(v);
    }
    if (c == "flush") {
        CmBoolean changed = 7;
        const CmStatus s = OMRUCM_FlushConflictFile(a.Number(1), &changed);
        return Hex(s) + " " + std::to_string(changed);
    }
    if (c == "path") {
        char path[512] = "";
        const CmStatus s = OMRUCM_GetConflictTableFilename(path);
        return Hex(s) + " " + Encode(path);
    }
    if (c == "count") {
        std::int32_t n = -7;
        const CmStatus s = OMRUCM_GetResourceCount(&n);
        return Hex(s) + " " + std::to_string(n);
    }
    if (c == "query") {
        std::uint16_t type = 7, number = 7, handlers = 7;
        char session[512] = "";
        const CmStatus s = OMRUCM_QueryResource(a.Signed(1), &type, &number, session, &handlers);
        return Hex(s) + " " + std::to_string(type) + " " + std::to_string(number) + " " + Encode(session) + " " +
               std::to_string(handlers);
    }
    if (c == "handler") {
        char clsid[512] = "";
        char comments[4096] = "";
        CmBoolean user = 7;
        const CmStatus s = OMRUCM_QueryResourceHandler(a.Signed(1), a.Signed(2), clsid, &user, comments);
        return Hex(s) + " " + Encode(clsid) + " " + std::to_string(user) + " " + Encode(comments);
    }
    if (c == "find") {
        char clsid[512] = "";
        CmBoolean user = 7;
        const CmStatus s = OMRUCM_FindChosenHandler(a.Number(1), a.Number(2), a.Text(3), clsid, &user);
        return Hex(s) + " " + Encode(clsid) + " " + std::to_string(user);
    }
    if (c == "create") {
        return Hex(OMRUCM_CreateHandler(a.Number(1), a.Number(2), a.Text(3), a.Text(4), a.Number(5),
                                        a.tokens.size() > 6 ? a.Text(6) : nullptr));
    }
    if (c == "delete") return Hex(OMRUCM_DeleteHandler(a.Number(1), a.Number(2), a.Text(3), a.Text(4)));
    if (c == "deleteguid") return Hex(OMRUCM_DeleteHandlerByGUID(a.Text(1)));
    if (c == "deleteindex") return Hex(OMRUCM_DeleteResourceByIndex(a.Signed(1)));
    if (c == "clearresources") return Hex(OMRUCM_ClearResourceHandlersFromTable());
    if (c == "getsco") {
        CmBoolean v = 7;
        const CmStatus s = OMRUCM_GetStoreConflictsOnly(&v);
        return Hex(s) + " " + std::to_string(v);
    }
    if (c == "setsco") return Hex(OMRUCM_SetStoreConflictsOnly(a.Number(1)));
    if (c == "enabled") {
        CmBoolean v = 7;
        const CmStatus s = OMRUCM_GetOmruEnabled(a.Text(1), &v);
        return Hex(s) + " " + std::to_string(v);
    }
    if (c == "setenabled") return Hex(OMRUCM_SetOmruEnabled(a.Text(1), a.Number(2)));
    if (c == "prefer") return Hex(OMRUCM_SetOmruPreferred(a.Text(1)));
    if (c == "preferred") {
        char value[512] = "";
        const CmStatus s = OMRUCM_GetOmruPreferred(value);
        return Hex(s) + " " + Encode(value);
    }
    if (c == "installedcount") {
        std::uint32_t n = 7;
        const CmStatus s = OMRUCM_GetInstalledOmruCount(&n);
        return Hex(s) + " " + std::to_string(n);
    }
    if (c == "installed") {
        std::int16_t number = 7;
        char key[512] = "", cleared[16] = "x", friendly[512] = "", optional[16] = "x";
        const CmStatus s = OMRUCM_GetInstalledOmru(a.Number(1), &number, key, cleared, friendly, optional);
        return Hex(s) + " " + Encode(key) + " " + Encode(friendly) + " " + std::to_string(number) + " " +
               Encode(cleared) + " " + Encode(optional);
    }
#ifndef _WIN32
    if (c == "peak") {
        // The most memory the process has held so far (VmHWM), in kB.
        std::FILE* status = std::fopen("/proc/self/status", "r");
        char text[256];
        long peak = -1;
        while (status != nullptr && std::fgets(text, sizeof text, status) != nullptr) {
            if (std::strncmp(text, "VmHWM:", 6) == 0) {
                peak = std::strtol(text + 6, nullptr, 10);
            }
        }
        if (status != nullptr) {
            std::fclose(status);
        }
        return "0 " + std::to_string(peak);
    }
#endif
    if (c == "sleep") {
        std::this_thread::sleep_for(std::chrono::milliseconds(a.Number(1)));
        return "0";
    }
    if (c == "exit") {
        std::fflush(stdout);
        std::exit(static_cast<int>(a.Number(1)));
    }
    if (c == "_exit") {
        std::fflush(stdout);
        std::_Exit(static_cast<int>(a.Number(1)));
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // Answers end in LF alone, as on POSIX, so that tests compare them alike.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // Each argument is one whole command line, so its tokens are separated by spaces inside that
    // argument. The commands run in order in this one process, and state that the library keeps
    // lasts from one to the next.
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            std::cout << Run(argv[i]) << '\n';
        }
        std::cout.flush();
        return 0;
    }
    for (std::string line; std::getline(std::cin, line);) {
        // std::endl flushes, which matters because the other side waits for this answer before it
        // sends its next command; left in the buffer of a pipe, it would leave both waiting.
        std::cout << Run(line) << std::endl;
    }
    return 0;
}
