/*
 * Works out where MCP clients reach the daemon and which executable they should start, and packs
 * both into the status reply. The recorded address is preferred to the configured one, and either
 * goes through the wildcard replacement before the URL is built. Nothing is cached here, so each
 * status call asks for the record and looks for the executable again.
 */
#include "mcp/mcp_status.h"

#include <fmt/format.h>

#include "auth/auth.h"
#include "base/text_utf8.h"
#include "mcp/mcp_tools.h"
#include "os/process_launcher.h"

namespace lurvik::mcp {

namespace {

constexpr std::string_view kInstalledDaemon = "/Applications/Lurvik.app/Contents/MacOS/lurvik-daemon";

// An address as the host part of a URL: an IPv6 literal goes in brackets.
std::string url_host(const std::string& address) {
    if (address.find(':') != std::string::npos && !address.starts_with('[')) return "[" + address + "]";
    return address;
}

// A wildcard can be listened on but is no address to connect to, so clients get IPv4 loopback;
// other text, an empty bind included, passes unchanged.
std::string normalise_bind(std::string bind) {
    if (bind == "0.0.0.0" || bind == "::") return "127.0.0.1";
    return bind;
}

}  // namespace

DaemonEndpoint read_daemon_endpoint(const std::filesystem::path& data_dir, std::string_view default_bind,
                                    std::uint16_t default_port) {
    auto recorded = read_recorded_daemon_address(data_dir);
    if (!recorded) return {normalise_bind(std::string(default_bind)), default_port};
    return {normalise_bind(recorded->bind.value_or(std::string(default_bind))), recorded->port};
}

std::string preferred_mcp_binary_path() {
    std::error_code ec;
    // The error_code overload makes a failed lookup count as not installed instead of throwing.
    if (std::filesystem::is_regular_file(std::filesystem::path(kInstalledDaemon), ec))
        return std::string(kInstalledDaemon);
    if (auto exe = current_executable()) return lossy_utf8(exe->string());
    return std::string(kInstalledDaemon);
}

proto::McpStatusResp mcp_status(const std::filesystem::path& data_dir, std::string_view configured_bind,
                                std::uint16_t configured_port, bool has_active_context) {
    const DaemonEndpoint endpoint = read_daemon_endpoint(data_dir, configured_bind, configured_port);
    return {.enabled = true,
            .daemon_binary_path = preferred_mcp_binary_path(),
            .http_mcp_url = fmt::format("http://{}:{}/api/v1/mcp", url_host(endpoint.bind), endpoint.port),
            .tool_count = kToolCount,
            .has_active_context = has_active_context};
}

}  // namespace lurvik::mcp
