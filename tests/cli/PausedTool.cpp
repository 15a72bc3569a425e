// omrucm with a pause at one step: prints "paused" on stderr and waits for a line on stdin,
// so that a test can let another process change the table right then. The step is the flush
// that writes an edit, or with OMRUCM_PAUSE_AT=open the moment the library is open and the
// command has read nothing of the table yet.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "Tool.h"

namespace {

void Pause() {
    std::cerr << "paused" << std::endl;
    std::string line;
    std::getline(std::cin, line);
}

}  // namespace

int main(int argc, char** argv) {
    const char* step = std::getenv("OMRUCM_PAUSE_AT");
    if (step != nullptr && std::strcmp(step, "open") == 0) {
        omrucm::afterOpen = Pause;
    } else {
        omrucm::beforeFlush = Pause;
    }
    return omrucm::Run(argc, argv);
}
