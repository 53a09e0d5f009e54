/*
 * Turns a Tailscale status document into the list of machines whose daemon answers. The document
 * is first reduced to an ordered, bounded list of candidates, each with one IPv4 address. Each
 * candidate is then probed on its own thread, and the answers are merged with what the document
 * said of the peer. The threads share nothing but the prober, so a prober must bear being called
 * from several at once.
 */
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

// Unicode lower case for valid text; other bytes are compared as they are.
std::string sort_key(const std::string& name) { return is_valid_utf8(name) ? unicode_lower(name) : name; }

}  // namespace

std::vector<PeerCandidate> select_peer_candidates(const json& document) {
    const TailscaleStatus status = read_tailscale_status(document);
    if (!status.backend_running() || !status.peers) return {};

    auto own_user = own_tailscale_user(status);

    // Peers come in byte order of their keys.
    std::vector<PeerCandidate> candidates;
    for (const auto& [key, peer] : *status.peers) {
        (void)key;
        // A peer with no online state counts as offline.
        if (!peer || !peer->online.value_or(false)) continue;
        std::optional<std::string> ip;
        if (peer->tailscale_ips) {
            for (const auto& entry : *peer->tailscale_ips) {
                if (!entry) continue;
                auto parsed = parse_ip_address(*entry);
                if (!parsed) continue;
                if ((ip = tailscale_ipv4_text(*parsed))) break;
            }
        }
        if (!ip) continue;
        PeerCandidate c;
        c.ip = *ip;
        c.hostname = peer->host_name.value_or(*ip);
        if (auto dns = peer->dns_name) {
            while (!dns->empty() && dns->back() == '.') dns->pop_back();
            // A name made of dots alone is empty by now and leaves dns_name unset.
            if (!dns->empty()) c.dns_name = std::move(*dns);
        }
        c.os = peer->os;
        // Without a user of our own, no peer counts as the same user's.
        c.same_user = own_user && is_untagged_device_of(*peer, *own_user);
        candidates.push_back(std::move(c));
    }
    // Stable, so peers that tie on all three keys stay in the order of their map keys.
    std::stable_sort(candidates.begin(), candidates.end(), [](const PeerCandidate& a, const PeerCandidate& b) {
        if (a.same_user != b.same_user) return a.same_user;
        bool a_mac = a.os == "macOS", b_mac = b.os == "macOS";
        if (a_mac != b_mac) return a_mac;
        return sort_key(a.hostname) < sort_key(b.hostname);
    });
    // Cut only after sorting, so the peers dropped are the last ranked.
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
            // The prober is held by reference: every future is finished before this function
            // returns, so it outlives the tasks. The address is copied into the task.
            probes[i] = std::async(std::launch::async, [&prober, ip = candidates[i].ip] {
                return prober(ip, kPeerDaemonPort, kPeerProbeLimit);
            });
        } catch (const std::exception&) {}
    }
    std::vector<TailscalePeerPayload> found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::optional<proto::HealthResp> health;
        try {
            // get() waits for the task and rethrows what it threw. A probe that never started has
            // no valid future and is passed over.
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
        // An empty mode is reported as "tailscale".
        p.network_mode = health->network_mode.empty() ? "tailscale" : health->network_mode;
        p.port = kPeerDaemonPort;
        p.same_user = c.same_user;
        found.push_back(std::move(p));
    }
    // Sorted again because the daemon's own hostname may have replaced the one the candidates were
    // ordered by; the system no longer counts here.
    std::stable_sort(found.begin(), found.end(), [](const TailscalePeerPayload& a, const TailscalePeerPayload& b) {
        if (a.same_user != b.same_user) return a.same_user;
        return sort_key(a.hostname) < sort_key(b.hostname);
    });
    return found;
}

}  // namespace lurvik::desktop
