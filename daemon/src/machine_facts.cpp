#include "machine_facts.h"

#include <unistd.h>

namespace lurvik {

namespace {

// Knows the host name only: no Tailscale peer is trusted and no address is reported.
class PlainHostFacts final : public HostFacts {
public:
    std::string hostname() override {
        char buf[256] = {};
        if (::gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0') return "localhost";
        return buf;
    }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address&) override { return false; }
    TailscaleSelf tailscale_self() override { return {}; }
    std::optional<std::string> lan_ip() override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<HostFacts> make_system_host_facts() {
    return std::make_shared<PlainHostFacts>();
}

}  // namespace lurvik
