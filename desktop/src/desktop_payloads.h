/*
 * Describes five records, and below them the tables that give each one its JSON shape. Each
 * RecordTraits specialisation pairs a camelCase key with a pointer to the member that supplies its
 * value, so the structs stay plain data and hold no JSON code. A struct and its table change
 * together: a member added to the struct alone has no key in the table.
 */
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
    // Zero until a port is filled in; the key is listed in either case.
    std::uint16_t port = 0;
    std::string network_mode;
    std::string token;
    // The two Tailscale values and the LAN address are optional one by one, so a host may have any
    // mix of them.
    std::optional<std::string> tailscale_ip;
    std::optional<std::string> tailscale_dns;
    std::optional<std::string> lan_ip;
};

// One machine on the tailnet. The address is a plain string and so present in every record, while
// the DNS name and the system may be unknown.
struct TailscalePeerPayload {
    std::string hostname;
    std::optional<std::string> dns_name;
    std::string tailscale_ip;
    std::optional<std::string> os;
    std::string daemon_version;
    std::string network_mode;
    std::uint16_t port = 0;
    bool same_user = false;
    // Compares member by member, so two records for the same host differ as soon as one value
    // does, for instance only daemon_version.
    bool operator==(const TailscalePeerPayload&) const = default;
};

struct UpdateCheckResp {
    std::string status;  // "available", "dev_build" or "up_to_date"
    std::string current_version;
    // A missing build number stays distinct from build 0, which a plain integer could not express.
    std::optional<std::uint64_t> current_build;
    std::optional<std::string> latest_version;
    std::optional<std::uint64_t> latest_build;
    std::optional<std::string> notes;
    std::optional<std::string> message;
};

struct TerminalWindowEvent {
    std::string type;  // "target", "dock" or "closed"
    // Both ids are optional and independent of each other, so an event can carry its type alone.
    std::optional<std::string> workspace_id;
    std::optional<std::string> session_id;
};

}  // namespace lurvik::desktop

namespace lurvik::proto {

// The specialisations stand in lurvik::proto because C++ wants them in a namespace that encloses
// the primary template.
template <>
struct RecordTraits<desktop::DaemonConnectionPayload> {
    static constexpr std::string_view name = "DaemonConnectionPayload";
    // The order of the entries here, not that of the struct's members, is the order of the table.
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
struct RecordTraits<desktop::TailscalePeerPayload> {
    static constexpr std::string_view name = "TailscalePeerPayload";
    static constexpr auto fields = std::tuple{
        field("hostname", &desktop::TailscalePeerPayload::hostname),
        field("dnsName", &desktop::TailscalePeerPayload::dns_name),
        field("tailscaleIp", &desktop::TailscalePeerPayload::tailscale_ip),
        field("os", &desktop::TailscalePeerPayload::os),
        field("daemonVersion", &desktop::TailscalePeerPayload::daemon_version),
        field("networkMode", &desktop::TailscalePeerPayload::network_mode),
        field("port", &desktop::TailscalePeerPayload::port),
        field("sameUser", &desktop::TailscalePeerPayload::same_user),
    };
};

template <>
struct RecordTraits<desktop::UpdateCheckResp> {
    static constexpr std::string_view name = "UpdateCheckResp";
    // The pointers to members are checked by the compiler, but the key strings are not: a misspelt
    // key still builds.
    static constexpr auto fields = std::tuple{
        field("status", &desktop::UpdateCheckResp::status),
        field("currentVersion", &desktop::UpdateCheckResp::current_version),
        field("currentBuild", &desktop::UpdateCheckResp::current_build),
        field("latestVersion", &desktop::UpdateCheckResp::latest_version),
        field("latestBuild", &desktop::UpdateCheckResp::latest_build),
        field("notes", &desktop::UpdateCheckResp::notes),
        field("message", &desktop::UpdateCheckResp::message),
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
