#pragma once
// What the daemon frame asks about this machine and its networks, behind one interface
// so that tests can answer with fixed facts.

#include <boost/asio/ip/address.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/tailscale.h"
#include "os/os_env.h"

namespace lurvik {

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
    // The folder browsing starts from (see resolve_home_dir).
    virtual std::filesystem::path home_dir() = 0;
};

// The facts of the machine the process runs on, asked through the seam's programs, monotonic
// clock and environment. The display name is read once; the same-user peers are cached.
std::shared_ptr<HostFacts> make_system_host_facts(const OsEnv& os);

}  // namespace lurvik
