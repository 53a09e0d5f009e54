/*
 * Asks the installed Tailscale client for its status document and draws two things from it: this
 * machine's own address and name, and the addresses of the same user's other devices. Both readers
 * go through read_tailscale_status and give nothing unless the backend runs. SameUserPeerCache
 * sits on top: it calls its source without holding the mutex, parses the result and replaces the
 * whole address set, while a generation counter tells waiting threads that an answer has arrived.
 */
#include "host/tailscale.h"

#include <chrono>
#include <nlohmann/json.hpp>

namespace lurvik {
namespace {

namespace ip = boost::asio::ip;
using nlohmann::json;

// A real user's id (other than 0) of an untagged node.
std::optional<std::uint64_t> untagged_user(const TailscaleNode& node) {
    if (!node.untagged() || !node.user_id || *node.user_id == 0) return std::nullopt;
    return *node.user_id;
}

// The entries of TailscaleIPs that are addresses, in their order.
template <class Visit>
void for_each_address(const TailscaleNode& node, Visit visit) {
    // The visitor returns false to stop early; entries that are no strings or do not parse are
    // skipped without ending the walk.
    if (!node.tailscale_ips) return;
    for (const auto& entry : *node.tailscale_ips) {
        if (!entry) continue;
        auto parsed = parse_ip_address(*entry);
        if (parsed && !visit(*entry, *parsed)) return;
    }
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
        // Output with text after the JSON value is discarded too, so the next program gets its
        // turn.
        if (doc.is_discarded()) continue;
        return doc;
    }
    return std::nullopt;
}

TailscaleSelf tailscale_self_from_status(const json& document, const TailscaleSelfRules& rules) {
    TailscaleSelf self;
    const TailscaleStatus status = read_tailscale_status(document);
    if (!status.backend_running() || !status.self) return self;
    const TailscaleNode& me = *status.self;
    for_each_address(me, [&](const std::string& text, const ip::address& parsed) {
        if (rules.mapped_ipv4_counts) {
            self.ipv4 = tailscale_ipv4_text(parsed);
        } else if (parsed.is_v4() && in_tailscale_ipv4_range(parsed.to_v4())) {
            self.ipv4 = text;
        }
        // Goes on until an address is found, so a later match never replaces an earlier one.
        return !self.ipv4;
    });
    if (rules.name_needs_address && !self.ipv4) return self;
    if (me.dns_name) {
        std::string name = *me.dns_name;
        while (!name.empty() && name.back() == '.') name.pop_back();
        // A name made up of dots alone stays none instead of becoming an empty string.
        if (!name.empty()) self.dns_name = std::move(name);
    }
    return self;
}

std::optional<std::uint64_t> own_tailscale_user(const TailscaleStatus& status) {
    return status.self ? untagged_user(*status.self) : std::nullopt;
}

// An empty optional never equals a number, so tagged peers and peers without a user id fail here.
bool is_untagged_device_of(const TailscaleNode& peer, std::uint64_t user) { return untagged_user(peer) == user; }

std::set<ip::address> parse_same_user_tailscale_ips(const json& document) {
    std::set<ip::address> out;
    const TailscaleStatus status = read_tailscale_status(document);
    if (!status.backend_running()) return out;
    auto my_user = own_tailscale_user(status);
    if (!my_user || !status.peers) return out;
    for (const auto& [key, peer] : *status.peers) {
        (void)key;
        if (!peer || !is_untagged_device_of(*peer, *my_user)) continue;
        for_each_address(*peer, [&](const std::string&, const ip::address& parsed) {
            ip::address a = unmap_ipv4(parsed);
            if (in_tailscale_range(a)) out.insert(a);
            return true;
        });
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

// Expects the lock held and returns with it held, though it is released while the source runs.
bool SameUserPeerCache::lookup_or_refresh(std::unique_lock<std::mutex>& lock, const ip::address& a) {
    using namespace std::chrono;
    if (refreshed_at_) {
        auto elapsed = clock_.now() - *refreshed_at_;
        if (elapsed < seconds(30)) {
            if (addresses_.contains(a)) return true;
            // Whole seconds are compared: 1.999 s counts as 1 and is refused, 2.000 s refreshes.
            if (duration_cast<seconds>(elapsed).count() < 2) return false;
        }
    }
    if (refreshing_) {
        // Single flight: wait for the refresh in progress and answer from its result.
        std::uint64_t seen = generation_;
        // Waiting on the counter rather than on refreshing_ still wakes a slow thread when another
        // refresh has already begun.
        refreshed_.wait(lock, [&] { return generation_ != seen; });
        return addresses_.contains(a);
    }
    refreshing_ = true;
    lock.unlock();
    std::set<ip::address> fresh;
    // An exception leaving here would keep refreshing_ set and block the waiters for good.
    try {
        if (auto doc = source_()) fresh = parse_same_user_tailscale_ips(*doc);
    } catch (...) {
        fresh.clear();  // a failed refresh counts as an empty list
    }
    lock.lock();
    addresses_ = std::move(fresh);
    // Stamped after the run, so a slow client does not use up the 30 seconds.
    refreshed_at_ = clock_.now();
    refreshing_ = false;
    ++generation_;
    refreshed_.notify_all();
    return addresses_.contains(a);
}

}  // namespace lurvik
