#pragma once
// The user's other machines on the Tailscale network that run a reachable daemon: online
// peers with a Tailscale IPv4 address, at most 48 probed at once (same user first, then
// macOS, then by name), listed same user first, then by name.

#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "desktop_payloads.h"
#include "protocol/root.h"

namespace lurvik::desktop {

struct PeerCandidate {
    std::string ip;
    std::string hostname;
    std::optional<std::string> dns_name;
    std::optional<std::string> os;
    bool same_user = false;
    bool operator==(const PeerCandidate&) const = default;
};

inline constexpr std::size_t kMaxProbedPeers = 48;
inline constexpr std::uint16_t kPeerDaemonPort = 7420;
inline constexpr std::chrono::milliseconds kPeerProbeLimit{1200};

// Asks the daemon at ip:port for its health record within `limit` per stage.
using PeerProber = std::function<std::optional<proto::HealthResp>(const std::string& ip, std::uint16_t port,
                                                                  std::chrono::milliseconds limit)>;

// The candidates of a status document, ordered and cut to 48; empty unless the backend runs.
std::vector<PeerCandidate> select_peer_candidates(const nlohmann::json& status);

// Probes every candidate at once; never fails (no status document gives an empty list).
std::vector<TailscalePeerPayload> discover_tailscale_daemons(const std::optional<nlohmann::json>& status,
                                                             const PeerProber& prober);

}  // namespace lurvik::desktop
