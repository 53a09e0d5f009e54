#pragma once
// The native side of the page transport. A page posts
//   {"id": <number>, "cmd": "<name>", "args": {...}, "key": "<frame key>"}
// through the script message handler "lurvik"; the answer comes back as a call of
// window.__LURVIK_IPC__.settle(id, ok, value) in that page, and application events as
// window.__LURVIK_IPC__.deliver(event, payload) in every page. The injected script gives
// pages window.lurvikDesktop: invoke(cmd, args) -> Promise, listen(event, handler) ->
// Promise<unlisten>, onThemeChanged(handler), openDialog(options), titlebarInsets
// ({left, right}: the room the page's title row leaves for the window's own controls) and
// initialTheme ("light" or "dark": the window's appearance as it opened, which the page's
// first frame takes, since the desktop knows the mode chosen last and the system's). A
// press and move on an element marked data-lurvik-drag-region moves the window.
//
// Only the top frame of a page of the application's own origin may call: the script is
// injected there alone and carries a key that subframes, sandboxed ones included, never
// see. The window shell's own commands ("plugin:...") are further limited to the windows
// the grant names.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "commands/command_table.h"
#include "platform/title_bar_layout.h"
#include "platform/window_shell.h"

namespace lurvik::desktop {

// Menu commands chosen before a window's page can take them (its document not there yet, or its
// script not yet listening) wait for it: at most this many, and no longer than this.
inline constexpr std::size_t kHeldMenuCommands = 16;
// The script message handler to which the page's script posts its key as it starts to listen
// for menu commands, with its key handlers in place: keys pressed before wait for it.
inline constexpr std::string_view kPageListensHandler = "lurvikListens";
inline constexpr std::chrono::seconds kMenuCommandsHeldFor{10};

class PageBridge {
public:
    // Runs `script` in the page of the window labelled `label`.
    using ScriptSink = std::function<void(const std::string& label, const std::string& script)>;
    // Answers a granted window-shell command; false when this shell does not offer it.
    using ShellCommands = std::function<bool(Invocation&)>;

    PageBridge(CommandTable& table, ScriptSink sink, ShellCommands shell_commands);

    void on_message(const std::string& label, std::string_view page_uri, std::string_view text);

    static std::string event_script(std::string_view event, const std::string& payload_json);
    // Installed at document start in the top frame of every page of the application.
    static std::string injected_script(const TitleBarInsets& insets, WindowTheme initial_theme);
    // The key the injected script sends with each message; random for each run.
    static const std::string& frame_key();

private:
    CommandTable& table_;
    ScriptSink sink_;
    ShellCommands shell_commands_;
};

}  // namespace lurvik::desktop
