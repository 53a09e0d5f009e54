#include "main/background.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "base/file_io.h"
#include "host/host_settings.h"
#include "os/daemon_process.h"
#include "base/text_utf8.h"

extern char** environ;

namespace lurvik {

namespace {

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

int connect_within(const std::string& host, std::uint16_t port, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    for (addrinfo* ai = found; ai && connected < 0; ai = ai->ai_next) {
        int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        bool ok = ::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0;
        if (!ok && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int err = 0;
            socklen_t len = sizeof err;
            ok = ::poll(&p, 1, remaining_ms(deadline)) == 1 &&
                 ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
        }
        if (ok)
            connected = fd;
        else
            ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

bool send_within(int fd, std::string_view bytes, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (!bytes.empty()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) != 1) return false;
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Until the peer closes, an error or the limit; what arrived counts in every case.
std::string read_within(int fd, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    std::string bytes;
    bytes.reserve(512);
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, remaining_ms(deadline)) != 1) break;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
}

std::optional<proto::HealthResp> health_from_reply(std::string_view bytes) {
    std::string text = lossy_utf8(bytes);
    if (text.find("200 OK") == std::string::npos) return std::nullopt;
    std::size_t body_at;
    if (auto sep = text.find("\r\n\r\n"); sep != std::string::npos) {
        body_at = sep + 4;
    } else if (sep = text.find("\n\n"); sep != std::string::npos) {
        body_at = sep + 2;
    } else {
        return std::nullopt;
    }
    auto health = proto::from_json<proto::HealthResp>(trim_white_space(std::string_view(text).substr(body_at)));
    if (!health) return std::nullopt;
    return std::move(*health);
}

// Runs a program with its standard streams on /dev/null; waits for it when `wait` is set.
Result<pid_t> spawn_quiet(const std::string& program, const std::vector<std::string>& args, bool search_path,
                          bool wait, bool new_session) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (new_session) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = search_path ? ::posix_spawnp(&pid, program.c_str(), &fa, &attr, argv.data(), environ)
                         : ::posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return unexpected(DaemonError::from_errno(rc));
    if (wait) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return pid;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

std::optional<proto::HealthResp> probe_host_health(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit) {
    Socket socket(connect_within(host, port, limit));
    if (socket.fd() < 0) return std::nullopt;
    std::string request =
        fmt::format("GET /api/v1/health HTTP/1.0\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
    if (!send_within(socket.fd(), request, limit)) return std::nullopt;
    return health_from_reply(read_within(socket.fd(), limit));
}

std::optional<proto::HealthResp> probe_local_health(std::uint16_t port) {
    return probe_host_health("127.0.0.1", port, std::chrono::milliseconds(400));
}

bool is_signalable_daemon_pid(std::int64_t pid) {
    return is_daemon_process_of_this_user(pid);
}

Result<std::filesystem::path> current_executable() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return unexpected(DaemonError::from_errno(n < 0 ? errno : ENOENT));
    return std::filesystem::path(std::string(buf, static_cast<std::size_t>(n)));
}

std::optional<std::filesystem::path> resolve_bundled_static_dir(const std::optional<std::filesystem::path>& given) {
    auto has_index = [](const std::filesystem::path& dir) {
        std::error_code ec;
        return std::filesystem::is_regular_file(dir / "index.html", ec);
    };
    if (given && has_index(*given)) return *given;
    if (auto exe = current_executable(); exe && exe->has_parent_path()) {
        auto dir = exe->parent_path() / ".." / "Resources" / "web-ui";
        if (has_index(dir)) return dir;
    }
    std::filesystem::path bundle = "/Applications/Lurvik.app/Contents/Resources/web-ui";
    if (has_index(bundle)) return bundle;
    return std::nullopt;
}

VoidResult ensure_background_daemon_mode(const std::filesystem::path& data_dir, std::uint16_t port,
                                         const std::optional<std::filesystem::path>& static_dir, NetworkMode mode,
                                         const BackgroundOptions& options) {
    std::string desired(network_mode_text(mode));
    if (auto running = probe_local_health(port)) {
        std::string running_mode = running->network_mode.empty() ? "local" : running->network_mode;
        if (running_mode == desired && running->version == proto::kDaemonVersion) return Ok{};
        // Only a daemon of ours is signalled; anything else is left alone and treated as gone.
        if (is_signalable_daemon_pid(running->pid)) {
            (void)spawn_quiet("kill", {"-TERM", std::to_string(running->pid)}, true, true, false);
            for (int i = 0; i < 12; ++i) {
                if (!probe_local_health(port)) break;
                sleep_ms(200);
            }
        }
    }
    std::filesystem::path exe = options.executable;
    if (exe.empty()) {
        auto own = current_executable();
        if (!own) return unexpected(own.error());
        exe = *own;
    }
    std::vector<std::string> args{"--network-mode", desired, "--port", std::to_string(port), "--data-dir",
                                  lossy_utf8(data_dir.string())};
    if (auto web = resolve_bundled_static_dir(static_dir)) {
        args.push_back("--static-dir");
        args.push_back(web->string());
    }
    auto started = spawn_quiet(exe.string(), args, false, false, true);
    if (!started) return unexpected(started.error());
    for (int i = 0; i < 25; ++i) {
        if (auto h = probe_local_health(port); h && h->network_mode == desired) return Ok{};
        sleep_ms(200);
    }
    return unexpected(DaemonError::internal(fmt::format("timed out waiting for lurvik-daemon on port {}", port)));
}

VoidResult print_pairing_summary(const std::filesystem::path& data_dir, std::uint16_t port, HostFacts& host,
                                 std::ostream& out) {
    auto token = load_or_create_token(data_dir);
    if (!token) return unexpected(token.error());
    auto running = probe_local_health(port);
    NetworkMode stored = load_host_settings(data_dir);
    std::string mode = running && !running->network_mode.empty() ? running->network_mode
                                                                  : std::string(network_mode_text(stored));
    auto ts = host.tailscale_self();
    auto lan = host.lan_ip();
    auto name = host.hostname();
    auto line = [&](std::string_view label, std::string_view value) { out << fmt::format("{:<14}{}\n", label, value); };
    line("Host:", name);
    line("Daemon:", running ? "running" : "stopped");
    line("Network mode:", mode);
    line("Port:", std::to_string(port));
    line("Token:", *token);
    if (ts.ipv4) {
        line("Tailscale IP:", *ts.ipv4);
        line("Pairing URL:", fmt::format("http://{}:{}/?token={}", *ts.ipv4, port, *token));
    } else {
        line("Tailscale IP:", "not detected");
    }
    if (ts.dns_name) line("MagicDNS URL:", fmt::format("http://{}:{}/?token={}", *ts.dns_name, port, *token));
    if (lan) line("LAN IP:", *lan);
    out.flush();
    return Ok{};
}

}  // namespace lurvik
