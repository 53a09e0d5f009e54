#include "mcp/mcp.h"

#include <utility>
#include <nlohmann/json.hpp>

#include "mcp/mcp_tools.h"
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

constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

json success(json id, json result) {
    return {{"id", std::move(id)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

json failure(json id, int code, std::string message) {
    return {{"error", {{"code", code}, {"message", std::move(message)}}}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

json initialize_result(const json& params) {
    std::string version(kProtocolVersionFallback);
    if (params.is_object()) {
        auto it = params.find("protocolVersion");
        if (it != params.end() && it->is_string()) {
            const auto& asked = it->get_ref<const std::string&>();
            if (asked == kProtocolVersionLatest || asked == kProtocolVersionFallback) version = asked;
        }
    }
    return {{"protocolVersion", version},
            {"capabilities", {{"tools", {{"listChanged", false}}}}},
            {"serverInfo", {{"name", "lurvik"}, {"version", proto::kDaemonVersion}}},
            {"instructions", kInstructions}};
}

json tool_result(const Result<json>& outcome) {
    std::string text = outcome ? tool_result_text(*outcome) : "Error: " + outcome.error().message();
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(text)}}})}, {"isError", !outcome}};
}

}  // namespace

std::string serialize_compact(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string tool_result_text(const json& value) {
    try {
        return value.dump(2);
    } catch (const json::exception&) {
        return serialize_compact(value);
    }
}

std::optional<json> handle_mcp_jsonrpc(AgentServices& services, json request) {
    std::optional<json> id;
    std::string method;
    json params = json::object();
    if (request.is_object()) {
        if (auto it = request.find("id"); it != request.end()) id = std::move(*it);
        if (auto it = request.find("method"); it != request.end() && it->is_string()) method = it->get<std::string>();
        if (auto it = request.find("params"); it != request.end()) params = std::move(*it);
    }
    if (method.starts_with("notifications/")) return std::nullopt;
    if (!id) return std::nullopt;

    if (method == "initialize") return success(std::move(*id), initialize_result(params));
    if (method == "ping") return success(std::move(*id), json::object());
    if (method == "tools/list") return success(std::move(*id), {{"tools", tool_definitions()}});
    if (method == "tools/call") {
        const json* name = nullptr;
        if (params.is_object()) {
            if (auto it = params.find("name"); it != params.end() && it->is_string()) name = &*it;
        }
        if (!name) return failure(std::move(*id), kInvalidParams, "missing tool name in tools/call");
        json arguments = json::object();
        if (auto it = params.find("arguments"); it != params.end()) arguments = std::move(*it);
        auto outcome = dispatch_tool_call(services, name->get_ref<const std::string&>(), std::move(arguments));
        return success(std::move(*id), tool_result(outcome));
    }
    if (method == "prompts/list") return success(std::move(*id), {{"prompts", json::array()}});
    if (method == "resources/list") return success(std::move(*id), {{"resources", json::array()}});
    return failure(std::move(*id), kMethodNotFound, "Method not found: " + method);
}

}  // namespace lurvik::mcp
