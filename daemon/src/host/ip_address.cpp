/*
 * Classifies addresses for the other checks. Those that take either family unwrap IPv4-mapped
 * addresses first, so both spellings of an address get the same answer.
 */
#include "host/ip_address.h"

namespace lurvik {

namespace ip = boost::asio::ip;

ip::address unmap_ipv4(const ip::address& address) {
    // The is_v6 test must come first, because to_v6 throws on an IPv4 address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) return ip::make_address_v4(ip::v4_mapped, address.to_v6());
    return address;
}

bool is_loopback_address(const ip::address& address) { return unmap_ipv4(address).is_loopback(); }

bool in_tailscale_ipv4_range(const ip::address_v4& address) {
    auto b = address.to_bytes();
    // A /10 fixes the top two bits of the second byte, which leaves 64 to 127.
    return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
}

bool in_tailscale_ipv6_range(const ip::address_v6& address) {
    auto b = address.to_bytes();
    return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
}

bool in_tailscale_range(const ip::address& address) {
    ip::address a = unmap_ipv4(address);
    return a.is_v4() ? in_tailscale_ipv4_range(a.to_v4()) : in_tailscale_ipv6_range(a.to_v6());
}

std::optional<std::string> tailscale_ipv4_text(const ip::address& address) {
    ip::address plain = unmap_ipv4(address);
    if (!plain.is_v4() || !in_tailscale_ipv4_range(plain.to_v4())) return std::nullopt;
    return plain.to_v4().to_string();
}

std::optional<ip::address> parse_ip_address(const std::string& text) {
    // make_address would accept a scope, as in fe80::1%eth0, so it is refused beforehand.
    if (text.find('%') != std::string::npos) return std::nullopt;  // no scope ids
    boost::system::error_code ec;
    ip::address a = ip::make_address(text, ec);
    if (ec) return std::nullopt;
    return a;
}

}  // namespace lurvik
