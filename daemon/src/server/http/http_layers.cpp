/*
 * Decides whether a request may proceed and which cross-origin headers its answer carries, without
 * touching a socket. token_layer_refusal ties the token checks together: with no token configured,
 * a request must pass tokenless_refusal, which checks Host first and Origin second; with one
 * configured, the bearer header or the query supplies the candidate. A failed candidate can still
 * pass for a same-user peer, under the same Host and Origin checks. Refusals are returned as
 * values, and an empty optional means the request goes on.
 */
#include "server/http/http_layers.h"

#include <fmt/format.h>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/core/string.hpp>

#include "auth/auth.h"
#include "base/text_utf8.h"
#include "host/ip_address.h"
#include "server/http/request_readers.h"

namespace lurvik {

namespace {

std::string_view trim_ws(std::string_view s) {
    auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// substr clamps to the length of s, so a text shorter than the prefix simply compares unequal.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Splits "host[:port]" (IPv6 in brackets); the host keeps its brackets.
std::pair<std::string_view, std::string_view> split_host_port(std::string_view hp) {
    // The colons inside an IPv6 literal must not be taken for the port separator: "[::1]:8080"
    // splits into "[::1]" and "8080".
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

bool is_digits(std::string_view s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos; }

}  // namespace

// Lan admits every peer at this layer; the other two modes leave the decision to
// is_allowed_peer_ip and differ in the message of the 403.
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

bool is_foreign_origin(std::string_view origin, const Request& req) {
    if (origin == kDesktopShellOrigin || origin == kDesktopShellHttpsOrigin) return false;
    // The daemon's own page: same-origin requests name in Origin what they name in Host
    // (a Host that was checked to name this daemon).
    auto host_header = req.header("Host");
    if (!host_header || !starts_with(origin, "http://")) return true;
    std::string_view rest = origin.substr(7);
    std::string_view host = trim_ws(*host_header);
    if (!boost::beast::iequals(rest, host)) return true;
    // A loopback page reaches this daemon only from this machine: from elsewhere it is the
    // page of a forwarder (a tunnel) or of the peer's own machine, and no page of ours.
    auto [name, port] = split_host_port(rest);
    return is_loopback_host(name) && !is_loopback_address(req.peer);
}

bool is_own_host_header(std::string_view host_header, const Request& req, HostFacts& facts) {
    auto [host, port] = split_host_port(trim_ws(host_header));
    if (host.empty()) return false;
    // A missing or empty port is accepted, but its number is not compared with the port the
    // connection reached.
    if (!port.empty() && !is_digits(port)) return false;
    std::string_view literal = host;
    if (host.front() == '[') literal = host.substr(1, host.size() - 2);
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(literal), ec);
    // A host that parses as an address is decided entirely in this branch and never falls through
    // to the name comparisons.
    if (!ec) {
        address = unmap_ipv4(address);
        if (address.is_loopback() || address == unmap_ipv4(req.local.address())) return true;
        auto same = [&](const std::optional<std::string>& text) {
            if (!text) return false;
            boost::system::error_code bad;
            auto a = boost::asio::ip::make_address(*text, bad);
            return !bad && unmap_ipv4(a) == address;
        };
        // The Tailscale look-up runs only when the LAN address did not match. Absent or unparsable
        // address texts count as no match.
        return same(facts.lan_ip()) || same(facts.tailscale_self().ipv4);
    }
    if (host.front() == '[') return false;
    // A fully qualified name may end in a dot, so "localhost." is treated as "localhost".
    if (host.back() == '.') host.remove_suffix(1);
    if (boost::beast::iequals(host, "localhost")) return true;
    const std::string name = facts.hostname();
    if (!name.empty() && (boost::beast::iequals(host, name) || boost::beast::iequals(host, name + ".local")))
        return true;
    // The tailnet names (full and short) cost a look-up: asked only when nothing else matched.
    if (auto dns = facts.tailscale_self().dns_name; dns && !dns->empty()) {
        std::string_view full = *dns;
        // The short name is the part before the first dot; without a dot, find returns npos and
        // the whole name is compared again.
        if (boost::beast::iequals(host, full) || boost::beast::iequals(host, full.substr(0, full.find('.'))))
            return true;
    }
    return false;
}

std::optional<DaemonError> tokenless_refusal(HostFacts& facts, const Request& req) {
    auto host = req.header("Host");
    // Host has to be checked before Origin: is_foreign_origin compares the two with each other, so
    // a page under a rebound name would match its own Host and look like the daemon's page.
    if (!host || !is_own_host_header(*host, req, facts))
        return DaemonError::forbidden(fmt::format("host not allowed: {}", host ? lossy_utf8(*host) : std::string()));
    // A request without an Origin passes this step, as clients other than browsers usually send
    // none.
    if (auto origin = req.header("Origin"); origin && is_foreign_origin(*origin, req))
        return DaemonError::forbidden("cross-origin requests need an access token");
    return std::nullopt;
}

void add_cors_headers(Response& res, std::optional<std::string_view> origin) {
    if (origin && is_admitted_origin(*origin)) {
        res.set_header("Access-Control-Allow-Origin", std::string(*origin));
        res.set_header("Access-Control-Expose-Headers", std::string(kTruncatedHeader));
    }
    const std::string* vary = res.find_header("Vary");
    // set_header replaces a value, so an existing Vary is joined in front of the new names rather
    // than lost. It is set even when the origin is not admitted, because that answer depends on
    // Origin as well and caches must keep the two apart.
    res.set_header("Vary", vary ? *vary + ", " + std::string(kCorsVary) : std::string(kCorsVary));
}

Response cors_preflight(std::optional<std::string_view> origin) {
    Response res = Response::empty(200);
    // An origin that is not admitted still gets status 200; the browser blocks the request because
    // the allow-origin header is missing.
    if (origin && is_admitted_origin(*origin)) res.set_header("Access-Control-Allow-Origin", std::string(*origin));
    res.set_header("Access-Control-Allow-Methods", std::string(kCorsAllowMethods));
    res.set_header("Access-Control-Allow-Headers", std::string(kCorsAllowHeaders));
    res.set_header("Vary", std::string(kCorsVary));
    return res;
}

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
    if (!authorization || !is_visible_ascii(*authorization) || !starts_with(*authorization, "Bearer "))
        return std::nullopt;
    // "Bearer  abc " yields "abc". A header with nothing after the scheme yields an empty string,
    // not nullopt, so the caller does not fall back to the query token.
    return std::string(trim_ws(authorization->substr(7)));
}

std::optional<Response> token_layer_refusal(const DaemonConfig& config, HostFacts& host, const Request& req) {
    // The query is read before the configuration is looked at, so an unreadable one is refused
    // even when no token is required.
    auto query = read_query<TokenQuery>(req.query);
    if (!query) return query_rejection(query.error());

    if (!config.auth_token) {
        if (auto refusal = tokenless_refusal(host, req)) return Response::error(*refusal);
        return std::nullopt;
    }

    std::optional<std::string> candidate = bearer_token(req.header("Authorization"));
    // The header takes precedence: a wrong bearer token is not retried with the one from the
    // query.
    if (!candidate) candidate = query->token;
    auto verdict =
        verify_token(*config.auth_token, candidate ? std::optional<std::string_view>(*candidate) : std::nullopt);
    if (verdict) return std::nullopt;
    // The same-user pass holds only for requests that name this daemon and come from its
    // own page or the desktop shell: a rebound name or another page must show the token.
    if (config.network_mode != NetworkMode::Local && host.is_same_user_tailscale_peer(req.peer) &&
        !tokenless_refusal(host, req))
        return std::nullopt;
    // The client gets the token error, not the Host or Origin refusal that may have closed the
    // same-user pass.
    return Response::error(verdict.error());
}

}  // namespace lurvik
