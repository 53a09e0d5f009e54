#pragma once
// HTTP/1.1 and WebSocket serving of an HttpService on one listening socket: every
// connection is a coroutine on its own strand of a multi-threaded io_context; handlers that
// may block run off those threads, so that one stuck on a workspace's files holds no thread
// another workspace, the workspace list or the health probe needs.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

#include "error/error.h"
#include "server/http/http_service.h"
#include "server/io_pool.h"
#include "server/server_limits.h"

namespace lurvik {

// "{bind}:{port}" as a numeric socket address; "localhost" is read as 127.0.0.1 and a
// bare or bracketed IPv6 literal is accepted.
Expected<boost::asio::ip::tcp::endpoint, std::string> parse_listen_address(std::string_view bind, std::uint16_t port);

// Where the server answers a request: in place only when its route answers from memory and
// it does not come from a Tailscale address (whose token check may ask `tailscale`); else on
// the handler threads, a repository's routes at most `ServerLimits::workspace_handlers` at once.
RequestPlace place_of(const HttpService& service, const Request& req);

// The ceiling this process can carry: its descriptor limit less room for files, pipes and
// terminals.
std::size_t connection_ceiling_for_descriptors();

// Raises the soft limit on open descriptors to the hard limit; returns the limit in force.
std::size_t raise_descriptor_limit();

class Server {
public:
    // Binds a close-on-exec listening socket; I/O failures come back as DaemonError.
    // Connections are spread over the pool's contexts.
    static Result<std::shared_ptr<Server>> bind(IoPool& pool, const boost::asio::ip::tcp::endpoint& at,
                                                std::shared_ptr<const HttpService> service, ServerLimits limits = {});
    ~Server();

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // Starts accepting.
    void start();
    // Stops accepting, closes idle connections, lets requests in progress finish, then
    // calls `drained` (WebSocket sessions are not waited for).
    void shutdown(std::function<void()> drained);
    // Connections the HTTP server holds right now (WebSocket sessions have left it).
    std::size_t open_connections() const;
    // Requests waiting in their repository's queue for a handler thread.
    std::size_t waiting_requests() const;
    // Requests of workspaces that hold a handler thread.
    std::size_t running_workspace_requests() const;

    struct Shared;

private:
    Server() = default;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lurvik
