#pragma once
// The arguments of the desktop commands that take any, as records: the page sends one JSON
// object with camelCase keys; unknown keys are ignored.

#include <optional>
#include <string>
#include <tuple>

#include "platform/terminal_window.h"
#include "protocol/json_record.h"

namespace lurvik::desktop {

struct SetLiquidGlassArgs {
    bool enabled = false;
    bool is_dark = false;
};

struct SetAppearanceModeArgs {
    std::string mode;
};

struct DockTerminalWindowArgs {
    std::optional<std::string> workspace_id;
    std::optional<std::string> session_id;
};

struct SetNetworkModeArgs {
    std::string mode;
};

struct OpenRemoteTunnelArgs {
    std::string target_url;
};

}  // namespace lurvik::desktop

namespace lurvik::proto {

template <>
struct RecordTraits<desktop::SetLiquidGlassArgs> {
    static constexpr std::string_view name = "SetLiquidGlassArgs";
    static constexpr auto fields = std::tuple{
        field("enabled", &desktop::SetLiquidGlassArgs::enabled),
        field("isDark", &desktop::SetLiquidGlassArgs::is_dark),
    };
};

template <>
struct RecordTraits<desktop::SetAppearanceModeArgs> {
    static constexpr std::string_view name = "SetAppearanceModeArgs";
    static constexpr auto fields = std::tuple{field("mode", &desktop::SetAppearanceModeArgs::mode)};
};

template <>
struct RecordTraits<desktop::OpenTerminalWindowArgs> {
    static constexpr std::string_view name = "OpenTerminalWindowArgs";
    static constexpr auto fields = std::tuple{
        field("workspaceId", &desktop::OpenTerminalWindowArgs::workspace_id),
        field("sessionId", &desktop::OpenTerminalWindowArgs::session_id),
        field("workspaceName", &desktop::OpenTerminalWindowArgs::workspace_name),
        field("isDark", &desktop::OpenTerminalWindowArgs::is_dark),
    };
};

template <>
struct RecordTraits<desktop::DockTerminalWindowArgs> {
    static constexpr std::string_view name = "DockTerminalWindowArgs";
    static constexpr auto fields = std::tuple{
        field("workspaceId", &desktop::DockTerminalWindowArgs::workspace_id),
        field("sessionId", &desktop::DockTerminalWindowArgs::session_id),
    };
};

template <>
struct RecordTraits<desktop::SetNetworkModeArgs> {
    static constexpr std::string_view name = "SetNetworkModeArgs";
    static constexpr auto fields = std::tuple{field("mode", &desktop::SetNetworkModeArgs::mode)};
};

template <>
struct RecordTraits<desktop::OpenRemoteTunnelArgs> {
    static constexpr std::string_view name = "OpenRemoteTunnelArgs";
    static constexpr auto fields = std::tuple{field("targetUrl", &desktop::OpenRemoteTunnelArgs::target_url)};
};

}  // namespace lurvik::proto
