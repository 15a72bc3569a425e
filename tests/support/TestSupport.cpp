// The parts of the test support that are the same on every platform.
#include "support/TestSupport.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace omru::test {

// Binary mode keeps CR LF as it is in the file. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Expects LF alone: a line that already ends in CR LF would come out with two CRs.
std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string SharedHashSession(int n) {
    static const char* const kPairs[9][2] = {
        {"SPGBKXDR", "JZEKRGVJ"}, {"UTGWEVYH", "BVERDLXR"}, {"EWEYEDOW", "LJCRRSAL"},
        {"XVBUFLII", "VTOURPST"}, {"LCFTCSVL", "VBCLLDAK"}, {"FTMNPUNX", "UUBUNFUB"},
        {"TLPKVGMV", "MVSFLLOH"}, {"GDUAMYWT", "OPKJVSPG"}, {"ZHTPITTC", "GYXQESKF"},
    };
    std::string session;
    for (int block = 0; block < 9; ++block) {
        session += kPairs[block][(n >> block) & 1];
    }
    return session;
}

// One read may bring half a line or several, so `pending` keeps what follows the first newline for
// the next call. With "a\nb" it returns "a" and keeps "b"; if the output then ends, it returns
// nullopt and "b" stays for ReadAll.
std::optional<std::string> Process::ReadLine() {
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return line;
        }
        if (!ReadMore()) return std::nullopt;
    }
}

std::string Process::ReadAll() {
    // A program that reads commands until its stdin ends would otherwise never close its output.
    CloseInput();
    while (ReadMore()) {
    }
    std::string all;
    all.swap(pending);
    return all;
}

PeerResult RunProgram(const std::string& name, const std::vector<std::string>& args) {
    Process program(name, args);
    PeerResult result;
    // Read before waiting: a program blocked on a full pipe would never exit.
    result.output = program.ReadAll();
    result.exitCode = program.Finish();
    return result;
}

PeerResult RunPeer(const std::vector<std::string>& commands, bool unprivileged) {
    Process peer("omru_peer", commands, unprivileged);
    PeerResult result;
    result.output = peer.ReadAll();
    result.exitCode = peer.Finish();
    return result;
}

// No arguments, so the peer takes its commands from stdin.
Peer::Peer(bool unprivileged) : process("omru_peer", {}, unprivileged) {}

std::string Peer::Do(const std::string& command) {
    if (!process.WriteLine(command)) return "<peer gone>";
    return process.ReadLine().value_or("<peer gone>");
}

}  // namespace omru::test
