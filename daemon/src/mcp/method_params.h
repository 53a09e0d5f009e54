#pragma once
// The params of the JSON-RPC methods that take any: read from whatever value a message
// carries, a member of the wrong kind counting as left out.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/json_record.h"

namespace lurvik::mcp {

struct InitializeParams {
    proto::Lenient<std::string> protocol_version;
};

struct ToolCallParams {
    proto::Lenient<std::string> name;
    // Passed on as sent: each tool reads the members it takes.
    std::optional<nlohmann::json> arguments;
};

}  // namespace lurvik::mcp

namespace lurvik::proto {

template <>
struct RecordTraits<mcp::InitializeParams> {
    using R = mcp::InitializeParams;
    static constexpr std::string_view name = "InitializeParams";
    static constexpr auto fields = std::tuple{field("protocolVersion", &R::protocol_version)};
};

template <>
struct RecordTraits<mcp::ToolCallParams> {
    using R = mcp::ToolCallParams;
    static constexpr std::string_view name = "ToolCallParams";
    static constexpr auto fields = std::tuple{field("name", &R::name), field("arguments", &R::arguments)};
};

}  // namespace lurvik::proto
