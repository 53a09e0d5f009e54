#pragma once
// Loopback tunnels to remote daemons: a listener on 127.0.0.1 with a port the system
// picks, forwarding every connection byte for byte to the remote, so the front end can
// use "http://127.0.0.1:{port}" for plain requests and WebSocket upgrades alike. At most
// eight tunnels stay open; the one least recently requested goes first. Only connections
// opened by this user are forwarded.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "desktop_result.h"

namespace lurvik::desktop {

struct TunnelLimits {
    std::size_t max_tunnels = 8;
    std::chrono::milliseconds connect_limit{4000};
    // How long the client's request may take to arrive before the 502 reply.
    std::chrono::milliseconds drain_limit{150};
};

// "{host}:{port}" of a remote daemon URL (http or ws; 7420 when the URL gives no port).
DesktopResult<std::string> remote_address_of(std::string_view target_url);

// The whole reply a client gets when the remote cannot be reached.
std::string bad_gateway_reply(std::string_view remote);

class RemoteTunnels {
public:
    explicit RemoteTunnels(TunnelLimits limits = {});
    ~RemoteTunnels();
    RemoteTunnels(const RemoteTunnels&) = delete;
    RemoteTunnels& operator=(const RemoteTunnels&) = delete;

    // "http://127.0.0.1:{port}" of the tunnel to the URL's remote, opened when needed.
    DesktopResult<std::string> open_remote_tunnel(std::string_view target_url);

    // The remote addresses with an open tunnel, and their local ports.
    std::map<std::string, std::uint16_t> open_tunnels();

private:
    struct Runtime;
    struct Tunnel;
    struct Entry {
        std::chrono::steady_clock::time_point last_used;
        std::uint16_t local_port = 0;
        std::shared_ptr<Tunnel> tunnel;
    };

    void stop(const std::shared_ptr<Tunnel>& tunnel);
    // Called by a tunnel whose listener failed: its entry must not be handed out again.
    void forget(const std::shared_ptr<Tunnel>& tunnel);

    TunnelLimits limits_;
    std::unique_ptr<Runtime> runtime_;
    std::mutex mutex_;
    std::map<std::string, Entry> table_;
};

}  // namespace lurvik::desktop
