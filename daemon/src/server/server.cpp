#include "server/server.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/still_wanted.h"
#include "host/ip_address.h"
#include "host/tailscale.h"
#include "os/freed_memory.h"
#include "server/connection_admission.h"
#include "server/connection_presence.h"
#include "server/elastic_pool.h"
#include "server/http/http_layers.h"
#include "server/workspace_dispatch.h"

namespace lurvik {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

RequestPlace place_of(const HttpService& service, const Request& req) {
    RequestPlace place = service.place_of(req);
    // A request from a Tailscale peer may run `tailscale whois` in the token layer, whatever it names.
    if (in_tailscale_range(req.peer)) place.in_place = false;
    return place;
}

struct Server::Shared : std::enable_shared_from_this<Server::Shared> {
    struct Connection {
        asio::any_io_executor executor;
        beast::tcp_stream* stream = nullptr;
        bool idle = true;  // waiting for a request
        bool loopback = false;
    };

    IoPool* pool = nullptr;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::shared_ptr<const HttpService> service;
    // Handlers that may block run here, off the threads that do the sockets' I/O.
    std::unique_ptr<ElasticPool> handler_threads;
    std::unique_ptr<WorkspaceDispatch> dispatch;
    std::atomic<bool> stopping{false};
    std::atomic<bool> return_pending{false};
    std::mutex mutex;
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t next_id = 1;

    ServerLimits limits;

    // What the last requests of a burst freed, held back by the spacing, is returned once it
    // has passed: the daemon may stay idle after them for good.
    void return_freed_memory_later() {
        if (return_pending.exchange(true)) return;
        asio::co_spawn(
            pool->main(),
            [self = shared_from_this()]() -> awaitable<void> {
                asio::steady_timer pause(co_await asio::this_coro::executor);
                for (;;) {
                    pause.expires_after(kReturnSpacing);
                    beast::error_code ec;
                    co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
                    self->return_pending = false;
                    if (self->stopping || return_freed_memory() || self->return_pending.exchange(true)) co_return;
                }
            },
            asio::detached);
    }

    std::uint64_t add(asio::any_io_executor ex, beast::tcp_stream* stream, bool loopback) {
        std::lock_guard lock(mutex);
        auto id = next_id++;
        connections[id] = Connection{std::move(ex), stream, true, loopback};
        return id;
    }

    // Whether a new connection from a peer of this kind may be served (see decide_admission).
    bool admit(bool loopback) {
        std::lock_guard lock(mutex);
        const std::size_t open = connections.size() + admitting;
        const AdmissionLimits admission_limits{limits.max_connections, limits.loopback_reserve};
        // Below the ceiling nothing needs looking at; at it, the open connections do.
        Admission decision = decide_admission(open, admission_limits, loopback, {});
        std::vector<std::map<std::uint64_t, Connection>::iterator> order;
        if (!decision.admit) {
            std::vector<OpenConnectionView> views;
            views.reserve(connections.size());
            order.reserve(connections.size());
            for (auto it = connections.begin(); it != connections.end(); ++it) {
                views.push_back({it->second.idle && it->second.stream != nullptr, it->second.loopback});
                order.push_back(it);
            }
            decision = decide_admission(open, admission_limits, loopback, views);
        }
        if (!decision.admit) return false;
        if (decision.close) {
            auto victim = order[*decision.close];
            // Closed on its own strand; it stays counted until its session has ended.
            auto* stream = victim->second.stream;
            victim->second.stream = nullptr;
            asio::post(victim->second.executor, [self = shared_from_this(), id = victim->first, stream] {
                std::lock_guard inner(self->mutex);
                if (self->connections.contains(id)) {
                    beast::error_code ec;
                    stream->socket().close(ec);
                }
            });
        }
        ++admitting;
        return true;
    }
    void admitted() {
        std::lock_guard lock(mutex);
        --admitting;
    }
    std::size_t admitting = 0;  // accepted, session not started yet
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        connections.erase(id);
    }
    void set_idle(std::uint64_t id, bool idle) {
        std::lock_guard lock(mutex);
        auto it = connections.find(id);
        if (it != connections.end()) it->second.idle = idle;
    }
    std::size_t open_connections() {
        std::lock_guard lock(mutex);
        return connections.size();
    }

    awaitable<void> accept_loop();
    // One connection: requests read, answered and written in turn until the connection
    // ends or leaves for a WebSocket session.
    awaitable<void> session(tcp::socket socket);

    // What reading one request came to.
    enum class ReadOutcome { Ready, TooLarge, End };
    // Waits for and reads the next request into `parser`, answering what must be answered
    // before a handler runs (a second Host header, an unreadable body, "100-continue").
    awaitable<ReadOutcome> read_request(beast::tcp_stream& stream, beast::flat_buffer& buffer,
                                        http::request_parser<http::string_body>& parser, bool first, std::uint64_t id);
    // The handler's answer: in place when it answers from memory, else through the dispatch
    // (503 when every handler thread is busy).
    awaitable<Response> answer(Request& req, int socket);
};

namespace {

bool set_cloexec(int fd) {
    int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

Request to_request(http::request<http::string_body>& msg, bool too_large, const tcp::endpoint& peer,
                   const tcp::endpoint& local) {
    Request req;
    req.method = msg.method();
    req.method_text = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    req.headers = msg.base();
    if (!too_large) req.body = std::move(msg.body());
    req.body_too_large = too_large;
    req.peer = peer.address();
    req.local = local;
    return req;
}

template <class Body>
void apply_headers(http::response<Body>& out, const Response& res, bool keep_alive) {
    for (const auto& [k, v] : res.headers) out.set(k, v);
    out.keep_alive(keep_alive);
}

awaitable<void> write_response(beast::tcp_stream& stream, Response& res, unsigned version, bool keep_alive,
                               beast::error_code& ec) {
    auto status = static_cast<http::status>(res.status);
    if (res.file) {
        http::response<http::file_body> out{status, version};
        out.body().open(res.file->c_str(), beast::file_mode::scan, ec);
        if (ec) {
            // Vanished since it was found: answer like a missing asset.
            ec = {};
            Response missing = Response::empty(404);
            co_await write_response(stream, missing, version, keep_alive, ec);
            co_return;
        }
        apply_headers(out, res, keep_alive);
        out.prepare_payload();
        http::response_serializer<http::file_body> sr{out};
        if (res.head_only) co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
        else co_await http::async_write(stream, sr, asio::redirect_error(use_awaitable, ec));
        co_return;
    }
    http::response<http::string_body> out{status, version};
    apply_headers(out, res, keep_alive);
    out.body() = std::move(res.body);
    out.prepare_payload();
    http::response_serializer<http::string_body> sr{out};
    if (res.head_only) co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
    else co_await http::async_write(stream, sr, asio::redirect_error(use_awaitable, ec));
}

// The interim answer a client that sent "Expect: 100-continue" waits for.
awaitable<void> write_continue(beast::tcp_stream& stream, unsigned version, beast::error_code& ec) {
    http::response<http::empty_body> cont{http::status::continue_, version};
    http::response_serializer<http::empty_body> sr{cont};
    co_await http::async_write_header(stream, sr, asio::redirect_error(use_awaitable, ec));
}

}  // namespace

namespace {

// The connection leaves the HTTP server for the session the upgrade answer carries.
awaitable<void> serve_websocket(beast::tcp_stream& stream, http::request<http::string_body>& msg, Response& res) {
    beast::error_code ec;
    WsStream ws(std::move(stream));
    co_await ws.async_accept(msg, asio::redirect_error(use_awaitable, ec));
    if (ec) co_return;
    try {
        co_await res.websocket(ws);
    } catch (const std::exception& e) {
        spdlog::debug("websocket session ended: {}", e.what());
    }
}

// After answering a body too large to read: lets the client read the answer before the
// unread body makes the close a reset.
awaitable<void> drain_unread_body(beast::tcp_stream& stream) {
    beast::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream.expires_after(std::chrono::seconds(1));
    char sink[16384];
    std::size_t drained = 0;
    while (drained < 8 * kBodyLimit) {
        auto n = co_await stream.async_read_some(asio::buffer(sink), asio::redirect_error(use_awaitable, ec));
        if (ec) break;
        drained += n;
    }
}

}  // namespace

awaitable<Server::Shared::ReadOutcome> Server::Shared::read_request(beast::tcp_stream& stream,
                                                                    beast::flat_buffer& buffer,
                                                                    http::request_parser<http::string_body>& parser,
                                                                    bool first, std::uint64_t id) {
    beast::error_code ec;
    if (buffer.size() == 0) {
        // Waiting for the next request: a kept-alive connection may idle this long.
        stream.expires_after(first ? limits.header : limits.idle);
        auto n = co_await stream.async_read_some(buffer.prepare(4096), asio::redirect_error(use_awaitable, ec));
        if (ec) co_return ReadOutcome::End;
        buffer.commit(n);
    }
    stream.expires_after(limits.header);
    co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
    set_idle(id, false);
    bool too_large = false;
    if (ec == http::error::body_limit) {
        too_large = true;
        ec = {};
    }
    if (ec) co_return ReadOutcome::End;
    if (parser.get().count(http::field::host) > 1) {
        // Which one names the site is ambiguous, and layers behind us may pick another.
        Response r = Response::text(400, "Bad Request: more than one Host header");
        co_await write_response(stream, r, parser.get().version(), false, ec);
        co_return ReadOutcome::End;
    }
    if (!too_large && !parser.is_done()) {
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
            co_await write_continue(stream, parser.get().version(), ec);
            if (ec) co_return ReadOutcome::End;
        }
        stream.expires_after(limits.body);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, ec));
        if (ec == http::error::body_limit) {
            too_large = true;
            ec = {};
        }
        if (ec) {
            Response r = Response::text(400, "Failed to buffer the request body: " + ec.message());
            co_await write_response(stream, r, parser.get().version(), false, ec);
            co_return ReadOutcome::End;
        }
    }
    stream.expires_never();
    co_return too_large ? ReadOutcome::TooLarge : ReadOutcome::Ready;
}

awaitable<Response> Server::Shared::answer(Request& req, int socket) {
    RequestPlace place = place_of(*service, req);
    if (place.in_place) co_return service->handle(req);
    // The connection's coroutine waits until a handler thread has answered. Its completion
    // handler holds the coroutine, and with it the server and the request, until it is called.
    // The handler thread hands it back to the connection's context through the pool's gate and
    // keeps no executor of its own: a copy of the connection's strand outliving the post could
    // be the last one after the contexts are gone. There it resumes on its strand.
    const auto executor = co_await asio::this_coro::executor;
    auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
    auto initiate = [this, &req, &context, socket, lane = std::move(place.queue)](auto handler) {
        using Handler = decltype(handler);
        const auto resume = [gate = pool->gate(), &context](std::shared_ptr<Handler> h, Response res) {
            gate->post(context, [h = std::move(h), res = std::move(res)]() mutable {
                const auto strand = asio::get_associated_executor(*h);
                asio::dispatch(strand, [h = std::move(h), res = std::move(res)]() mutable { (*h)(std::move(res)); });
            });
        };
        // The handler is handed the one answer by whichever of the work's calls comes (std::function
        // wants a copyable function; the handler is not). Taken out as it is handed over: no
        // copy of it stays behind with the work.
        const auto give =
            [slot = std::make_shared<std::shared_ptr<Handler>>(std::make_shared<Handler>(std::move(handler))),
             resume](Response res) { resume(std::exchange(*slot, nullptr), std::move(res)); };
        const auto busy = [&req](std::string_view why) {
            Response res =
                Response::json_text(503, fmt::format(R"({{"error":"the daemon is busy: {}","code":"busy"}})", why));
            res.set_header("Retry-After", "1");
            add_cors_headers(res, req.header("Origin"));
            return res;
        };
        WorkspaceDispatch::Work work;
        work.run = [svc = service.get(), &req, give, socket] {
            // Waits inside the handler (for a repository another request holds) give up too.
            const StillWantedScope wanted([socket] { return peer_still_connected(socket); });
            give(svc->handle(req));
        };
        // The connection is not read while its request is handled: a client that has gone
        // shows only in the socket's state.
        work.wanted = [socket] { return peer_still_connected(socket); };
        work.dropped = [&req, give, busy](WorkspaceDispatch::Dropped why) {
            if (why == WorkspaceDispatch::Dropped::ClientGone) {
                spdlog::debug("{} {} dropped: its client has gone", req.method_text, req.path);
                give(busy("its client has gone"));
            } else {
                give(busy("earlier requests for the same repository are still running"));
            }
        };
        if (!dispatch->submit(lane, std::move(work))) give(busy("every handler thread is in use"));
    };
    Response res =
        co_await asio::async_initiate<decltype(use_awaitable), void(Response)>(std::move(initiate), use_awaitable);
    co_return res;
}

awaitable<void> Server::Shared::session(tcp::socket socket) {
    auto self = shared_from_this();
    beast::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    tcp::endpoint local = socket.local_endpoint(ec);
    socket.set_option(tcp::no_delay(true), ec);
    beast::tcp_stream stream(std::move(socket));
    auto id = add(stream.get_executor(), &stream, is_loopback_address(peer.address()));
    admitted();
    beast::flat_buffer buffer;
    bool first = true;
    for (;;) {
        if (stopping) break;
        set_idle(id, true);
        http::request_parser<http::string_body> parser;
        parser.header_limit(64 * 1024);
        parser.body_limit(kBodyLimit);
        const ReadOutcome read = co_await read_request(stream, buffer, parser, first, id);
        first = false;
        if (read == ReadOutcome::End) break;
        const bool too_large = read == ReadOutcome::TooLarge;
        auto& msg = parser.get();
        Request req = to_request(msg, too_large, peer, local);
        Response res = co_await answer(req, stream.socket().native_handle());
        // The path only: query strings may carry the token.
        spdlog::debug("{} {} -> {}", req.method_text, req.path, res.status);
        if (res.websocket && !res.head_only && res.status == 200) {
            // The connection leaves the HTTP server: shutdown does not wait for it.
            remove(id);
            co_await serve_websocket(stream, msg, res);
            co_return;
        }
        bool keep_alive = msg.keep_alive() && !too_large && !stopping;
        stream.expires_after(limits.write);
        co_await write_response(stream, res, msg.version(), keep_alive, ec);
        if (!return_freed_memory()) return_freed_memory_later();
        if (ec || !keep_alive) {
            if (too_large && !ec) co_await drain_unread_body(stream);
            break;
        }
    }
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream.socket().close(ec);
    remove(id);
}

awaitable<void> Server::Shared::accept_loop() {
    auto self = shared_from_this();
    for (;;) {
        beast::error_code ec;
        co_await acceptor->async_wait(tcp::acceptor::wait_read, asio::redirect_error(use_awaitable, ec));
        if (stopping || ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
        int fd = ::accept4(acceptor->native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED || err == ECONNREFUSED ||
                err == ECONNRESET)
                continue;
            spdlog::error("accept error: {}", DaemonError::from_errno(err).message());
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::seconds(1));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        sockaddr_storage peer_addr{};
        socklen_t peer_len = sizeof peer_addr;
        bool loopback = false;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer_addr), &peer_len) == 0) {
            tcp::endpoint peer;
            std::memcpy(peer.data(), &peer_addr, std::min<std::size_t>(peer_len, sizeof(sockaddr_storage)));
            peer.resize(peer_len);
            loopback = is_loopback_address(peer.address());
        }
        if (!admit(loopback)) {
            ::close(fd);
            continue;
        }
        tcp::socket socket(asio::make_strand(pool->next()));
        socket.assign(acceptor->local_endpoint(ec).protocol(), fd, ec);
        if (ec) {
            ::close(fd);
            admitted();
            continue;
        }
        auto ex = socket.get_executor();
        asio::co_spawn(ex, session(std::move(socket)), asio::detached);
    }
}

Expected<tcp::endpoint, std::string> parse_listen_address(std::string_view bind, std::uint16_t port) {
    std::string host(bind);
    if (host == "localhost") host = "127.0.0.1";
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    if (ec || host.find('%') != std::string::npos) return unexpected(std::string("invalid socket address syntax"));
    return tcp::endpoint(addr, port);
}

std::size_t raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0) return 1024;
    if (lim.rlim_cur < lim.rlim_max) {
        rlimit raised = lim;
        raised.rlim_cur = lim.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) lim = raised;
    }
    return lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(lim.rlim_cur);
}

std::size_t connection_ceiling_for_descriptors() {
    rlimit lim{};
    std::size_t fds = 1024;
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0)
        fds = lim.rlim_cur == RLIM_INFINITY ? std::size_t{1} << 20 : static_cast<std::size_t>(lim.rlim_cur);
    // A quarter (at least 256) stays for files, pipes, watches, terminals and git.
    const std::size_t kept = std::max<std::size_t>(256, fds / 4);
    return fds > kept + 64 ? fds - kept : 64;
}

Result<std::shared_ptr<Server>> Server::bind(IoPool& pool, const tcp::endpoint& at,
                                             std::shared_ptr<const HttpService> service, ServerLimits limits) {
    int fd = ::socket(at.address().is_v6() ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return unexpected(DaemonError::from_errno(errno));
    set_cloexec(fd);
    auto shared = std::make_shared<Shared>();
    shared->pool = &pool;
    shared->service = std::move(service);
    shared->limits = limits;
    shared->handler_threads = std::make_unique<ElasticPool>(
        ElasticPool::Limits{.max_threads = limits.max_handler_threads, .idle_retire = limits.handler_idle});
    // A reserve no larger than half the threads, so that a small pool still serves workspaces.
    const std::size_t reserve = std::min(limits.handler_reserve, limits.max_handler_threads / 2);
    shared->dispatch = std::make_unique<WorkspaceDispatch>(
        *shared->handler_threads, WorkspaceDispatch::Limits{.per_lane = limits.workspace_handlers,
                                                            .lane_threads = limits.max_handler_threads - reserve,
                                                            .wait = limits.queued_wait});
    shared->acceptor = std::make_unique<tcp::acceptor>(asio::make_strand(pool.main()));
    beast::error_code ec;
    shared->acceptor->assign(at.protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return unexpected(DaemonError::from_error_code(ec));
    }
    shared->acceptor->set_option(tcp::acceptor::reuse_address(true), ec);
    shared->acceptor->bind(at, ec);
    if (!ec) shared->acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    std::shared_ptr<Server> server(new Server());
    server->shared_ = std::move(shared);
    return server;
}

Server::~Server() = default;

std::size_t Server::open_connections() const { return shared_->open_connections(); }

std::size_t Server::waiting_requests() const { return shared_->dispatch->waiting(); }

std::size_t Server::running_workspace_requests() const { return shared_->dispatch->running(); }

tcp::endpoint Server::local_endpoint() const {
    beast::error_code ec;
    return shared_->acceptor->local_endpoint(ec);
}

void Server::start() {
    auto s = shared_;
    asio::co_spawn(s->acceptor->get_executor(), s->accept_loop(), asio::detached);
}

void Server::shutdown(std::function<void()> drained) {
    auto s = shared_;
    s->stopping = true;
    asio::post(s->acceptor->get_executor(), [s] {
        beast::error_code ec;
        s->acceptor->close(ec);
    });
    {
        std::lock_guard lock(s->mutex);
        for (auto& [id, conn] : s->connections) {
            asio::post(conn.executor, [s, id = id] {
                std::lock_guard inner(s->mutex);
                auto it = s->connections.find(id);
                if (it != s->connections.end() && it->second.idle && it->second.stream) {
                    beast::error_code ec;
                    it->second.stream->socket().cancel(ec);
                }
            });
        }
    }
    // Wait for the requests in progress.
    asio::co_spawn(
        s->pool->main(),
        [s, drained = std::move(drained)]() -> awaitable<void> {
            asio::steady_timer t(co_await asio::this_coro::executor);
            while (s->open_connections() > 0) {
                t.expires_after(std::chrono::milliseconds(10));
                beast::error_code ec;
                co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
            }
            drained();
        },
        asio::detached);
}

}  // namespace lurvik
