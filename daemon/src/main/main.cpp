/*
 * Copies the command line, program name included, into strings and returns run_daemon's result as
 * the exit status.
 */
#include <string>
#include <vector>

#include "main/daemon_main.h"

int main(int argc, char** argv) { return lurvik::run_daemon(std::vector<std::string>(argv, argv + argc)); }
