/*
 * Passes the command line to Run, whose result becomes the exit code.
 */
#include "Tool.h"

int main(int argc, char** argv) { return omrucm::Run(argc, argv); }
