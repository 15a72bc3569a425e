#include "support/TestSupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace omru::test {

namespace {

void RemoveTree(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return;
    }
    if (S_ISDIR(info.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    RemoveTree(path + "/" + name);
                }
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

std::vector<std::string> PeerCommandLine(bool unprivileged) {
    std::vector<std::string> argv;
    if (unprivileged) {
        argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
    }
    argv.push_back(BuiltProgram("omru_peer"));
    return argv;
}

int Spawn(const std::vector<std::string>& args, int stdinFd, int stdoutFd, const std::vector<int>& closeFds) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdinFd, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    for (int fd : closeFds) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + args[0]);
    }
    return pid;
}

int WaitFor(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace

DataFolder::DataFolder(const std::string& base) {
    std::string pattern = base + "/omru-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = pattern;
    // Unprivileged peers must be able to reach the data folder.
    ::chmod(root.c_str(), 0755);
    ::mkdir((root + "/Kestrune").c_str(), 0755);
    folder = root + "/Kestrune/OMRU";
    ::mkdir(folder.c_str(), 0755);
    ::setenv("OMRU_COMMON_APPDATA", root.c_str(), 1);
}

DataFolder::~DataFolder() {
    RemoveTree(root);
    ::unsetenv("OMRU_COMMON_APPDATA");
}

void DataFolder::WriteTable(const std::string& bytes) const {
    // A foreign writer: the file is rewritten in place. Its modification time is moved on
    // when the clock's tick would leave it unchanged, so the library can notice the write.
    const std::uint64_t before = TableTime();
    WriteFile(TablePath(), bytes);
    if (before != 0 && TableTime() <= before) {
        const std::uint64_t later = before + 1000000;
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(later / 1000000000u);
        times[1].tv_nsec = static_cast<long>(later % 1000000000u);
        ::utimensat(AT_FDCWD, TablePath().c_str(), times, 0);
    }
}
std::string DataFolder::ReadTable() const { return ReadFile(TablePath()); }

bool DataFolder::TableExists() const {
    struct stat info {};
    return ::stat(TablePath().c_str(), &info) == 0;
}

std::uint64_t DataFolder::TableTime() const {
    struct stat info {};
    if (::stat(TablePath().c_str(), &info) != 0) return 0;
    return static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
}

std::vector<std::string> DataFolder::Entries() const {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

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

std::string Crlf(const std::string& lf) {
    std::string out;
    for (char c : lf) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string BuiltProgram(const std::string& name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string dir = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(".");
    dir = dir.substr(0, dir.rfind('/'));
    return dir + "/" + name;
}

std::string Hex(CmStatus status) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", static_cast<unsigned>(status));
    return buffer;
}

PeerResult RunPeer(const std::vector<std::string>& commands, bool unprivileged) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = PeerCommandLine(unprivileged);
    args.insert(args.end(), commands.begin(), commands.end());
    const int pid = Spawn(args, -1, out[1], {out[0]});
    ::close(out[1]);
    PeerResult result;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    result.exitCode = WaitFor(pid);
    return result;
}

Peer::Peer(bool unprivileged) {
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid = Spawn(PeerCommandLine(unprivileged), in[0], out[1], {in[1], out[0]});
    ::close(in[0]);
    ::close(out[1]);
    toPeer = in[1];
    fromPeer = out[0];
}

Peer::~Peer() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        Finish();
    }
}

std::string Peer::Do(const std::string& command) {
    const std::string line = command + "\n";
    if (::write(toPeer, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return "<peer gone>";
    }
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::string answer = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            return answer;
        }
        char buffer[4096];
        const ssize_t n = ::read(fromPeer, buffer, sizeof buffer);
        if (n <= 0) return "<peer gone>";
        pending.append(buffer, static_cast<std::size_t>(n));
    }
}

int Peer::Finish() {
    if (pid <= 0) return -1;
    if (toPeer >= 0) ::close(toPeer);
    toPeer = -1;
    const int code = WaitFor(pid);
    if (fromPeer >= 0) ::close(fromPeer);
    fromPeer = -1;
    pid = -1;
    return code;
}

}  // namespace omru::test
