/*
 * Sees to it that a fitting daemon runs on the configured port and hands out the addresses and
 * token to reach it. A connection request first ensures the daemon under a mutex; that builds a
 * Control for the one attempt and passes it to ensure_fitting_daemon, which probes, stops and
 * starts through its overrides. Those lead back to the three ports and the configuration. The
 * start spacing lives in the supervisor and so outlasts each Control.
 */
#include "supervision/daemon_supervisor.h"

#include <fmt/format.h>

#include "auth/auth.h"
#include "client/daemon_replacement.h"

namespace lurvik::desktop {

namespace {

// With the error_code overload a path that cannot be examined counts as no file instead of
// throwing.
bool exists_as_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

// A port that takes connections but gives no daemon's health is another program's: a daemon
// started there could not listen, and waiting for it would only run out the probes.
std::string port_held_message(std::uint16_t port) {
    // {0} is used twice, so the one port argument fills both the sentence and the command.
    return fmt::format(
        "Another program is using port {0} on this computer, so Lurvik cannot start its daemon. Quit that "
        "program (ss -ltnp 'sport = {0}' names it), then try again.",
        port);
}

std::string spaced_start_message(std::chrono::milliseconds wait) {
    // Rounded up to whole seconds: 1200 ms reads as 2 s and 1000 ms as 1 s, so a short remainder
    // never shows as 0 s.
    return fmt::format(
        "lurvik-daemon ended soon after it was started; Lurvik is waiting {} s before it starts it again.",
        (wait.count() + 999) / 1000);
}

}  // namespace

// The desktop's view of the port: its three ports and the daemon it finds to start.
class DaemonSupervisor::Control final : public DaemonControl {
public:
    // `retry_now`: the user asked, so a start is not held back by the spacing.
    Control(DaemonSupervisor& supervisor, bool retry_now) : supervisor_(supervisor), retry_now_(retry_now) {}

    std::optional<proto::HealthResp> probe_health() override { return supervisor_.probe_daemon_health(); }
    bool is_daemon_of_this_user(std::uint32_t pid) override {
        return supervisor_.ports_.pid_check.is_daemon_of_this_user(pid);
    }
    // The desktop probes and reaches its daemon on 127.0.0.1 only.
    bool holds_listener(std::uint32_t pid, std::string_view, std::uint16_t port) override {
        return supervisor_.ports_.pid_check.holds_listener(pid, port);
    }
    // Also marks this Control as replacing, which lets a later start on it skip the port and
    // spacing checks.
    void send_terminate(std::uint32_t pid) override {
        replacing_ = true;
        supervisor_.ports_.launcher.run_quietly("kill", {"-TERM", std::to_string(pid)},
                                                supervisor_.config_.kill_time_limit);
    }
    VoidResult start(const WantedDaemon& wanted) override {
        // A replacement follows a change the user asked for (another mode) or a new version,
        // and its port was just given up; a start where nothing answered is checked first.
        auto now = supervisor_.config_.now();
        // Set only by send_terminate on this same object, so it never carries over to another
        // attempt.
        if (!replacing_) {
            if (supervisor_.ports_.health.accepts_connections(wanted.port))
                return unexpected(DaemonError::conflict(port_held_message(wanted.port)));
            // Asked after the port check, so a port in foreign hands is reported even when a wait
            // is due. `retry_now_` passes over the wait but not over the port check.
            if (auto wait = supervisor_.spacing_.wait_at(now); wait && !retry_now_)
                return unexpected(DaemonError::conflict(spaced_start_message(*wait)));
        }
        auto binary = supervisor_.resolve_daemon_binary();
        if (!binary)
            return unexpected(DaemonError::not_found(
                "could not locate lurvik-daemon binary (build it with scripts/build.sh, or name it in "
                "LURVIK_DAEMON_BIN)"));
        std::vector<std::string> args{"--network-mode", wanted.network_mode, "--port", std::to_string(wanted.port)};
        // Without a web UI folder the daemon is still started, just without --static-dir.
        if (auto web = supervisor_.resolve_web_ui_dir()) {
            args.push_back("--static-dir");
            args.push_back(web->string());
        }
        if (auto started = supervisor_.ports_.launcher.launch_detached(*binary, args); !started)
            return unexpected(DaemonError::internal("failed spawning lurvik-daemon: " + started.error()));
        // Recorded only once the launch succeeded, so a missing binary or a failed spawn does not
        // hold back the next try. The time is the one read on entry.
        supervisor_.spacing_.started(now);
        started_ = true;
        return Ok{};
    }
    // Answers only for a launch made by this Control; the launcher's last launch may otherwise
    // belong to an earlier attempt.
    std::optional<std::string> start_ended() override {
        return started_ ? supervisor_.ports_.launcher.last_launch_ended() : std::nullopt;
    }

private:
    DaemonSupervisor& supervisor_;
    bool retry_now_ = false;
    bool replacing_ = false;
    bool started_ = false;
};

// The spacing is read from the member config_, as the parameter has been moved from; config_ must
// therefore be declared before spacing_.
DaemonSupervisor::DaemonSupervisor(SupervisorConfig config, SupervisorPorts ports)
    : config_(std::move(config)), ports_(ports), spacing_(config_.start_spacing) {}

std::optional<proto::HealthResp> DaemonSupervisor::probe_daemon_health() { return ports_.health.probe(config_.port); }

std::string DaemonSupervisor::read_desired_network_mode() const {
    return desktop::read_desired_network_mode(config_.data_dir, config_.tailscale);
}

// An absent token becomes an empty string, not an error.
std::string DaemonSupervisor::read_auth_token() const { return read_token(config_.data_dir).value_or(""); }

// The first regular file wins: the override, then the binary beside the executable, then the
// development paths. An override that names no file is passed over without an error.
std::optional<std::filesystem::path> DaemonSupervisor::resolve_daemon_binary() const {
    std::vector<std::filesystem::path> candidates;
    if (config_.daemon_bin_override) candidates.push_back(*config_.daemon_bin_override);
    candidates.push_back(config_.exe_dir / "lurvik-daemon");
    for (const auto& p : config_.dev_daemon_candidates) candidates.push_back(p);
    for (const auto& p : candidates)
        if (exists_as_file(p)) return p;
    return std::nullopt;
}

// A folder counts only if it holds index.html, so an empty web-ui folder does not hide a later
// candidate.
std::optional<std::filesystem::path> DaemonSupervisor::resolve_web_ui_dir() const {
    std::vector<std::filesystem::path> candidates;
    if (config_.resource_dir) candidates.push_back(*config_.resource_dir / "web-ui");
    candidates.push_back(config_.exe_dir / ".." / "Resources" / "web-ui");
    for (const auto& p : config_.dev_web_ui_candidates) candidates.push_back(p);
    for (const auto& p : candidates)
        if (exists_as_file(p / "index.html")) return p;
    return std::nullopt;
}

ReplacementPace DaemonSupervisor::pace() const {
    return {config_.stop_probes, config_.start_probes, config_.probe_pause};
}

// The false for `retry_now` has no effect here, since this Control is used to stop a daemon, not
// to start one.
bool DaemonSupervisor::terminate_stale_daemon(std::uint32_t pid) {
    Control control(*this, false);
    return stop_daemon(control, pid, config_.port, pace());
}

// The pid comes from the daemon's own health answer; when nothing answers, nothing is stopped. The
// outcome is dropped on purpose, so the caller does not learn whether the daemon ended.
void DaemonSupervisor::shutdown_daemon_for_update() {
    if (auto running = probe_daemon_health()) (void)terminate_stale_daemon(running->pid);
}

DesktopStatus DaemonSupervisor::ensure_daemon_running(bool retry_now) {
    // Callers take turns: a second one waits for the first attempt to finish before it makes its
    // own.
    std::lock_guard lock(ensure_mutex_);
    return ensure_locked(retry_now);
}

// Call with ensure_mutex_ held. The network mode is read anew each time, so a changed setting
// counts from the next call.
DesktopStatus DaemonSupervisor::ensure_locked(bool retry_now) {
    Control control(*this, retry_now);
    WantedDaemon wanted{config_.port, read_desired_network_mode(), config_.data_dir, std::string(kAppVersion)};
    if (auto ok = ensure_fitting_daemon(wanted, control, pace()); !ok) return fail(ok.error().message());
    return Ok{};
}

DesktopResult<DaemonConnectionPayload> DaemonSupervisor::get_daemon_connection(bool retry_now) {
    if (auto ok = ensure_daemon_running(retry_now); !ok) return fail(ok.error());
    // Read after the daemon is ensured, so a token stored during its start is picked up.
    std::string token = read_auth_token();
    return DaemonConnectionPayload{fmt::format("http://{}:{}", config_.host, config_.port),
                                   fmt::format("ws://{}:{}/api/v1/ws?token={}", config_.host, config_.port, token),
                                   token};
}

}  // namespace lurvik::desktop
