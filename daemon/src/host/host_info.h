#pragma once
// The host information record: what this machine is and how it can be reached.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/host_facts.h"
#include "host/machine_facts.h"
#include "protocol/root.h"

namespace lurvik {

// What the daemon was configured with.
struct HostInfoConfig {
    std::string bind;
    std::uint16_t port = 0;
    std::string network_mode;  // text form
    // Asked only when `port` is 0: the port the daemon actually listens on, as its
    // information file records it (0 when unknown).
    std::function<std::uint16_t()> recorded_port;
};

// The machine facts, replaceable in tests. Each probe runs anew on every call.
struct HostFactProbes {
    std::function<TailscaleSelf()> tailscale_self;
    std::function<std::optional<std::string>()> lan_ip;
    std::function<std::string()> hostname;
    std::function<std::filesystem::path()> home_dir;
};
// Probes asking `facts` (which must outlive them).
HostFactProbes host_fact_probes(HostFacts& facts);

// Operating-system and processor names of the running build ("linux", "x86_64", ...).
std::string_view platform_os();
std::string_view platform_arch();

// Never fails: a missing fact is null.
proto::HostInfoResp build_host_info(const HostInfoConfig& config, const HostFactProbes& probes);

}  // namespace lurvik
