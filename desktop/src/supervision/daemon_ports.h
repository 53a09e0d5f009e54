#pragma once
// What the supervision needs of the operating system and of a running daemon, as three
// small interfaces: launching programs, checking a pid before signalling it, and asking
// a daemon for its health record.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_result.h"
#include "protocol/root.h"

namespace lurvik::desktop {

class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    // Starts `program` in a session of its own with its standard streams on the null
    // device, inheriting environment and working folder; neither waited for nor kept.
    // The error is the operating system's text.
    virtual DesktopStatus launch_detached(const std::filesystem::path& program,
                                          const std::vector<std::string>& args) = 0;
    // How the program launched last has ended ("exited with status 1", "was ended by signal
    // 9 (Killed)"); none while it runs, or where that is not known.
    virtual std::optional<std::string> last_launch_ended() { return std::nullopt; }
    // Runs a program found through PATH with its streams on the null device and waits at
    // most `time_limit` for it; the outcome is ignored.
    virtual void run_quietly(const std::string& program, const std::vector<std::string>& args,
                             std::chrono::milliseconds time_limit) = 0;
};

class DaemonPidCheck {
public:
    virtual ~DaemonPidCheck() = default;
    // A plausible pid, not ours, of a running lurvik-daemon executable of this user.
    virtual bool is_daemon_of_this_user(std::uint32_t pid) = 0;
    // Whether the kernel shows process `pid` holding the listener on 127.0.0.1:port.
    virtual bool holds_listener(std::uint32_t pid, std::uint16_t port) = 0;
};

class DaemonHealthClient {
public:
    virtual ~DaemonHealthClient() = default;
    // GET /api/v1/health on 127.0.0.1:port; none for every failure.
    virtual std::optional<proto::HealthResp> probe(std::uint16_t port) = 0;
    // Whether anything, a daemon or another program, takes a connection on 127.0.0.1:port.
    virtual bool accepts_connections(std::uint16_t port) = 0;
};

// The implementations on the running system.
ProcessLauncher& system_process_launcher();
DaemonPidCheck& system_daemon_pid_check();
DaemonHealthClient& system_daemon_health_client();

}  // namespace lurvik::desktop
