#pragma once
// HTTP/1.1 and WebSocket serving of an HttpService on one listening socket: every
// connection is a coroutine on its own strand of a multi-threaded io_context.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "error/error.h"
#include "server/http/http_service.h"
#include "server/io_pool.h"

namespace lurvik {

// "{bind}:{port}" as a numeric socket address; "localhost" is read as 127.0.0.1 and a
// bare or bracketed IPv6 literal is accepted.
Expected<boost::asio::ip::tcp::endpoint, std::string> parse_listen_address(std::string_view bind, std::uint16_t port);

// Requests whose handling may start `tailscale` or `git` (a token check from a Tailscale
// address, host facts, worktree listings, agent tool calls): the server handles these off
// the threads that do the sockets' I/O.
bool may_run_programs(const Request& req);

class Server {
public:
    // Binds a close-on-exec listening socket; I/O failures come back as DaemonError.
    // Connections are spread over the pool's contexts.
    static Result<std::shared_ptr<Server>> bind(IoPool& pool, const boost::asio::ip::tcp::endpoint& at,
                                                std::shared_ptr<const HttpService> service);
    ~Server();

    boost::asio::ip::tcp::endpoint local_endpoint() const;
    // Starts accepting.
    void start();
    // Stops accepting, closes idle connections, lets requests in progress finish, then
    // calls `drained` (WebSocket sessions are not waited for).
    void shutdown(std::function<void()> drained);

    struct Shared;

private:
    Server() = default;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lurvik
