/*
 * Decides whether a program answering on a port is this user's own daemon, starting from the
 * address and pid recorded in the data directory. One function judges a health answer by asking a
 * witness about the process and its listener. The other judges a connection already made, by
 * tracing the socket at its far end to the recorded process, and gives a reason when it refuses.
 */
#include "client/daemon_proof.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "auth/auth.h"

namespace lurvik {

bool is_proven_daemon(const std::filesystem::path& data_dir, std::string_view address, std::uint16_t port,
                      const proto::HealthResp& health, DaemonWitness& witness) {
    auto recorded = read_recorded_daemon_address(data_dir);
    // The health answer is only a claim, so it has to match the record before the witness is asked
    // about its pid.
    if (!recorded || recorded->port != port || recorded->pid != health.pid) return false;
    return witness.is_daemon_of_this_user(health.pid) && witness.holds_listener(health.pid, address, port);
}

VoidResult prove_connection_peer(const std::filesystem::path& data_dir, const ConnectionEnds& ends,
                                 const std::function<bool(std::int64_t pid)>& is_daemon, const SocketTable& sockets,
                                 std::chrono::milliseconds accept_wait) {
    const std::string where = fmt::format("{}:{}", ends.remote_address, ends.remote_port);
    auto refuse = [&](std::string_view why) {
        return unexpected(DaemonError::forbidden(fmt::format(
            "the program on {} is not proven to be our lurvik-daemon ({}), so it was sent nothing", where, why)));
    };
    auto recorded = read_recorded_daemon_address(data_dir);
    if (!recorded || !recorded->pid) return refuse("no daemon.json names a daemon");
    if (recorded->port != ends.remote_port) return refuse(fmt::format("daemon.json names port {}", recorded->port));
    const std::uint32_t pid = *recorded->pid;
    if (!is_daemon(pid)) return refuse(fmt::format("pid {} of daemon.json is no lurvik-daemon of this user", pid));
    // A daemon takes a connection off its listener's queue soon after it is made; until then no
    // process holds it.
    const auto until = std::chrono::steady_clock::now() + accept_wait;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        const auto inode =
            peer_socket_inode(sockets, ends.local_address, ends.local_port, ends.remote_address, ends.remote_port);
        // The lookup has three results: nothing means no serving end is known, 0 means no process
        // holds it yet and is worth waiting for, and any other value is the socket to find among
        // those of the recorded pid.
        if (!inode) return refuse("the kernel shows no end serving the connection");
        if (*inode != 0) {
            const auto held = sockets.socket_inodes_of(pid);
            if (std::find(held.begin(), held.end(), *inode) != held.end()) return Ok{};
            return refuse(fmt::format("pid {} of daemon.json does not hold the connection", pid));
        }
        // Tested after the lookup, so an accept_wait of zero still gets one try.
        if (std::chrono::steady_clock::now() >= until)
            return refuse(fmt::format("no process accepted the connection within {} ms", accept_wait.count()));
        std::this_thread::sleep_for(pause);
        // The waits grow 1, 2, 4, 8, 16 and then stay at 20 ms, so a quick accept is noticed early
        // without spinning on a slow one.
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

}  // namespace lurvik
