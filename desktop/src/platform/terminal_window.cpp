/*
 * Opens, retargets and docks the single terminal window, with the shell as the only holder of its
 * state: whether the window exists is asked anew on each call. A new window learns its workspace
 * and session from the page address, an open one from a "target" event. The "closed" and "dock"
 * events are sent only while the main window exists.
 */
#include "platform/terminal_window.h"

#include <nlohmann/json.hpp>

#include "base/text_utf8.h"
#include "desktop_payloads.h"
#include "platform/page_events.h"

namespace lurvik::desktop {

namespace {

constexpr const char* kLabel = "terminal";

// Goes to every page rather than one window, so listeners tell the cases apart by type: "target",
// "closed" or "dock".
void emit_event(WindowShell& shell, std::string type, std::optional<std::string> workspace_id,
                std::optional<std::string> session_id) {
    shell.emit(kTerminalWindowEvent,
               proto::to_json(TerminalWindowEvent{std::move(type), std::move(workspace_id), std::move(session_id)}));
}

}  // namespace

std::string encode_query_component(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because a signed byte above 127 would give a negative index into kHex. Byte 0xC3
    // splits into 12 and 3 and becomes "%C3".
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string terminal_window_title(const std::optional<std::string>& workspace_name) {
    if (workspace_name) {
        std::string_view name = trim_white_space(*workspace_name);
        // A name of white space only trims to nothing and falls through to the plain title.
        if (!name.empty()) return "Terminal \u2014 " + std::string(name);
    }
    return "Lurvik Terminal";
}

std::string terminal_window_page(std::string_view workspace_id, const std::optional<std::string>& session_id) {
    std::string page = "index.html?window=terminal&workspaceId=" + encode_query_component(workspace_id);
    // Trimming only decides whether the session is blank; the id itself is encoded untrimmed, so "
    // s 1" becomes "%20s%201".
    if (session_id && !trim_white_space(*session_id).empty())
        page += "&sessionId=" + encode_query_component(*session_id);
    return page;
}

DesktopStatus open_terminal_window(WindowShell& shell, const OpenTerminalWindowArgs& args) {
    std::string title = terminal_window_title(args.workspace_name);
    // The page stays loaded here, so the new target has to travel as an event; is_dark is not
    // applied again.
    if (shell.has_window(kLabel)) {
        shell.set_title(kLabel, title);
        emit_event(shell, "target", args.workspace_id, args.session_id);
        shell.show_window(kLabel);
        shell.send_keys_until_active("main", kLabel);
        shell.focus_window(kLabel);
        return Ok{};
    }
    WindowSpec spec;
    spec.label = kLabel;
    spec.page = terminal_window_page(args.workspace_id, args.session_id);
    spec.title = title;
    spec.width = 880;
    spec.height = 560;
    spec.min_width = 460;
    spec.min_height = 280;
    // Over the window it came from, not wherever the window manager finds room.
    spec.opens_over = "main";
    // Keys typed in the main window after asking for this one are the terminal's.
    spec.takes_keys_of = "main";
    // Both lambdas keep this pointer beyond the call, so the shell must outlive the window and the
    // posted task.
    WindowShell* target = &shell;
    auto created = shell.create_window(spec, [target] {
        // The main window may have closed first, and then the event is not sent.
        if (target->has_window("main")) emit_event(*target, "closed", std::nullopt, std::nullopt);
    });
    // Returned before the glass is requested, as there is no window to apply it to.
    if (!created) return created;
    // Copied, since the posted task may run after args is gone.
    bool dark = args.is_dark;
    (void)shell.post_to_main([target, dark] { target->apply_glass(kLabel, true, dark); });
    return Ok{};
}

void hand_keys_to_terminal_window(WindowShell& shell, const std::optional<std::string>& typed) {
    // dump adds quotes and escapes, so typed text reading null arrives as "null" in quotes,
    // distinct from the bare null for dropped keys.
    shell.emit_to(kLabel, kTerminalTypedKeysEvent, typed ? nlohmann::json(*typed).dump() : "null");
}

void dock_terminal_window(WindowShell& shell, const std::optional<std::string>& workspace_id,
                          const std::optional<std::string>& session_id) {
    if (shell.has_window("main")) {
        // Sent before the close below, so "dock" precedes the "closed" event which that close
        // leads to.
        emit_event(shell, "dock", workspace_id, session_id);
        shell.show_window("main");
        shell.focus_window("main");
    }
    if (shell.has_window(kLabel)) shell.close_window(kLabel);
}

}  // namespace lurvik::desktop
