#pragma once
// Makes sure a daemon of this version runs on the local port in the desired network
// mode: reuses a fitting one, stops one that does not fit (only when it is really a
// lurvik-daemon of this user), starts a new one, and says how to reach it. It starts none
// on a port another program holds, and spaces out the starts of a daemon that keeps ending.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop_payloads.h"
#include "desktop_result.h"
#include "supervision/daemon_ports.h"
#include "supervision/desired_network_mode.h"
#include "supervision/start_spacing.h"

namespace lurvik {
struct ReplacementPace;
}

namespace lurvik::desktop {

struct SupervisorConfig {
    std::string host = "127.0.0.1";
    std::uint16_t port = 7420;
    std::filesystem::path data_dir;
    // The value of LURVIK_DAEMON_BIN when set and valid UTF-8.
    std::optional<std::filesystem::path> daemon_bin_override;
    // The folder of the running desktop executable.
    std::filesystem::path exe_dir;
    // The bundle's resource folder, when the application knows one.
    std::optional<std::filesystem::path> resource_dir;
    // Build-tree places, tried last; empty in release builds.
    std::vector<std::filesystem::path> dev_daemon_candidates;
    std::vector<std::filesystem::path> dev_web_ui_candidates;
    int stop_probes = 10;
    int start_probes = 25;
    std::chrono::milliseconds probe_pause{200};
    std::chrono::milliseconds kill_time_limit{5000};
    StartSpacingRule start_spacing;
    std::function<StartSpacing::Clock::time_point()> now = [] { return StartSpacing::Clock::now(); };
    TailscaleSources tailscale;
};

struct SupervisorPorts {
    ProcessLauncher& launcher;
    DaemonPidCheck& pid_check;
    DaemonHealthClient& health;
};

class DaemonSupervisor {
public:
    DaemonSupervisor(SupervisorConfig config, SupervisorPorts ports);

    const SupervisorConfig& config() const { return config_; }

    std::optional<proto::HealthResp> probe_daemon_health();
    // `retry_now`: the user asked, so a start the spacing would hold back comes at once.
    DesktopStatus ensure_daemon_running(bool retry_now = false);
    // SIGTERM through "kill", then up to `stop_probes` probes until nothing answers.
    // Refuses (false) unless the pid is a lurvik-daemon of this user holding the port.
    bool terminate_stale_daemon(std::uint32_t pid);
    // Before an update replaces the application: stops the local daemon when one answers.
    void shutdown_daemon_for_update();
    std::optional<std::filesystem::path> resolve_daemon_binary() const;
    std::optional<std::filesystem::path> resolve_web_ui_dir() const;
    // The daemon's token as its auth module reads it; empty when there is none yet.
    std::string read_auth_token() const;
    std::string read_desired_network_mode() const;
    DesktopResult<DaemonConnectionPayload> get_daemon_connection(bool retry_now = false);

private:
    class Control;
    DesktopStatus ensure_locked(bool retry_now);
    ReplacementPace pace() const;

    SupervisorConfig config_;
    SupervisorPorts ports_;
    // One check at a time: the start-up check and the front end's first request would
    // otherwise both start a daemon.
    std::mutex ensure_mutex_;
    // Under ensure_mutex_.
    StartSpacing spacing_;
};

}  // namespace lurvik::desktop
