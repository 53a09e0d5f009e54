#include "supervision/desired_network_mode.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host/host_facts.h"
#include "host/host_settings.h"
#include "os/process_runner.h"
#include "base/text_utf8.h"

namespace lurvik::desktop {

namespace ip = boost::asio::ip;

std::filesystem::path data_dir() {
    const char* home = std::getenv("HOME");
    if (home && is_valid_utf8(home)) return std::filesystem::path(home) / ".lurvik-v2";
    return ".lurvik-v2";
}

std::optional<std::string> normalize_network_mode(std::string_view text) {
    auto mode = parse_mode_name(text);
    if (!mode) return std::nullopt;
    return std::string(network_mode_text(*mode));
}

std::optional<std::string> is_tailscale_ipv4(const ip::address& address) {
    ip::address plain = host::unmap_ipv4(address);
    if (!plain.is_v4() || !host::in_tailscale_ipv4_range(plain.to_v4())) return std::nullopt;
    return plain.to_v4().to_string();
}

TailscaleSources system_tailscale_sources() {
    return {[] {
                SystemProcessRunner processes;
                return host::TailscaleClient(processes).status_json();
            },
            [] { return host::interface_ipv4_addresses(); }};
}

namespace {

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

LocalTailscaleSelf detect_local_tailscale_self(const TailscaleSources& sources) {
    if (auto status = sources.status_json ? sources.status_json() : std::nullopt) {
        const nlohmann::json* backend = member(*status, "BackendState");
        const nlohmann::json* self = member(*status, "Self");
        if (backend && backend->is_string() && *backend == "Running" && self) {
            LocalTailscaleSelf found;
            if (const auto* ips = member(*self, "TailscaleIPs"); ips && ips->is_array()) {
                for (const auto& entry : *ips) {
                    if (!entry.is_string()) continue;
                    auto parsed = host::parse_ip_address(entry.get<std::string>());
                    if (!parsed) continue;
                    if ((found.ip = is_tailscale_ipv4(*parsed))) break;
                }
            }
            if (found.ip) {
                if (const auto* dns = member(*self, "DNSName"); dns && dns->is_string()) {
                    std::string name = dns->get<std::string>();
                    while (!name.empty() && name.back() == '.') name.pop_back();
                    if (!name.empty()) found.dns_name = std::move(name);
                }
                return found;
            }
        }
    }
    if (sources.interface_ipv4) {
        for (const auto& address : sources.interface_ipv4())
            if (auto text = is_tailscale_ipv4(ip::address(address))) return {text, std::nullopt};
    }
    return {};
}

std::string read_desired_network_mode(const std::filesystem::path& dir, const TailscaleSources& sources) {
    // Without a readable file, a machine on Tailscale starts there.
    if (auto stored = read_host_settings_leniently(dir)) return std::string(network_mode_text(*stored));
    return detect_local_tailscale_self(sources).ip ? "tailscale" : "local";
}

DesktopStatus save_desired_network_mode(const std::filesystem::path& dir, std::string_view mode) {
    auto parsed = parse_network_mode(mode);
    if (!parsed) return fail(parsed.error());
    if (auto saved = save_host_settings(dir, *parsed); !saved)
        return fail("failed writing host settings: " + saved.error().message());
    return Ok{};
}

}  // namespace lurvik::desktop
