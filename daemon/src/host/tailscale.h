#pragma once
// What the Tailscale client tells about this machine and the user's other machines.

#include <boost/asio/ip/address.hpp>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/ip_address.h"
#include "host/tailscale_status.h"
#include "os/monotonic_clock.h"
#include "os/process_runner.h"

namespace lurvik {

// The client programs tried in order; a bare name is looked up through PATH.
std::vector<std::string> default_tailscale_programs();

// Runs "tailscale status --json" and returns its document.
class TailscaleClient {
public:
    explicit TailscaleClient(ProcessRunner& runner, std::vector<std::string> programs = default_tailscale_programs());
    // The document of the first program that starts, exits with 0 and prints one JSON
    // value; none when every program fails.
    std::optional<nlohmann::json> status_json() const;

private:
    ProcessRunner& runner_;
    std::vector<std::string> programs_;
};

struct TailscaleSelf {
    std::optional<std::string> ipv4;      // as the document spells it
    std::optional<std::string> dns_name;  // without trailing dots
};

// Where the daemon and the desktop read this machine's entry differently.
struct TailscaleSelfRules {
    // An IPv4-mapped IPv6 entry counts, given as dotted IPv4; otherwise only an IPv4
    // text counts, given as the document spells it.
    bool mapped_ipv4_counts = false;
    // A name is given only with an address.
    bool name_needs_address = false;
};

// This machine's Tailscale IPv4 address (the first entry of Self's TailscaleIPs in
// 100.64.0.0/10) and DNS name (without trailing dots) from a status document whose
// backend is running; both none otherwise.
TailscaleSelf tailscale_self_from_status(const nlohmann::json& status, const TailscaleSelfRules& rules = {});

// This machine's Tailscale user when it is an untagged device of a real user (a user id
// other than 0); none otherwise.
std::optional<std::uint64_t> own_tailscale_user(const TailscaleStatus& status);
// Whether a peer of the status document is an untagged device of `user`.
bool is_untagged_device_of(const TailscaleNode& peer, std::uint64_t user);

// The Tailscale addresses of the other machines of this machine's user. Empty unless
// the backend runs and this machine is an untagged device of a real user; tagged peers
// and peers of other users never count.
std::set<boost::asio::ip::address> parse_same_user_tailscale_ips(const nlohmann::json& status);

// Remembers the same-user addresses: a known address is answered from memory for 30 s
// after a refresh; an unknown Tailscale address triggers a refresh once 2 whole seconds
// have passed. Only one refresh runs at a time; concurrent callers wait for it and
// answer from its result.
class SameUserPeerCache {
public:
    using StatusSource = std::function<std::optional<nlohmann::json>()>;

    SameUserPeerCache(StatusSource source, const MonotonicClock& clock);
    bool is_same_user_peer(const boost::asio::ip::address& address);

private:
    bool lookup_or_refresh(std::unique_lock<std::mutex>& lock, const boost::asio::ip::address& address);

    StatusSource source_;
    const MonotonicClock& clock_;
    std::mutex mutex_;
    std::condition_variable refreshed_;
    std::set<boost::asio::ip::address> addresses_;
    std::optional<MonotonicClock::time_point> refreshed_at_;
    bool refreshing_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace lurvik
