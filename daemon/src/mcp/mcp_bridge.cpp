/*
 * Relays JSON-RPC lines between standard input and output and the daemon's HTTP endpoint, after
 * finding a running daemon or starting one. run_stdio_mcp_bridge sets the order:
 * ensure_daemon_available settles the endpoint, the token is loaded, then relay_lines posts each
 * message over a fresh connection and prints the answer. An endpoint is accepted only once
 * answers_as_recorded has matched the answering process with the pid recorded in the data
 * directory; the probes for this carry no token. Both probes and posts run through exchange_once,
 * which bounds connecting and answering separately. mcp_status stands apart and reports the
 * address without contacting it.
 */
#include "mcp/mcp_bridge.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fmt/format.h>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <thread>
#include <vector>

#include "auth/auth.h"
#include "mcp/mcp.h"
#include "mcp/mcp_tools.h"
#include "os/daemon_process.h"
#include "protocol/json_node.h"
#include "protocol/json_record.h"
#include "base/text_utf8.h"

extern char** environ;

namespace lurvik::mcp {

namespace asio = boost::asio;
using asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kInstalledDaemon = "/Applications/Lurvik.app/Contents/MacOS/lurvik-daemon";
constexpr std::uint16_t kDefaultPort = 7420;
// Applied twice per probe, once to connecting and once to the answer, so a probe can take about
// 700 ms.
constexpr auto kProbeTimeout = 350ms;
// 25 rounds with a 200 ms pause give a new daemon at least 5 seconds; probes that run into their
// own limits stretch this further.
constexpr int kStartProbes = 25;
constexpr auto kStartProbeInterval = 200ms;

// An address as the host part of a URL: an IPv6 literal goes in brackets.
std::string url_host(const std::string& address) {
    // "::1" becomes "[::1]", since its colons would otherwise run into the port. An address
    // already in brackets stays as it is.
    if (address.find(':') != std::string::npos && !address.starts_with('[')) return "[" + address + "]";
    return address;
}

// The wildcard addresses make sense for listening, not as a destination, so a client goes to the
// loopback address instead. Other values pass unchanged.
std::string normalise_bind(std::string bind) {
    if (bind == "0.0.0.0" || bind == "::") return "127.0.0.1";
    return bind;
}

// The running program's own path, which is also what the bridge starts as the daemon.
Result<std::filesystem::path> current_executable() {
    std::error_code ec;
    auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    return path;
}

// Started in a session of its own with its standard streams on the null device; never
// waited for, so it outlives the bridge.
VoidResult spawn_detached(const std::filesystem::path& executable, const std::vector<std::string>& args) {
    // The child must not inherit the bridge's streams: anything it printed would land among the
    // JSON lines, and its copy of the output pipe would keep the client from seeing end of file
    // after the bridge exits.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A blocked-signal mask survives exec, so an empty one is set whatever the calling thread has
    // blocked.
    sigset_t no_signals;
    sigemptyset(&no_signals);
    posix_spawnattr_setsigmask(&attr, &no_signals);
    // The bridge ignores SIGPIPE; the daemon starts with the default action.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Each attribute above takes effect only through its flag. Without POSIX_SPAWN_SETSIGDEF the
    // ignored SIGPIPE would stay ignored in the daemon.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // posix_spawn takes mutable pointers and a null at the end. `program` and `copies` own the
    // text, so they must live until the call returns, and `copies` must not grow once pointers
    // into it are taken.
    std::vector<char*> argv;
    std::string program = executable.string();
    argv.push_back(program.data());
    std::vector<std::string> copies = args;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // posix_spawn returns the error number instead of setting errno. Zero says only that a process
    // was created; whether it serves is found out by probing.
    if (rc != 0) return unexpected(DaemonError::from_errno(rc));
    return Ok{};
}

// ---------------------------------------------------------------- HTTP text

// The second word of the status line as a number from 0 to 65535, else 500.
std::uint16_t parse_status(std::string_view response) {
    // For "HTTP/1.0 200 OK" the loops skip leading space, the first word and the gap, leaving
    // "200". A text without a line break is taken whole.
    std::string_view line = response.substr(0, response.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; };
    std::size_t i = 0;
    while (i < line.size() && is_space(line[i])) ++i;
    while (i < line.size() && !is_space(line[i])) ++i;
    while (i < line.size() && is_space(line[i])) ++i;
    std::size_t end = i;
    while (end < line.size() && !is_space(line[end])) ++end;
    std::string_view word = line.substr(i, end - i);
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    std::uint16_t status = 0;
    auto [ptr, err] = std::from_chars(word.data(), word.data() + word.size(), status);
    // The entire word must be a number that fits 16 bits: "+200" gives 200, while "200x", "70000"
    // and a missing word give 500, which the relay then reports as an error status.
    if (word.empty() || err != std::errc{} || ptr != word.data() + word.size()) return 500;
    return status;
}

// For failures that arise in the bridge itself, in the same shape as the daemon's own error
// replies, so the client needs no second format.
json bridge_error(json id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

}  // namespace

// ---------------------------------------------------------------- endpoint and probe

DaemonEndpoint read_daemon_endpoint(const std::filesystem::path& data_dir, std::string_view default_bind,
                                    std::uint16_t default_port) {
    // The record wins over the defaults. If it has a port but no bind address, the recorded port
    // is combined with the default address.
    auto recorded = read_recorded_daemon_address(data_dir);
    if (!recorded) return {normalise_bind(std::string(default_bind)), default_port};
    return {normalise_bind(recorded->bind.value_or(std::string(default_bind))), recorded->port};
}

namespace {

// What one request on a fresh connection brought back.
struct Exchanged {
    // Starts as Failed, so only an explicit finish can turn an exchange into a success.
    enum class Outcome { Complete, ConnectFailed, ConnectTimedOut, AnswerTimedOut, Failed } outcome = Outcome::Failed;
    std::string received;  // everything read, also when the exchange did not complete
    std::string error;     // the transport's text for ConnectFailed and Failed
};

// Sends `request` and reads until the peer closes: `connect_limit` for resolving and
// connecting, then `answer_limit` for writing the request and reading the answer.
Exchanged exchange_once(std::string_view host, std::uint16_t port, const std::string& request,
                        std::chrono::milliseconds connect_limit, std::chrono::milliseconds answer_limit) {
    using Outcome = Exchanged::Outcome;
    Exchanged result;
    try {
        // A private io_context, run to its end on this thread, turns the asynchronous calls into
        // one blocking call with time limits. The handlers capture these locals by reference,
        // which holds because run() returns before they go out of scope.
        asio::io_context ioc;
        tcp::resolver resolver(ioc);
        tcp::socket socket(ioc);
        asio::steady_timer deadline(ioc);
        std::array<char, 16384> chunk{};
        bool connecting = true;
        bool finished = false;

        // The first outcome wins. Closing and cancelling makes the pending handlers return with
        // errors, whose own calls to finish then do nothing, and leaves run() without work so that
        // it can return.
        auto finish = [&](Outcome outcome, std::string error = {}) {
            if (finished) return;
            finished = true;
            result.outcome = outcome;
            result.error = std::move(error);
            deadline.cancel();
            resolver.cancel();
            boost::system::error_code ignored;
            socket.close(ignored);
        };
        auto arm = [&](std::chrono::milliseconds limit) {
            // Setting a new expiry cancels the wait in progress, so arming again replaces the
            // connect limit with the answer limit.
            deadline.expires_after(limit);
            deadline.async_wait([&](boost::system::error_code ec) {
                if (ec) return;  // cancelled or re-armed
                finish(connecting ? Outcome::ConnectTimedOut : Outcome::AnswerTimedOut);
            });
        };
        // A std::function because the lambda has to name itself to queue the next read.
        std::function<void()> read_more = [&] {
            socket.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, std::size_t n) {
                // Stored before the error is looked at, so whatever arrived stays available even
                // if the exchange later times out or breaks off.
                result.received.append(chunk.data(), n);
                // The requests ask for Connection: close, so the end of the stream marks the end
                // of the answer; Content-Length is not consulted.
                if (ec == asio::error::eof) return finish(Outcome::Complete);
                if (ec) return finish(Outcome::Failed, ec.message());
                read_more();
            });
        };

        arm(connect_limit);
        resolver.async_resolve(
            std::string(host), std::to_string(port),
            [&](boost::system::error_code ec, const tcp::resolver::results_type& results) {
                if (ec) return finish(Outcome::ConnectFailed, ec.message());
                asio::async_connect(socket, results, [&](boost::system::error_code ec, const tcp::endpoint&) {
                    if (ec) return finish(Outcome::ConnectFailed, ec.message());
                    // From here a timeout counts as a missing answer, and the answer gets its full
                    // limit however long connecting took.
                    connecting = false;
                    arm(answer_limit);
                    asio::async_write(socket, asio::buffer(request), [&](boost::system::error_code ec, std::size_t) {
                        if (ec) return finish(Outcome::Failed, ec.message());
                        read_more();
                    });
                });
            });
        ioc.run();
    } catch (const std::exception& e) {
        result.outcome = Outcome::Failed;
        result.error = e.what();
    }
    return result;
}

std::string health_request(std::string_view host, std::uint16_t port) {
    return fmt::format("GET /api/v1/health HTTP/1.0\r\nHost: {}:{}\r\nConnection: close\r\n\r\n", host, port);
}

// The probe's answer: what arrived within the limits counts, even from a peer that keeps
// the connection open.
std::string probe_answer(std::string_view host, std::uint16_t port) {
    return exchange_once(host, port, health_request(host, port), kProbeTimeout, kProbeTimeout).received;
}

// The body after the blank line that ends the head, or nothing when there is none.
std::optional<std::string_view> body_of(std::string_view text) {
    // A head with bare line feeds is accepted as a second choice: "HTTP/1.0 200 OK\n\n{}" yields
    // "{}". A head followed by nothing yields an empty body, which is not the same as no body.
    std::size_t split = text.find("\r\n\r\n");
    std::size_t separator = 4;
    if (split == std::string_view::npos) {
        split = text.find("\n\n");
        separator = 2;
    }
    if (split == std::string_view::npos) return std::nullopt;
    return text.substr(split + separator);
}

}  // namespace

// Tells only that something there answered 200 OK, not which process it was; answers_as_recorded
// settles that.
bool probe_health(std::string_view host, std::uint16_t port) {
    return probe_answer(host, port).find("200 OK") != std::string::npos;
}

// Stricter than probe_health: the body must also parse as a health record, since callers need the
// pid in it.
std::optional<proto::HealthResp> probe_health_record(std::string_view host, std::uint16_t port) {
    const std::string text = lossy_utf8(probe_answer(host, port));
    if (text.find("200 OK") == std::string::npos) return std::nullopt;
    auto body = body_of(text);
    if (!body) return std::nullopt;
    auto health = proto::from_json<proto::HealthResp>(trim_white_space(*body));
    if (!health) return std::nullopt;
    return std::move(*health);
}

// Three things must agree: the pid in the record, the pid the endpoint reports, and the verdict of
// `is_daemon` on that pid. A record without a pid cannot be matched and fails before a connection
// is made.
bool answers_as_recorded(const std::filesystem::path& data_dir, const DaemonEndpoint& endpoint,
                         const DaemonProcessCheck& is_daemon) {
    auto recorded = read_recorded_daemon_address(data_dir);
    if (!recorded || !recorded->pid) return false;
    auto health = probe_health_record(endpoint.bind, endpoint.port);
    if (!health || health->pid != *recorded->pid) return false;
    // Read again after the probe: a daemon that started meanwhile has rewritten the file.
    auto again = read_recorded_daemon_address(data_dir);
    // If the record said 100 at first and a new daemon wrote 200 during the probe, an answer from
    // 100 is stale and refused.
    if (!again || again->pid != recorded->pid) return false;
    return is_daemon(health->pid);
}

// ---------------------------------------------------------------- one exchange

Result<HttpReply> post_http_mcp(const DaemonEndpoint& endpoint, std::string_view token, std::string_view body,
                                const ExchangeLimits& limits) {
    using Outcome = Exchanged::Outcome;
    const std::string address = fmt::format("{}:{}", endpoint.bind, endpoint.port);
    // HTTP/1.0 rules out a chunked answer, so everything after the head can be taken as the body
    // without decoding. The length counts bytes, not characters.
    std::string request = fmt::format(
        "POST /api/v1/mcp HTTP/1.0\r\nHost: {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "Connection: close\r\n",
        address, body.size());
    // An empty token sends no Authorization header at all.
    if (!token.empty()) request += fmt::format("Authorization: Bearer {}\r\n", token);
    request += "\r\n";
    request.append(body);

    Exchanged ex = exchange_once(endpoint.bind, endpoint.port, request, limits.connect, limits.answer);
    // Unlike the probe, a post needs a complete exchange: a partial answer must not be passed on
    // as a reply.
    switch (ex.outcome) {
        case Outcome::Complete: break;
        case Outcome::ConnectFailed:
        case Outcome::Failed: return unexpected(DaemonError::internal(ex.error));
        case Outcome::ConnectTimedOut:
            return unexpected(DaemonError::internal(fmt::format("could not connect to lurvik-daemon at {} within {} ms",
                                                                address, limits.connect.count())));
        case Outcome::AnswerTimedOut:
            return unexpected(DaemonError::internal(
                fmt::format("lurvik-daemon at {} did not answer within {} ms", address, limits.answer.count())));
    }
    const std::string text = lossy_utf8(ex.received);
    auto reply_body = body_of(text);
    if (!reply_body) return unexpected(DaemonError::internal("malformed HTTP response from daemon"));
    // An HTTP error status still counts as a successful exchange here; relay_lines decides what it
    // means for the client.
    return HttpReply{parse_status(text), std::string(trim_white_space(*reply_body))};
}

// ---------------------------------------------------------------- finding or starting the daemon

Result<DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port,
                                               const std::filesystem::path& executable,
                                               const DaemonProcessCheck& is_daemon) {
    // A live daemon's recorded port takes precedence over `port`, which matters only when one has
    // to be started.
    if (read_recorded_daemon_address(data_dir)) {
        const DaemonEndpoint recorded = read_daemon_endpoint(data_dir, "127.0.0.1", port);
        if (answers_as_recorded(data_dir, recorded, is_daemon)) return recorded;
    }
    // No daemon of ours answers where the file says (or there is no file): start one as if
    // none ran. Should someone else hold the port, ours cannot bind and is never trusted.
    const std::uint16_t start_port = port == 0 ? kDefaultPort : port;
    // The address must be known beforehand to be probed, so port 0 has become 7420 here instead of
    // letting the system choose one.
    const DaemonEndpoint started_at{"127.0.0.1", start_port};
    auto started = spawn_detached(executable, {"--bind", "127.0.0.1", "--port", std::to_string(start_port),
                                               "--data-dir", lossy_utf8(data_dir.string())});
    if (!started) return unexpected(started.error());
    // The pause comes before each probe because a new daemon has to bind and write its record
    // first. The child's exit is not watched, so a daemon that dies at startup shows up as the
    // timeout below.
    for (int i = 0; i < kStartProbes; ++i) {
        std::this_thread::sleep_for(kStartProbeInterval);
        if (answers_as_recorded(data_dir, started_at, is_daemon)) return started_at;
    }
    return unexpected(
        DaemonError::internal(fmt::format("timed out waiting for lurvik-daemon on 127.0.0.1:{}", start_port)));
}

// Bridge and daemon share one executable: the running program is started again with daemon
// arguments.
Result<DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port) {
    auto executable = current_executable();
    if (!executable) return unexpected(executable.error());
    return ensure_daemon_available(data_dir, port, *executable, is_daemon_process_of_this_user);
}

// ---------------------------------------------------------------- the relay

VoidResult relay_lines(const DaemonEndpoint& endpoint, std::string_view token, std::istream& in, std::ostream& out,
                       const ExchangeLimits& limits) {
    // One message per line, flushed at once because the client is waiting for it. A failed write
    // ends the relay, as no later reply could be delivered either.
    auto emit = [&](const json& message) -> VoidResult {
        out << serialize_compact(message) << '\n';
        out.flush();
        if (!out) return unexpected(DaemonError::internal("failed writing standard output"));
        return Ok{};
    };

    std::string line;
    while (std::getline(in, line)) {
        // Bytes that are not UTF-8 end the whole relay, whereas a line that is merely bad JSON
        // gets a Parse error and the loop goes on.
        if (!is_valid_utf8(line)) return unexpected(DaemonError::bad_request("stream did not contain valid UTF-8"));
        const std::string_view trimmed = trim_white_space(line);
        if (trimmed.empty()) continue;

        auto node = proto::parse_json(trimmed);
        if (!node) {
            if (auto w = emit(bridge_error(nullptr, -32700, "Parse error: " + node.error().to_string())); !w) return w;
            continue;
        }
        const json request = proto::node_to_value(*node);
        // Kept so that the bridge can answer for a daemon that fails. It stays empty for a
        // notification, which must get no reply, not even an error.
        std::optional<json> id;
        if (request.is_object()) {
            if (auto it = request.find("id"); it != request.end()) id = *it;
        }

        // One exchange at a time: the next line is not read until this one ends, so replies keep
        // the order of the requests and a slow call holds up those behind it.
        auto reply = post_http_mcp(endpoint, token, serialize_compact(request), limits);
        if (!reply) {
            // A failed exchange does not end the relay; the next line opens a new connection and
            // may succeed.
            if (id) {
                if (auto w = emit(bridge_error(*id, -32603, "Daemon bridge error: " + reply.error().message())); !w)
                    return w;
            }
            continue;
        }
        // Taken as the daemon having nothing to say, so no line is written.
        if (reply->status == 202 || reply->body.empty()) continue;
        if (reply->status < 400) {
            // Parsed and written anew instead of copied, so that a body laid out over several
            // lines still leaves as a single one.
            const json parsed = json::parse(reply->body, nullptr, false);
            if (parsed.is_discarded()) continue;
            if (auto w = emit(parsed); !w) return w;
            continue;
        }
        if (id) {
            // The HTTP status has no place in JSON-RPC, so it goes into the message of an internal
            // error (-32603): status 401 with body "no" reads "Daemon HTTP 401: no".
            if (auto w = emit(bridge_error(*id, -32603, fmt::format("Daemon HTTP {}: {}", reply->status, reply->body)));
                !w)
                return w;
        }
    }
    // getline stops at end of input and on a read error alike; only the latter is a failure. A
    // last line without a line break has been relayed by then.
    if (in.bad()) return unexpected(DaemonError::internal("failed reading standard input"));
    return Ok{};
}

VoidResult run_stdio_mcp_bridge(const std::filesystem::path& data_dir, std::uint16_t port) {
    // A closed standard output must end the bridge with an error, not kill it silently.
    ::signal(SIGPIPE, SIG_IGN);
    // The token is loaded only after a daemon has passed the check, and both failures end the
    // bridge before any input is read.
    auto endpoint = ensure_daemon_available(data_dir, port);
    if (!endpoint) return unexpected(endpoint.error());
    auto token = load_or_create_token(data_dir);
    if (!token) return unexpected(token.error());
    // Has to come before the first use of the streams. Afterwards std::cout has its own buffer, so
    // output through C stdio would no longer keep its order with the replies.
    std::ios::sync_with_stdio(false);
    return relay_lines(*endpoint, *token, std::cin, std::cout);
}

std::string preferred_mcp_binary_path() {
    std::error_code ec;
    // The installed copy is preferred, then the running program. If neither can be determined the
    // installed path is returned anyway, so the result is never empty. With `ec` a failed lookup
    // counts as absent instead of throwing.
    if (std::filesystem::is_regular_file(std::filesystem::path(kInstalledDaemon), ec)) return std::string(kInstalledDaemon);
    if (auto exe = current_executable()) return lossy_utf8(exe->string());
    return std::string(kInstalledDaemon);
}

proto::McpStatusResp mcp_status(const std::filesystem::path& data_dir, std::string_view configured_bind,
                                std::uint16_t configured_port, bool has_active_context) {
    const DaemonEndpoint endpoint = read_daemon_endpoint(data_dir, configured_bind, configured_port);
    return {.enabled = true,
            .daemon_binary_path = preferred_mcp_binary_path(),
            .http_mcp_url = fmt::format("http://{}:{}/api/v1/mcp", url_host(endpoint.bind), endpoint.port),
            .tool_count = kToolCount,
            .has_active_context = has_active_context};
}

}  // namespace lurvik::mcp
