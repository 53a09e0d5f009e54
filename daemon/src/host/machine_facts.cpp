#include "host/machine_facts.h"

#include "host/host_facts.h"

namespace lurvik {

namespace {

class SystemHostFacts final : public HostFacts {
public:
    std::string hostname() override { return host::cached_hostname(); }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address& peer) override {
        return host::is_same_user_tailscale_peer(peer);
    }
    host::TailscaleSelf tailscale_self() override { return host::detect_tailscale_self(); }
    std::optional<std::string> lan_ip() override { return host::detect_lan_ip(); }
};

}  // namespace

std::shared_ptr<HostFacts> make_system_host_facts() {
    return std::make_shared<SystemHostFacts>();
}

}  // namespace lurvik
