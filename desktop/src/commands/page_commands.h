#pragma once
// The commands the page invokes by name, each with its argument record and what it
// answers. The command table answers them under these names and reads these records; the
// desktop's tests write desktop/page_contract.json from this list, and the page's tests
// check the page's bridge against that file.

#include <string_view>
#include <tuple>
#include <vector>

#include "commands/command_args.h"
#include "desktop_payloads.h"

namespace lurvik::desktop {

// A command that takes no arguments.
struct NoArgs {};
// A command that answers JSON null.
struct NullAnswer {};

template <class ArgsRecord, class AnswerValue>
struct PageCommand {
    using Args = ArgsRecord;
    using Answer = AnswerValue;
    std::string_view name;
};

inline constexpr PageCommand<SetLiquidGlassArgs, NullAnswer> kSetLiquidGlass{"set_liquid_glass"};
// "light" or "dark": the theme the window now shows.
inline constexpr PageCommand<SetAppearanceModeArgs, std::string> kSetAppearanceMode{"set_appearance_mode"};
inline constexpr PageCommand<NoArgs, bool> kGetScreenReaderEnabled{"get_screen_reader_enabled"};
inline constexpr PageCommand<OpenTerminalWindowArgs, NullAnswer> kOpenTerminalWindow{"open_terminal_window"};
inline constexpr PageCommand<DockTerminalWindowArgs, NullAnswer> kDockTerminalWindow{"dock_terminal_window"};
// The main page's keys typed for the terminal window before the desktop sent them there
// (see kTerminalTypedKeysEvent).
inline constexpr PageCommand<HandTypedKeysArgs, NullAnswer> kHandTypedKeys{"hand_typed_keys"};
inline constexpr PageCommand<GetDaemonConnectionArgs, DaemonConnectionPayload> kGetDaemonConnection{
    "get_daemon_connection"};
inline constexpr PageCommand<NoArgs, LocalHostStatusPayload> kGetLocalHostStatus{"get_local_host_status"};
inline constexpr PageCommand<SetNetworkModeArgs, LocalHostStatusPayload> kSetLocalHostNetworkMode{
    "set_local_host_network_mode"};
inline constexpr PageCommand<NoArgs, UpdateCheckResp> kCheckAppUpdate{"check_app_update"};
inline constexpr PageCommand<NoArgs, bool> kInstallAppUpdate{"install_app_update"};
inline constexpr PageCommand<NoArgs, std::vector<TailscalePeerPayload>> kDiscoverTailscaleDaemons{
    "discover_tailscale_daemons"};
// The local address that reaches the remote daemon.
inline constexpr PageCommand<OpenRemoteTunnelArgs, std::string> kOpenRemoteTunnel{"open_remote_tunnel"};

// The page's answers before its window closes (see kCloseRequestedEvent, kSaveAllRequestedEvent).
inline constexpr PageCommand<AnswerCloseRequestArgs, NullAnswer> kAnswerCloseRequest{"answer_close_request"};
inline constexpr PageCommand<AnswerSaveAllArgs, NullAnswer> kAnswerSaveAll{"answer_save_all"};

// Every command, for the contract.
inline constexpr auto kPageCommands =
    std::tuple{kSetLiquidGlass,          kSetAppearanceMode,  kGetScreenReaderEnabled, kOpenTerminalWindow,
               kDockTerminalWindow,      kHandTypedKeys,      kGetDaemonConnection,    kGetLocalHostStatus,
               kSetLocalHostNetworkMode, kCheckAppUpdate,     kInstallAppUpdate,       kDiscoverTailscaleDaemons,
               kOpenRemoteTunnel,        kAnswerCloseRequest, kAnswerSaveAll};

}  // namespace lurvik::desktop
