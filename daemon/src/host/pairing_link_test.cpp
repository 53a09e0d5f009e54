/*
 * Feeds the result of pairing_host into pairing_link over a table of modes and known addresses,
 * and compares the whole URL.
 */
#include "host/pairing_link.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

TEST(PairingLink, TheAddressTheServingModeIsReachedAtWithTheTokenAfterTheHash) {
    struct Case {
        NetworkMode mode;
        std::optional<std::string> tailscale, lan;
        std::string link;
    };
    // Rows that know both addresses catch a mode picking the wrong one. Tailscale without its own
    // address goes to loopback, not to the known LAN address. The last row has an IPv6 host, which
    // needs brackets to keep its colons apart from the port.
    const std::vector<Case> cases{
        {NetworkMode::Local, "100.64.0.7", "192.168.1.4", "http://127.0.0.1:7420/#token=tok"},
        {NetworkMode::Tailscale, "100.64.0.7", "192.168.1.4", "http://100.64.0.7:7420/#token=tok"},
        {NetworkMode::Tailscale, std::nullopt, "192.168.1.4", "http://127.0.0.1:7420/#token=tok"},
        {NetworkMode::Lan, "100.64.0.7", "192.168.1.4", "http://192.168.1.4:7420/#token=tok"},
        {NetworkMode::Lan, std::nullopt, std::nullopt, "http://127.0.0.1:7420/#token=tok"},
        {NetworkMode::Lan, std::nullopt, "fd7a::1", "http://[fd7a::1]:7420/#token=tok"},
    };
    for (const auto& c : cases) EXPECT_EQ(pairing_link(pairing_host(c.mode, c.tailscale, c.lan), 7420, "tok"), c.link);
}

}  // namespace
}  // namespace lurvik
