/*
 * Classifies fixed address literals and compares the answers with small tables, printing the
 * literal that fails. Range and loopback cases get their addresses from Boost's make_address, so
 * they test the classifiers apart from parse_ip_address, whose refusals have their own list.
 * Mapped IPv6 forms recur because they must be judged as the IPv4 address they carry.
 */
#include "host/ip_address.h"

#include <gtest/gtest.h>

#include <vector>

namespace lurvik {
namespace {

namespace ip = boost::asio::ip;

TEST(TailscaleRanges, TableOfAddresses) {
    struct Case {
        const char* text;
        bool tailscale;
    };
    for (const auto& c : std::vector<Case>{{"100.64.0.0", true},
                                           {"100.127.255.255", true},
                                           {"100.63.255.255", false},
                                           {"100.128.0.1", false},
                                           {"::ffff:100.100.1.1", true},
                                           {"fd7a:115c:a1e0:1234::5", true},
                                           {"fd7a:115c:a1e1::1", false},
                                           {"127.0.0.1", false},
                                           {"::1", false},
                                           {"192.168.1.4", false}}) {
        EXPECT_EQ(in_tailscale_range(ip::make_address(c.text)), c.tailscale) << c.text;
    }
}

TEST(TailscaleRanges, ParsingIsStrict) {
    EXPECT_TRUE(parse_ip_address("100.64.0.1"));
    EXPECT_TRUE(parse_ip_address("fd7a:115c:a1e0::1"));
    // Blanks are not trimmed here, so a caller has to trim first.
    for (const char* bad : {"", "100.64.1", "100.64.0.01", "fe80::1%eth0", "host", " 100.64.0.1"})
        EXPECT_FALSE(parse_ip_address(bad)) << bad;
}

TEST(TailscaleRanges, Ipv4TextTakesMappedAddresses) {
    EXPECT_EQ(tailscale_ipv4_text(ip::make_address("100.64.0.1")), "100.64.0.1");
    EXPECT_EQ(tailscale_ipv4_text(ip::make_address("100.127.255.255")), "100.127.255.255");
    EXPECT_EQ(tailscale_ipv4_text(ip::make_address("::ffff:100.101.1.2")), "100.101.1.2");
    // Outside the range, or inside it but IPv6, there is no IPv4 text to give.
    EXPECT_EQ(tailscale_ipv4_text(ip::make_address("100.128.0.1")), std::nullopt);
    EXPECT_EQ(tailscale_ipv4_text(ip::make_address("fd7a:115c:a1e0::1")), std::nullopt);
}

TEST(LoopbackAddress, MappedAddressesCountAsIpv4) {
    for (const char* yes : {"127.0.0.1", "127.9.9.9", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback_address(ip::make_address(yes))) << yes;
    for (const char* no : {"100.64.0.1", "::ffff:10.0.0.1", "fe80::1", "0.0.0.0"})
        EXPECT_FALSE(is_loopback_address(ip::make_address(no))) << no;
}

}  // namespace
}  // namespace lurvik
