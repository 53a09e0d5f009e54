/*
 * Serves requests on one background thread, a connection at a time: each socket is read, handled
 * and answered with blocking calls before the next accept is armed. The constructor binds and arms
 * the first accept before it starts the thread, so the port is already listening when it returns.
 * Received requests are shared with callers under a mutex, while stop() posts the closing of
 * sockets to the loop thread and then joins it.
 */
#include "mcp/testing/fake_http_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <mutex>
#include <thread>
#include <utility>

namespace lurvik::testing {

struct FakeHttpServer::Loop {
    using tcp = boost::asio::ip::tcp;

    Loop(Handler handler, std::uint16_t port)
        : handler(std::move(handler)), acceptor(ioc, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port)) {}

    void accept() {
        acceptor.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
            // Closing the acceptor completes the pending accept with an error. Arming no further
            // accept leaves the loop without work, so run() returns and the join in stop() can
            // finish.
            if (ec) return;
            serve(std::move(socket));
            accept();
        });
    }

    void serve(tcp::socket socket) {
        boost::system::error_code ec;
        std::string raw;
        const std::size_t head_end = boost::asio::read_until(socket, boost::asio::dynamic_buffer(raw), "\r\n\r\n", ec);
        if (ec) return;
        std::size_t length = 0;
        std::string head = raw.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("content-length:"); at != std::string::npos) length = std::stoul(head.substr(at + 15));
        // The first read may already have taken in part of the body. With a head of 80 bytes, a
        // length of 20 and 90 bytes in raw, 10 more are awaited.
        if (raw.size() < head_end + length)
            boost::asio::read(socket, boost::asio::dynamic_buffer(raw),
                              boost::asio::transfer_exactly(head_end + length - raw.size()), ec);
        {
            std::lock_guard lock(mutex);
            requests.push_back(raw);
        }
        auto response = handler(raw);
        if (!response) {
            // Keeps the connection open without an answer; the socket's destructor would otherwise
            // close it on return.
            held.push_back(std::move(socket));
            return;
        }
        boost::asio::write(socket, boost::asio::buffer(*response), ec);
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }

    Handler handler;
    boost::asio::io_context ioc;
    tcp::acceptor acceptor;
    // Asked of the bound acceptor, since port 0 lets the system choose; it must stay declared
    // after acceptor, as members are initialised in declaration order.
    std::uint16_t port = acceptor.local_endpoint().port();
    std::vector<tcp::socket> held;
    std::mutex mutex;
    std::vector<std::string> requests;
    std::thread thread;
};

FakeHttpServer::FakeHttpServer(Handler handler, std::uint16_t port)
    : loop_(std::make_unique<Loop>(std::move(handler), port)) {
    loop_->accept();
    loop_->thread = std::thread([loop = loop_.get()] { loop->ioc.run(); });
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::uint16_t FakeHttpServer::port() const { return loop_->port; }

int FakeHttpServer::listener_fd() { return loop_->acceptor.native_handle(); }

void FakeHttpServer::stop() {
    if (!loop_->thread.joinable()) return;
    boost::asio::post(loop_->ioc, [loop = loop_.get()] {
        boost::system::error_code ignored;
        loop->acceptor.close(ignored);
        for (auto& s : loop->held) s.close(ignored);
    });
    loop_->thread.join();
}

std::vector<std::string> FakeHttpServer::requests() {
    std::lock_guard lock(loop_->mutex);
    return loop_->requests;
}

}  // namespace lurvik::testing
