/*
 * Gives each remote daemon a listener on a loopback port and forwards every accepted connection to
 * it. A caller's URL is reduced to a host:port key, looked up in a table and answered with a local
 * URL; a new key binds a listener and starts its accept loop. All socket work runs on the single
 * thread of the Runtime, while callers come from other threads, so the table is guarded by a mutex
 * and listeners are closed by posting to that thread. Nothing on that thread may block, or every
 * tunnel stands still.
 */
#include "remote/remote_tunnels.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/parse.hpp>
#include <nlohmann/json.hpp>

#include "base/text_utf8.h"
#include "remote/socket_owner.h"

namespace lurvik::desktop {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Makes an operation return its error code as the first element of a tuple instead of throwing, so
// each failure below is an ordinary branch.
constexpr auto nothrow = asio::as_tuple(asio::use_awaitable);
constexpr std::uint16_t kDefaultRemotePort = 7420;
constexpr std::size_t kCopyBuffer = 8192;

// Changes A to Z only, so the result does not depend on the locale.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Both sides of one forwarded connection; closed when the last copying direction lets go.
struct Link {
    tcp::socket client;
    tcp::socket remote;
    // Closing also ends whatever the opposite direction is waiting for, so both coroutines finish.
    // Either may call it, and a second call does no harm.
    void close_both() {
        boost::system::error_code ignored;
        client.close(ignored);
        remote.close(ignored);
    }
};

// The other side may still answer: only this direction ends.
void end_direction(tcp::socket& to) {
    boost::system::error_code ignored;
    // Passes the end of the stream on: a client that has finished sending its request can still
    // read the reply.
    to.shutdown(tcp::socket::shutdown_send, ignored);
}

// The fallback when no pipe can be had. `from` and `to` refer to sockets inside `link`, so the
// coroutine keeps its own share of it for as long as it runs.
awaitable<void> copy_one_way(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to) {
    std::array<char, kCopyBuffer> buffer;
    for (;;) {
        auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), nothrow);
        if (read_error == asio::error::eof) co_return end_direction(to);
        if (read_error) break;
        // Writes all n bytes before the next read, so a slow receiver holds back the sender and no
        // more than one buffer is kept.
        auto [write_error, written] = co_await asio::async_write(to, asio::buffer(buffer.data(), n), nothrow);
        (void)written;
        if (write_error) break;
    }
    link->close_both();
}

// A kernel pipe between the two sockets: the bytes move from one socket to the other
// inside the kernel (splice), without passing through a buffer of ours.
class SplicePipe {
public:
    SplicePipe() {
        int fds[2];
        if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
            read_ = fds[0];
            write_ = fds[1];
            // Larger moves, fewer wake-ups; the system's default size stays when refused.
            (void)::fcntl(write_, F_SETPIPE_SZ, 1 << 20);
        }
    }
    ~SplicePipe() {
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    // Both ends are opened together or not at all, so one check is enough.
    bool ok() const { return read_ >= 0; }
    int read_end() const { return read_; }
    int write_end() const { return write_; }

private:
    int read_ = -1, write_ = -1;
};

// Moves bytes from the source socket into the pipe, then empties the pipe into the other socket
// before reading again. End of stream ends this direction only; an error on either side closes
// both sockets.
awaitable<void> splice_one_way(std::shared_ptr<Link> link, tcp::socket& from, tcp::socket& to) {
    SplicePipe pipe;
    if (!pipe.ok()) co_return co_await copy_one_way(std::move(link), from, to);
    constexpr std::size_t kChunk = 1 << 20;
    constexpr unsigned kFlags = SPLICE_F_MOVE | SPLICE_F_NONBLOCK;
    for (;;) {
        // The pipe is empty each time this line is reached, so EAGAIN means that the source has
        // nothing to read, not that the pipe is full.
        ssize_t in = ::splice(from.native_handle(), nullptr, pipe.write_end(), nullptr, kChunk, kFlags);
        if (in == 0) co_return end_direction(to);
        if (in < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) break;
            // Waits for readiness without taking any bytes, which are left for the next splice.
            auto [wait_error] = co_await from.async_wait(tcp::socket::wait_read, nothrow);
            if (wait_error) break;
            continue;
        }
        auto pending = static_cast<std::size_t>(in);
        // The socket may accept less than was read: of 300000 bytes it may take 200000, and the
        // loop goes on with 100000. Reading again before this reaches zero would break the rule
        // that the pipe starts empty.
        while (pending > 0) {
            ssize_t out = ::splice(pipe.read_end(), nullptr, to.native_handle(), nullptr, pending, kFlags);
            if (out > 0) {
                pending -= static_cast<std::size_t>(out);
                continue;
            }
            if (out < 0 && errno == EINTR) continue;
            // Bytes are still pending here, so moving none, like any error but a full socket,
            // means that they cannot be delivered.
            if (out == 0 || errno != EAGAIN) {
                link->close_both();
                co_return;
            }
            auto [wait_error] = co_await to.async_wait(tcp::socket::wait_write, nothrow);
            if (wait_error) {
                link->close_both();
                co_return;
            }
        }
    }
    link->close_both();
}

// Tries the resolved addresses in turn until one connects. The result is the resolver's error, the
// connect error, or an empty code for success.
awaitable<boost::system::error_code> resolve_and_connect(tcp::socket& socket, std::string host, std::string port) {
    tcp::resolver resolver(socket.get_executor());
    auto [resolve_error, endpoints] = co_await resolver.async_resolve(host, port, nothrow);
    if (resolve_error) co_return resolve_error;
    auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, nothrow);
    (void)endpoint;
    co_return connect_error;
}

// Takes the client's request off the connection first, so the reply is not lost to a
// reset, then answers 502 and closes.
awaitable<void> write_bad_gateway(tcp::socket client, std::string remote, std::chrono::milliseconds drain_limit) {
    auto executor = co_await asio::this_coro::executor;
    std::array<char, 4096> discard;
    // Bounds the wait for a client that connects but sends nothing; whichever finishes first, the
    // reply follows.
    asio::steady_timer timer(executor, drain_limit);
    (void)co_await (client.async_read_some(asio::buffer(discard), nothrow) || timer.async_wait(nothrow));
    std::string reply = bad_gateway_reply(remote);
    (void)co_await asio::async_write(client, asio::buffer(reply), nothrow);
    boost::system::error_code ignored;
    client.shutdown(tcp::socket::shutdown_send, ignored);
    client.close(ignored);
}

// Another user of this machine must not borrow this user's standing with the remote
// through the tunnel: the kernel's socket table names who opened the connecting socket.
bool opened_by_this_user(const tcp::socket& connection) {
    // Every doubt counts as no: an endpoint that cannot be read, or an owner that cannot be found,
    // refuses the connection.
    boost::system::error_code ec;
    const auto own = connection.local_endpoint(ec);
    if (ec) return false;
    const auto peer = connection.remote_endpoint(ec);
    if (ec) return false;
    // The connecting socket's own address is this connection's peer, and its peer is us.
    const auto owner = tcp_socket_owner(peer.data(), own.data());
    return owner && *owner == ::geteuid();
}

// Takes its arguments by value because it runs detached, after the accept loop has gone on to the
// next connection.
awaitable<void> forward_connection(tcp::socket client, std::string remote, TunnelLimits limits) {
    auto executor = co_await asio::this_coro::executor;
    tcp::socket upstream(executor);
    // The last colon separates the port even for IPv6: "[fd7a::1]:7420" gives "[fd7a::1]" and
    // "7420". The brackets then go, since the resolver takes the bare address.
    auto colon = remote.rfind(':');
    std::string host = remote.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    // One limit covers both name resolution and connecting.
    asio::steady_timer timer(executor, limits.connect_limit);
    auto outcome =
        co_await (resolve_and_connect(upstream, host, remote.substr(colon + 1)) || timer.async_wait(nothrow));
    // Index 0 means that the attempt ended before the timer did, but perhaps with an error, so the
    // code it returned must be empty too.
    bool connected = outcome.index() == 0 && !std::get<0>(outcome);
    if (!connected) {
        co_await write_bad_gateway(std::move(client), std::move(remote), limits.drain_limit);
        co_return;
    }
    boost::system::error_code ignored;
    upstream.set_option(tcp::no_delay(true), ignored);
    // From here the sockets live in the shared link, and the moved-from locals must not be used
    // again.
    auto link = std::make_shared<Link>(Link{std::move(client), std::move(upstream)});
    // splice works on the raw descriptors, so these must be non-blocking themselves; otherwise one
    // idle connection would hold up the only thread.
    link->client.native_non_blocking(true, ignored);
    link->remote.native_non_blocking(true, ignored);
    asio::co_spawn(executor, splice_one_way(link, link->client, link->remote), asio::detached);
    asio::co_spawn(executor, splice_one_way(link, link->remote, link->client), asio::detached);
}

}  // namespace

DesktopResult<std::string> remote_address_of(std::string_view target_url) {
    std::string trimmed(trim_white_space(target_url));
    auto invalid = [&](std::string_view why) {
        return fail(fmt::format("Invalid remote URL '{}': {}", target_url, why));
    };
    auto parsed = boost::urls::parse_uri(trimmed);
    if (!parsed) return invalid(parsed.error().message());
    std::string scheme = ascii_lower(parsed->scheme());
    if (scheme != "http" && scheme != "ws")
        return fail(fmt::format("Unsupported remote scheme '{}' for local tunnel", scheme));
    // An IPv6 host keeps its brackets here, which keeps its own colons apart from the port's.
    std::string host = ascii_lower(parsed->encoded_host());
    if (!parsed->has_authority() || host.empty()) return invalid("empty host");
    std::uint16_t port = kDefaultRemotePort;
    if (std::string_view text = parsed->port(); !text.empty()) {
        unsigned long value = 0;
        for (char c : text) {
            // The parser lets only digits through. Checking after each one stops a long number
            // before it can overflow: 65536 fails on its last digit.
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535) return invalid("invalid port number");
        }
        // The scheme's own default port is dropped, as the URL rules do.
        if (value != 80) port = static_cast<std::uint16_t>(value);
    }
    return fmt::format("{}:{}", host, port);
}

std::string bad_gateway_reply(std::string_view remote) {
    nlohmann::ordered_json body = {
        {"code", "bad_gateway"},
        {"error",
         fmt::format(
             "Cannot reach {} \u2014 make sure Lurvik is open on that computer and Tailscale sharing is enabled.",
             remote)}};
    // Bytes that are not valid UTF-8 are replaced, where the default handling would throw.
    std::string text = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // The Access-Control headers let a page from another origin read the error. Content-Length
    // counts bytes, as size() does, so the dash in the message counts as three.
    return fmt::format(
        "HTTP/1.1 502 Bad Gateway\r\n"
        "Content-Type: application/json\r\n"
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Headers: authorization, content-type\r\n"
        "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n"
        "Content-Length: {}\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{}",
        text.size(), text);
}

// One thread runs every tunnel's accept loop and every forwarded connection.
struct RemoteTunnels::Runtime {
    // The order of the members matters: the thread starts running `io` as soon as it is
    // constructed, so `io` and its guard must exist before it.
    asio::io_context io;
    // Keeps run() from returning while there is no tunnel yet.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread thread{[this] { io.run(); }};
    void halt() {
        io.stop();
        // halt() runs twice when RemoteTunnels is destroyed, and the second time there is no
        // thread left to join.
        if (thread.joinable()) thread.join();
    }
    ~Runtime() { halt(); }
};

// Shared by the table entry and the accept loop, so it outlives its removal from the table until
// the loop has ended.
struct RemoteTunnels::Tunnel {
    tcp::acceptor acceptor;
    std::string remote;
    // Set on the runtime's thread before the listener is closed on purpose.
    bool stopping = false;
};

RemoteTunnels::RemoteTunnels(TunnelLimits limits) : limits_(limits), runtime_(std::make_unique<Runtime>()) {}

RemoteTunnels::~RemoteTunnels() {
    // Listeners in the table belong to the runtime: they go before it does.
    runtime_->halt();
    // The thread has been joined, so no accept loop can call forget() any more and the lock is not
    // needed.
    table_.clear();
    runtime_.reset();
}

// The acceptor is used on the runtime's thread, so the close is posted there. The flag comes
// first: the accept loop wakes with an error and must see that this was intended. Connections
// already forwarded carry on, as they hold no part of the tunnel.
void RemoteTunnels::stop(const std::shared_ptr<Tunnel>& tunnel) {
    asio::post(runtime_->io, [tunnel] {
        tunnel->stopping = true;
        boost::system::error_code ignored;
        tunnel->acceptor.close(ignored);
    });
}

void RemoteTunnels::forget(const std::shared_ptr<Tunnel>& tunnel) {
    std::lock_guard lock(mutex_);
    auto it = table_.find(tunnel->remote);
    // Compares the tunnel as well as the key, since the same remote may have been given a new
    // tunnel in the meantime.
    if (it != table_.end() && it->second.tunnel == tunnel) table_.erase(it);
}

// Looks in the table, binds a listener without holding the lock, then looks again before adding
// it. Returns the existing local URL when the remote has a tunnel, and an error when the URL is
// invalid or the listener cannot be set up.
DesktopResult<std::string> RemoteTunnels::open_remote_tunnel(std::string_view target_url) {
    auto remote = remote_address_of(target_url);
    if (!remote) return fail(remote.error());
    auto local_url = [](std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); };
    {
        std::lock_guard lock(mutex_);
        if (auto it = table_.find(*remote); it != table_.end()) {
            it->second.last_used = std::chrono::steady_clock::now();
            return local_url(it->second.local_port);
        }
    }

    auto tunnel = std::make_shared<Tunnel>(Tunnel{tcp::acceptor(runtime_->io), *remote});
    boost::system::error_code ec;
    tunnel->acceptor.open(tcp::v4(), ec);
    // Port 0 lets the system pick a free one, read back below. The loopback address keeps the
    // listener out of reach of other machines.
    if (!ec) tunnel->acceptor.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0), ec);
    if (!ec) tunnel->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail("Failed binding local tunnel socket: " + ec.message());
    auto endpoint = tunnel->acceptor.local_endpoint(ec);
    if (ec) return fail("Failed reading local tunnel address: " + ec.message());
    std::uint16_t port = endpoint.port();

    // The loop holds the tunnel, so its acceptor stays valid after eviction. `this` stays valid
    // because the destructor stops the thread before anything else.
    auto accept_loop = [this, tunnel, limits = limits_]() -> awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        for (;;) {
            auto [error, connection] = co_await tunnel->acceptor.async_accept(nothrow);
            if (error) break;
            boost::system::error_code ignored;
            // Another user's connection is closed without a reply, and the listener goes on
            // accepting.
            if (!opened_by_this_user(connection)) {
                connection.close(ignored);
                continue;
            }
            connection.set_option(tcp::no_delay(true), ignored);
            // Detached, so a remote that is slow to connect does not delay the next accept.
            asio::co_spawn(executor, forward_connection(std::move(connection), tunnel->remote, limits), asio::detached);
        }
        // The listener failed by itself: its entry goes, so the next request for this remote binds
        // a new one instead of returning a dead port.
        if (!tunnel->stopping) {
            boost::system::error_code ignored;
            tunnel->acceptor.close(ignored);
            forget(tunnel);
        }
    };
    asio::co_spawn(runtime_->io, accept_loop, asio::detached);

    // The tunnel to stop once the lock is released: our own when another call was faster, or the
    // one that had to make room.
    std::shared_ptr<Tunnel> evicted;
    std::uint16_t answer = port;
    {
        std::lock_guard lock(mutex_);
        auto now = std::chrono::steady_clock::now();
        if (auto it = table_.find(*remote); it != table_.end()) {
            // A concurrent call for the same remote won: keep its tunnel, drop ours.
            it->second.last_used = now;
            answer = it->second.local_port;
            evicted = tunnel;
        } else {
            // Makes room for one before adding one, by the time a tunnel was last asked for;
            // traffic through it does not count. With a limit of 3 and last requests at times 5, 2
            // and 9, the one from 2 goes.
            if (table_.size() >= limits_.max_tunnels) {
                auto oldest = std::min_element(table_.begin(), table_.end(), [](const auto& a, const auto& b) {
                    return a.second.last_used < b.second.last_used;
                });
                evicted = oldest->second.tunnel;
                table_.erase(oldest);
            }
            table_.emplace(*remote, Entry{now, port, tunnel});
        }
    }
    if (evicted) stop(evicted);
    return local_url(answer);
}

// A copy taken under the lock, so the caller can read it while tunnels come and go.
std::map<std::string, std::uint16_t> RemoteTunnels::open_tunnels() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::uint16_t> out;
    for (const auto& [remote, entry] : table_) out.emplace(remote, entry.local_port);
    return out;
}

}  // namespace lurvik::desktop
