#pragma once
// Small synchronous clients for a daemon on a loopback port: one HTTP request per
// connection, and a WebSocket client. Every read has a deadline, so a broken test fails
// instead of hanging. Beast stays in the .cpp (and in http_connection.h, for tests of the
// socket itself): most tests only send a request and read a reply.

#include <boost/beast/http/verb.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lurvik {
namespace http = boost::beast::http;
}  // namespace lurvik

namespace lurvik::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// An answer as a client sees it.
struct HttpReply {
    unsigned status = 0;
    std::string body;
    HeaderList headers;

    nlohmann::json json() const;
    // The error message of an error reply.
    std::string error() const;
    // The header's value (its name in any case), or "<absent>".
    std::string header(std::string_view name) const;
};

// One request on its own connection.
HttpReply http_request(std::uint16_t port, http::verb method, const std::string& target, HeaderList headers = {},
                       std::string body = {}, std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

// A blocking WebSocket client that tells text frames from binary ones. A read throws
// timed_out when no frame came within the time-out; a failed handshake or read throws
// boost::system::system_error.
class WsClient {
public:
    struct Frame {
        bool text = false;
        std::string bytes;
    };
    // A frame left in the client's buffer: valid until the next read.
    struct FrameView {
        bool text = false;
        std::string_view bytes;
    };

    WsClient(std::uint16_t port, const std::string& target, int timeout_ms = 5000);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // The next frame's bytes, text or binary.
    std::string read() { return read_frame().bytes; }
    Frame read_frame();
    // The next frame without a copy (for readers of bulk output).
    FrameView read_view();
    void send_text(const std::string& text);
    void send_binary(const std::string& bytes);
    void ping();
    void close();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace lurvik::testing
