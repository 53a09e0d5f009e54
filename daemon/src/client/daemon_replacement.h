#pragma once
// Making sure the daemon on a local port is one we can use: a daemon of this version in the
// wanted network mode is reused; otherwise ours holding the port (a lurvik-daemon of this user
// that our data folder's daemon.json names) is stopped and a new one started. The command line's background
// restart and the desktop's supervision both go through here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "client/daemon_proof.h"
#include "error/error.h"
#include "protocol/root.h"

namespace lurvik {

struct WantedDaemon {
    std::uint16_t port = 0;
    std::string network_mode;  // "local", "tailscale" or "lan"
    // Where the started daemon keeps its token: it counts as started once the token is there.
    std::filesystem::path data_dir;
    std::string version{proto::kDaemonVersion};
};

struct ReplacementPace {
    int stop_probes = 12;   // probes after SIGTERM until nothing answers
    int start_probes = 25;  // probes after the start until a fitting daemon answers
    std::chrono::milliseconds pause{200};
    // How long a stopped daemon may take to end once its port is given up: the new one can
    // own the data folder only then (a stop ends within about 3 s, abandoning stuck work).
    std::chrono::milliseconds exit_wait{5000};
};

// What replacing needs of the world; the command line and the desktop hand in theirs.
class DaemonControl : public DaemonWitness {
public:
    // The health record of whatever answers on the wanted port (127.0.0.1).
    virtual std::optional<proto::HealthResp> probe_health() = 0;
    virtual void send_terminate(std::uint32_t pid) = 0;
    // Starts a daemon for `wanted` without waiting for it; the error says why it could not.
    virtual VoidResult start(const WantedDaemon& wanted) = 0;
    // How the daemon this control started has ended ("exited with status 1"); none while it
    // runs, or where that is not known.
    virtual std::optional<std::string> start_ended() { return std::nullopt; }
};

// The mode a health record reports; daemons that report none serve locally.
std::string_view reported_network_mode(const proto::HealthResp& health);

bool fits(const proto::HealthResp& health, const WantedDaemon& wanted);

// SIGTERM, then probes until nothing answers, then waits (up to `exit_wait`) until the process
// has ended. Refuses (false, nothing sent) unless `pid` is a lurvik-daemon of this user that the
// kernel shows holding the listener on 127.0.0.1:`port`: a pid read from a reply is never
// signalled on its word.
bool stop_daemon(DaemonControl& control, std::uint32_t pid, std::uint16_t port, const ReplacementPace& pace = {});

// Reuses our daemon (proven so: is_proven_daemon) when it fits, or stops it and starts one,
// then waits until a fitting daemon of ours answers with its token written; a started daemon
// that ends before that is said at once, with how it ended. Whatever else answers on the port is
// left as it is and said: this user's lurvik-daemon of another data folder by its pid, another
// program (whatever it answers) by how to find it.
VoidResult ensure_fitting_daemon(const WantedDaemon& wanted, DaemonControl& control, const ReplacementPace& pace = {});

}  // namespace lurvik
