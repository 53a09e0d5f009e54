/*
 * Builds the pairing URL in two steps: pairing_host picks the address for the mode, and
 * pairing_link joins it with the port and token.
 */
#include "host/pairing_link.h"

#include <fmt/format.h>

namespace lurvik {

std::string pairing_link(std::string_view host, std::uint16_t port, std::string_view token) {
    // A colon marks an IPv6 literal; one already in brackets is left as it is.
    const bool bracketed = host.find(':') != std::string_view::npos && !host.starts_with('[');
    return fmt::format("http://{}{}{}:{}/#token={}", bracketed ? "[" : "", host, bracketed ? "]" : "", port, token);
}

std::string pairing_host(NetworkMode mode, const std::optional<std::string>& tailscale_ip,
                         const std::optional<std::string>& lan_ip) {
    if (mode == NetworkMode::Tailscale && tailscale_ip) return *tailscale_ip;
    if (mode == NetworkMode::Lan && lan_ip) return *lan_ip;
    return "127.0.0.1";
}

}  // namespace lurvik
