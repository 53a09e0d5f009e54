#pragma once
// What the daemon frame needs to know about this machine and its networks. The frame
// only asks through this interface; the detection itself lives with the host services.

#include <boost/asio/ip/address.hpp>
#include <memory>
#include <optional>
#include <string>

namespace lurvik {

struct TailscaleSelf {
    std::optional<std::string> ipv4;
    std::optional<std::string> dns_name;  // without a trailing dot
};

class HostFacts {
public:
    virtual ~HostFacts() = default;
    // The host's display name.
    virtual std::string hostname() = 0;
    // Whether `peer` is a Tailscale device of the same Tailscale user as this machine.
    virtual bool is_same_user_tailscale_peer(const boost::asio::ip::address& peer) = 0;
    virtual TailscaleSelf tailscale_self() = 0;
    // This machine's first private IPv4 address (not loopback, not link-local).
    virtual std::optional<std::string> lan_ip() = 0;
};

// The facts of the machine the process runs on.
std::shared_ptr<HostFacts> make_system_host_facts();

}  // namespace lurvik
