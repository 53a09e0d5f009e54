#pragma once
// The commands the page invokes by name (CommandTable), each with its argument record and
// what it answers: the C++ side of desktop/page_contract.json, which the desktop's tests
// write from this list and the page's tests check the page's bridge against.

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

inline constexpr auto kPageCommands = std::tuple{
    PageCommand<SetLiquidGlassArgs, NullAnswer>{"set_liquid_glass"},
    // "light" or "dark": the theme the window now shows.
    PageCommand<SetAppearanceModeArgs, std::string>{"set_appearance_mode"},
    PageCommand<NoArgs, bool>{"get_screen_reader_enabled"},
    PageCommand<OpenTerminalWindowArgs, NullAnswer>{"open_terminal_window"},
    PageCommand<DockTerminalWindowArgs, NullAnswer>{"dock_terminal_window"},
    PageCommand<NoArgs, DaemonConnectionPayload>{"get_daemon_connection"},
    PageCommand<NoArgs, LocalHostStatusPayload>{"get_local_host_status"},
    PageCommand<SetNetworkModeArgs, LocalHostStatusPayload>{"set_local_host_network_mode"},
    PageCommand<NoArgs, UpdateCheckResp>{"check_app_update"},
    PageCommand<NoArgs, bool>{"install_app_update"},
    PageCommand<NoArgs, std::vector<TailscalePeerPayload>>{"discover_tailscale_daemons"},
    PageCommand<OpenRemoteTunnelArgs, std::string>{"open_remote_tunnel"},
};

}  // namespace lurvik::desktop
