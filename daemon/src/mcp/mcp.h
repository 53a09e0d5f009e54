#pragma once
// The Model Context Protocol endpoint: one JSON-RPC 2.0 message (or a batch of them) in,
// at most one reply (an array for a batch) out. Stateless; notifications (no `id`, or a
// "notifications/" method) and a client's answers get no reply; a message that is no
// JSON-RPC 2.0 request (another "jsonrpc", an id neither string nor number, no method)
// gets Invalid Request.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "mcp/agent_services.h"

namespace lurvik::mcp {

inline constexpr std::string_view kProtocolVersionLatest = "2025-03-26";
inline constexpr std::string_view kProtocolVersionFallback = "2024-11-05";

// Never fails: every problem becomes a reply (or, for a notification, nothing).
std::optional<nlohmann::json> handle_mcp_jsonrpc(AgentServices& services, nlohmann::json request);

// The reply to a message that cannot be read as JSON: Parse error, `id` null; `reason` is the
// JSON reader's text.
nlohmann::json parse_error_reply(std::string_view reason);

// Compact text of a reply with members in byte order; invalid UTF-8 in strings is
// written as U+FFFD rather than failing.
std::string serialize_compact(const nlohmann::json& value);

// The text of a successful tool result: two-space indented JSON, or the compact form
// should the indented one fail.
std::string tool_result_text(const nlohmann::json& value);

}  // namespace lurvik::mcp
