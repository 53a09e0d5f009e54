#pragma once
// The records the desktop hands to the front end: camelCase keys in a fixed order,
// absent values written as null.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/json_record.h"

namespace lurvik::desktop {

struct DaemonConnectionPayload {
    std::string base_url;
    std::string ws_url;
    std::string token;
};

struct LocalHostStatusPayload {
    std::string hostname;
    std::uint16_t port = 0;
    std::string network_mode;
    std::string token;
    std::optional<std::string> tailscale_ip;
    std::optional<std::string> tailscale_dns;
    std::optional<std::string> lan_ip;
};

struct TerminalWindowEvent {
    std::string type;  // "target", "dock" or "closed"
    std::optional<std::string> workspace_id;
    std::optional<std::string> session_id;
};

}  // namespace lurvik::desktop

namespace lurvik::proto {

template <>
struct RecordTraits<desktop::DaemonConnectionPayload> {
    static constexpr std::string_view name = "DaemonConnectionPayload";
    static constexpr auto fields = std::tuple{
        field("baseUrl", &desktop::DaemonConnectionPayload::base_url),
        field("wsUrl", &desktop::DaemonConnectionPayload::ws_url),
        field("token", &desktop::DaemonConnectionPayload::token),
    };
};

template <>
struct RecordTraits<desktop::LocalHostStatusPayload> {
    static constexpr std::string_view name = "LocalHostStatusPayload";
    static constexpr auto fields = std::tuple{
        field("hostname", &desktop::LocalHostStatusPayload::hostname),
        field("port", &desktop::LocalHostStatusPayload::port),
        field("networkMode", &desktop::LocalHostStatusPayload::network_mode),
        field("token", &desktop::LocalHostStatusPayload::token),
        field("tailscaleIp", &desktop::LocalHostStatusPayload::tailscale_ip),
        field("tailscaleDns", &desktop::LocalHostStatusPayload::tailscale_dns),
        field("lanIp", &desktop::LocalHostStatusPayload::lan_ip),
    };
};

template <>
struct RecordTraits<desktop::TerminalWindowEvent> {
    static constexpr std::string_view name = "TerminalWindowEvent";
    static constexpr auto fields = std::tuple{
        field("type", &desktop::TerminalWindowEvent::type),
        field("workspaceId", &desktop::TerminalWindowEvent::workspace_id),
        field("sessionId", &desktop::TerminalWindowEvent::session_id),
    };
};

}  // namespace lurvik::proto
