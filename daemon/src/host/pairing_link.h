#pragma once
// The link that pairs a browser with a daemon: its address with the access token after '#',
// which a browser never sends to a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/network_mode.h"

namespace lurvik {

// "http://HOST:PORT/#token=TOKEN"; an IPv6 address is put in brackets.
std::string pairing_link(std::string_view host, std::uint16_t port, std::string_view token);

// The address a pairing link names for a daemon serving in `mode`: loopback for a local daemon,
// else the Tailscale or LAN address when known, else loopback (which every mode serves).
std::string pairing_host(NetworkMode mode, const std::optional<std::string>& tailscale_ip,
                         const std::optional<std::string>& lan_ip);

}  // namespace lurvik
