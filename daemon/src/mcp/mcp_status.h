#pragma once
// Where agents reach the daemon: the address recorded in daemon.json, the executable MCP
// clients should start, and what GET /api/v1/mcp/status answers.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "protocol/root.h"

namespace lurvik::mcp {

struct DaemonEndpoint {
    std::string bind;
    std::uint16_t port = 0;

    bool operator==(const DaemonEndpoint&) const = default;
};

// The address recorded in the data directory's daemon.json, with "0.0.0.0" and "::"
// read as 127.0.0.1; the defaults when the file is missing, unreadable or has no usable
// port. Never fails.
DaemonEndpoint read_daemon_endpoint(const std::filesystem::path& data_dir, std::string_view default_bind,
                                    std::uint16_t default_port);

// The executable MCP clients should be configured to start.
std::string preferred_mcp_binary_path();

// What GET /api/v1/mcp/status answers: the address recorded in daemon.json (else the
// configured one), the executable to start, and the size of the tool catalogue.
proto::McpStatusResp mcp_status(const std::filesystem::path& data_dir, std::string_view configured_bind,
                                std::uint16_t configured_port, bool has_active_context);

}  // namespace lurvik::mcp
