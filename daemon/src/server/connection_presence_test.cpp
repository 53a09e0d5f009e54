/*
 * Runs peer_still_connected on the accepted end of a real TCP connection while the client end
 * stays open, sends, closes, shuts down or resets. Each case gets a fresh TcpPair, which must
 * first count as connected and is then handed to the action of the case. An ending is polled for,
 * since it may reach the server end a little after the client's call returns.
 */
#include "server/connection_presence.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "testing/test_support.h"

namespace lurvik {
namespace {

// Both ends of a loopback TCP connection.
struct TcpPair {
    int server = -1;
    int client = -1;

    TcpPair() {
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&at), len), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        // The bind asked for port 0, which lets the kernel pick a free one; the chosen port is
        // read back here for the connect below.
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len), 0);
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Can finish on this same thread, because the kernel completes the handshake from the
        // listen backlog before accept4 is called.
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&at), len), 0);
        server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ::close(listener);
    }
    ~TcpPair() {
        if (server >= 0) ::close(server);
        if (client >= 0) ::close(client);
    }
    void close_client() {
        ::close(client);
        // Keeps the destructor from closing the same number twice, when it may already belong to
        // another descriptor.
        client = -1;
    }
};

TEST(ConnectionPresence, APeerThatClosedOrResetIsGoneWhateverItSentBefore) {
    struct Case {
        const char* name;
        std::function<void(TcpPair&)> peer_does;
        bool still_connected;
    };
    const auto send_request = [](TcpPair& p) { ASSERT_EQ(::write(p.client, "GET / HTTP/1.1\r\n\r\n", 18), 18); };
    const Case cases[] = {
        {"stays open", [](TcpPair&) {}, true},
        {"sends its next request", send_request, true},
        {"closes", [](TcpPair& p) { p.close_client(); }, false},
        {"sends its next request, then closes",
         [&](TcpPair& p) {
             send_request(p);
             p.close_client();
         },
         false},
        {"shuts its sending side", [](TcpPair& p) { ::shutdown(p.client, SHUT_WR); }, false},
        {"resets the connection",
         [](TcpPair& p) {
             // Lingering for 0 seconds makes the close send a reset instead of an orderly end.
             const linger abort{1, 0};
             ::setsockopt(p.client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
             p.close_client();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TcpPair pair;
        // The EXPECTs in the constructor do not stop the case, and poll ignores a negative
        // descriptor, which would read as still connected.
        ASSERT_GE(pair.server, 0);
        EXPECT_TRUE(peer_still_connected(pair.server));
        c.peer_does(pair);
        if (c.still_connected) EXPECT_TRUE(peer_still_connected(pair.server));
        else EXPECT_TRUE(testing::wait_for([&] { return !peer_still_connected(pair.server); }));
    }
}

}  // namespace
}  // namespace lurvik
