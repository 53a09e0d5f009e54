/*
 * Turns one parsed JSON-RPC message, or a batch of them, into at most one reply value. Each
 * message goes through the same checks in a fixed order (object, id, jsonrpc, method) and is then
 * dispatched by method name; the id is settled early so that later errors can echo it. Protocol
 * mistakes become JSON-RPC errors, while a failed tool comes back as an ordinary result flagged
 * isError. Nothing is kept between calls, so tools/call does not depend on an earlier initialize.
 */
#include "mcp/mcp.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

#include "mcp/mcp_tools.h"
#include "mcp/method_params.h"
#include "protocol/root.h"

namespace lurvik::mcp {

using nlohmann::json;

namespace {

constexpr std::string_view kInstructions =
    "Lurvik v2 is the human user's live companion code editor and diff review workbench. Use "
    "lurvik_get_active_context to inspect what file/selection/line they are viewing, lurvik_list_review_notes and "
    "lurvik_resolve_review_note to read and resolve their inline diff/code review comments, "
    "lurvik_get_review_overview to check reviewed hunk progress, lurvik_search for fast repo search, and "
    "lurvik_reveal_file or lurvik_focus_review to steer their live Lurvik window.";

// The numbers JSON-RPC 2.0 reserves for these failures; clients match on them, so they are part of
// the wire format.
constexpr int kParseError = -32700;
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

json success(json id, json result) {
    return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json failure(json id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

// A version is echoed only if it is one of the two known here. Asking for "2025-03-26" returns the
// same; asking for "2030-01-01", or for none, returns "2024-11-05".
json initialize_result(const json& params) {
    std::string version(kProtocolVersionFallback);
    if (const auto asked = proto::lenient_from_value<InitializeParams>(params).protocol_version)
        if (*asked == kProtocolVersionLatest || *asked == kProtocolVersionFallback) version = *asked;
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", "lurvik"}, {"version", proto::kDaemonVersion}}},
            {"instructions", kInstructions}};
}

// A tool's failure is content rather than a JSON-RPC error, so the model behind the client gets to
// read the message.
json tool_result(const Result<json>& outcome) {
    std::string text = outcome ? tool_result_text(*outcome) : "Error: " + outcome.error().message();
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", !outcome}};
}

}  // namespace

json parse_error_reply(std::string_view reason) {
    return failure(nullptr, kParseError, "Parse error: " + std::string(reason));
}

// Indent -1 keeps the text on one line, and line breaks inside strings are escaped; the stdio
// relay relies on this, as it ends each message with a newline.
std::string serialize_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string tool_result_text(const json& value) {
    // dump(2) is strict and throws on invalid UTF-8, which a tool may well pick up from file
    // contents.
    try {
        return value.dump(2);
    } catch (const json::exception&) {
        return serialize_compact(value);
    }
}

namespace {

// One message of a batch, or the whole message.
std::optional<json> handle_message(AgentServices& services, json request) {
    if (!request.is_object()) return failure(nullptr, kInvalidRequest, "Invalid Request: a message must be an object");
    std::optional<json> id;
    if (auto it = request.find("id"); it != request.end()) {
        // Strings and numbers only: anything else could not be told apart from no id. A number
        // too large to hold (1e999999) has no form to echo: JSON writes it as null.
        const bool number = it->is_number() && (!it->is_number_float() || std::isfinite(it->get<double>()));
        if (!it->is_string() && !number)
            return failure(nullptr, kInvalidRequest, "Invalid Request: id must be a string or a number");
        // Moving leaves a null in the request, so only this copy counts from here on. An empty
        // `id` marks a notification.
        id = std::move(*it);
    }
    const auto version = request.find("jsonrpc");
    // Compared as a JSON value, so the number 2.0 fails where the string "2.0" passes.
    if (version == request.end() || *version != "2.0")
        return failure(id.value_or(nullptr), kInvalidRequest, "Invalid Request: jsonrpc must be \"2.0\"");
    const auto method_it = request.find("method");
    if (method_it == request.end()) {
        // A client's answer to a request of ours: we send none, so nothing to do.
        if (id && (request.contains("result") || request.contains("error"))) return std::nullopt;
        return failure(id.value_or(nullptr), kInvalidRequest, "Invalid Request: method is missing");
    }
    if (!method_it->is_string())
        return failure(id.value_or(nullptr), kInvalidRequest, "Invalid Request: method must be a string");
    const std::string method = method_it->get<std::string>();
    json params = json::object();
    if (auto it = request.find("params"); it != request.end()) params = std::move(*it);
    // Dropped even if it carries an id. The next check drops the other messages without one before
    // dispatch, so a tools/call without an id runs no tool.
    if (method.starts_with("notifications/")) return std::nullopt;
    if (!id) return std::nullopt;

    if (method == "initialize") return success(std::move(*id), initialize_result(params));
    if (method == "ping") return success(std::move(*id), json::object());
    if (method == "tools/list") return success(std::move(*id), {{"tools", tool_definitions()}});
    if (method == "tools/call") {
        const auto call = proto::lenient_from_value<ToolCallParams>(params);
        // Only the name is required here; absent arguments become an empty object.
        if (!call.name) return failure(std::move(*id), kInvalidParams, "missing tool name in tools/call");
        auto outcome = dispatch_tool_call(services, *call.name, call.arguments.value_or(json::object()));
        return success(std::move(*id), tool_result(outcome));
    }
    // Prompts and resources are not among the announced capabilities, but a client that asks
    // anyway gets an empty list instead of Method not found.
    if (method == "prompts/list") return success(std::move(*id), {{"prompts", json::array()}});
    if (method == "resources/list") return success(std::move(*id), {{"resources", json::array()}});
    return failure(std::move(*id), kMethodNotFound, "Method not found: " + method);
}

}  // namespace

std::optional<json> handle_mcp_jsonrpc(AgentServices& services, json request) {
    if (!request.is_array()) return handle_message(services, std::move(request));
    // A batch: one reply per request, in order; notifications get none.
    if (request.empty()) return failure(nullptr, kInvalidRequest, "Invalid Request: empty batch");
    json replies = json::array();
    // A bad entry costs only itself: [ping with id 1, notification, 5] gives two replies, the
    // result for 1 and an Invalid Request with a null id. A nested array is a bad entry too.
    for (auto& message : request)
        if (auto reply = handle_message(services, std::move(message))) replies.push_back(std::move(*reply));
    // JSON-RPC answers a batch of nothing but notifications with silence, not with an empty array.
    if (replies.empty()) return std::nullopt;
    return replies;
}

}  // namespace lurvik::mcp
