#pragma once
// The daemon as a serving process assembles it (create_app over a fresh data folder),
// served on 127.0.0.1 inside the calling process, and a WebSocket client that tells
// text frames from binary ones. Used by tests and benchmarks.

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "server/app.h"
#include "server/io_pool.h"
#include "server/server.h"
#include "testing/test_os_env.h"

namespace lurvik::testing {

class AppServer {
public:
    explicit AppServer(const std::filesystem::path& data_dir, unsigned threads = 4, bool watchers = false)
        : pool_(1, threads) {
        std::filesystem::create_directories(data_dir);
        DaemonConfig cfg;
        cfg.bind = "127.0.0.1";
        cfg.data_dir = data_dir;
        cfg.auth_token = std::string(64, 't');
        AppParts parts;
        parts.os = test_os_env();
        parts.watchers = watchers;
        auto made = create_app(std::move(cfg), std::move(parts));
        if (!made) throw std::runtime_error(made.error().message());
        app_ = std::move(*made);
        auto bound = Server::bind(pool_, {boost::asio::ip::make_address("127.0.0.1"), 0}, app_.service);
        if (!bound) throw std::runtime_error(bound.error().message());
        server_ = *bound;
        server_->start();
        pool_.start();
    }
    ~AppServer() {
        pool_.stop();
        pool_.join();
    }
    AppServer(const AppServer&) = delete;
    AppServer& operator=(const AppServer&) = delete;

    std::uint16_t port() const { return server_->local_endpoint().port(); }
    const std::string& token() const { return *app_.state.config->auth_token; }
    const AppState& state() const { return app_.state; }

private:
    IoPool pool_;
    App app_;
    std::shared_ptr<Server> server_;
};

// A blocking WebSocket client. A read throws when no frame came within `timeout_ms`, so a
// broken test fails instead of hanging (a socket receive time-out would not do: Asio's
// blocking reads wait out EAGAIN).
class FrameClient {
public:
    struct Frame {
        bool text = false;
        std::string bytes;
    };

    FrameClient(std::uint16_t port, const std::string& target, int timeout_ms = 5000)
        : ws_(ioc_), timeout_(timeout_ms) {
        boost::asio::ip::tcp::endpoint ep{boost::asio::ip::make_address("127.0.0.1"), port};
        ws_.next_layer().connect(ep);
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    Frame read() {
        boost::beast::flat_buffer b;
        bool text = read_into(b);
        return {text, boost::beast::buffers_to_string(b.data())};
    }
    // Reads into `b` (cleared first); true for a text frame.
    bool read_into(boost::beast::flat_buffer& b) {
        b.clear();
        boost::system::error_code ec;
        bool done = false;
        ws_.async_read(b, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        ioc_.restart();
        ioc_.run_for(timeout_);
        if (!done) {
            boost::system::error_code ignored;
            ws_.next_layer().close(ignored);
            ioc_.restart();
            ioc_.run();
            throw std::runtime_error("no WebSocket frame within the time-out");
        }
        if (ec) throw boost::system::system_error(ec);
        return ws_.got_text();
    }
    void send_text(const std::string& text) {
        ws_.text(true);
        ws_.write(boost::asio::buffer(text));
    }
    void send_binary(const std::string& bytes) {
        ws_.binary(true);
        ws_.write(boost::asio::buffer(bytes));
    }
    void ping() { ws_.ping({}); }
    void close() { ws_.close(boost::beast::websocket::close_code::normal); }

private:
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    std::chrono::milliseconds timeout_;
};

}  // namespace lurvik::testing
