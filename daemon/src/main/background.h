#pragma once
// Managing the daemon that serves in the background on a port: the restart in another
// network mode and the pairing summary.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include "error/error.h"
#include "host/machine_facts.h"
#include "host/network_mode.h"
#include "os/process_runner.h"

namespace lurvik {

// Whether `pid` may be sent SIGTERM as an old daemon: a plausible process id other than
// ours that runs a lurvik-daemon executable of this user.
bool is_signalable_daemon_pid(std::int64_t pid);

// The first of: `given`, <exe dir>/../Resources/web-ui, the application bundle's folder,
// that holds an index.html.
std::optional<std::filesystem::path> resolve_bundled_static_dir(const std::optional<std::filesystem::path>& given);

struct BackgroundOptions {
    // The executable to start; empty means this process's own.
    std::filesystem::path executable;
};

// Reuses a daemon of this version in `mode`, else stops the old one (through `processes`) when
// it is ours and starts this executable (or `options.executable`) with `data_dir`.
VoidResult ensure_background_daemon_mode(ProcessRunner& processes, const std::filesystem::path& data_dir,
                                         std::uint16_t port, const std::optional<std::filesystem::path>& static_dir,
                                         NetworkMode mode, const BackgroundOptions& options = {});

// Host, daemon state, mode, port, token and the pairing addresses and URLs.
VoidResult print_pairing_summary(const std::filesystem::path& data_dir, std::uint16_t port, HostFacts& host,
                                 std::ostream& out);

}  // namespace lurvik
