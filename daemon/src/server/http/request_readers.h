#pragma once
// What handlers use to read their inputs and shape their answers, with the HTTP
// framework's plain-text refusals.

#include <string_view>

#include "server/http/http_message.h"
#include "server/http/query_string.h"

namespace lurvik {

// Whether the Content-Type names JSON (application/json or application/*+json).
bool is_json_content_type(std::optional<std::string_view> content_type);

Response query_rejection(std::string_view message);

// The request's query string read as the route's query record, or the 400 refusal.
template <class T>
Expected<T, Response> read_query_record(const Request& req) {
    auto r = read_query<T>(req.query);
    if (!r) return unexpected(query_rejection(r.error()));
    return std::move(*r);
}

// 415 / 413 / 400 refusal before the body is parsed, or nullopt when it may be parsed.
std::optional<Response> json_body_precheck(const Request& req);
Response json_read_rejection(const proto::ReadError& e);

// The body read as the route's JSON record, or the refusal (415, 413, 400, 422).
template <class T>
Expected<T, Response> read_json_body(const Request& req) {
    if (auto refusal = json_body_precheck(req)) return unexpected(std::move(*refusal));
    auto r = proto::from_json<T>(req.body);
    if (!r) return unexpected(json_read_rejection(r.error()));
    return std::move(*r);
}

// The refusal of a WebSocket upgrade request that lacks what the handshake needs.
std::optional<Response> websocket_upgrade_refusal(const Request& req);

// {"ok":true} and {"deleted":true}.
Response ok_reply();
Response deleted_reply();

}  // namespace lurvik
