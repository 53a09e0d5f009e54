/*
 * Checks the socket table code at three levels: parsing of fixed kernel texts, the ownership rule
 * over a fake table, and the real tables with live loopback sockets. The fake supplies listeners
 * and held inodes directly, so cases with several processes need no real ones. The live tests let
 * the kernel choose the port and ask for it afterwards, so they do not depend on a fixed port
 * being free. Their steps are ordered, because each check looks at one state of a socket: bound,
 * listening, queued, accepted or closed.
 */
#include "os/socket_table.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <csignal>
#include <map>
#include <optional>

namespace lurvik {
namespace {

// A table the test writes: listeners and the sockets each process holds.
class FakeSocketTable final : public SocketTable {
public:
    std::vector<ListeningSocket> listeners;
    // Maps a process id to the inodes it holds; these are matched with the inode fields in
    // listeners.
    std::map<std::int64_t, std::vector<std::uint64_t>> held;
    std::vector<ConnectedSocket> connections;
    std::vector<ListeningSocket> listening_tcp_sockets() const override { return listeners; }
    std::vector<ConnectedSocket> connected_tcp_sockets() const override { return connections; }
    std::vector<std::uint64_t> socket_inodes_of(std::int64_t pid) const override {
        auto it = held.find(pid);
        // An unknown process gives an empty list, just as the real table does for one whose
        // descriptors it cannot read.
        return it == held.end() ? std::vector<std::uint64_t>{} : it->second;
    }
};

ListeningSocket v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port,
                   std::uint64_t inode) {
    ListeningSocket s;
    // Bytes 10 and 11 make the IPv4-mapped form the parser yields, so whole arrays can be
    // compared. Some checks use the address alone and pass 0 for port and inode.
    s.address[10] = s.address[11] = 0xff;
    s.address[12] = a, s.address[13] = b, s.address[14] = c, s.address[15] = d;
    s.port = port;
    s.inode = inode;
    return s;
}

// The address stays all zeros, which is the IPv6 wildcard "::".
ListeningSocket v6_any(std::uint16_t port, std::uint64_t inode) {
    ListeningSocket s;
    s.port = port;
    s.inode = inode;
    return s;
}

TEST(SocketTable, ParsesListenersOfBothTables) {
    // The address words are printed from host memory order, so on a big-endian machine the same
    // digits would stand for other bytes.
    if constexpr (std::endian::native != std::endian::little) GTEST_SKIP() << "the texts are a little-endian kernel's";
    const std::string tcp =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1CFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4711 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1CFC 0100007F:A2B0 01 00000000:00000000 00:00000000 00000000     0        0 4712 1 0 20 4 30 10 -1\n"
        "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 99 1 0 100 0 0 10 0\n"
        "   3: garbage\n"
        "   4: 0100007G:1CFC 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 7 1\n";
    // In ::1 only the last word is set: 01000000 lies in little-endian memory as 00 00 00 01, so
    // the 1 lands in byte 15.
    const std::string tcp6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:1CFD 00000000000000000000000000000000:0000 0A 00000000:00000000 "
        "00:00000000 00000000  1000        0 5000 1 0 100 0 0 10 0\n";
    auto four = parse_listening_sockets(tcp);
    ASSERT_EQ(four.size(), 2u) << "listeners only, unreadable lines skipped";
    EXPECT_EQ(four[0].address, v4(127, 0, 0, 1, 0, 0).address);
    // 1CFC is 7420 in decimal: 4096 + 3072 + 240 + 12.
    EXPECT_EQ(four[0].port, 7420);
    EXPECT_EQ(four[0].inode, 4711u);
    EXPECT_EQ(four[1].address, v4(0, 0, 0, 0, 0, 0).address);
    EXPECT_EQ(four[1].port, 22);
    auto connected = parse_connected_sockets(tcp);
    // The listeners have remote port 0 and state 0A, so neither shows up among the connections.
    ASSERT_EQ(connected.size(), 1u) << "the established line only";
    EXPECT_EQ(connected[0].local, v4(127, 0, 0, 1, 0, 0).address);
    EXPECT_EQ(connected[0].local_port, 7420);
    EXPECT_EQ(connected[0].remote, v4(127, 0, 0, 1, 0, 0).address);
    EXPECT_EQ(connected[0].remote_port, 0xA2B0);
    EXPECT_EQ(connected[0].inode, 4712u);
    auto six = parse_listening_sockets(tcp6);
    ASSERT_EQ(six.size(), 1u);
    std::array<std::uint8_t, 16> loopback6{};
    loopback6[15] = 1;
    EXPECT_EQ(six[0].address, loopback6);
    EXPECT_EQ(six[0].port, 7421);
    EXPECT_EQ(six[0].inode, 5000u);
}

TEST(SocketTable, OwnerOfTheListenerThatTakesTheConnection) {
    FakeSocketTable table;
    table.listeners = {v4(127, 0, 0, 1, 7420, 10), v4(0, 0, 0, 0, 7500, 20), v6_any(7600, 30),
                       v4(127, 0, 0, 1, 7700, 40), v6_any(7700, 41),         v4(100, 70, 1, 2, 7800, 50)};
    // The two inodes of port 7700 are split between the processes, so neither owns that port.
    table.held = {{4242, {10, 20, 30, 40}}, {999, {41, 50}}};
    struct Case {
        std::int64_t pid;
        const char* address;
        std::uint16_t port;
        bool owns;
    };
    // The last cases cover a port without a listener, an address that is no literal, and process
    // id 0; the latter two are refused before the table is asked.
    for (auto c :
         {Case{4242, "127.0.0.1", 7420, true}, Case{999, "127.0.0.1", 7420, false},
          Case{4242, "127.0.0.1", 7500, true},                                  // the IPv4 wildcard
          Case{4242, "127.0.0.1", 7600, true},                                  // the IPv6 wildcard takes IPv4 too
          Case{4242, "::1", 7600, true}, Case{4242, "127.0.0.1", 7700, false},  // a stranger holds one of the two
          Case{999, "127.0.0.1", 7700, false},
          Case{4242, "127.0.0.1", 7800, false},  // bound elsewhere: nobody takes it
          Case{999, "100.70.1.2", 7800, true}, Case{4242, "127.0.0.1", 7421, false},
          Case{4242, "localhost", 7420, false}, Case{0, "127.0.0.1", 7420, false}}) {
        EXPECT_EQ(process_owns_listener(table, c.pid, c.address, c.port), c.owns)
            << c.pid << " " << c.address << ":" << c.port;
    }
}

// The kernel's own tables name the end that serves a connection: nobody's while it waits to
// be accepted, then the accepting process's.
TEST(SocketTable, TheRealTablesNameTheServingEndOfAConnection) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    ASSERT_GE(client, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0 here, so the kernel picks a free one; getsockname below writes
    // it back into addr, which connect then uses.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::uint16_t server_port = ntohs(addr.sin_port);
    // The kernel completes the handshake from the listen queue, so connect returns although nobody
    // has called accept. That gives the queued state checked below.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    sockaddr_in mine{};
    // getsockname also writes to len, so it is set again for the second address.
    len = sizeof mine;
    ASSERT_EQ(::getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len), 0);
    const std::uint16_t client_port = ntohs(mine.sin_port);

    ProcSocketTable table;
    // The ends are given as the client sees them: its own port first, then the server's. The
    // lookup turns them round to find the serving socket.
    auto queued = peer_socket_inode(table, "127.0.0.1", client_port, "127.0.0.1", server_port);
    ASSERT_TRUE(queued);
    // An inode of 0 is still a found socket, which is why the optional is checked first and the
    // value separately.
    EXPECT_EQ(*queued, 0u) << "not yet accepted";
    const int served = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(served, 0);
    auto accepted = peer_socket_inode(table, "127.0.0.1", client_port, "127.0.0.1", server_port);
    ASSERT_TRUE(accepted);
    ASSERT_NE(*accepted, 0u);
    struct stat st {};
    ASSERT_EQ(::fstat(served, &st), 0);
    // For a socket, fstat reports the same inode number that the table prints. The client's socket
    // has another one, so equality shows that the right end was picked.
    EXPECT_EQ(*accepted, st.st_ino) << "the accepted socket, not the client's own end";
    const auto held = table.socket_inodes_of(::getpid());
    // Links the two sources: the inode from the TCP table must also appear among this process's
    // descriptors.
    EXPECT_NE(std::find(held.begin(), held.end(), *accepted), held.end());
    EXPECT_FALSE(peer_socket_inode(table, "127.0.0.1", client_port, "127.0.0.2", server_port));
    EXPECT_FALSE(peer_socket_inode(table, "127.0.0.1", client_port, "localhost", server_port));
    ::close(served);
    ::close(client);
    ::close(listener);
}

// The kernel's own tables: this process's listener is found as its own, a child's is not.
TEST(SocketTable, TheRealTablesNameTheHolder) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ProcSocketTable table;
    socklen_t len = sizeof addr;
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::uint16_t port = ntohs(addr.sin_port);
    // A bound socket is not in state 0A until listen is called, so no listener is found and the
    // answer is false.
    EXPECT_FALSE(process_owns_listener(table, ::getpid(), "127.0.0.1", port)) << "bound, not yet listening";
    ASSERT_EQ(::listen(fd, 4), 0);
    EXPECT_TRUE(process_owns_listener(table, ::getpid(), "127.0.0.1", port));
    EXPECT_FALSE(process_owns_listener(table, ::getpid(), "127.0.0.2", port));
    // The parent does not have this descriptor, as it was opened here after this process had
    // started.
    EXPECT_FALSE(process_owns_listener(table, ::getppid(), "127.0.0.1", port));
    // A process of this user holding no such socket.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // fork copies descriptors, and close-on-exec has no effect without an exec, so the child must
    // close its copy of the listener itself. Only then does it write the byte, and it stays alive
    // so that its descriptors can be read.
    if (child == 0) {
        ::close(fd);
        ::close(ready[0]);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte;
    // Blocks until the child reports that its copy is closed; asking earlier could still find the
    // listener among its descriptors.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    EXPECT_FALSE(process_owns_listener(table, child, "127.0.0.1", port));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(fd);
    // With the child's copy gone as well, this close ended the listener, so the port has no holder
    // left.
    EXPECT_FALSE(process_owns_listener(table, ::getpid(), "127.0.0.1", port)) << "closed";
}

}  // namespace
}  // namespace lurvik
