#pragma once
// The detached terminal window (label "terminal", at most one) and the
// "terminal-window-event" through which it and the main window learn about each other.

#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.h"

namespace lurvik::desktop {

// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ with upper-case hex digits.
std::string encode_query_component(std::string_view text);

// "Terminal — {trimmed name}", or "Lurvik Terminal" without a name.
std::string terminal_window_title(const std::optional<std::string>& workspace_name);

// index.html?window=terminal&workspaceId=..[&sessionId=..] (a blank session is left out).
std::string terminal_window_page(std::string_view workspace_id, const std::optional<std::string>& session_id);

struct OpenTerminalWindowArgs {
    std::string workspace_id;
    std::optional<std::string> session_id;
    std::optional<std::string> workspace_name;
    bool is_dark = true;
};

// Retargets the open terminal window ("target" event, show, focus) or creates it.
DesktopStatus open_terminal_window(WindowShell& shell, const OpenTerminalWindowArgs& args);

// Keys the main page held for the terminal window (`typed` as the page wrote them; none: it
// dropped them), to the terminal window's page once it listens.
void hand_keys_to_terminal_window(WindowShell& shell, const std::optional<std::string>& typed);

// "dock" through the main window (when it exists), then closes the terminal window.
void dock_terminal_window(WindowShell& shell, const std::optional<std::string>& workspace_id,
                          const std::optional<std::string>& session_id);

}  // namespace lurvik::desktop
