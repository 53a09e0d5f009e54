/*
 * Parses the arguments first; without a parsed command line it prints the parser's text to the
 * stream chosen there and returns its status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "mcp_bridge.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    auto outcome = lurvik::parse_cli(args);
    if (!outcome.cli) {
        std::fputs(outcome.output.c_str(), outcome.to_stderr ? stderr : stdout);
        return outcome.exit_status;
    }
    if (outcome.cli->mcp) return lurvik::mcp::run_mcp_bridge(*outcome.cli);
    std::fputs("Error: serving is not built yet\n", stderr);
    return 1;
}
