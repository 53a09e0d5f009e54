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

// An origin other than the loopback origins, the desktop shell's and the daemon's own
// http://<address>:<port> as the connection reached it.
bool is_foreign_origin(std::string_view origin, const boost::asio::ip::tcp::endpoint& local);

// Whether a Host header value names an IP literal, localhost or one of `own_names`.
bool is_trusted_host_header(std::string_view host, const std::vector<std::string>& own_names);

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
