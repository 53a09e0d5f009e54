/*
 * Reads and stores the network mode the user wants the daemon to run in. A stored setting wins;
 * without one, the mode follows from whether this machine has a Tailscale address. The sources of
 * that knowledge are passed in as functions, so callers can replace them.
 */
#include "supervision/desired_network_mode.h"

#include <nlohmann/json.hpp>

#include "host/host_facts.h"
#include "host/host_settings.h"
#include "os/process_runner.h"

namespace lurvik::desktop {

std::optional<std::string> normalize_network_mode(std::string_view text) {
    auto mode = parse_mode_name(text);
    if (!mode) return std::nullopt;
    return std::string(network_mode_text(*mode));
}

TailscaleSources system_tailscale_sources() {
    return {[] {
                SystemProcessRunner processes;
                return TailscaleClient(processes).status_json();
            },
            [] { return interface_ipv4_addresses(); }};
}

LocalTailscaleSelf detect_local_tailscale_self(const TailscaleSources& sources) {
    TailscaleSelf self = detect_tailscale_self(sources.status_json, sources.interface_ipv4,
                                               {.mapped_ipv4_counts = true, .name_needs_address = true});
    return {self.ipv4, self.dns_name};
}

std::string read_desired_network_mode(const std::filesystem::path& dir, const TailscaleSources& sources) {
    // Without a readable file, a machine on Tailscale starts there.
    if (auto stored = read_host_settings_leniently(dir)) return std::string(network_mode_text(*stored));
    // Asked only when no setting could be read, and decided by the address alone: a name without
    // an address gives "local".
    return detect_local_tailscale_self(sources).ip ? "tailscale" : "local";
}

DesktopStatus save_desired_network_mode(const std::filesystem::path& dir, std::string_view mode) {
    auto parsed = parse_network_mode(mode);
    // An unknown mode is refused before anything is written, so the stored setting stays as it
    // was.
    if (!parsed) return fail(parsed.error());
    if (auto saved = save_host_settings(dir, *parsed); !saved)
        return fail("failed writing host settings: " + saved.error().message());
    return Ok{};
}

}  // namespace lurvik::desktop
