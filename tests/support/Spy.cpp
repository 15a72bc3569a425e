// Another account's process that tries to open every file of a folder, for reading and for
// writing, over and over until its stdin ends; then prints how many it opened.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string folder = argv[1];
    std::puts("ready");
    std::fflush(stdout);
    long opened = 0;
    long temporaries = 0;
    long tries = 0;
    for (;;) {
        pollfd input{0, POLLIN, 0};
        if (::poll(&input, 1, 0) > 0) break;  // the test closed our stdin
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return 3;
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            temporaries += name[0] == '.';
            for (const int mode : {O_RDONLY, O_WRONLY}) {
                ++tries;
                const int fd = ::open((folder + "/" + name).c_str(), mode | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++opened;
                    std::fprintf(stdout, "opened %s\n", name.c_str());
                    ::close(fd);
                }
            }
        }
        ::closedir(dir);
    }
    std::printf("opened %ld, temporary files seen %ld, tries %ld\n", opened, temporaries, tries);
    return 0;
}
