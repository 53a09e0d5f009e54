#include "main/daemon_main.h"
#include "main/mcp_bridge.h"

#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "auth/auth.h"
#include "base/file_io.h"
#include "host/host_settings.h"
#include "main/background.h"
#include "main/logging.h"
#include "main/stop_deadline.h"
#include "os/data_folder_lock.h"
#include "os/thread_stack.h"
#include "protocol/root.h"
#include "server/app.h"
#include "server/server.h"

namespace lurvik {

namespace {

// How long a stop may wait for the requests in progress, and then for the review store's
// current user: together well within the 5 s a system gives a service to stop.
constexpr std::chrono::milliseconds kOrderlyStopLimit{2000};
constexpr std::chrono::milliseconds kStoreCloseLimit{1000};

int fail(std::string_view message) {
    std::fputs(fmt::format("Error: {}\n", message).c_str(), stderr);
    return 1;
}

int serve(const Cli& cli, const std::filesystem::path& data_dir, const OsEnv& os) {
    install_logger(LogTarget::Stdout, spdlog::level::info, *os.environment);
    // Before anything in the data folder is read or written: a second daemon on it leaves it
    // to its owner, whose records, store and daemon.json it would otherwise change.
    auto owner = DataFolderLock::take(data_dir);
    if (!owner) return fail(owner.error().message());
    // Every connection is a descriptor: take all the system allows this process.
    raise_descriptor_limit();
    auto mode = decide_network_mode(cli, data_dir);
    if (!mode) return fail(mode.error());
    std::string bind = decide_bind(cli, *mode);

    DaemonConfig config;
    config.bind = bind;
    config.data_dir = data_dir;
    if (cli.static_dir) config.static_dir = std::filesystem::path(*cli.static_dir);
    if (!cli.no_auth) {
        auto token = load_or_create_token(data_dir);
        if (!token) return fail(token.error().message());
        config.auth_token = std::move(*token);
    }
    config.port = cli.port;
    config.network_mode = *mode;

    AppParts parts;
    parts.os = os;
    auto app = create_app(config, std::move(parts));
    if (!app) return fail(app.error().message());

    auto endpoint = parse_listen_address(bind, cli.port);
    if (!endpoint) return fail(endpoint.error());

    const auto pid = static_cast<std::uint32_t>(::getpid());
    // A stop waits for the requests in progress, but not for one stuck in a system call.
    StopDeadline deadline(kOrderlyStopLimit, [&app, &data_dir, pid] {
        spdlog::warn("requests still running {} s after the stop began are abandoned",
                     std::chrono::duration_cast<std::chrono::seconds>(kOrderlyStopLimit).count());
        for (const auto& file : app->state.remove_abandoned_git_locks())
            spdlog::info("removed {}, held by abandoned work", file.string());
        if (!app->state.close_stores(kStoreCloseLimit))
            spdlog::warn("the review store is still in use; it is left to the system");
        if (auto recorded = read_recorded_daemon_address(data_dir); !recorded || recorded->pid == pid)
            remove_daemon_info(data_dir);
        spdlog::default_logger()->flush();
    });

    // Declared after the app: WebSocket sessions still held by the stopped pool are
    // destroyed first, then the shared state is released.
    auto layout = default_io_layout();
    IoPool pool(layout.contexts, layout.threads_per_context);
    ServerLimits limits;
    limits.max_connections = connection_ceiling_for_descriptors();
    auto server = Server::bind(pool, *endpoint, app->service, limits);
    if (!server) return fail(server.error().message());
    auto local = (*server)->local_endpoint();

    // An interrupt and a termination request both stop in order, so daemon.json goes. Taken
    // over before daemon.json announces the daemon: whoever reads it may signal at once (a
    // signal that comes before the pool runs waits for it).
    boost::asio::signal_set signals(pool.main(), SIGINT, SIGTERM);
    std::shared_ptr<Server> srv = *server;
    signals.async_wait([&pool, &deadline, srv](const boost::system::error_code&, int) {
        spdlog::info("shutting down lurvik-daemon");
        deadline.start();
        srv->shutdown([&pool] { pool.stop(); });
    });

    DaemonInfoFile info{pid,
                        bind,
                        local.port(),
                        std::string(proto::kDaemonVersion),
                        std::string(network_mode_text(*mode)),
                        os.wall_clock->now_ms()};
    if (auto written = write_daemon_info(data_dir, info); !written) return fail(written.error().message());

    std::string shown = local.address().is_v6() ? fmt::format("[{}]:{}", local.address().to_string(), local.port())
                                                : fmt::format("{}:{}", local.address().to_string(), local.port());
    spdlog::info("lurvik-daemon v{} listening on http://{} (mode: {})", proto::kDaemonVersion, shown,
                 network_mode_text(*mode));

    (*server)->start();
    pool.start();
    pool.join();
    // Work left behind on threads of its own (counts git is stuck reading) may hold the stores.
    if (!app->state.close_stores(kStoreCloseLimit))
        spdlog::warn("the review store is still in use; it is left to the system");

    // Only our own record: a daemon started since on the same data directory keeps its file.
    if (auto recorded = read_recorded_daemon_address(data_dir); !recorded || recorded->pid == info.pid)
        remove_daemon_info(data_dir);
    spdlog::default_logger()->flush();
    return 0;
}

}  // namespace

Expected<NetworkMode, std::string> decide_network_mode(const Cli& cli, const std::filesystem::path& data_dir) {
    if (cli.tailscale_only) return NetworkMode::Tailscale;
    if (cli.network_mode) return parse_network_mode(*cli.network_mode);
    if (cli.bind) {
        const auto& b = *cli.bind;
        return b == "127.0.0.1" || b == "localhost" || b == "::1" ? NetworkMode::Local : NetworkMode::Lan;
    }
    return load_host_settings(data_dir);
}

std::string decide_bind(const Cli& cli, NetworkMode mode) {
    if (cli.bind) return *cli.bind;
    return mode == NetworkMode::Local ? "127.0.0.1" : "0.0.0.0";
}

int run_daemon(const std::vector<std::string>& args) {
    auto outcome = parse_cli(args);
    if (!outcome.cli) {
        std::fputs(outcome.output.c_str(), outcome.to_stderr ? stderr : stdout);
        return outcome.exit_status;
    }
    const Cli& cli = *outcome.cli;
    // Before any thread starts: handler threads, the watcher and diff workers all run git.
    use_thread_stack_default();
    // The operating system as every part of the daemon meets it.
    const OsEnv os = system_os_env();
    std::filesystem::path data_dir =
        cli.data_dir ? std::filesystem::path(*cli.data_dir) : default_data_dir(*os.environment);
    // Owner-only: it holds the token and the review notes.
    if (auto made = create_private_directory(
            data_dir, {kTokenFile, "state.db", kDaemonInfoFile, kHostSettingsFile, kDataFolderLockFile});
        !made)
        return fail(made.error().message());

    if (cli.mcp) {
        install_logger(LogTarget::Stderr, spdlog::level::warn, *os.environment);
        if (auto ok = run_stdio_mcp_bridge(data_dir, cli.port, *os.sockets); !ok) return fail(ok.error().message());
        return 0;
    }
    if (cli.enable_tailscale || cli.local_only) {
        NetworkMode mode = cli.enable_tailscale ? NetworkMode::Tailscale : NetworkMode::Local;
        if (auto saved = save_host_settings(data_dir, mode); !saved) return fail(saved.error().message());
        std::optional<std::filesystem::path> static_dir;
        if (cli.static_dir) static_dir = std::filesystem::path(*cli.static_dir);
        if (auto ok = ensure_background_daemon_mode(*os.processes, data_dir, cli.port, static_dir, mode); !ok)
            return fail(ok.error().message());
        auto host = make_system_host_facts(os);
        if (auto ok = print_pairing_summary(data_dir, cli.port, *host, std::cout); !ok)
            return fail(ok.error().message());
        return 0;
    }
    if (cli.pairing_info) {
        auto host = make_system_host_facts(os);
        if (auto ok = print_pairing_summary(data_dir, cli.port, *host, std::cout); !ok)
            return fail(ok.error().message());
        return 0;
    }
    return serve(cli, data_dir, os);
}

}  // namespace lurvik
