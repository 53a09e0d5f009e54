/*
 * Makes sure a background daemon with the wanted port, network mode and data directory is there,
 * and prints what another device needs to pair with it. The decision whether to keep, stop or
 * start a daemon is left to ensure_fitting_daemon, which acts through the control object defined
 * here. Starting one also looks up the web files and passes their directory on. The pairing
 * summary starts nothing: it probes the port and falls back to the stored settings when no daemon
 * answers.
 */
#include "main/background.h"

#include <fmt/format.h>
#include <vector>

#include "auth/auth.h"
#include "base/file_io.h"
#include "base/text_utf8.h"
#include "client/daemon_client.h"
#include "client/daemon_replacement.h"
#include "host/host_settings.h"
#include "host/pairing_link.h"
#include "os/daemon_process.h"
#include "os/process_launcher.h"
#include "os/process_runner.h"
#include "os/socket_table.h"

namespace lurvik {

bool is_signalable_daemon_pid(std::int64_t pid) { return is_daemon_process_of_this_user(pid); }

// Tries the given directory, then the one beside the executable, then the installed app. A given
// directory without an index.html is passed over, not reported as an error.
std::optional<std::filesystem::path> resolve_bundled_static_dir(const std::optional<std::filesystem::path>& given) {
    auto has_index = [](const std::filesystem::path& dir) {
        std::error_code ec;
        // With the error code overload, a path that is missing or cannot be read gives false
        // instead of throwing.
        return std::filesystem::is_regular_file(dir / "index.html", ec);
    };
    if (given && has_index(*given)) return *given;
    if (auto exe = current_executable(); exe && exe->has_parent_path()) {
        // For an executable in X.app/Contents/MacOS this gives
        // X.app/Contents/MacOS/../Resources/web-ui; the dots stay in the returned path.
        auto dir = exe->parent_path() / ".." / "Resources" / "web-ui";
        if (has_index(dir)) return dir;
    }
    std::filesystem::path bundle = "/Applications/Lurvik.app/Contents/Resources/web-ui";
    if (has_index(bundle)) return bundle;
    return std::nullopt;
}

namespace {

// The command line's view of the port: the health probe, kill(1), and this executable.
class CommandLineDaemonControl final : public DaemonControl {
public:
    // Keeps references to the runner, the static directory and the options, so all three must
    // outlive this object.
    CommandLineDaemonControl(ProcessRunner& processes, std::uint16_t port,
                             const std::optional<std::filesystem::path>& static_dir, const BackgroundOptions& options)
        : processes_(processes), port_(port), static_dir_(static_dir), options_(options) {}

    std::optional<proto::HealthResp> probe_health() override { return probe_local_health(port_); }
    bool is_daemon_of_this_user(std::uint32_t pid) override { return is_signalable_daemon_pid(pid); }
    bool holds_listener(std::uint32_t pid, std::string_view address, std::uint16_t port) override {
        return process_owns_listener(ProcSocketTable(), pid, address, port);
    }
    void send_terminate(std::uint32_t pid) override { (void)processes_.run({"kill", {"-TERM", std::to_string(pid)}}); }
    VoidResult start(const WantedDaemon& wanted) override {
        std::filesystem::path exe = options_.executable;
        // An empty path in the options means that this program starts itself as the daemon.
        if (exe.empty()) {
            auto own = current_executable();
            if (!own) return unexpected(own.error());
            exe = *own;
        }
        std::vector<std::string> args{"--network-mode", wanted.network_mode,
                                      "--port",         std::to_string(wanted.port),
                                      "--data-dir",     lossy_utf8(wanted.data_dir.string())};
        // With no web files found the flag is left out, and the start goes ahead without it.
        if (auto web = resolve_bundled_static_dir(static_dir_)) {
            args.push_back("--static-dir");
            args.push_back(web->string());
        }
        if (auto launched = launch_detached(exe, args); !launched)
            return unexpected(DaemonError::from_errno(launched.error()));
        return Ok{};
    }

private:
    ProcessRunner& processes_;
    std::uint16_t port_;
    const std::optional<std::filesystem::path>& static_dir_;
    const BackgroundOptions& options_;
};

}  // namespace

VoidResult ensure_background_daemon_mode(ProcessRunner& processes, const std::filesystem::path& data_dir,
                                         std::uint16_t port, const std::optional<std::filesystem::path>& static_dir,
                                         NetworkMode mode, const BackgroundOptions& options) {
    // Lives just for this call, which keeps the references it holds valid.
    CommandLineDaemonControl control(processes, port, static_dir, options);
    return ensure_fitting_daemon({port, std::string(network_mode_text(mode)), data_dir}, control);
}

VoidResult print_pairing_summary(const std::filesystem::path& data_dir, std::uint16_t port, HostFacts& host,
                                 std::ostream& out) {
    // Comes before any output, so a token error leaves the stream untouched.
    auto token = load_or_create_token(data_dir);
    if (!token) return unexpected(token.error());
    auto running = probe_local_health(port);
    NetworkMode stored = load_host_settings(data_dir);
    // A running daemon may serve in another mode than the one stored, so its own report wins
    // unless it is empty.
    std::string mode =
        running && !running->network_mode.empty() ? running->network_mode : std::string(network_mode_text(stored));
    auto ts = host.tailscale_self();
    auto lan = host.lan_ip();
    auto name = host.hostname();
    // Labels are padded to 14 columns: "Port:" gets nine spaces, "MagicDNS URL:" one.
    auto line = [&](std::string_view label, std::string_view value) { out << fmt::format("{:<14}{}\n", label, value); };
    line("Host:", name);
    line("Daemon:", running ? "running" : "stopped");
    line("Network mode:", mode);
    line("Port:", std::to_string(port));
    line("Token:", *token);
    line("Tailscale IP:", ts.ipv4 ? *ts.ipv4 : "not detected");
    const auto parsed = parse_network_mode(mode);
    // A reported mode that cannot be parsed is still printed above as it came, but the link is
    // then built for the stored mode.
    const NetworkMode serving = parsed ? *parsed : stored;
    line("Pairing URL:", pairing_link(pairing_host(serving, ts.ipv4, lan), port, *token));
    if (ts.dns_name) line("MagicDNS URL:", pairing_link(*ts.dns_name, port, *token));
    if (lan) line("LAN IP:", *lan);
    out.flush();
    return Ok{};
}

}  // namespace lurvik
