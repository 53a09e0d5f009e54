#pragma once
// Facts about the machine the daemon runs on: its addresses, its display name and the
// folders that browsing and project discovery start from. None of these fail: a
// missing fact is none, or a fallback value.

#include <boost/asio/ip/address_v4.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/tailscale.h"
#include "os/environment.h"

namespace lurvik {

// The IPv4 addresses of the network interfaces, in the order the system lists them.
std::vector<boost::asio::ip::address_v4> interface_ipv4_addresses();

// The first address in 10/8, 172.16/12 or 192.168/16 (never loopback or link-local).
std::optional<std::string> first_private_lan_ipv4(const std::vector<boost::asio::ip::address_v4>& addresses);
// The first address in 100.64.0.0/10.
std::optional<std::string> first_tailscale_ipv4(const std::vector<boost::asio::ip::address_v4>& addresses);

// This machine's private LAN address, from the interfaces.
std::optional<std::string> detect_lan_ip();

// Tailscale address and DNS name from the client's status (read by `rules`); when the
// client is missing, stopped or knows neither, the first interface address in the
// Tailscale range. An empty source or interface list counts as giving nothing.
TailscaleSelf detect_tailscale_self(
    const std::function<std::optional<nlohmann::json>()>& status_json,
    const std::function<std::vector<boost::asio::ip::address_v4>()>& interfaces = interface_ipv4_addresses,
    const TailscaleSelfRules& rules = {});

// The display name: the system host name up to its first dot, else HOSTNAME, else "Mac".
std::string compute_display_hostname(std::optional<std::string> system_name, std::optional<std::string> env_hostname);
// The display name of this machine (HOSTNAME read from `environment`).
std::string display_hostname(const Environment& environment);

// An environment variable that is set, valid UTF-8 and not blank, trimmed.
std::optional<std::string> env_text(const Environment& environment, const char* name);

// LURVIK_BROWSE_HOME, else HOME, else "/". Neither tested for existence nor canonical.
std::filesystem::path resolve_home_dir(const Environment& environment);
// LURVIK_T3_DIR, else ".t3" in the home folder.
std::filesystem::path resolve_t3_dir(const Environment& environment);

}  // namespace lurvik
