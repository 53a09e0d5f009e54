#pragma once
// The address rules every check shares: IPv4-mapped unwrapping, loopback and the
// Tailscale ranges.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>

namespace lurvik {

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) as its IPv4 address; others unchanged.
boost::asio::ip::address unmap_ipv4(const boost::asio::ip::address& address);
// 127.0.0.0/8 or ::1, after unmapping an IPv4-mapped address.
bool is_loopback_address(const boost::asio::ip::address& address);
bool in_tailscale_ipv4_range(const boost::asio::ip::address_v4& address);  // 100.64.0.0/10
bool in_tailscale_ipv6_range(const boost::asio::ip::address_v6& address);  // fd7a:115c:a1e0::/48
// Either of the two ranges, after unmapping an IPv4-mapped address.
bool in_tailscale_range(const boost::asio::ip::address& address);
// The dotted IPv4 text when `address` (or the IPv4 inside ::ffff:a.b.c.d) is in
// 100.64.0.0/10; none otherwise.
std::optional<std::string> tailscale_ipv4_text(const boost::asio::ip::address& address);
// A strict textual IPv4 or IPv6 address (no scope, no shortened IPv4 forms).
std::optional<boost::asio::ip::address> parse_ip_address(const std::string& text);

}  // namespace lurvik
