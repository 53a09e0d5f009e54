#pragma once
// The agent tools: the catalogue of ten tools that agents list, and their dispatch to
// the engines. Every JSON object built here keeps its members in byte order of their
// names (nlohmann::json's default object).

#include <nlohmann/json.hpp>
#include <string_view>

#include "error/error.h"
#include "mcp/agent_services.h"
#include "mcp/tool_arguments.h"

namespace lurvik::mcp {

inline constexpr std::size_t kToolCount = 10;

// The ten tool objects {description, inputSchema, name}, in catalogue order.
nlohmann::json tool_definitions();

// Runs one tool; `arguments` is any JSON value (members are looked up only in an object).
Result<nlohmann::json> dispatch_tool_call(AgentServices& services, std::string_view name,
                                          const nlohmann::json& arguments);

// The workspace a call is about: `workspace_id`, else `root_path` (registered and
// watched), else the live editor's workspace, else the most recently opened one.
Result<WorkspaceRecord> resolve_target_workspace(AgentServices& services, const ToolArguments& arguments);

}  // namespace lurvik::mcp
