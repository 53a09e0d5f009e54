#pragma once
// Talking to a daemon from outside it: the health probe, one HTTP/1.0 POST on a fresh
// connection checked before anything is sent on it, and starting a daemon then waiting until it answers. The command
// line's background restart, the `--mcp` bridge and the desktop all go through here.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "protocol/root.h"

namespace lurvik {

// GET /api/v1/health on host:port (an address or a name) with a plain HTTP/1.0 request;
// connecting gets `limit`, then sending and reading the answer get `limit`. What arrived
// within the limits counts, even from a peer that keeps the connection open. Every
// failure (refused, timed out, not "200 OK", unreadable body) is nullopt.
std::optional<proto::HealthResp> probe_host_health(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit);
// The same on 127.0.0.1 with 400 ms per stage.
std::optional<proto::HealthResp> probe_local_health(std::uint16_t port);
// Whether the health answer says "200 OK", whatever its body.
bool answers_health(std::string_view host, std::uint16_t port, std::chrono::milliseconds limit);

struct HttpReply {
    std::uint16_t status = 0;
    std::string body;  // trimmed of white space
};

// How long one exchange with the daemon may take: to connect, then to send the request and
// read the whole answer.
struct ExchangeLimits {
    std::chrono::milliseconds connect{2000};
    std::chrono::milliseconds answer{60000};
};

// The two ends of a connection this process made, as addresses and ports.
struct ConnectionEnds {
    std::string local_address;
    std::uint16_t local_port = 0;
    std::string remote_address;
    std::uint16_t remote_port = 0;
};

// Asked of a connection once it is made and before anything is sent on it: whether whoever
// serves it may be given what the request carries. The error says why not.
using ConnectionCheck = std::function<VoidResult(const ConnectionEnds&)>;

// A check that lets every connection through: for callers that talk to a server they made
// themselves.
VoidResult any_peer(const ConnectionEnds&);

// POST `path` with a JSON body (and a bearer token unless `token` is empty) as one
// HTTP/1.0 exchange on a fresh connection, sent only when `check` passes that connection;
// a refusal, transport failures and exceeded limits are errors, HTTP error statuses are not.
Result<HttpReply> post_json_to_daemon(const std::string& host, std::uint16_t port, std::string_view path,
                                      std::string_view token, std::string_view body, const ConnectionCheck& check,
                                      const ExchangeLimits& limits = {});

// Starts `executable` with `args` as a detached daemon, then asks `ready` up to 25 times,
// 200 ms apart, until it says yes. Fails with the start's error, or "timed out waiting for
// lurvik-daemon on {where}".
VoidResult start_daemon_and_wait(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                 const std::function<bool()>& ready, std::string_view where);

}  // namespace lurvik
