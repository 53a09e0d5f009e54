/*
 * Decides from a request's headers whether its body may be parsed as JSON or its connection
 * upgraded, and words the plain-text refusals. The prechecks share one convention: a returned
 * Response is the refusal to send, and nullopt means go on. For a JSON body the precheck comes
 * first, then the parse, and a parse failure goes to json_read_rejection.
 */
#include "server/http/request_readers.h"

#include <fmt/format.h>
#include <boost/beast/core/string.hpp>

namespace lurvik {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Compares whole list items without regard to case, so "keep-alive, Upgrade" holds "upgrade" but
// "upgrades" does not.
bool header_has_token(std::optional<std::string_view> value, std::string_view token) {
    if (!value) return false;
    std::string_view v = *value;
    while (!v.empty()) {
        auto comma = v.find(',');
        if (boost::beast::iequals(trim(v.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        v.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
    if (!content_type) return false;
    // Parameters are cut off first: "application/json; charset=utf-8" is judged as
    // "application/json". Without a ';' find gives npos and substr keeps the whole value.
    auto mime = trim(content_type->substr(0, content_type->find(';')));
    auto slash = mime.find('/');
    if (slash == std::string_view::npos) return false;
    auto type = mime.substr(0, slash);
    auto subtype = mime.substr(slash + 1);
    if (!boost::beast::iequals(type, "application")) return false;
    if (boost::beast::iequals(subtype, "json")) return true;
    // The size test demands something before the suffix: "vnd.api+json" passes, a bare "+json"
    // does not.
    return subtype.size() > 5 && boost::beast::iequals(subtype.substr(subtype.size() - 5), "+json");
}

Response query_rejection(std::string_view message) {
    return Response::text(400, fmt::format("Failed to deserialize query string: {}", message));
}

std::optional<Response> json_body_precheck(const Request& req) {
    // The type is judged before the size, so an oversized body of another type gets 415, not 413.
    if (!is_json_content_type(req.header("Content-Type")))
        return Response::text(415, "Expected request with `Content-Type: application/json`");
    if (req.body_too_large) return Response::text(413, "Failed to buffer the request body: length limit exceeded");
    return std::nullopt;
}

Response json_read_rejection(const proto::ReadError& e) {
    // A syntax error answers 400; any other read error, where the JSON does not fit the record,
    // answers 422.
    if (e.syntax) return Response::text(400, "Failed to parse the request body as JSON: " + e.to_string());
    return Response::text(422, "Failed to deserialize the JSON body into the target type: " + e.to_string());
}

std::optional<Response> websocket_upgrade_refusal(const Request& req) {
    if (!header_has_token(req.header("Connection"), "upgrade"))
        return Response::text(400, "Connection header did not include 'upgrade'");
    auto upgrade = req.header("Upgrade");
    if (!upgrade || !boost::beast::iequals(trim(*upgrade), "websocket"))
        return Response::text(400, "`Upgrade` header did not include 'websocket'");
    auto version = req.header("Sec-WebSocket-Version");
    if (!version || trim(*version) != "13")
        return Response::text(400, "`Sec-WebSocket-Version` header did not include '13'");
    if (!req.header("Sec-WebSocket-Key")) return Response::text(400, "`Sec-WebSocket-Key` header missing");
    return std::nullopt;
}

Response ok_reply() { return Response::json_text(200, R"({"ok":true})"); }

Response deleted_reply() { return Response::json_text(200, R"({"deleted":true})"); }

}  // namespace lurvik
