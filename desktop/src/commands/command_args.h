#pragma once
// The arguments of the desktop commands that take any, as records: the page sends one JSON
// object with camelCase keys; unknown keys are ignored.

#include <optional>
#include <string>
#include <tuple>
#include <vector>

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

struct AnswerCloseRequestArgs {
    // The files the page holds unsaved edits of, as it names them.
    std::vector<std::string> unsaved;
};

struct AnswerSaveAllArgs {
    // Why not every edit was saved; none when all were.
    std::optional<std::string> failure;
};

struct HandTypedKeysArgs {
    // What the page held for the terminal window, as the page writes it (the desktop passes
    // it on unread); none: it had to drop what it held.
    std::optional<std::string> typed;
};

struct GetDaemonConnectionArgs {
    // The user asked (Retry): a start the spacing would hold back comes at once.
    bool retry_now = false;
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
struct RecordTraits<desktop::AnswerCloseRequestArgs> {
    static constexpr std::string_view name = "AnswerCloseRequestArgs";
    static constexpr auto fields = std::tuple{field("unsaved", &desktop::AnswerCloseRequestArgs::unsaved)};
};

template <>
struct RecordTraits<desktop::AnswerSaveAllArgs> {
    static constexpr std::string_view name = "AnswerSaveAllArgs";
    static constexpr auto fields = std::tuple{field("failure", &desktop::AnswerSaveAllArgs::failure)};
};

template <>
struct RecordTraits<desktop::HandTypedKeysArgs> {
    static constexpr std::string_view name = "HandTypedKeysArgs";
    static constexpr auto fields = std::tuple{field("typed", &desktop::HandTypedKeysArgs::typed)};
};

template <>
struct RecordTraits<desktop::GetDaemonConnectionArgs> {
    static constexpr std::string_view name = "GetDaemonConnectionArgs";
    static constexpr auto fields =
        std::tuple{field("retryNow", &desktop::GetDaemonConnectionArgs::retry_now, defaulted)};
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
