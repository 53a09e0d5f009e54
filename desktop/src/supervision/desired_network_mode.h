#pragma once
// The network mode the local daemon must run in (kept in host-settings.json, which the
// daemon's host module alone reads and writes) and this machine's own Tailscale address.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json_fwd.hpp>

#include "desktop_result.h"
#include "host/tailscale.h"

namespace lurvik::desktop {

// A mode the front end asks for: "local", "tailscale" or "lan" after trimming and ASCII
// lower-casing; none otherwise (the daemon's aliases are not accepted).
std::optional<std::string> normalize_network_mode(std::string_view text);

struct LocalTailscaleSelf {
    std::optional<std::string> ip;
    std::optional<std::string> dns_name;
    bool operator==(const LocalTailscaleSelf&) const = default;
};

// Where the self-detection gets its facts; tests hand in canned ones.
struct TailscaleSources {
    std::function<std::optional<nlohmann::json>()> status_json;
    // Stands in for the "inet" words of ifconfig: the interfaces' IPv4 addresses.
    std::function<std::vector<boost::asio::ip::address_v4>()> interface_ipv4;
};
// The system's Tailscale client (run with a time limit) and network interfaces.
TailscaleSources system_tailscale_sources();

// From a running backend's Self: the first Tailscale IPv4 (mapped forms count) and the
// DNS name without trailing dots; a name without an address is dropped and the
// interfaces decide.
LocalTailscaleSelf detect_local_tailscale_self(const TailscaleSources& sources);

// The desired mode from host-settings.json in `dir`, read leniently (a mode name in
// capitals or with blanks counts; anything else unusable in a readable file means
// "local"); when the file is missing, unreadable or not UTF-8, "tailscale" when this
// machine has a Tailscale address, else "local". Never fails.
std::string read_desired_network_mode(const std::filesystem::path& dir, const TailscaleSources& sources);

// Writes {"network_mode": mode} as the daemon does: two-space pretty JSON and a line feed,
// replacing the file whole.
DesktopStatus save_desired_network_mode(const std::filesystem::path& dir, std::string_view mode);

}  // namespace lurvik::desktop
