#include "host/tailscale.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace lurvik {
namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool backend_running(const json& status) {
    const json* state = member(status, "BackendState");
    return state && state->is_string() && state->get_ref<const std::string&>() == "Running";
}

// A missing, null or empty Tags member; any other value counts as tagged.
bool untagged(const json& node) {
    const json* tags = member(node, "Tags");
    return !tags || tags->is_null() || (tags->is_array() && tags->empty());
}

std::optional<std::uint64_t> user_id(const json& node) {
    const json* id = member(node, "UserID");
    if (!id) return std::nullopt;
    if (id->is_number_unsigned()) return id->get<std::uint64_t>();
    if (id->is_number_integer() && id->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(id->get<std::int64_t>());
    return std::nullopt;
}

}  // namespace

std::vector<std::string> default_tailscale_programs() {
    return {
        "/Applications/Tailscale.app/Contents/MacOS/Tailscale",
        "/opt/homebrew/bin/tailscale",
        "/usr/local/bin/tailscale",
        "tailscale",
    };
}

TailscaleClient::TailscaleClient(ProcessRunner& runner, std::vector<std::string> programs)
    : runner_(runner), programs_(std::move(programs)) {}

std::optional<json> TailscaleClient::status_json() const {
    for (const auto& program : programs_) {
        auto run = runner_.run(ProcessRequest{program, {"status", "--json"}});
        if (!run || !run->succeeded()) continue;
        // One JSON value, nothing but white space after it.
        json doc = json::parse(run->stdout_bytes, nullptr, /*allow_exceptions=*/false);
        if (doc.is_discarded()) continue;
        return doc;
    }
    return std::nullopt;
}

TailscaleSelf tailscale_self_from_status(const json& status, const TailscaleSelfRules& rules) {
    TailscaleSelf self;
    if (!backend_running(status)) return self;
    const json* me = member(status, "Self");
    if (!me || !me->is_object()) return self;
    if (const json* ips = member(*me, "TailscaleIPs"); ips && ips->is_array()) {
        for (const json& entry : *ips) {
            if (!entry.is_string()) continue;
            const auto& text = entry.get_ref<const std::string&>();
            auto parsed = parse_ip_address(text);
            if (!parsed) continue;
            if (rules.mapped_ipv4_counts) {
                if ((self.ipv4 = tailscale_ipv4_text(*parsed))) break;
            } else if (parsed->is_v4() && in_tailscale_ipv4_range(parsed->to_v4())) {
                self.ipv4 = text;
                break;
            }
        }
    }
    if (rules.name_needs_address && !self.ipv4) return self;
    if (const json* dns = member(*me, "DNSName"); dns && dns->is_string()) {
        std::string name = dns->get<std::string>();
        while (!name.empty() && name.back() == '.') name.pop_back();
        if (!name.empty()) self.dns_name = std::move(name);
    }
    return self;
}

std::optional<std::uint64_t> own_tailscale_user(const json& status) {
    const json* me = member(status, "Self");
    if (!me || !me->is_object() || !untagged(*me)) return std::nullopt;
    auto my_user = user_id(*me);
    if (!my_user || *my_user == 0) return std::nullopt;
    return my_user;
}

bool is_untagged_device_of(const json& peer, std::uint64_t user) {
    return peer.is_object() && user_id(peer) == user && untagged(peer);
}

std::set<ip::address> parse_same_user_tailscale_ips(const json& status) {
    std::set<ip::address> out;
    if (!backend_running(status)) return out;
    auto my_user = own_tailscale_user(status);
    if (!my_user) return out;
    const json* peers = member(status, "Peer");
    if (!peers || !peers->is_object()) return out;
    for (const auto& [key, peer] : peers->items()) {
        (void)key;
        if (!is_untagged_device_of(peer, *my_user)) continue;
        const json* ips = member(peer, "TailscaleIPs");
        if (!ips || !ips->is_array()) continue;
        for (const json& entry : *ips) {
            if (!entry.is_string()) continue;
            auto parsed = parse_ip_address(entry.get<std::string>());
            if (!parsed) continue;
            ip::address a = unmap_ipv4(*parsed);
            if (in_tailscale_range(a)) out.insert(a);
        }
    }
    return out;
}

SameUserPeerCache::SameUserPeerCache(StatusSource source, const MonotonicClock& clock)
    : source_(std::move(source)), clock_(clock) {}

bool SameUserPeerCache::is_same_user_peer(const ip::address& address) {
    ip::address a = unmap_ipv4(address);
    // Loopback and LAN addresses never pass, and never cost a program run.
    if (!in_tailscale_range(a)) return false;
    std::unique_lock lock(mutex_);
    return lookup_or_refresh(lock, a);
}

bool SameUserPeerCache::lookup_or_refresh(std::unique_lock<std::mutex>& lock, const ip::address& a) {
    using namespace std::chrono;
    if (refreshed_at_) {
        auto elapsed = clock_.now() - *refreshed_at_;
        if (elapsed < seconds(30)) {
            if (addresses_.contains(a)) return true;
            if (duration_cast<seconds>(elapsed).count() < 2) return false;
        }
    }
    if (refreshing_) {
        // Single flight: wait for the refresh in progress and answer from its result.
        std::uint64_t seen = generation_;
        refreshed_.wait(lock, [&] { return generation_ != seen; });
        return addresses_.contains(a);
    }
    refreshing_ = true;
    lock.unlock();
    std::set<ip::address> fresh;
    try {
        if (auto doc = source_()) fresh = parse_same_user_tailscale_ips(*doc);
    } catch (...) {
        fresh.clear();  // a failed refresh counts as an empty list
    }
    lock.lock();
    addresses_ = std::move(fresh);
    refreshed_at_ = clock_.now();
    refreshing_ = false;
    ++generation_;
    refreshed_.notify_all();
    return addresses_.contains(a);
}

}  // namespace lurvik
