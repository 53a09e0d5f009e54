#pragma once
// The `--mcp` run mode: a thin bridge that finds the running daemon (or starts one of
// its own executable) and relays every JSON-RPC line of standard input as one
// POST /api/v1/mcp, writing each reply as one line on standard output.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "client/daemon_client.h"
#include "error/error.h"
#include "mcp/mcp_status.h"
#include "os/socket_table.h"
#include "protocol/root.h"

namespace lurvik {

// Whether a daemon answers GET /api/v1/health with "200 OK" (350 ms to connect, 350 ms
// to read). Never fails.
bool probe_health(std::string_view host, std::uint16_t port);
// The same probe's health record, when the answer is "200 OK" with a readable record.
std::optional<proto::HealthResp> probe_health_record(std::string_view host, std::uint16_t port);

// Whether a process id is a running lurvik-daemon of this user.
using DaemonProcessCheck = std::function<bool(std::int64_t pid)>;

// Whether the daemon answering at `endpoint` is the one that wrote daemon.json: its health
// record's pid is the file's pid, that pid passes `is_daemon`, and the kernel's socket table
// shows that pid holding the listener. A stale file whose port someone else took now fails
// (even should the stranger name a live daemon's pid), so the token is never sent to it.
bool answers_as_recorded(const std::filesystem::path& data_dir, const mcp::DaemonEndpoint& endpoint,
                         const DaemonProcessCheck& is_daemon, const SocketTable& sockets);

// POST /api/v1/mcp on `endpoint`, sent only on a connection `check` passes (see
// post_json_to_daemon).
Result<HttpReply> post_http_mcp(const mcp::DaemonEndpoint& endpoint, std::string_view token, std::string_view body,
                                const ConnectionCheck& check, const ExchangeLimits& limits = {});

// The endpoint of the daemon daemon.json records when it answers as recorded, or else a
// daemon started from `executable` with --bind 127.0.0.1 --port --data-dir (port 0 meaning
// 7420), waited for up to 25 times 200 ms until it answers as recorded.
Result<mcp::DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port,
                                                    const std::filesystem::path& executable,
                                                    const DaemonProcessCheck& is_daemon, const SocketTable& sockets);
// The same, starting the running executable and checking processes through /proc.
Result<mcp::DaemonEndpoint> ensure_daemon_available(const std::filesystem::path& data_dir, std::uint16_t port,
                                                    const SocketTable& sockets);

// The longest line relayed: the daemon's request body limit.
inline constexpr std::size_t kMessageLineLimit = 2 * 1024 * 1024;

// Relays lines from `in` to the daemon until `in` ends, one request at a time, each on a
// connection of its own that `check` passes before the token goes out on it.
// Per-message failures become JSON-RPC error lines and the relay goes on: a line that is
// not UTF-8 or not JSON answers a parse error, a line longer than `line_limit` an Invalid
// Request (it is dropped as it is read, never held whole), a connection the check refuses or
// a failed exchange an internal error saying why. A failure to write the output ends the
// relay with an error.
VoidResult relay_lines(const mcp::DaemonEndpoint& endpoint, std::string_view token, const ConnectionCheck& check,
                       std::istream& in, std::ostream& out, const ExchangeLimits& limits = {},
                       std::size_t line_limit = kMessageLineLimit);

// How long the bridge waits for the daemon to accept a connection before it takes the
// connection for another program's.
inline constexpr std::chrono::milliseconds kBridgeAcceptWait{2000};

// The whole bridge on standard input and output.
VoidResult run_stdio_mcp_bridge(const std::filesystem::path& data_dir, std::uint16_t port, const SocketTable& sockets);

}  // namespace lurvik
