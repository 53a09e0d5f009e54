#pragma once
// Host facts a test decides: a fixed name, no probes of the machine.

#include <optional>
#include <string>
#include <utility>

#include "host/machine_facts.h"

namespace lurvik::testing {

class FixedHostFacts final : public HostFacts {
public:
    FixedHostFacts() = default;
    explicit FixedHostFacts(std::string name) : name_(std::move(name)) {}

    // The one address that counts as a same-user Tailscale peer (none by default).
    FixedHostFacts& with_tailscale_peer(std::string address) {
        tailscale_peer_ = std::move(address);
        return *this;
    }
    FixedHostFacts& with_tailscale_self(TailscaleSelf self) {
        self_ = std::move(self);
        return *this;
    }
    FixedHostFacts& with_lan_ip(std::optional<std::string> ip) {
        lan_ip_ = std::move(ip);
        return *this;
    }

    std::string hostname() override { return name_; }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address& peer) override {
        return tailscale_peer_ && peer.to_string() == *tailscale_peer_;
    }
    TailscaleSelf tailscale_self() override { return self_; }
    std::optional<std::string> lan_ip() override { return lan_ip_; }
    std::filesystem::path home_dir() override { return "/home/test"; }

private:
    std::string name_ = "testhost";
    std::optional<std::string> tailscale_peer_;
    TailscaleSelf self_;
    std::optional<std::string> lan_ip_;
};

}  // namespace lurvik::testing
