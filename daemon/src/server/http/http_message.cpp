/*
 * Implements look-ups on requests and builds responses. Header names are matched without regard to
 * case, and the factories set Content-Type through set_header, so a later call replaces it instead
 * of adding a second one.
 */
#include "server/http/http_message.h"
#include "server/http/http_error.h"

#include <boost/beast/core/string.hpp>

namespace lurvik {

std::string_view Request::param(std::string_view name) const {
    for (const auto& [k, v] : params)
        if (k == name) return v;
    // A missing parameter and an empty one look the same to the caller. The view borrows from
    // params and must not outlive the request.
    return {};
}

std::optional<std::string_view> Request::header(std::string_view name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    auto v = it->value();
    return std::string_view(v.data(), v.size());
}

void Response::set_header(std::string name, std::string value) {
    for (auto& [k, v] : headers) {
        if (boost::beast::iequals(k, name)) {
            // The name keeps the spelling it was first stored with; only the value changes.
            v = std::move(value);
            return;
        }
    }
    headers.emplace_back(std::move(name), std::move(value));
}

const std::string* Response::find_header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (boost::beast::iequals(k, name)) return &v;
    return nullptr;
}

Response Response::empty(unsigned status) {
    Response r;
    r.status = status;
    return r;
}

Response Response::text(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.set_header("Content-Type", "text/plain; charset=utf-8");
    return r;
}

Response Response::json_text(unsigned status, std::string body) {
    Response r;
    r.status = status;
    r.body = std::move(body);
    r.set_header("Content-Type", "application/json");
    return r;
}

Response Response::error(const DaemonError& e) { return json_text(http_status_for(e.kind()), error_body_json(e)); }

}  // namespace lurvik
