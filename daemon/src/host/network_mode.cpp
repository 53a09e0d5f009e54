#include "host/network_mode.h"

#include <fmt/format.h>

#include "base/text_utf8.h"

namespace lurvik {

std::string_view network_mode_text(NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Local: return "local";
        case NetworkMode::Tailscale: return "tailscale";
        case NetworkMode::Lan: return "lan";
    }
    return "local";
}

namespace {

// Trimmed (when UTF-8) with its ASCII letters lower-cased.
std::string folded(std::string_view text) {
    std::string t(is_valid_utf8(text) ? trim_white_space(text) : text);
    for (char& c : t)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return t;
}

}  // namespace

std::optional<NetworkMode> parse_mode_name(std::string_view text) {
    std::string t = folded(text);
    if (t == "local") return NetworkMode::Local;
    if (t == "tailscale") return NetworkMode::Tailscale;
    if (t == "lan") return NetworkMode::Lan;
    return std::nullopt;
}

Expected<NetworkMode, std::string> parse_network_mode(std::string_view text) {
    std::string t = folded(text);
    if (t == "local" || t == "loopback") return NetworkMode::Local;
    if (t == "tailscale" || t == "ts" || t == "tailscale_only") return NetworkMode::Tailscale;
    if (t == "lan" || t == "all") return NetworkMode::Lan;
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
    return b[0] == 0xfd && b[1] == 0x7a && b[2] == 0x11 && b[3] == 0x5c && b[4] == 0xa1 && b[5] == 0xe0;
}

bool is_allowed_peer_ip(const boost::asio::ip::address& peer, NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Lan: return true;
        case NetworkMode::Tailscale: return is_loopback_address(peer) || is_tailscale_address(peer);
        case NetworkMode::Local: return is_loopback_address(peer);
    }
    return false;
}

}  // namespace lurvik
