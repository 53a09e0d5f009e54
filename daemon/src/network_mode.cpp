#include "network_mode.h"

#include <fmt/format.h>

namespace lurvik {

namespace {

// Unicode White_Space at either end, as UTF-8.
std::size_t whitespace_length_at(std::string_view s, std::size_t i) {
    // Bytes are compared as unsigned, because a signed char would never equal values such as 0xc2.
    auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = u(i);
    if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
    // The length is checked before each further byte is read, so a sequence cut off by the end of
    // the text counts as no white space.
    if (c == 0xc2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xa0)) return 2;
    if (c == 0xe1 && i + 2 < s.size() && u(i + 1) == 0x9a && u(i + 2) == 0x80) return 3;
    if (c == 0xe2 && i + 2 < s.size()) {
        unsigned char b = u(i + 1), d = u(i + 2);
        if (b == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
        if (b == 0x81 && d == 0x9f) return 3;
    }
    if (c == 0xe3 && i + 2 < s.size() && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;
    return 0;
}

std::string_view trim_unicode(std::string_view s) {
    for (std::size_t n; !s.empty() && (n = whitespace_length_at(s, 0)) > 0;) s.remove_prefix(n);
    // Trailing: try the 1-, 2- and 3-byte forms ending at the last byte.
    bool changed = true;
    while (changed && !s.empty()) {
        changed = false;
        for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
            // Only a sequence that fills the tail exactly is cut. For text ending in c2 a0, length
            // 1 sees a0 alone and gets 0, then length 2 matches and both bytes go; the search then
            // starts again at length 1.
            if (whitespace_length_at(s, s.size() - len) == len) {
                s.remove_suffix(len);
                changed = true;
                break;
            }
        }
    }
    return s;
}

}  // namespace

std::string_view network_mode_text(NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Local: return "local";
        case NetworkMode::Tailscale: return "tailscale";
        case NetworkMode::Lan: return "lan";
    }
    return "local";
}

Expected<NetworkMode, std::string> parse_network_mode(std::string_view text) {
    std::string t(trim_unicode(text));
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (t == "local" || t == "loopback") return NetworkMode::Local;
    if (t == "tailscale" || t == "ts" || t == "tailscale_only") return NetworkMode::Tailscale;
    if (t == "lan" || t == "all") return NetworkMode::Lan;
    // The message quotes the trimmed, lowered text: " WAN " is reported as 'wan'.
    return unexpected(fmt::format("invalid network mode '{}' (expected 'local', 'tailscale', or 'lan')", t));
}

boost::asio::ip::address unmap_ipv4(const boost::asio::ip::address& addr) {
    if (addr.is_v6() && addr.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6());
    return addr;
}

bool is_loopback_address(const boost::asio::ip::address& addr) {
    auto a = unmap_ipv4(addr);
    if (a.is_v4()) return a.to_v4().to_bytes()[0] == 127;
    return a.to_v6() == boost::asio::ip::address_v6::loopback();
}

bool is_tailscale_address(const boost::asio::ip::address& addr) {
    auto a = unmap_ipv4(addr);
    if (a.is_v4()) {
        auto b = a.to_v4().to_bytes();
        return b[0] == 100 && b[1] >= 64 && b[1] <= 127;
    }
    auto b = a.to_v6().to_bytes();
    // The IPv6 range is the prefix fd7a:115c:a1e0::/48, so the first six bytes decide.
    return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
}

bool is_allowed_peer_ip(const boost::asio::ip::address& peer, NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Lan: return true;
        case NetworkMode::Tailscale: return is_loopback_address(peer) || is_tailscale_address(peer);
        case NetworkMode::Local: return is_loopback_address(peer);
    }
    // A value outside the enum admits nobody.
    return false;
}

}  // namespace lurvik
