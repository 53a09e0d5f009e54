#pragma once
// A kept-alive HTTP connection with its Beast socket in view, for tests of the socket
// itself (they may also write and read on `socket` themselves), and the deadline those
// reads run under. Tests that only send requests use test_clients.h.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstdint>
#include <string>

#include "server/testing/test_clients.h"

namespace lurvik::testing {

// Runs `ioc` until the started operation completes; after `limit` it cancels the socket's
// work and throws timed_out. Asynchronous reads are used because a blocking read with a
// socket receive time-out fails with EINTR when any signal reaches the test process.
template <class Socket>
void run_with_deadline(boost::asio::io_context& ioc, Socket& socket, const bool& done,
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

// One connection that stays open across requests (keep-alive).
struct HttpConnection {
    explicit HttpConnection(std::uint16_t port);
    http::response<http::string_body> request(http::verb method, const std::string& target, unsigned version = 11,
                                              HeaderList headers = {}, std::string body = {},
                                              std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket;
    boost::beast::flat_buffer buffer;
};

}  // namespace lurvik::testing
