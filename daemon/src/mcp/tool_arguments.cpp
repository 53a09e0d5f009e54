/*
 * Reads a call's JSON into typed arguments and narrows string arguments so that absent and empty
 * ones both come out as none.
 */
#include "mcp/tool_arguments.h"

#include <nlohmann/json.hpp>

#include "base/text_utf8.h"

namespace lurvik::mcp {

ToolArguments read_tool_arguments(const nlohmann::json& arguments) {
    return proto::lenient_from_value<ToolArguments>(arguments);
}

std::optional<std::string> non_blank(const std::optional<std::string>& argument) {
    if (!argument) return std::nullopt;
    const auto trimmed = trim_white_space(*argument);
    // White space alone counts as absent, while " a b " comes out as "a b".
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::optional<std::string> given_path(const std::optional<std::string>& argument) {
    if (!argument || argument->empty()) return std::nullopt;
    return argument;
}

}  // namespace lurvik::mcp
