/*
 * Blocking HTTP and WebSocket calls built on Beast. Connecting, the WebSocket handshake and
 * writing are plain blocking calls, while reads are started asynchronously: the handler stores the
 * error and raises a flag, and run_with_deadline drives the io_context with that flag and a time
 * limit. An error stored by the handler is then thrown as boost::system::system_error.
 * HttpConnection can carry several requests over its one socket; http_request opens one for a
 * single exchange and copies the answer into an HttpReply, free of Beast types.
 */
#include "server/testing/test_clients.h"

#include <strings.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "server/testing/http_connection.h"

namespace lurvik::testing {

nlohmann::json HttpReply::json() const { return nlohmann::json::parse(body); }

// An object without an "error" key gives an empty string; a body that is not a JSON object throws.
std::string HttpReply::error() const { return nlohmann::json::parse(body).value("error", std::string()); }

std::string HttpReply::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (k.size() == name.size() && ::strncasecmp(k.data(), name.data(), name.size()) == 0) return v;
    return "<absent>";
}

HttpConnection::HttpConnection(std::uint16_t port) : socket(ioc) {
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
}

http::response<http::string_body> HttpConnection::request(http::verb method, const std::string& target,
                                                          unsigned version, HeaderList headers, std::string body,
                                                          std::chrono::milliseconds limit) {
    http::request<http::string_body> req{method, target, version};
    req.set(http::field::host, "127.0.0.1");
    // set replaces, so a caller's Host header takes the place of the default above, and of a name
    // given twice the last value is sent.
    for (auto& [k, v] : headers) req.set(k, v);
    req.body() = std::move(body);
    // Has to follow the body, whose size it uses for Content-Length.
    req.prepare_payload();
    http::write(socket, req);
    http::response_parser<http::string_body> parser;
    // 64 MiB, set before the read starts; a larger body makes the read fail.
    parser.body_limit(64 * 1024 * 1024);
    // A HEAD answer may announce a Content-Length and send no body; without skip the parser would
    // wait for bytes that never come.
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

HttpReply http_request(std::uint16_t port, http::verb method, const std::string& target, HeaderList headers,
                       std::string body, std::chrono::milliseconds limit) {
    auto res = HttpConnection(port).request(method, target, 11, std::move(headers), std::move(body), limit);
    HttpReply out{res.result_int(), std::move(res.body()), {}};
    for (const auto& field : res.base()) out.headers.emplace_back(field.name_string(), field.value());
    return out;
}

struct WsClient::Connection {
    explicit Connection(int timeout_ms) : ws(ioc), timeout(timeout_ms) {}

    // Reads the next frame into `b` (cleared first); true for a text frame.
    bool read_into(boost::beast::flat_buffer& b) {
        // Beast appends to the buffer, so without this an earlier frame would stand in front of
        // the new one.
        b.clear();
        boost::system::error_code ec;
        bool done = false;
        ws.async_read(b, [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        run_with_deadline(ioc, ws.next_layer(), done, timeout);
        if (ec) throw boost::system::system_error(ec);
        return ws.got_text();
    }

    // Declared before the stream, which refers to it, and so destroyed after it.
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws;
    std::chrono::milliseconds timeout;
    boost::beast::flat_buffer buffer;  // the frame read_view last read
};

WsClient::WsClient(std::uint16_t port, const std::string& target, int timeout_ms)
    : connection_(std::make_unique<Connection>(timeout_ms)) {
    boost::asio::ip::tcp::endpoint ep{boost::asio::ip::make_address("127.0.0.1"), port};
    connection_->ws.next_layer().connect(ep);
    connection_->ws.handshake("127.0.0.1:" + std::to_string(port), target);
}

// Defined here because the unique_ptr can only delete Connection where the type is complete.
WsClient::~WsClient() = default;

WsClient::Frame WsClient::read_frame() {
    boost::beast::flat_buffer b;
    bool text = connection_->read_into(b);
    return {text, boost::beast::buffers_to_string(b.data())};
}

WsClient::FrameView WsClient::read_view() {
    bool text = connection_->read_into(connection_->buffer);
    // A flat_buffer keeps its bytes in one contiguous piece, so a single string_view covers the
    // whole frame without copying.
    const auto data = connection_->buffer.data();
    return {text, std::string_view(static_cast<const char*>(data.data()), data.size())};
}

void WsClient::send_text(const std::string& text) {
    // The text or binary setting stays on the stream until changed, so each send sets its own.
    connection_->ws.text(true);
    connection_->ws.write(boost::asio::buffer(text));
}

void WsClient::send_binary(const std::string& bytes) {
    connection_->ws.binary(true);
    connection_->ws.write(boost::asio::buffer(bytes));
}

void WsClient::ping() { connection_->ws.ping({}); }

void WsClient::close() { connection_->ws.close(boost::beast::websocket::close_code::normal); }

}  // namespace lurvik::testing
