#pragma once
// Which process holds a listening TCP socket, or the far end of a connection, as the
// kernel's socket tables tell it: how a client makes sure the process a file names, and no
// stranger, answers on a port.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace lurvik {

struct ListeningSocket {
    std::array<std::uint8_t, 16> address{};  // IPv6; IPv4 as ::ffff:a.b.c.d
    std::uint16_t port = 0;
    std::uint64_t inode = 0;
};

// One end of a TCP connection.
struct ConnectedSocket {
    std::array<std::uint8_t, 16> local{};  // as ListeningSocket::address
    std::uint16_t local_port = 0;
    std::array<std::uint8_t, 16> remote{};
    std::uint16_t remote_port = 0;
    // 0 while the connection waits in its listener's queue: no process holds it yet.
    std::uint64_t inode = 0;
};

class SocketTable {
public:
    virtual ~SocketTable() = default;
    // The TCP sockets in the listening state, IPv4 and IPv6, of this network namespace.
    virtual std::vector<ListeningSocket> listening_tcp_sockets() const = 0;
    // The TCP sockets in any other state with a peer, IPv4 and IPv6, of this network namespace.
    virtual std::vector<ConnectedSocket> connected_tcp_sockets() const = 0;
    // The inodes of the sockets among a process's open descriptors (none when they cannot
    // be read: another user's process, or no such process).
    virtual std::vector<std::uint64_t> socket_inodes_of(std::int64_t pid) const = 0;
};

// /proc/net/tcp, /proc/net/tcp6 and /proc/<pid>/fd.
class ProcSocketTable final : public SocketTable {
public:
    std::vector<ListeningSocket> listening_tcp_sockets() const override;
    std::vector<ConnectedSocket> connected_tcp_sockets() const override;
    std::vector<std::uint64_t> socket_inodes_of(std::int64_t pid) const override;
};

// The listening sockets of one /proc/net/tcp or /proc/net/tcp6 text.
std::vector<ListeningSocket> parse_listening_sockets(std::string_view table_text);

// The sockets with a peer of the same text.
std::vector<ConnectedSocket> parse_connected_sockets(std::string_view table_text);

// Who serves a connection this process made: the inode of the socket whose local end is the
// connection's `remote` end and whose peer is its `local` end. None when the table holds no
// such socket (or an address is no IPv4 or IPv6 literal); 0 while the connection is not yet
// accepted.
std::optional<std::uint64_t> peer_socket_inode(const SocketTable& table, std::string_view local_address,
                                               std::uint16_t local_port, std::string_view remote_address,
                                               std::uint16_t remote_port);

// Whether process `pid` holds every listening socket that takes connections to
// `address`:`port` (one bound to that address or to the wildcard one), and there is one.
// `address` is an IPv4 or IPv6 literal; anything else is never owned.
bool process_owns_listener(const SocketTable& table, std::int64_t pid, std::string_view address, std::uint16_t port);

}  // namespace lurvik
