#pragma once
// The daemon's command line: eleven long options, no short forms, no positionals.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lurvik {

struct Cli {
    std::optional<std::string> bind;
    std::uint16_t port = 7420;
    std::optional<std::string> data_dir;
    std::optional<std::string> static_dir;
    bool no_auth = false;
    bool mcp = false;
    std::optional<std::string> network_mode;
    bool tailscale_only = false;
    bool pairing_info = false;
    bool enable_tailscale = false;
    bool local_only = false;
};

// Either a complete Cli, or the text to print and the status to exit with
// (0 with the help on standard output, 2 with an error and the usage on standard error).
struct CliOutcome {
    std::optional<Cli> cli;
    int exit_status = 0;
    std::string output;
    bool to_stderr = false;
};

// `args` holds the process arguments including the program path.
CliOutcome parse_cli(const std::vector<std::string>& args);

}  // namespace lurvik
