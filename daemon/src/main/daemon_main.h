#pragma once
// The daemon's run modes: agent bridge, background restart, pairing summary, serving.

#include <filesystem>
#include <string>
#include <vector>

#include "host/network_mode.h"
#include "main/cli.h"
#include "os/environment.h"

namespace lurvik {

// The mode serving uses: --tailscale-only, --network-mode, --bind, else host-settings.json.
// The error is the parser's message.
Expected<NetworkMode, std::string> decide_network_mode(const Cli& cli, const std::filesystem::path& data_dir);
std::string decide_bind(const Cli& cli, NetworkMode mode);

// Runs the whole process for `args` (program path first); returns the exit status.
int run_daemon(const std::vector<std::string>& args);

}  // namespace lurvik
