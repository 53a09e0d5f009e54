#pragma once
// Small synchronous clients for a daemon on a loopback port: one HTTP request per
// connection, and a WebSocket client. Every read has a deadline, so a broken test fails
// instead of hanging.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace lurvik::testing {

// Runs `ioc` until the started operation completes; after `limit` it cancels the socket's
// work and throws timed_out. Asynchronous reads are used because a blocking read with a
// socket receive time-out fails with EINTR when any signal reaches the test process.
template <class Socket>
inline void run_with_deadline(boost::asio::io_context& ioc, Socket& socket, const bool& done,
                              std::chrono::milliseconds limit) {
    ioc.restart();
    ioc.run_for(limit);
    if (done) return;
    boost::system::error_code ignored;
    socket.cancel(ignored);
    ioc.restart();
    ioc.run();
    throw boost::system::system_error(boost::asio::error::timed_out);
}

// An answer as a client sees it.
struct HttpReply {
    unsigned status = 0;
    std::string body;
    boost::beast::http::fields headers;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    // The error message of an error reply.
    std::string error() const { return nlohmann::json::parse(body).value("error", std::string()); }
    // The header's value, or "<absent>".
    std::string header(std::string_view name) const {
        auto it = headers.find(boost::beast::string_view(name.data(), name.size()));
        return it == headers.end() ? "<absent>" : std::string(it->value());
    }
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One connection that stays open across requests (keep-alive), for tests of the socket;
// they may also write and read on `socket` themselves.
struct HttpConnection {
    explicit HttpConnection(std::uint16_t port) : socket(ioc) {
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    boost::beast::http::response<boost::beast::http::string_body> request(
        boost::beast::http::verb method, const std::string& target, unsigned version = 11, HeaderList headers = {},
        std::string body = {}, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
        namespace http = boost::beast::http;
        http::request<http::string_body> req{method, target, version};
        req.set(http::field::host, "127.0.0.1");
        for (auto& [k, v] : headers) req.set(k, v);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(socket, req);
        http::response_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        if (method == http::verb::head) parser.skip(true);
        boost::system::error_code ec;
        bool done = false;
        http::async_read(socket, buffer, parser, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run_with_deadline(ioc, socket, done, limit);
        if (ec) throw boost::system::system_error(ec);
        return parser.release();
    }

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

// One request on its own connection.
inline HttpReply http_request(std::uint16_t port, boost::beast::http::verb method, const std::string& target,
                              HeaderList headers = {}, std::string body = {},
                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto res = HttpConnection(port).request(method, target, 11, std::move(headers), std::move(body), limit);
    return {res.result_int(), res.body(), res.base()};
}

// A blocking WebSocket client that tells text frames from binary ones. A read throws
// timed_out when no frame came within the time-out.
class WsClient {
public:
    struct Frame {
        bool text = false;
        std::string bytes;
    };

    WsClient(std::uint16_t port, const std::string& target, int timeout_ms = 5000) : ws_(ioc_), timeout_(timeout_ms) {
        boost::asio::ip::tcp::endpoint ep{boost::asio::ip::make_address("127.0.0.1"), port};
        ws_.next_layer().connect(ep);
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    // The next frame's bytes, text or binary.
    std::string read() { return read_frame().bytes; }
    Frame read_frame() {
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
        run_with_deadline(ioc_, ws_.next_layer(), done, timeout_);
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
