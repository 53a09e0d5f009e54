/*
 * Builds the host information record by running the four probes once each and joining their
 * answers with the configuration and the names fixed at compile time. Nothing is kept between
 * calls, so a changed address shows up in the next record.
 */
#include "host/host_info.h"

#include "base/text_utf8.h"

namespace lurvik {

HostFactProbes host_fact_probes(HostFacts& facts) {
    // The order must follow the fields of HostFactProbes. Swapping the last two would still
    // compile, as paths and strings convert to each other.
    return {
        [&facts] { return facts.tailscale_self(); },
        [&facts] { return facts.lan_ip(); },
        [&facts] { return facts.hostname(); },
        [&facts] { return facts.home_dir(); },
    };
}

std::string_view platform_os() {
#if defined(__APPLE__)
    return "macos";
#elif defined(__linux__)
    return "linux";
#elif defined(__FreeBSD__)
    return "freebsd";
#else
    return "unknown";
#endif
}

std::string_view platform_arch() {
#if defined(__aarch64__)
    return "aarch64";
#elif defined(__x86_64__)
    return "x86_64";
#elif defined(__i386__)
    return "x86";
#elif defined(__arm__)
    return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    return "riscv64";
#else
    return "unknown";
#endif
}

proto::HostInfoResp build_host_info(const HostInfoConfig& config, const HostFactProbes& probes) {
    TailscaleSelf ts = probes.tailscale_self();
    std::optional<std::string> lan = probes.lan_ip();
    proto::HostInfoResp info;
    info.port = config.port;
    // A configured 7420 is kept as is. An empty function would throw if called, hence the second
    // test.
    if (info.port == 0 && config.recorded_port) info.port = config.recorded_port();
    info.hostname = probes.hostname();
    info.os = platform_os();
    info.arch = platform_arch();
    info.home_dir = path_text(probes.home_dir());
    info.network_mode = config.network_mode;
    info.bind = config.bind;
    info.tailscale_ip = std::move(ts.ipv4);
    info.tailscale_dns = std::move(ts.dns_name);
    info.lan_ip = std::move(lan);
    return info;
}

}  // namespace lurvik
