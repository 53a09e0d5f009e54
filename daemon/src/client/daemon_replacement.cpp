#include "client/daemon_replacement.h"

#include <fmt/format.h>

#include <thread>

#include "auth/auth.h"

namespace lurvik {

namespace {
constexpr std::string_view kLoopback = "127.0.0.1";
}  // namespace

std::string_view reported_network_mode(const proto::HealthResp& health) {
    return health.network_mode.empty() ? std::string_view("local") : std::string_view(health.network_mode);
}

bool fits(const proto::HealthResp& health, const WantedDaemon& wanted) {
    return health.version == wanted.version && reported_network_mode(health) == wanted.network_mode;
}

bool stop_daemon(DaemonControl& control, std::uint32_t pid, std::uint16_t port, const ReplacementPace& pace) {
    if (!control.is_daemon_of_this_user(pid) || !control.holds_listener(pid, kLoopback, port)) return false;
    control.send_terminate(pid);
    for (int i = 0; i < pace.stop_probes; ++i) {
        if (!control.probe_health()) {
            // The port goes before the process does, and with the process its hold on the data
            // folder: a daemon started before that would find the folder taken.
            const auto until = std::chrono::steady_clock::now() + pace.exit_wait;
            while (control.is_daemon_of_this_user(pid) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(pace.pause);
            return true;
        }
        std::this_thread::sleep_for(pace.pause);
    }
    return true;
}

VoidResult ensure_fitting_daemon(const WantedDaemon& wanted, DaemonControl& control, const ReplacementPace& pace) {
    if (auto running = control.probe_health()) {
        const bool ours = is_proven_daemon(wanted.data_dir, kLoopback, wanted.port, *running, control);
        if (ours && fits(*running, wanted)) return Ok{};
        const auto stranger = [&] {
            return unexpected(DaemonError::conflict(fmt::format(
                "Another program answers on port {0} as Lurvik's daemon would, but it is not this user's "
                "lurvik-daemon, so Lurvik does not give it the token. Quit that program (ss -ltnp 'sport = {0}' "
                "names it), then try again.",
                wanted.port)));
        };
        if (!ours) {
            if (!(control.is_daemon_of_this_user(running->pid) &&
                  control.holds_listener(running->pid, kLoopback, wanted.port)))
                return stranger();
            // This user's daemon of another data folder: stopping it would end its terminals'
            // commands, so it is left as it is.
            return unexpected(DaemonError::conflict(fmt::format(
                "Another lurvik-daemon of this user (pid {0}, version {1}) serves another data folder on port {2}, "
                "so Lurvik leaves it running and starts none. Stop it (kill {0}), then try again.",
                running->pid, running->version, wanted.port)));
        }
        if (!stop_daemon(control, running->pid, wanted.port, pace)) return stranger();
        if (auto still = control.probe_health())
            return unexpected(DaemonError::conflict(
                fmt::format("Lurvik's daemon {} (pid {}) did not stop; it still runs in {} mode on port {}",
                            still->version, still->pid, reported_network_mode(*still), wanted.port)));
    }
    if (auto started = control.start(wanted); !started) return started;
    for (int i = 0; i < pace.start_probes; ++i) {
        // Only our daemon of this version in the wanted mode counts: another one that took the
        // port in the meantime must not be handed to the caller.
        if (auto health = control.probe_health();
            health && fits(*health, wanted) &&
            is_proven_daemon(wanted.data_dir, kLoopback, wanted.port, *health, control) && read_token(wanted.data_dir))
            return Ok{};
        if (auto ended = control.start_ended())
            return unexpected(DaemonError::internal(fmt::format(
                "lurvik-daemon {} right after it was started, before it answered on port {}", *ended, wanted.port)));
        std::this_thread::sleep_for(pace.pause);
    }
    return unexpected(
        DaemonError::internal(fmt::format("timed out waiting for lurvik-daemon on port {}", wanted.port)));
}

}  // namespace lurvik
