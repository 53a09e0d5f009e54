/*
 * Sees to it that a daemon of this application's version and the desired network mode answers on
 * the configured port. ensure_locked does the work under a mutex: it probes, keeps a daemon that
 * fits, stops one that does not, then launches a new one and polls until it is ready.
 * get_daemon_connection runs that first and only then reads the token and builds the addresses.
 * Probing, process checks and launching go through ports_.
 */
#include "daemon_supervisor.h"

#include <fmt/format.h>

#include <thread>

#include "base/file_io.h"
#include "base/text_utf8.h"

namespace lurvik::desktop {

namespace {

bool exists_as_file(const std::filesystem::path& p) {
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as absent instead of throwing.
    return std::filesystem::is_regular_file(p, ec);
}

std::string running_mode(const proto::HealthResp& health) {
    // A reply without a mode means "local", so it can be compared with the desired mode.
    return health.network_mode.empty() ? "local" : health.network_mode;
}

bool fits(const proto::HealthResp& health, const std::string& mode) {
    // Versions must be equal; a newer daemon is replaced just like an older one.
    return health.version == kAppVersion && running_mode(health) == mode;
}

}  // namespace

DaemonSupervisor::DaemonSupervisor(SupervisorConfig config, SupervisorPorts ports)
    : config_(std::move(config)), ports_(ports) {}

std::optional<proto::HealthResp> DaemonSupervisor::probe_daemon_health() { return ports_.health.probe(config_.port); }

std::string DaemonSupervisor::read_desired_network_mode() const {
    return desktop::read_desired_network_mode(config_.data_dir, config_.tailscale);
}

std::string DaemonSupervisor::read_auth_token() const {
    auto text = read_whole_file(config_.data_dir / "auth.token");
    // A missing file, invalid UTF-8 and plain white space all end as an empty token, which the
    // start loop reads as not ready yet.
    if (!text || !is_valid_utf8(*text)) return {};
    return std::string(trim_white_space(*text));
}

std::optional<std::filesystem::path> DaemonSupervisor::resolve_daemon_binary() const {
    std::vector<std::filesystem::path> candidates;
    // The order is the precedence: override, beside the executable, development builds. An
    // override that names no file is passed over, not reported.
    if (config_.daemon_bin_override) candidates.push_back(*config_.daemon_bin_override);
    candidates.push_back(config_.exe_dir / "lurvik-daemon");
    for (const auto& p : config_.dev_daemon_candidates) candidates.push_back(p);
    for (const auto& p : candidates)
        if (exists_as_file(p)) return p;
    return std::nullopt;
}

std::optional<std::filesystem::path> DaemonSupervisor::resolve_web_ui_dir() const {
    std::vector<std::filesystem::path> candidates;
    if (config_.resource_dir) candidates.push_back(*config_.resource_dir / "web-ui");
    candidates.push_back(config_.exe_dir / ".." / "Resources" / "web-ui");
    for (const auto& p : config_.dev_web_ui_candidates) candidates.push_back(p);
    // A folder counts only if it has an index.html, so an empty one does not hide a later
    // candidate.
    for (const auto& p : candidates)
        if (exists_as_file(p / "index.html")) return p;
    return std::nullopt;
}

// True means the signal was sent, not that the daemon is gone: the wait may run out first, so a
// caller that needs the port must probe again.
bool DaemonSupervisor::terminate_stale_daemon(std::uint32_t pid) {
    // Never signal a pid read from a reply without knowing whose process it is.
    if (!ports_.pid_check.is_daemon_of_this_user(pid)) return false;
    ports_.launcher.run_quietly("kill", {"-TERM", std::to_string(pid)}, config_.kill_time_limit);
    for (int i = 0; i < config_.stop_probes; ++i) {
        // No answer to the health probe is taken as stopped.
        if (!probe_daemon_health()) return true;
        std::this_thread::sleep_for(config_.probe_pause);
    }
    return true;
}

void DaemonSupervisor::shutdown_daemon_for_update() {
    // With no daemon answering there is nothing to do; a refusal to signal is not passed on.
    if (auto running = probe_daemon_health()) (void)terminate_stale_daemon(running->pid);
}

DesktopStatus DaemonSupervisor::ensure_daemon_running() {
    // The start-up check and a page's request can overlap. The second caller waits, then finds the
    // first one's daemon by probing instead of launching another.
    std::lock_guard lock(ensure_mutex_);
    return ensure_locked();
}

DesktopStatus DaemonSupervisor::ensure_locked() {
    std::string mode = read_desired_network_mode();
    if (auto running = probe_daemon_health()) {
        if (fits(*running, mode)) return Ok{};
        if (!terminate_stale_daemon(running->pid))
            return fail(fmt::format("refusing to stop pid {} on port {}: not a lurvik-daemon of this user; the running "
                                    "daemon stays in {} mode",
                                    running->pid, config_.port, running_mode(*running)));
        // Needed because terminate_stale_daemon also returns true when its wait ran out; a new
        // daemon would then find the port taken.
        if (auto still = probe_daemon_health())
            return fail(fmt::format("lurvik-daemon {} (pid {}) did not stop; it still runs in {} mode", still->version,
                                    still->pid, running_mode(*still)));
    }
    auto binary = resolve_daemon_binary();
    if (!binary)
        return fail("could not locate lurvik-daemon binary (build it with scripts/build.sh, or name it in "
                    "LURVIK_DAEMON_BIN)");
    std::vector<std::string> args{"--network-mode", mode, "--port", std::to_string(config_.port)};
    // The web front end is optional: without a folder the daemon is launched without --static-dir.
    if (auto web = resolve_web_ui_dir()) {
        args.push_back("--static-dir");
        args.push_back(web->string());
    }
    if (auto started = ports_.launcher.launch_detached(*binary, args); !started)
        return fail("failed spawning lurvik-daemon: " + started.error());
    // Health alone does not end the wait; the token must be readable too, since
    // get_daemon_connection reads it right after. The limit is start_probes pauses plus the time
    // the probes take.
    for (int i = 0; i < config_.start_probes; ++i) {
        // Only a daemon of this version in the desired mode counts: another one that took
        // the port must not be handed the front end.
        if (auto health = probe_daemon_health(); health && fits(*health, mode) && !read_auth_token().empty())
            return Ok{};
        std::this_thread::sleep_for(config_.probe_pause);
    }
    return fail("timed out waiting for lurvik-daemon health check");
}

DesktopResult<DaemonConnectionPayload> DaemonSupervisor::get_daemon_connection() {
    if (auto ok = ensure_daemon_running(); !ok) return fail(ok.error());
    std::string token = read_auth_token();
    return DaemonConnectionPayload{fmt::format("http://{}:{}", config_.host, config_.port),
                                   fmt::format("ws://{}:{}/api/v1/ws?token={}", config_.host, config_.port, token),
                                   token};
}

}  // namespace lurvik::desktop
