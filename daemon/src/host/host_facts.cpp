/*
 * Finds the machine's addresses, display name and folders by splitting the system query from the
 * choice, so the choice can run on made-up input. The LAN lookup passes the interface list to a
 * picker that takes the first match, and the Tailscale lookup asks the client's status before it
 * falls back to that list. The folder lookups share one variable reader, for which a blank value
 * counts as unset.
 */
#include "host/host_facts.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text_utf8.h"

namespace lurvik {
namespace {

namespace ip = boost::asio::ip;

bool is_private_lan(const ip::address_v4& a) {
    auto b = a.to_bytes();
    return b[0] == 10 || (b[0] == 172 && b[1] >= 16 && b[1] <= 31) || (b[0] == 192 && b[1] == 168);
}

std::optional<std::string> system_host_name() {
    char buf[256] = {};
    // The size passed leaves the last zero byte untouched, so a name cut to fit still ends
    // properly.
    if (::gethostname(buf, sizeof buf - 1) != 0) return std::nullopt;
    return std::string(buf);
}

}  // namespace

std::vector<ip::address_v4> interface_ipv4_addresses() {
    std::vector<ip::address_v4> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        // An interface may be listed without an address, so the null test must come before the
        // family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        // The socket address is in network byte order, while address_v4 takes a host-order number.
        out.emplace_back(ntohl(sin->sin_addr.s_addr));
    }
    ::freeifaddrs(list);
    return out;
}

std::optional<std::string> first_private_lan_ipv4(const std::vector<ip::address_v4>& addresses) {
    for (const auto& a : addresses) {
        auto b = a.to_bytes();
        if (b[0] == 127 || (b[0] == 169 && b[1] == 254)) continue;
        if (is_private_lan(a)) return a.to_string();
    }
    return std::nullopt;
}

std::optional<std::string> first_tailscale_ipv4(const std::vector<ip::address_v4>& addresses) {
    for (const auto& a : addresses)
        if (in_tailscale_ipv4_range(a)) return a.to_string();
    return std::nullopt;
}

std::optional<std::string> detect_lan_ip() { return first_private_lan_ipv4(interface_ipv4_addresses()); }

TailscaleSelf detect_tailscale_self(const std::function<std::optional<nlohmann::json>()>& status_json,
                                    const std::function<std::vector<ip::address_v4>()>& interfaces,
                                    const TailscaleSelfRules& rules) {
    if (auto status = status_json ? status_json() : std::nullopt) {
        TailscaleSelf self = tailscale_self_from_status(*status, rules);
        // One of the two is enough. A status with only a name returns without an address, so
        // results from the two sources are never mixed.
        if (self.ipv4 || self.dns_name) return self;
    }
    if (!interfaces) return {};
    return TailscaleSelf{first_tailscale_ipv4(interfaces()), std::nullopt};
}

std::string compute_display_hostname(std::optional<std::string> system_name, std::optional<std::string> env_hostname) {
    if (system_name) {
        std::string text = lossy_utf8(*system_name);
        // With no dot, find gives npos and the whole text is kept. ".local" becomes empty and
        // falls through to HOSTNAME, which keeps its dots.
        std::string shortened(trim_white_space(text.substr(0, text.find('.'))));
        if (!shortened.empty()) return shortened;
    }
    if (env_hostname) {
        std::string trimmed(trim_white_space(*env_hostname));
        if (!trimmed.empty() && is_valid_utf8(trimmed)) return trimmed;
    }
    return "Mac";
}

std::string display_hostname(const Environment& environment) {
    return compute_display_hostname(system_host_name(), environment.get("HOSTNAME"));
}

std::optional<std::string> env_text(const Environment& environment, const char* name) {
    auto value = environment.get(name);
    if (!value || !is_valid_utf8(*value)) return std::nullopt;
    std::string_view trimmed = trim_white_space(*value);
    if (trimmed.empty()) return std::nullopt;
    // The view points into `value`, which ends with this call, so the text is copied out.
    return std::string(trimmed);
}

std::filesystem::path resolve_home_dir(const Environment& environment) {
    if (auto v = env_text(environment, "LURVIK_BROWSE_HOME")) return *v;
    if (auto v = env_text(environment, "HOME")) return *v;
    return "/";
}

std::filesystem::path resolve_t3_dir(const Environment& environment) {
    if (auto v = env_text(environment, "LURVIK_T3_DIR")) return *v;
    return resolve_home_dir(environment) / ".t3";
}

}  // namespace lurvik
