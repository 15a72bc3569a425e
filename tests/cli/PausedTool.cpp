// omrucm with a pause between the edit and its flush: prints "paused" on stderr and waits
// for a line on stdin, so that a test can let another process write the table right then.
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
    omrucm::beforeFlush = Pause;
    return omrucm::Run(argc, argv);
}
