/*
 * Converts network modes to and from text and decides which peers a mode admits. Both parsers fold
 * their input first; only parse_network_mode knows the aliases and explains a refusal.
 */
#include "host/network_mode.h"

#include <fmt/format.h>

#include "base/text_utf8.h"
#include "host/ip_address.h"

namespace lurvik {

std::string_view network_mode_text(NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Local: return "local";
        case NetworkMode::Tailscale: return "tailscale";
        case NetworkMode::Lan: return "lan";
    }
    // Reached only by a value outside the enumerators; it reads as the narrowest mode.
    return "local";
}

namespace {

// Trimmed (when UTF-8) with its ASCII letters lower-cased.
std::string folded(std::string_view text) {
    // Text that is not UTF-8 skips trimming; its non-ASCII bytes keep it from matching a name
    // later.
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
    // The message quotes the folded text, so " ALLX " is reported as 'allx'.
    return unexpected(fmt::format("invalid network mode '{}' (expected 'local', 'tailscale', or 'lan')", t));
}

bool is_allowed_peer_ip(const boost::asio::ip::address& peer, NetworkMode mode) {
    switch (mode) {
        case NetworkMode::Lan: return true;
        case NetworkMode::Tailscale: return is_loopback_address(peer) || in_tailscale_range(peer);
        case NetworkMode::Local: return is_loopback_address(peer);
    }
    // A mode outside the enumerators admits nobody.
    return false;
}

}  // namespace lurvik
