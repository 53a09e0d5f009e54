#pragma once
// Asking any daemon for its health record over a raw TCP connection.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/root.h"

namespace lurvik::desktop {

// GET /api/v1/health on host:port as HTTP/1.0. Connecting, sending and reading each get
// `limit`; every failure (refused, timed out, not "200 OK", unreadable body) is none.
std::optional<proto::HealthResp> probe_host_health(const std::string& host, std::uint16_t port,
                                                   std::chrono::milliseconds limit);

// The record in a whole reply: "200 OK" somewhere, the body after the first blank line.
std::optional<proto::HealthResp> health_from_reply(std::string_view bytes);

}  // namespace lurvik::desktop
