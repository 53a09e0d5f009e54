#pragma once
// Who may connect: the local machine only, also the user's Tailscale network, or anyone.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/expected.h"

namespace lurvik {

enum class NetworkMode { Local, Tailscale, Lan };

// "local", "tailscale" or "lan".
std::string_view network_mode_text(NetworkMode mode);

// Trims, lower-cases ASCII letters and accepts the names and their aliases; the error
// is the message to show.
Expected<NetworkMode, std::string> parse_network_mode(std::string_view text);

// One of the three names after trimming and lower-casing ASCII letters, as the desktop
// reads a mode; none for anything else (the aliases too).
std::optional<NetworkMode> parse_mode_name(std::string_view text);

// Whether a peer at `peer` may talk to a daemon in `mode`. IPv4-mapped IPv6 addresses
// are judged as their IPv4 address.
bool is_allowed_peer_ip(const boost::asio::ip::address& peer, NetworkMode mode);

}  // namespace lurvik
