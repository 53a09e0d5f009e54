#pragma once
// Whether the program answering on a local port may be handed the token. Any program can
// answer the health probe as the daemon does, so what it answers proves nothing: the kernel
// names the process holding the listening socket, which must be a lurvik-daemon of this user,
// and the daemon.json of our data folder and the health answer must name that same process.
// The command line, the agent bridge and the desktop ask this before they send the token.
// A proof holds for the moment it was made: a client that opens connections later proves each
// one itself (prove_connection_peer), since whoever takes the port once the daemon has ended
// would otherwise receive the token.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "client/daemon_client.h"
#include "error/error.h"
#include "os/socket_table.h"
#include "protocol/root.h"

namespace lurvik {

// What the proof asks of the system; each client hands in its own, tests hand in fakes.
class DaemonWitness {
public:
    virtual ~DaemonWitness() = default;
    // A plausible pid, not ours, of a running lurvik-daemon executable of this user.
    virtual bool is_daemon_of_this_user(std::uint32_t pid) = 0;
    // Whether the kernel shows process `pid` holding every listener that takes connections to
    // `address`:`port`.
    virtual bool holds_listener(std::uint32_t pid, std::string_view address, std::uint16_t port) = 0;
};

// The witness of a pid check and the kernel's socket tables.
class SocketTableWitness final : public DaemonWitness {
public:
    SocketTableWitness(std::function<bool(std::int64_t pid)> is_daemon, const SocketTable& sockets)
        : is_daemon_(std::move(is_daemon)), sockets_(sockets) {}
    bool is_daemon_of_this_user(std::uint32_t pid) override { return is_daemon_(pid); }
    bool holds_listener(std::uint32_t pid, std::string_view address, std::uint16_t port) override {
        return process_owns_listener(sockets_, pid, address, port);
    }

private:
    std::function<bool(std::int64_t)> is_daemon_;
    const SocketTable& sockets_;
};

// Whether `health`, answered on `address`:`port`, comes from our daemon: daemon.json in
// `data_dir` (read after the answer, so a daemon started meanwhile is not taken for the one that
// answered) records that port and the answer's pid, that pid is a lurvik-daemon of this user,
// and it holds the listener.
bool is_proven_daemon(const std::filesystem::path& data_dir, std::string_view address, std::uint16_t port,
                      const proto::HealthResp& health, DaemonWitness& witness);

// Whether the connection `ends`, which this process made to a local port, is served by our
// daemon now: daemon.json in `data_dir` records that port and a pid, `is_daemon` takes that pid
// for a lurvik-daemon of this user, and the kernel shows that pid holding the connection's
// other end (waiting up to `accept_wait` for the daemon to accept it). Asked on the connection
// itself before anything is sent, so a program that took the port after an earlier proof gets
// nothing. The error says why not.
VoidResult prove_connection_peer(const std::filesystem::path& data_dir, const ConnectionEnds& ends,
                                 const std::function<bool(std::int64_t pid)>& is_daemon, const SocketTable& sockets,
                                 std::chrono::milliseconds accept_wait);

}  // namespace lurvik
