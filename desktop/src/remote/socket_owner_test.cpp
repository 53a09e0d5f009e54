/*
 * Checks the owner lookup against live loopback connections, then against addresses that name no
 * socket. The server callback does the lookup for each peer it accepts and appends the result to a
 * list guarded by a mutex; the clients connect one after another, so the list's order is theirs.
 */
#include "remote/socket_owner.h"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <vector>

#include "supervision/testing/socket_test_support.h"

namespace lurvik::desktop {
namespace {

using testing::Connection;
using testing::OtherUserClient;
using testing::ScriptedServer;

// Port and address are stored in network byte order, as the lookup passes them on unconverted.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

TEST(SocketOwner, NamesTheUserWhoOpenedTheConnectingSocket) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a connection as another user";
    std::mutex mutex;
    std::vector<std::optional<uid_t>> owners;
    // The server asks about its peer's socket: its own address is our peer, its peer is us.
    ScriptedServer server([&](Connection& c) {
        sockaddr_storage own{}, peer{};
        socklen_t own_size = sizeof own, peer_size = sizeof peer;
        ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&own), &own_size);
        ::getpeername(c.fd(), reinterpret_cast<sockaddr*>(&peer), &peer_size);
        auto owner = tcp_socket_owner(reinterpret_cast<sockaddr*>(&peer), reinterpret_cast<sockaddr*>(&own));
        std::lock_guard lock(mutex);
        owners.push_back(owner);
    });
    {
        auto mine = Connection::to(server.port());
        ASSERT_TRUE(mine);
        mine->shutdown_send();
        // Waiting for the server's close keeps this socket open while the callback looks it up,
        // and keeps the next client from starting earlier.
        EXPECT_EQ(mine->receive_all(), "");
    }
    {
        // A dual-stack socket reaching the IPv4 listener through a mapped address.
        int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The client's socket is IPv6 while the server sees an IPv4 peer, so the lookup with IPv4
        // addresses must still find it.
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        mapped.sin6_port = htons(server.port());
        ASSERT_EQ(::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
        Connection mine(fd);
        mine.shutdown_send();
        EXPECT_EQ(mine.receive_all(), "");
    }
    OtherUserClient stranger(server.port(), "");
    EXPECT_EQ(stranger.outcome(), OtherUserClient::ClosedWithoutReply);
    std::lock_guard lock(mutex);
    // The first two are 0 because the test runs only as root; the third is the other user's id.
    EXPECT_EQ(owners, (std::vector<std::optional<uid_t>>{0u, 0u, OtherUserClient::kNobody}));
}

TEST(SocketOwner, NoSocketNoOwner) {
    // Port 1 is never a connected socket here; mixed families name nothing.
    auto a = loopback(1), b = loopback(2);
    EXPECT_EQ(tcp_socket_owner(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&b)), std::nullopt);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    // The own address is accepted, then copying the peer fails on its family, before a request is
    // sent.
    EXPECT_EQ(tcp_socket_owner(reinterpret_cast<sockaddr*>(&a), reinterpret_cast<sockaddr*>(&v6)), std::nullopt);
    EXPECT_EQ(tcp_socket_owner(nullptr, reinterpret_cast<sockaddr*>(&b)), std::nullopt);
}

}  // namespace
}  // namespace lurvik::desktop
