#pragma once
// The request layers as plain decisions: network access, cross-origin, token.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "host/machine_facts.h"
#include "server/http/http_message.h"
#include "state/state.h"

namespace lurvik {

// The desktop window shell's web-view origins (custom scheme, and https on a localhost
// subdomain). Shared with the desktop application.
inline constexpr std::string_view kDesktopShellOrigin = "lurvik://localhost";
inline constexpr std::string_view kDesktopShellHttpsOrigin = "https://lurvik.localhost";

inline constexpr std::string_view kCorsAllowMethods = "GET,POST,PUT,PATCH,DELETE,OPTIONS";
inline constexpr std::string_view kCorsAllowHeaders = "authorization,content-type";
inline constexpr std::string_view kCorsVary = "origin, access-control-request-method, access-control-request-headers";

struct TokenQuery {
    std::optional<std::string> token;
};

// The 403 for a peer the mode does not admit, or nullopt.
std::optional<DaemonError> network_access_refusal(NetworkMode mode, const boost::asio::ip::address& peer);

// Visible ASCII and tabs only (what a header value must be to be read as text).
bool is_visible_ascii(std::string_view value);

// Whether browsers may read answers for this Origin value.
bool is_admitted_origin(std::string_view origin);

// An Origin that is neither the desktop shell's nor the daemon's own page as the request's
// Host names it (a loopback page counts as its own only for a loopback peer).
bool is_foreign_origin(std::string_view origin, const Request& req);

// Whether a Host header value names this daemon: an IP address of this machine (loopback,
// the address the connection reached, the LAN or Tailscale address), localhost, the host
// name (also under .local) or the Tailscale names.
bool is_own_host_header(std::string_view host, const Request& req, HostFacts& facts);

// Why a request without a valid token may not go on, or nullopt: it must name this daemon
// in Host and, when it carries an Origin, come from a page that is not foreign.
std::optional<DaemonError> tokenless_refusal(HostFacts& facts, const Request& req);

// Adds the allow-origin (when admitted) and Vary headers.
void add_cors_headers(Response& res, std::optional<std::string_view> origin);
Response cors_preflight(std::optional<std::string_view> origin);

// The candidate token of a usable "Bearer " Authorization header, or nullopt.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization);

// The token layer: nullopt lets the request through, otherwise the refusal to answer.
std::optional<Response> token_layer_refusal(const DaemonConfig& config, HostFacts& host, const Request& req);

}  // namespace lurvik

template <>
struct lurvik::proto::RecordTraits<lurvik::TokenQuery> {
    static constexpr std::string_view name = "TokenQuery";
    static constexpr auto fields = std::tuple{field("token", &TokenQuery::token)};
};
