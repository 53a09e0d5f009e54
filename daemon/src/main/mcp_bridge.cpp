/*
 * Carries JSON-RPC messages between standard input and output and a daemon reached over HTTP.
 * run_stdio_mcp_bridge first settles on an endpoint whose daemon is proven, then loads the token,
 * then hands both to relay_lines with a check to run on each connection. relay_lines takes one
 * line at a time: it reads with a cap, checks the encoding, parses, posts, and writes at most one
 * reply line. Trouble with a single message does not stop the loop, but a failed write ends it
 * early.
 */
#include "main/mcp_bridge.h"

#include <signal.h>

#include <fmt/format.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "auth/auth.h"
#include "base/text_utf8.h"
#include "client/daemon_proof.h"
#include "mcp/mcp.h"
#include "os/daemon_process.h"
#include "os/process_launcher.h"
#include "protocol/json_node.h"
#include "protocol/json_record.h"
#include "server/http/http_message.h"

namespace lurvik {

using mcp::DaemonEndpoint;
using mcp::read_daemon_endpoint;
using mcp::parse_error_reply;
using mcp::serialize_compact;

using nlohmann::json;
using namespace std::chrono_literals;

static_assert(kMessageLineLimit == kBodyLimit, "a line the bridge relays must fit the daemon's body limit");

namespace {

// Takes the place of port 0 when a daemon has to be started.
constexpr std::uint16_t kDefaultPort = 7420;
constexpr auto kProbeTimeout = 350ms;

// The id is passed as a JSON value of whatever kind, so null serves where the request's id could
// not be read.
json bridge_error(json id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

// After TooLong the line is empty and the stream stands at the start of the next line, so the
// caller can simply read on.
enum class LineRead { Line, TooLong, End };

// The next line without its line feed, at most `cap` bytes of it kept: the rest of a longer
// line is read and dropped, never held.
LineRead read_capped_line(std::istream& in, std::string& line, std::size_t cap) {
    line.clear();
    std::streambuf* buf = in.rdbuf();
    // Tells an empty line from the end of input: a lone line feed gives Line with an empty string,
    // while no byte at all gives End. Text before the end without a line feed still counts as a
    // Line.
    bool any = false;
    for (;;) {
        const int c = buf->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading through the buffer bypasses the stream's own state, so the end has to be
            // recorded by hand.
            in.setstate(std::ios::eofbit);
            return any ? LineRead::Line : LineRead::End;
        }
        any = true;
        if (c == '\n') return LineRead::Line;
        // Tested after the line feed, so a line of exactly `cap` bytes passes. With a cap of 64,
        // byte 65 may be the line feed; if it is anything else, the line is dropped.
        if (line.size() == cap) {
            line.clear();
            for (int d = buf->sbumpc(); d != '\n'; d = buf->sbumpc())
                if (d == std::char_traits<char>::eof()) {
                    // The input ended inside the dropped line. This call still reports TooLong,
                    // and the next one meets the end again and returns End.
                    in.setstate(std::ios::eofbit);
                    break;
                }
            return LineRead::TooLong;
        }
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace

// ---------------------------------------------------------------- probe

bool probe_health(std::string_view host, std::uint16_t port) { return answers_health(host, port, kProbeTimeout); }

std::optional<proto::HealthResp> probe_health_record(std::string_view host, std::uint16_t port) {
    return probe_host_health(std::string(host), port, kProbeTimeout);
}

bool answers_as_recorded(const std::filesystem::path& data_dir, const DaemonEndpoint& endpoint,
                         const DaemonProcessCheck& is_daemon, const SocketTable& sockets) {
    // Without a readable health record there is no pid to compare, so the check stops before the
    // socket table comes into it.
    auto health = probe_health_record(endpoint.bind, endpoint.port);
    if (!health) return false;
    SocketTableWitness witness(is_daemon, sockets);
    return is_proven_daemon(data_dir, endpoint.bind, endpoint.port, *health, witness);
}

// ---------------------------------------------------------------- one exchange

Result<HttpReply> post_http_mcp(const DaemonEndpoint& endpoint, std::string_view token, std::string_view body,
                                const ConnectionCheck& check, const ExchangeLimits& limits) {
    return post_json_to_daemon(endpoint.bind, endpoint.port, "/api/v1/mcp", token, body, check, limits);
}

// ---------------------------------------------------------------- finding or starting the daemon

Result<DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port,
                                               const std::filesystem::path& executable,
                                               const DaemonProcessCheck& is_daemon, const SocketTable& sockets) {
    // A recorded daemon that proves itself is returned as it is, even when it listens on another
    // port than the one asked for.
    if (read_recorded_daemon_address(data_dir)) {
        const DaemonEndpoint recorded = read_daemon_endpoint(data_dir, "127.0.0.1", port);
        if (answers_as_recorded(data_dir, recorded, is_daemon, sockets)) return recorded;
    }
    // No daemon of ours answers where the file says (or there is no file): start one as if
    // none ran. Should someone else hold the port, ours cannot bind and is never trusted.
    const std::uint16_t start_port = port == 0 ? kDefaultPort : port;
    const DaemonEndpoint started_at{"127.0.0.1", start_port};
    // The new daemon is held to the same proof as a recorded one, so the wait succeeds only once
    // daemon.json names the process that answers on the port.
    auto started = start_daemon_and_wait(
        executable,
        {"--bind", "127.0.0.1", "--port", std::to_string(start_port), "--data-dir", lossy_utf8(data_dir.string())},
        [&] { return answers_as_recorded(data_dir, started_at, is_daemon, sockets); },
        fmt::format("127.0.0.1:{}", start_port));
    if (!started) return unexpected(started.error());
    return started_at;
}

Result<DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port,
                                               const SocketTable& sockets) {
    // The path is resolved up front, so failing to find it is an error even when a recorded daemon
    // is running.
    auto executable = current_executable();
    if (!executable) return unexpected(executable.error());
    return ensure_daemon_available(data_dir, port, *executable, is_daemon_process_of_this_user, sockets);
}

// ---------------------------------------------------------------- the relay

VoidResult relay_lines(const DaemonEndpoint& endpoint, std::string_view token, const ConnectionCheck& check,
                       std::istream& in, std::ostream& out, const ExchangeLimits& limits, std::size_t line_limit) {
    // Each message is flushed at once because the client is waiting for its line, and because a
    // broken output then shows up here and not some messages later.
    auto emit = [&](const json& message) -> VoidResult {
        out << serialize_compact(message) << '\n';
        out.flush();
        if (!out) return unexpected(DaemonError::internal("failed writing standard output"));
        return Ok{};
    };

    std::string line;
    for (;;) {
        const LineRead read = read_capped_line(in, line, line_limit);
        if (read == LineRead::End) break;
        if (read == LineRead::TooLong) {
            const auto message = fmt::format("Request too large: a message may hold at most {} bytes", line_limit);
            // The id went with the dropped line, so the reply carries null.
            if (auto w = emit(bridge_error(nullptr, -32600, message)); !w) return w;
            continue;
        }
        if (!is_valid_utf8(line)) {
            if (auto w = emit(parse_error_reply("the line is not valid UTF-8")); !w) return w;
            continue;
        }
        const std::string_view trimmed = trim_white_space(line);
        // Blank lines are passed over here; the JSON parser would turn each into a parse error.
        if (trimmed.empty()) continue;

        auto node = proto::parse_json(trimmed);
        if (!node) {
            if (auto w = emit(parse_error_reply(node.error().to_string())); !w) return w;
            continue;
        }
        const json request = proto::node_to_value(*node);
        // An absent id and an id of null are kept apart: {"id":null} is answered with a null id
        // when the exchange fails, while a message without an id gets no error line. Anything but
        // an object leaves this empty too.
        std::optional<json> id;
        if (request.is_object()) {
            if (auto it = request.find("id"); it != request.end()) id = *it;
        }

        // The parsed value is serialised again, so the body sent is compact whatever the spacing
        // of the line.
        auto reply = post_http_mcp(endpoint, token, serialize_compact(request), check, limits);
        if (!reply) {
            if (id) {
                if (auto w = emit(bridge_error(*id, -32603, "Daemon bridge error: " + reply.error().message())); !w)
                    return w;
            }
            continue;
        }
        // 202 acknowledges a message that has no reply, such as a notification.
        if (reply->status == 202 || reply->body.empty()) continue;
        if (reply->status < 400) {
            // Parsing without exceptions turns bad JSON into a discarded value. Writing the parsed
            // value back out also keeps the reply on one line if the body held line breaks.
            const json parsed = json::parse(reply->body, nullptr, false);
            if (parsed.is_discarded()) continue;
            if (auto w = emit(parsed); !w) return w;
            continue;
        }
        // From status 400 up the body is not passed on as a reply but quoted inside an error
        // message under the request's own id.
        if (id) {
            if (auto w = emit(bridge_error(*id, -32603, fmt::format("Daemon HTTP {}: {}", reply->status, reply->body)));
                !w)
                return w;
        }
    }
    if (in.bad()) return unexpected(DaemonError::internal("failed reading standard input"));
    return Ok{};
}

VoidResult run_stdio_mcp_bridge(const std::filesystem::path& data_dir, std::uint16_t port, const SocketTable& sockets) {
    // A closed standard output must end the bridge with an error, not kill it silently.
    ::signal(SIGPIPE, SIG_IGN);
    auto endpoint = ensure_daemon_available(data_dir, port, sockets);
    if (!endpoint) return unexpected(endpoint.error());
    auto token = load_or_create_token(data_dir);
    if (!token) return unexpected(token.error());
    // This has to come before the first read or write on the standard streams to have a defined
    // effect.
    std::ios::sync_with_stdio(false);
    // The daemon proven above may end and another program take its port: every connection is
    // proven again before the token goes out on it.
    const ConnectionCheck ours = [&](const ConnectionEnds& ends) {
        return prove_connection_peer(data_dir, ends, is_daemon_process_of_this_user, sockets, kBridgeAcceptWait);
    };
    return relay_lines(*endpoint, *token, ours, std::cin, std::cout);
}

}  // namespace lurvik
