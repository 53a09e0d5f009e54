/*
 * Exercises the tunnels over real loopback sockets, from URL parsing through byte-exact forwarding
 * to the 502 reply, eviction, the user check and recovery from a failed listener. In the
 * forwarding cases a ScriptedServer plays the remote, open_remote_tunnel yields a local URL,
 * port_of takes the port out of it and a Connection talks to that port as the front end would.
 * Replies are compared as whole byte strings, so a changed or reordered header fails a case.
 * Values captured by a server callback are read only after the client has received what the
 * callback sent afterwards.
 */
#include "remote/remote_tunnels.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <random>

#include "supervision/testing/socket_test_support.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {
namespace {

using lurvik::testing::wait_for;
using testing::Connection;
using testing::ScriptedServer;
using namespace std::chrono_literals;

std::uint16_t port_of(const std::string& local_url) {
    EXPECT_EQ(local_url.rfind("http://127.0.0.1:", 0), 0u) << local_url;
    return static_cast<std::uint16_t>(std::stoi(local_url.substr(17)));
}

// Reads one byte at a time so that nothing after the blank line is taken from the socket; the
// WebSocket server's echo loop needs those bytes. An empty receive ends the loop, so the result
// can be an incomplete head.
std::string read_head(Connection& c) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string one = c.receive(1);
        if (one.empty()) break;
        head += one;
    }
    return head;
}

TEST(RemoteTunnels, RemoteAddressOfUrls) {
    struct Case {
        std::string url;
        std::string expected;  // the remote address, or the failure text
        bool ok;
    } cases[] = {
        {"http://100.64.1.2", "100.64.1.2:7420", true},
        {"http://100.64.1.2:7420/api/v1/health?x=1#f", "100.64.1.2:7420", true},
        {"http://100.64.1.2:80", "100.64.1.2:7420", true},
        {"ws://100.64.1.2:7420", "100.64.1.2:7420", true},
        {"  HTTP://Peer.Tail.Example:9000/  ", "peer.tail.example:9000", true},
        {"http://[fd7a:115c:a1e0::1]:7420", "[fd7a:115c:a1e0::1]:7420", true},
        {"https://100.64.1.2:7420", "Unsupported remote scheme 'https' for local tunnel", false},
        {"wss://100.64.1.2", "Unsupported remote scheme 'wss' for local tunnel", false},
        {"ftp://100.64.1.2", "Unsupported remote scheme 'ftp' for local tunnel", false},
        {"localhost:7420", "Unsupported remote scheme 'localhost' for local tunnel", false},
        {"100.64.1.2:7420", "Invalid remote URL '100.64.1.2:7420': ", false},
        {"http://", "Invalid remote URL 'http://': empty host", false},
        {"http://h:65536", "Invalid remote URL 'http://h:65536': invalid port number", false},
    };
    // Port 80 in the table expects 7420: a port that is the scheme's default counts as not given,
    // while 9000 is kept. The host is expected in lower case and the surrounding blanks gone.
    for (const auto& c : cases) {
        auto got = remote_address_of(c.url);
        ASSERT_EQ(got.has_value(), c.ok) << c.url;
        if (c.ok) EXPECT_EQ(*got, c.expected) << c.url;
        else EXPECT_EQ(got.error().rfind(c.expected, 0), 0u) << c.url << " -> " << got.error();
    }
}

TEST(RemoteTunnels, UrlsOfOneRemoteShareOneTunnel) {
    RemoteTunnels tunnels;
    auto a = tunnels.open_remote_tunnel("http://127.0.0.1:7420");
    auto b = tunnels.open_remote_tunnel("ws://127.0.0.1/api/v1/ws?token=x");
    auto c = tunnels.open_remote_tunnel("http://127.0.0.1:80");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(*a, *c);
    EXPECT_EQ(tunnels.open_tunnels().size(), 1u);
    auto refused = tunnels.open_remote_tunnel("https://127.0.0.1:7420");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Unsupported remote scheme 'https' for local tunnel");
    // A refused URL must leave the table as it was, with neither a new entry nor a lost one.
    EXPECT_EQ(tunnels.open_tunnels().size(), 1u);
}

TEST(RemoteTunnels, HttpPassesThroughUnchanged) {
    const std::string request =
        "POST /api/v1/workspaces HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer t\r\nContent-Length: 5\r\n\r\nhello";
    const std::string response = "HTTP/1.1 201 Created\r\nContent-Length: 7\r\nConnection: close\r\n\r\n{\"a\":1}";
    std::string seen;
    ScriptedServer remote([&](Connection& c) {
        // Asks for the exact request length, because the client keeps its sending side open and
        // reading to the end of the stream would wait for an end that does not come.
        seen = c.receive(request.size());
        c.send(response);
    });
    RemoteTunnels tunnels;
    auto url = tunnels.open_remote_tunnel(fmt::format("http://127.0.0.1:{}", remote.port()));
    ASSERT_TRUE(url);
    auto client = Connection::to(port_of(*url));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(request));
    // Returns at the end of the stream, so the tunnel has to pass on the remote's close as well as
    // its bytes. The response is sent after `seen` is assigned, which makes the next check valid.
    EXPECT_EQ(client->receive_all(), response);
    EXPECT_EQ(seen, request);
}

TEST(RemoteTunnels, WebSocketTrafficPassesThroughBothWaysWithHalfClose) {
    const std::string upgrade =
        "GET /api/v1/ws?token=t HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    const std::string switching =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
    // A close frame with a two-byte payload, the status 0x03e8, which is 1000.
    const std::string closing = std::string("\x88\x02\x03\xe8", 4);
    std::string head_seen;
    ScriptedServer remote([&](Connection& c) {
        head_seen = read_head(c);
        c.send(switching);
        // Echo until the client ends its side, then close the socket after a close frame.
        for (;;) {
            // An empty chunk means the client's half-close has come through the tunnel. The close
            // frame goes out after that, so it reaches the client only if the tunnel keeps the
            // remote-to-client direction open once the other one has ended.
            std::string chunk = c.receive_some(65536);
            if (chunk.empty() || !c.send(chunk)) break;
        }
        c.send(closing);
    });
    RemoteTunnels tunnels;
    auto url = tunnels.open_remote_tunnel(fmt::format("ws://127.0.0.1:{}", remote.port()));
    ASSERT_TRUE(url);
    auto client = Connection::to(port_of(*url));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send(upgrade));
    EXPECT_EQ(client->receive(switching.size()), switching);
    EXPECT_EQ(head_seen, upgrade);

    // Masked binary frames of 4 MiB in all, every byte value included.
    std::string frames;
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Each pass adds 60004 bytes, 4 of header and 60000 of payload. 69 frames make 4140276, still
    // under 4194304, so the loop stops after 70 frames with 4200280 bytes.
    while (frames.size() < (4u << 20)) {
        std::string payload(60000, '\0');
        for (auto& b : payload) b = static_cast<char>(random());
        frames += std::string("\x82\xfe", 2);
        // The length follows as 16 bits, high byte first: 60000 is 0xEA60, so 0xEA and then 0x60.
        frames += static_cast<char>(payload.size() >> 8);
        frames += static_cast<char>(payload.size() & 0xff);
        frames += payload;
    }
    // Sending needs its own thread: the echo comes back while the frames still go out, and if
    // nobody read it, the socket buffers could fill in both directions and block the send for
    // good.
    std::thread writer([&] {
        client->send(frames);
        client->shutdown_send();
    });
    std::string echoed = client->receive_all(30s);
    writer.join();
    EXPECT_EQ(echoed.size(), frames.size() + closing.size());
    // A mismatch prints only a false value here, not two strings of over 4 MiB. The size check
    // before it tells lost bytes from altered ones.
    EXPECT_TRUE(echoed == frames + closing);
}

TEST(RemoteTunnels, UnreachableRemoteGetsThe502ReplyByteForByte) {
    // Nothing listens on port 1 of the loopback address: the connection is refused.
    const std::string expected =
        "HTTP/1.1 502 Bad Gateway\r\n"
        "Content-Type: application/json\r\n"
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Headers: authorization, content-type\r\n"
        "Access-Control-Allow-Methods: GET, POST, PUT, PATCH, DELETE, OPTIONS\r\n"
        "Content-Length: 137\r\n"
        "Connection: close\r\n"
        "\r\n"
        "{\"code\":\"bad_gateway\",\"error\":\"Cannot reach 127.0.0.1:1 \xE2\x80\x94 make sure Lurvik is open on that computer "
        "and Tailscale sharing is enabled.\"}";
    // The declared length counts bytes: the body has 135 characters, and its dash takes three
    // bytes in UTF-8, which makes 137. A longer remote address raises the number.
    EXPECT_EQ(bad_gateway_reply("127.0.0.1:1"), expected);

    RemoteTunnels tunnels;
    // Opening succeeds although the remote refuses connections; the failure shows only when a
    // client connects.
    auto url = tunnels.open_remote_tunnel("http://127.0.0.1:1");
    ASSERT_TRUE(url);
    // With a request and without one; the tunnel stays open for the next connection.
    for (bool sends_request : {true, false}) {
        auto client = Connection::to(port_of(*url));
        ASSERT_TRUE(client);
        if (sends_request) {
            ASSERT_TRUE(client->send("GET /api/v1/health HTTP/1.1\r\nHost: x\r\n\r\n"));
        }
        // The client that sends nothing must get the same reply, so the tunnel's wait for a
        // request has to end by itself; drain_limit bounds it, at 150 ms by default.
        EXPECT_EQ(client->receive_all(), expected);
    }
    EXPECT_EQ(tunnels.open_tunnels().size(), 1u);
}

TEST(RemoteTunnels, ARemoteThatNeverAcceptsGetsThe502AfterTheConnectLimit) {
    // A listener that never accepts, its backlog filled: further connection attempts hang.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 for the bind, so the system picks one. getsockname then writes it back into
    // `a`, which the fillers use as their target.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // With a backlog of 0 Linux still queues one finished connection, so the queue has to be
    // filled before further attempts hang.
    ASSERT_EQ(::listen(fd, 0), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::uint16_t port = ntohs(a.sin_port);
    std::vector<Connection> fillers;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, because a connect that finds the queue full would otherwise stall this
        // loop. The vector keeps the sockets until the test ends, so the queue stays full during
        // the tunnel's attempt.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.emplace_back(c);
    }

    TunnelLimits limits;
    limits.connect_limit = 300ms;
    RemoteTunnels tunnels(limits);
    auto url = tunnels.open_remote_tunnel(fmt::format("http://127.0.0.1:{}", port));
    ASSERT_TRUE(url);
    auto client = Connection::to(port_of(*url));
    ASSERT_TRUE(client);
    auto started = std::chrono::steady_clock::now();
    std::string reply = client->receive_all(10s);
    // The bound lies below the 300 ms limit because the tunnel may start its own attempt before
    // `started` is taken.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
    EXPECT_EQ(reply, bad_gateway_reply(fmt::format("127.0.0.1:{}", port)));
    ::close(fd);
}

// After 1 to 8 are opened and 1 is requested again, 2 is the oldest, so opening 9 evicts 2 and
// opening 10 evicts 3. Opening 2 once more evicts another entry, and the table stays at eight.
TEST(RemoteTunnels, KeepsEightTunnelsAndEvictsTheLeastRecentlyRequested) {
    RemoteTunnels tunnels;
    auto remote = [](int i) { return fmt::format("127.0.0.1:{}", 20000 + i); };
    auto open = [&](int i) {
        auto url = tunnels.open_remote_tunnel("http://" + remote(i));
        EXPECT_TRUE(url) << i;
        // Zero stands for a failed open; the EXPECT_TRUE before it has already recorded the
        // failure, and the test goes on.
        return url ? port_of(*url) : 0;
    };
    std::map<int, std::uint16_t> ports;
    for (int i = 1; i <= 8; ++i) ports[i] = open(i);
    EXPECT_EQ(open(1), ports[1]);  // requested again: now the most recent
    ports[9] = open(9);
    auto table = tunnels.open_tunnels();
    EXPECT_EQ(table.size(), 8u);
    EXPECT_FALSE(table.contains(remote(2)));
    EXPECT_TRUE(table.contains(remote(1)));
    // The entry must be gone from the table at once, but the listener gets some time to stop
    // accepting, so the port is polled.
    EXPECT_TRUE(wait_for([&] { return !Connection::to(ports[2]).has_value(); })) << "the evicted port still accepts";
    EXPECT_TRUE(Connection::to(ports[1]).has_value());

    ports[10] = open(10);
    table = tunnels.open_tunnels();
    EXPECT_EQ(table.size(), 8u);
    EXPECT_FALSE(table.contains(remote(3)));
    // A remote evicted earlier gets a tunnel of its own again.
    EXPECT_NE(open(2), 0);
    EXPECT_EQ(tunnels.open_tunnels().size(), 8u);
}

TEST(RemoteTunnels, OnlyConnectionsOfThisUserAreForwarded) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to open a connection as another user";
    const std::string request = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    // Answers whoever reaches it, so a stranger's forwarded connection would show both in the
    // stranger's outcome and in the accepted count.
    ScriptedServer remote([&](Connection& c) {
        (void)read_head(c);
        c.send(response);
    });
    RemoteTunnels tunnels;
    auto url = tunnels.open_remote_tunnel(fmt::format("http://127.0.0.1:{}", remote.port()));
    ASSERT_TRUE(url);

    testing::OtherUserClient stranger(port_of(*url), request);
    // A refused user sees a bare close, not the 502 reply.
    EXPECT_EQ(stranger.outcome(), testing::OtherUserClient::ClosedWithoutReply);

    auto own = Connection::to(port_of(*url));
    ASSERT_TRUE(own);
    ASSERT_TRUE(own->send(request));
    EXPECT_EQ(own->receive_all(), response);
    // Connections are taken in order: the stranger's was refused before this one came in.
    EXPECT_EQ(remote.accepted(), 1);
}

// The listening socket of this process bound to `port`.
int listener_fd(std::uint16_t port) {
    // The tunnel runs in this process, so its listener is among the process's own descriptors. The
    // search starts after the three standard streams and gives up at 4096.
    for (int fd = 3; fd < 4096; ++fd) {
        int listening = 0;
        socklen_t size = sizeof listening;
        // getsockopt fails on unused numbers and on descriptors that are not sockets, so both are
        // skipped like sockets that do not listen.
        if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
        sockaddr_in a{};
        socklen_t len = sizeof a;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
            ntohs(a.sin_port) == port)
            return fd;
    }
    return -1;
}

TEST(RemoteTunnels, ATunnelWhoseListenerFailedLeavesTheTable) {
    RemoteTunnels tunnels;
    auto url = tunnels.open_remote_tunnel("http://127.0.0.1:1");
    ASSERT_TRUE(url);
    std::uint16_t port = port_of(*url);
    // The descriptor still belongs to the tunnel, so the test shuts it down and does not close it:
    // a closed number could be reused while the tunnel still holds it.
    int fd = listener_fd(port);
    ASSERT_GE(fd, 0);
    // Accepting on a shut-down listener fails.
    ::shutdown(fd, SHUT_RDWR);
    // The tunnel finds the failure in its own time and then drops its entry, so the empty table is
    // waited for.
    ASSERT_TRUE(wait_for([&] { return tunnels.open_tunnels().empty(); }));
    auto again = tunnels.open_remote_tunnel("http://127.0.0.1:1");
    ASSERT_TRUE(again);
    auto client = Connection::to(port_of(*again));
    ASSERT_TRUE(client);
    // The reply shows that the second open made a working listener and did not hand out the dead
    // one's URL.
    EXPECT_EQ(client->receive_all(), bad_gateway_reply("127.0.0.1:1"));
}

}  // namespace
}  // namespace lurvik::desktop
