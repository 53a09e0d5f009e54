/*
 * Starts the daemon's service on a thread pool and talks to it over real sockets from the calling
 * thread. InProcessServer does all its setup in the constructor, from config to serving, after
 * which port() and token() give a client what it needs to connect. http_request and WsClient each
 * own an io_context that runs only inside run_with_deadline, while a read is awaited; connecting
 * and writing block directly. FixedHostFacts and RecordingWatcher replace daemon interfaces, the
 * first being installed when the caller supplies no host.
 */
#pragma once
// A real daemon service served on 127.0.0.1 (port chosen by the system) inside the test
// process, and small synchronous clients for it.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "state/event_bus.h"
#include "server/http/http_service.h"
#include "server/server.h"
#include "server/test_app.h"
#include "testing/test_support.h"
#include "watcher/workspace_watcher.h"

namespace lurvik::testing {

// Constant answers keep results independent of the machine the tests run on.
class FixedHostFacts final : public HostFacts {
public:
    std::string hostname() override { return "testhost"; }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address&) override { return false; }
    host::TailscaleSelf tailscale_self() override { return {}; }
    std::optional<std::string> lan_ip() override { return std::nullopt; }
    std::filesystem::path home_dir() override { return "/home/test"; }
};

// Members are destroyed in reverse order: server_ is released first, then pool_, then data_, so
// the data directory outlasts the pool that served from it.
class InProcessServer {
public:
    explicit InProcessServer(std::optional<std::string> token = std::string(64, 't'), unsigned threads = 4,
                             std::optional<Router> router = std::nullopt,
                             std::optional<std::filesystem::path> static_dir = std::nullopt,
                             std::shared_ptr<ReviewStore> review_store = nullptr, ServerLimits limits = {},
                             AppParts parts = test_app_parts())
        : pool_(1, threads) {
        DaemonConfig cfg;
        cfg.bind = "127.0.0.1";
        cfg.auth_token = token;
        cfg.static_dir = static_dir;
        cfg.data_dir = data_.path();
        // An explicit review_store wins over one already set in parts; a null one leaves parts as
        // it is.
        if (review_store) parts.review_store = std::move(review_store);
        if (!parts.host) parts.host = std::make_shared<FixedHostFacts>();
        App app = make_test_app(std::move(cfg), std::move(parts));
        state = app.state;
        // A caller's router gets a service of its own over the same state, so changes made through
        // `state` are seen by either kind of service.
        auto service = router ? std::make_shared<const HttpService>(state, std::move(*router)) : app.service;
        // Port 0 lets the system pick a free port, so servers in parallel tests don't collide;
        // port() reads the choice back from the bound socket.
        auto bound = Server::bind(pool_, {boost::asio::ip::make_address("127.0.0.1"), 0}, service, limits);
        server_ = *bound;
        server_->start();
        pool_.start();
    }
    ~InProcessServer() {
        // The threads are stopped and joined before any member goes away, so no handler runs
        // against a destroyed one.
        pool_.stop();
        pool_.join();
    }
    std::uint16_t port() const { return server_->local_endpoint().port(); }
    // Dereferences the optional, so call it only on a server built with a token, not with nullopt.
    std::string token() const { return *state.config->auth_token; }
    std::size_t open_connections() const { return server_->open_connections(); }
    void shutdown_gracefully() {
        // The callback refers to this local promise, so the function must not return before it has
        // run; the wait has no time limit.
        std::promise<void> done;
        server_->shutdown([&] { done.set_value(); });
        done.get_future().wait();
    }

    AppState state;

private:
    TempDir data_;
    IoPool pool_;
    std::shared_ptr<Server> server_;
};

// Polls every 5 ms, so the default 5000 gives at most 1000 sleeps. The final read also counts a
// flag set during the last sleep, and with ms below 5 it is the only check.
inline bool wait_for_flag(const std::atomic<int>& flag, int ms = 5000) {
    for (int i = 0; i < ms / 5 && flag == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag != 0;
}

// Runs `ioc` until the started operation completes; after `limit` it cancels the socket's
// work and throws timed_out. Asynchronous reads are used because a blocking read with a
// socket receive time-out fails with EINTR when any signal reaches the test process.
template <class Socket>
inline void run_with_deadline(boost::asio::io_context& ioc, Socket& socket, const bool& done,
                              std::chrono::milliseconds limit) {
    // A context that ran out of work stays stopped, and without a restart the next run would
    // return at once; WsClient reuses its context for each read.
    ioc.restart();
    ioc.run_for(limit);
    if (done) return;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    // Runs the cancelled operation's handler before throwing, because that handler writes to
    // locals of the caller, which the exception is about to unwind.
    ioc.run();
    throw boost::system::system_error(boost::asio::error::timed_out);
}

// Records the commands handed to the workspace watcher, as "watch id root" / "unwatch id".
class RecordingWatcher final : public WorkspaceWatcher {
public:
    void watch(std::string id, std::filesystem::path root) override {
        std::lock_guard lock(mutex_);
        commands_.push_back("watch " + id + " " + root.string());
    }
    void unwatch(std::string id) override {
        std::lock_guard lock(mutex_);
        commands_.push_back("unwatch " + id);
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        // Returns and empties the list under one lock, so a command recorded meanwhile lands in
        // either this result or the next, never in both.
        return std::exchange(commands_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> commands_;
};

// A blocking WebSocket client with a receive time-out, so a broken test fails instead of hanging.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string& target) : ws_(ioc_) {
        boost::asio::ip::tcp::endpoint ep{boost::asio::ip::make_address("127.0.0.1"), port};
        ws_.next_layer().connect(ep);
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    std::string read() {
        boost::beast::flat_buffer b;
        boost::system::error_code ec;
        bool done = false;
        ws_.async_read(b, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run_with_deadline(ioc_, ws_.next_layer(), done, std::chrono::milliseconds(5000));
        // A time-out has already thrown above, so this reports errors of the read itself, such as
        // the peer closing the connection.
        if (ec) throw boost::system::system_error(ec);
        return boost::beast::buffers_to_string(b.data());
    }
    void send(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    void send_binary(const std::string& bytes) {
        // The text or binary mode persists on the stream, so both send methods set it before each
        // write.
        ws_.binary(true);
        ws_.write(boost::asio::buffer(bytes));
    }
    void close() { ws_.close(boost::beast::websocket::close_code::normal); }

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
};

struct HttpReply {
    unsigned status = 0;
    std::string body;
    boost::beast::http::fields headers;
};

// One request on its own connection.
inline HttpReply http_request(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    namespace http = boost::beast::http;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    // 11 is Beast's notation for HTTP/1.1.
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // set replaces a field of the same name: a caller's Host overrides the default, and of two
    // equal names the last wins.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Derives Content-Length from the body, so it must come after the body is assigned.
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response_parser<http::string_body> parser;
    // Raises the parser's default limit to 64 MiB; a larger body ends the read with an error,
    // thrown below.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD reply may announce a Content-Length but carries no body; without skip the parser
    // would wait for those bytes until the deadline.
    if (method == http::verb::head) parser.skip(true);
    boost::system::error_code ec;
    bool done = false;
    http::async_read(s, b, parser, [&](boost::system::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    run_with_deadline(ioc, s, done, limit);
    if (ec) throw boost::system::system_error(ec);
    auto res = parser.release();
    return {res.result_int(), res.body(), res.base()};
}

}  // namespace lurvik::testing
