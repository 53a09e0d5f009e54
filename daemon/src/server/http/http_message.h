#pragma once
// The request and response every layer and handler works with, independent of sockets.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "protocol/json_record.h"

namespace lurvik {

namespace http = boost::beast::http;
using WsStream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

// Upper limit of a request body; a longer one is refused by the JSON body reader.
inline constexpr std::size_t kBodyLimit = 2 * 1024 * 1024;

struct Request {
    http::verb method = http::verb::get;
    std::string method_text = "GET";
    std::string target;  // as received: path and query
    std::string path;    // raw (still percent-encoded), without the query
    std::string query;   // raw, without '?'; empty when absent
    http::fields headers;
    std::string body;
    bool body_too_large = false;
    boost::asio::ip::address peer;
    boost::asio::ip::tcp::endpoint local;  // the address and port the connection arrived at
    // Path parameters, percent-decoded, in pattern order.
    std::vector<std::pair<std::string, std::string>> params;

    std::string_view param(std::string_view name) const;
    // The header's value, or nullopt when it is absent.
    std::optional<std::string_view> header(std::string_view name) const;
};

// Set on a listing cut at a limit (the tree, the flat file list, the search's candidate files):
// the limit, so that a missing entry is never taken for an absent one.
inline constexpr std::string_view kTruncatedHeader = "X-Lurvik-Truncated";

struct Response {
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A file streamed as the body instead of `body`.
    std::optional<std::filesystem::path> file;
    std::uint64_t file_size = 0;
    // Answer the headers only (HEAD).
    bool head_only = false;
    // Set by WebSocket routes: the session to run once the connection is taken over.
    std::function<boost::asio::awaitable<void>(WsStream&)> websocket;

    void set_header(std::string name, std::string value);
    const std::string* find_header(std::string_view name) const;

    static Response empty(unsigned status);
    static Response text(unsigned status, std::string body);  // text/plain; charset=utf-8
    static Response json_text(unsigned status, std::string body);
    static Response error(const DaemonError& e);
    template <class T>
    static Response json(const T& record, unsigned status = 200) {
        return json_text(status, proto::to_json(record));
    }
};

}  // namespace lurvik
