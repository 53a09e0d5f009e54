#include "remote/peer_discovery.h"

#include <algorithm>
#include <future>
#include <nlohmann/json.hpp>

#include "base/text_utf8.h"
#include "host/tailscale.h"
#include "supervision/desired_network_mode.h"

namespace lurvik::desktop {

namespace {

using nlohmann::json;

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const json& node, const char* key) {
    const json* value = member(node, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Unicode lower case for valid text; other bytes are compared as they are.
std::string sort_key(const std::string& name) { return is_valid_utf8(name) ? unicode_lower(name) : name; }

}  // namespace

std::vector<PeerCandidate> select_peer_candidates(const json& status) {
    const json* backend = member(status, "BackendState");
    const json* peers = member(status, "Peer");
    if (!backend || !backend->is_string() || *backend != "Running" || !peers || !peers->is_object()) return {};

    auto own_user = own_tailscale_user(status);

    // nlohmann keeps object members sorted by their names as byte strings.
    std::vector<PeerCandidate> candidates;
    for (const auto& [key, peer] : peers->items()) {
        (void)key;
        const json* online = member(peer, "Online");
        if (!online || !online->is_boolean() || !online->get<bool>()) continue;
        std::optional<std::string> ip;
        if (const json* ips = member(peer, "TailscaleIPs"); ips && ips->is_array()) {
            for (const auto& entry : *ips) {
                if (!entry.is_string()) continue;
                auto parsed = parse_ip_address(entry.get<std::string>());
                if (!parsed) continue;
                if ((ip = tailscale_ipv4_text(*parsed))) break;
            }
        }
        if (!ip) continue;
        PeerCandidate c;
        c.ip = *ip;
        c.hostname = string_member(peer, "HostName").value_or(*ip);
        if (auto dns = string_member(peer, "DNSName")) {
            while (!dns->empty() && dns->back() == '.') dns->pop_back();
            if (!dns->empty()) c.dns_name = std::move(dns);
        }
        c.os = string_member(peer, "OS");
        c.same_user = own_user && is_untagged_device_of(peer, *own_user);
        candidates.push_back(std::move(c));
    }
    std::stable_sort(candidates.begin(), candidates.end(), [](const PeerCandidate& a, const PeerCandidate& b) {
        if (a.same_user != b.same_user) return a.same_user;
        bool a_mac = a.os == "macOS", b_mac = b.os == "macOS";
        if (a_mac != b_mac) return a_mac;
        return sort_key(a.hostname) < sort_key(b.hostname);
    });
    if (candidates.size() > kMaxProbedPeers) candidates.resize(kMaxProbedPeers);
    return candidates;
}

std::vector<TailscalePeerPayload> discover_tailscale_daemons(const std::optional<json>& status,
                                                             const PeerProber& prober) {
    if (!status) return {};
    auto candidates = select_peer_candidates(*status);
    // One probe task per candidate, all at once; a task that could not run or ended
    // abnormally counts as a peer that did not answer.
    std::vector<std::future<std::optional<proto::HealthResp>>> probes(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        try {
            probes[i] = std::async(std::launch::async, [&prober, ip = candidates[i].ip] {
                return prober(ip, kPeerDaemonPort, kPeerProbeLimit);
            });
        } catch (const std::exception&) {}
    }
    std::vector<TailscalePeerPayload> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::optional<proto::HealthResp> health;
        try {
            if (probes[i].valid()) health = probes[i].get();
        } catch (const std::exception&) {}
        if (!health) continue;
        const auto& c = candidates[i];
        TailscalePeerPayload p;
        p.hostname = trim_white_space(health->hostname).empty() ? c.hostname : health->hostname;
        p.dns_name = c.dns_name;
        p.tailscale_ip = c.ip;
        p.os = c.os;
        p.daemon_version = health->version;
        p.network_mode = health->network_mode.empty() ? "tailscale" : health->network_mode;
        p.port = kPeerDaemonPort;
        p.same_user = c.same_user;
        found.push_back(std::move(p));
    }
    std::stable_sort(found.begin(), found.end(), [](const TailscalePeerPayload& a, const TailscalePeerPayload& b) {
        if (a.same_user != b.same_user) return a.same_user;
        return sort_key(a.hostname) < sort_key(b.hostname);
    });
    return found;
}

}  // namespace lurvik::desktop
