/*
 * Answers questions about the running machine by wiring the process runner, clock and environment
 * from OsEnv into a Tailscale client, a peer cache and a few lookup functions. The peer cache and
 * tailscale_self both draw on the same client's status_json.
 */
#include "host/machine_facts.h"

#include <mutex>

#include "host/host_facts.h"

namespace lurvik {

namespace {

class SystemHostFacts final : public HostFacts {
public:
    explicit SystemHostFacts(const OsEnv& os)
        : processes_(os.processes),
          clock_(os.monotonic_clock),
          environment_(os.environment),
          tailscale_(*processes_),
          same_user_peers_([this] { return tailscale_.status_json(); }, *clock_) {}

    std::string hostname() override {
        // Concurrent first callers wait for one lookup, after which hostname_ is no longer written
        // and can be copied without a lock.
        std::call_once(hostname_once_, [this] { hostname_ = display_hostname(*environment_); });
        return hostname_;
    }
    bool is_same_user_tailscale_peer(const boost::asio::ip::address& peer) override {
        return same_user_peers_.is_same_user_peer(peer);
    }
    TailscaleSelf tailscale_self() override {
        return detect_tailscale_self([this] { return tailscale_.status_json(); });
    }
    std::optional<std::string> lan_ip() override { return detect_lan_ip(); }
    std::filesystem::path home_dir() override { return resolve_home_dir(*environment_); }

private:
    // Members are initialised in this order: tailscale_ and same_user_peers_ dereference the
    // pointers above them, so they must stay below.
    std::shared_ptr<ProcessRunner> processes_;
    std::shared_ptr<const MonotonicClock> clock_;
    std::shared_ptr<const Environment> environment_;
    TailscaleClient tailscale_;
    SameUserPeerCache same_user_peers_;
    std::once_flag hostname_once_;
    std::string hostname_;
};

}  // namespace

std::shared_ptr<HostFacts> make_system_host_facts(const OsEnv& os) { return std::make_shared<SystemHostFacts>(os); }

}  // namespace lurvik
