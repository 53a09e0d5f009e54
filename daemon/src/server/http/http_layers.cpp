#include "server/http/http_layers.h"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>
#include <fmt/format.h>

#include "auth/auth.h"
#include "server/http/request_readers.h"

namespace lurvik {

namespace {

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with(std::string_view s, std::string_view p) {
    return s.substr(0, p.size()) == p;
}

// Splits "host[:port]" (IPv6 in brackets); the host keeps its brackets.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view hp) {
    if (!hp.empty() && hp.front() == '[') {
        auto close = hp.find(']');
        if (close == std::string_view::npos) return {hp, {}};
        auto rest = hp.substr(close + 1);
        return {hp.substr(0, close + 1), rest.empty() || rest.front() != ':' ? std::string_view{} : rest.substr(1)};
    }
    auto colon = hp.rfind(':');
    if (colon == std::string_view::npos) return {hp, {}};
    return {hp.substr(0, colon), hp.substr(colon + 1)};
}

bool is_loopback_host(std::string_view host) {
    if (boost::beast::iequals(host, "localhost")) return true;
    if (host == "[::1]") return true;
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address_v4(std::string(host), ec);
    return !ec && a.to_bytes()[0] == 127;
}

bool is_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

std::optional<DaemonError> network_access_refusal(NetworkMode mode, const boost::asio::ip::address& peer) {
    switch (mode) {
        case NetworkMode::Lan: return std::nullopt;
        case NetworkMode::Tailscale:
            if (is_allowed_peer_ip(peer, mode)) return std::nullopt;
            return DaemonError::forbidden("connection restricted to Tailscale network");
        case NetworkMode::Local:
            if (is_allowed_peer_ip(peer, mode)) return std::nullopt;
            return DaemonError::forbidden("remote connections disabled");
    }
    return std::nullopt;
}

bool is_visible_ascii(std::string_view value) {
    for (unsigned char c : value)
        if (c != '\t' && (c < 0x20 || c >= 0x7f)) return false;
    return true;
}

bool is_admitted_origin(std::string_view origin) {
    if (!is_visible_ascii(origin)) return false;
    return starts_with(origin, "http://localhost:") || starts_with(origin, "http://127.0.0.1:") ||
           origin == kDesktopShellOrigin || origin == kDesktopShellHttpsOrigin || starts_with(origin, "http://") ||
           starts_with(origin, "https://");
}

bool is_foreign_origin(std::string_view origin, const boost::asio::ip::tcp::endpoint& local) {
    if (origin == kDesktopShellOrigin || origin == kDesktopShellHttpsOrigin) return false;
    std::string_view rest;
    if (starts_with(origin, "http://")) rest = origin.substr(7);
    else if (starts_with(origin, "https://")) rest = origin.substr(8);
    else return true;
    auto [host, port] = split_host_port(rest);
    if (!port.empty() && !is_digits(port)) return true;
    if (rest.size() > host.size() && port.empty()) return true;  // "host:" with nothing after
    if (is_loopback_host(host)) return false;
    auto addr = unmap_ipv4(local.address());
    std::string own = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
    return !(starts_with(origin, "http://") && host == own && port == std::to_string(local.port()));
}

bool is_trusted_host_header(std::string_view host_header, const std::vector<std::string>& own_names) {
    auto [host, port] = split_host_port(trim_ws(host_header));
    if (host.empty()) return false;
    if (host.front() == '[') {
        boost::system::error_code ec;
        boost::asio::ip::make_address_v6(std::string(host.substr(1, host.size() - 2)), ec);
        return !ec;
    }
    boost::system::error_code ec;
    boost::asio::ip::make_address_v4(std::string(host), ec);
    if (!ec) return true;
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (boost::beast::iequals(host, "localhost")) return true;
    for (const auto& name : own_names)
        if (!name.empty() && boost::beast::iequals(host, name)) return true;
    return false;
}

void add_cors_headers(Response& res, std::optional<std::string_view> origin) {
    if (origin && is_admitted_origin(*origin)) {
        res.set_header("Access-Control-Allow-Origin", std::string(*origin));
        res.set_header("Access-Control-Expose-Headers", std::string(kTruncatedHeader));
    }
    res.set_header("Vary", std::string(kCorsVary));
}

Response cors_preflight(std::optional<std::string_view> origin) {
    Response res = Response::empty(200);
    if (origin && is_admitted_origin(*origin)) res.set_header("Access-Control-Allow-Origin", std::string(*origin));
    res.set_header("Access-Control-Allow-Methods", std::string(kCorsAllowMethods));
    res.set_header("Access-Control-Allow-Headers", std::string(kCorsAllowHeaders));
    res.set_header("Vary", std::string(kCorsVary));
    return res;
}

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
    if (!authorization || !is_visible_ascii(*authorization) || !starts_with(*authorization, "Bearer ")) return std::nullopt;
    return std::string(trim_ws(authorization->substr(7)));
}

std::optional<Response> token_layer_refusal(const DaemonConfig& config, HostFacts& host, const Request& req) {
    auto query = read_query<TokenQuery>(req.query);
    if (!query) return query_rejection(query.error());

    auto origin = req.header("Origin");
    bool foreign = origin && is_foreign_origin(*origin, req.local);

    if (!config.auth_token) {
        // Without a token, only pages of this machine and the desktop shell may call in,
        // and only under a name of this machine (a rebound DNS name is refused).
        if (foreign) return Response::error(DaemonError::forbidden("cross-origin requests need an access token"));
        if (auto h = req.header("Host")) {
            std::string name = host.hostname();
            bool trusted = is_trusted_host_header(*h, {name, name + ".local"});
            // The Tailscale name costs a look-up: asked only when nothing else matched.
            if (!trusted) {
                if (auto dns = host.tailscale_self().dns_name) trusted = is_trusted_host_header(*h, {*dns});
            }
            if (!trusted) return Response::error(DaemonError::forbidden(fmt::format("host not allowed: {}", *h)));
        }
        return std::nullopt;
    }

    std::optional<std::string> candidate = bearer_token(req.header("Authorization"));
    if (!candidate) candidate = query->token;
    auto verdict = verify_token(*config.auth_token,
                                candidate ? std::optional<std::string_view>(*candidate) : std::nullopt);
    if (verdict) return std::nullopt;
    if (config.network_mode != NetworkMode::Local && !foreign && host.is_same_user_tailscale_peer(req.peer))
        return std::nullopt;
    return Response::error(verdict.error());
}

}  // namespace lurvik
