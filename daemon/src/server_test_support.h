/*
 * Assembles an AppState with fixed host facts, binds a server to it and runs it on an I/O pool for
 * as long as the InProcessServer lives. A test takes the port and token from that object and
 * connects with WsClient or http_request, which block the calling thread. These clients use the
 * throwing forms of the Asio and Beast calls, so a failed connection or a malformed reply surfaces
 * as an exception in the test.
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
#include <thread>
#include <vector>

#include "event_bus.h"
#include "http_service.h"
#include "server.h"

namespace lurvik::testing {

// Answers with constants, so that results do not depend on the name, network or Tailscale state of
// the machine that runs the tests.
class FixedHostFacts final : public HostFacts {
public:
    std::string hostname() override { return "testhost"; }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address&) override { return false; }
    host::TailscaleSelf tailscale_self() override { return {}; }
    std::optional<std::string> lan_ip() override { return std::nullopt; }
};

class InProcessServer {
public:
    explicit InProcessServer(std::optional<std::string> token = std::string(64, 't'), unsigned threads = 4,
                             std::optional<Router> router = std::nullopt,
                             std::optional<std::filesystem::path> static_dir = std::nullopt,
                             std::shared_ptr<ReviewStore> review_store = nullptr)
        : pool_(1, threads) {
        auto cfg = std::make_shared<DaemonConfig>();
        cfg->bind = "127.0.0.1";
        cfg->auth_token = token;
        cfg->static_dir = static_dir;
        state.config = cfg;
        // Stays null unless the test passes a store, so a test whose requests reach the store must
        // supply one.
        state.review_store = std::move(review_store);
        state.event_bus = std::make_shared<EventBus>();
        state.active_context = std::make_shared<ActiveContextSlot>();
        state.host = std::make_shared<FixedHostFacts>();
        auto service = router ? std::make_shared<const HttpService>(state, std::move(*router))
                              : std::make_shared<const HttpService>(state);
        // Port 0 lets the system pick a free port; port() reads the real one from the bound
        // endpoint.
        auto bound = Server::bind(pool_, {boost::asio::ip::make_address("127.0.0.1"), 0}, service);
        server_ = *bound;
        server_->start();
        pool_.start();
    }
    // The body runs before the members are destroyed, so the pool is stopped and joined while the
    // server still exists.
    ~InProcessServer() {
        pool_.stop();
        pool_.join();
    }
    std::uint16_t port() const { return server_->local_endpoint().port(); }
    // Needs a configured token: with std::nullopt passed to the constructor there is nothing to
    // dereference.
    std::string token() const { return *state.config->auth_token; }
    void shutdown_gracefully() {
        // Shutdown reports through a callback; the promise turns that into a blocking wait, and it
        // lives on this stack until the callback has fired.
        std::promise<void> done;
        server_->shutdown([&] { done.set_value(); });
        done.get_future().wait();
    }

    AppState state;

private:
    IoPool pool_;
    std::shared_ptr<Server> server_;
};

// Polls in steps of 5 ms, so the default 5000 gives up to 1000 sleeps. It returns early once the
// flag is non-zero; below 5 ms it looks without sleeping.
inline bool wait_for_flag(const std::atomic<int>& flag, int ms = 5000) {
    for (int i = 0; i < ms / 5 && flag == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return flag != 0;
}

inline void set_receive_timeout(boost::asio::ip::tcp::socket& s, int ms) {
    // Splits milliseconds into seconds and microseconds: 1500 becomes 1 s and 500000 us.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

// A blocking WebSocket client with a receive time-out, so a broken test fails instead of hanging.
class WsClient {
public:
    WsClient(std::uint16_t port, const std::string& target) : ws_(ioc_) {
        boost::asio::ip::tcp::endpoint ep{boost::asio::ip::make_address("127.0.0.1"), port};
        ws_.next_layer().connect(ep);
        set_receive_timeout(ws_.next_layer(), 5000);
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    // Returns one whole message, text or binary alike. A close from the server arrives as an
    // exception.
    std::string read() {
        boost::beast::flat_buffer b;
        ws_.read(b);
        return boost::beast::buffers_to_string(b.data());
    }
    void send(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(boost::asio::buffer(bytes));
    }
    void close() { ws_.close(boost::beast::websocket::close_code::normal); }

private:
    // Declared before the stream, whose socket depends on it and must be destroyed first.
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
                              std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    namespace http = boost::beast::http;
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket s(ioc);
    s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    set_receive_timeout(s, 5000);
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, "127.0.0.1");
    // set replaces a field of the same name, so a caller can override Host, and of a repeated name
    // the last value stays.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Derives the length header from the body, so it must come after the body is in place.
    req.prepare_payload();
    http::write(s, req);
    boost::beast::flat_buffer b;
    http::response_parser<http::string_body> parser;
    // Raises Beast's default limit to 64 MiB; a larger reply fails the read.
    parser.body_limit(64 * 1024 * 1024);
    // A reply to HEAD may announce a length but carries no body; without this the parser would
    // wait for bytes that do not come.
    if (method == http::verb::head) parser.skip(true);
    http::read(s, b, parser);
    auto res = parser.release();
    return {res.result_int(), res.body(), res.base()};
}

}  // namespace lurvik::testing
