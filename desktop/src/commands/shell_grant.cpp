/*
 * Decides whether a page may send a given window-shell command: the label of its window must be
 * one of the admitted forms, and the full command name must be in one fixed list. The same list
 * serves both the check and callers that want to walk all granted names. The grant is the same for
 * every admitted window and looks at names only, so a command's arguments are for its handler to
 * judge. Nothing here changes after the list is first built.
 */
#include "commands/shell_grant.h"

#include <algorithm>

namespace lurvik::desktop {

// The list is built on the first call, which C++ makes safe across threads, and lives until the
// program ends, so callers may keep the reference. The views stay valid as well because they point
// at string literals; a name put together at run time would not.
const std::vector<std::string_view>& granted_shell_commands() {
    // Being listed does not mean that a command works here: `tray|new` and `menu|set_as_app_menu`
    // are answered with a refusal that gives the reason. A name added here needs a handler too,
    // and the tests pin the number of entries.
    static const std::vector<std::string_view> kGranted = {
        // app
        "plugin:app|bundle_type",
        "plugin:app|identifier",
        "plugin:app|name",
        "plugin:app|register_listener",
        "plugin:app|remove_listener",
        "plugin:app|supports_multiple_windows",
        "plugin:app|version",
        "plugin:app|shell_version",
        // dialog
        "plugin:dialog|message",
        "plugin:dialog|open",
        "plugin:dialog|save",
        // event
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:event|listen",
        "plugin:event|unlisten",
        // image
        "plugin:image|from_bytes",
        "plugin:image|from_path",
        "plugin:image|new",
        "plugin:image|rgba",
        "plugin:image|size",
        // menu
        "plugin:menu|append",
        "plugin:menu|create_default",
        "plugin:menu|get",
        "plugin:menu|insert",
        "plugin:menu|is_checked",
        "plugin:menu|is_enabled",
        "plugin:menu|items",
        "plugin:menu|new",
        "plugin:menu|popup",
        "plugin:menu|prepend",
        "plugin:menu|remove",
        "plugin:menu|remove_at",
        "plugin:menu|set_accelerator",
        "plugin:menu|set_as_app_menu",
        "plugin:menu|set_as_help_menu_for_nsapp",
        "plugin:menu|set_as_window_menu",
        "plugin:menu|set_as_windows_menu_for_nsapp",
        "plugin:menu|set_checked",
        "plugin:menu|set_enabled",
        "plugin:menu|set_icon",
        "plugin:menu|set_text",
        "plugin:menu|text",
        // path
        "plugin:path|basename",
        "plugin:path|dirname",
        "plugin:path|extname",
        "plugin:path|is_absolute",
        "plugin:path|join",
        "plugin:path|normalize",
        "plugin:path|resolve",
        "plugin:path|resolve_directory",
        "plugin:path|resolve_external_bin",
        // resources
        "plugin:resources|close",
        // shell
        "plugin:shell|open",
        // tray
        "plugin:tray|get_by_id",
        "plugin:tray|new",
        "plugin:tray|remove_by_id",
        "plugin:tray|set_icon",
        "plugin:tray|set_icon_as_template",
        "plugin:tray|set_icon_templated",
        "plugin:tray|set_icon_with_as_template",
        "plugin:tray|set_menu",
        "plugin:tray|set_native_icon",
        "plugin:tray|set_show_menu_on_left_click",
        "plugin:tray|set_show_menu_on_right_click",
        "plugin:tray|set_temp_dir_path",
        "plugin:tray|set_title",
        "plugin:tray|set_tooltip",
        "plugin:tray|set_visible",
        "plugin:tray|show_menu",
        // webview
        "plugin:webview|get_all_webviews",
        "plugin:webview|internal_toggle_devtools",
        "plugin:webview|webview_position",
        "plugin:webview|webview_size",
        // window
        "plugin:window|activity_name",
        "plugin:window|available_monitors",
        "plugin:window|close",
        "plugin:window|current_monitor",
        "plugin:window|cursor_position",
        "plugin:window|get_all_windows",
        "plugin:window|inner_position",
        "plugin:window|inner_size",
        "plugin:window|internal_toggle_maximize",
        "plugin:window|is_always_on_top",
        "plugin:window|is_closable",
        "plugin:window|is_decorated",
        "plugin:window|is_enabled",
        "plugin:window|is_focused",
        "plugin:window|is_fullscreen",
        "plugin:window|is_maximizable",
        "plugin:window|is_maximized",
        "plugin:window|is_minimizable",
        "plugin:window|is_minimized",
        "plugin:window|is_resizable",
        "plugin:window|is_visible",
        "plugin:window|monitor_from_point",
        "plugin:window|outer_position",
        "plugin:window|outer_size",
        "plugin:window|primary_monitor",
        "plugin:window|scale_factor",
        "plugin:window|scene_identifier",
        "plugin:window|set_focus",
        "plugin:window|set_theme",
        "plugin:window|start_dragging",
        "plugin:window|theme",
        "plugin:window|title",
    };
    return kGranted;
}

bool shell_command_granted(std::string_view label, std::string_view name) {
    // The prefix is compared with its hyphen: "terminal-2" passes, "terminals" does not, since its
    // first nine characters are not "terminal-". A label shorter than nine characters is safe to
    // cut, as `substr` stops at its end.
    bool window_granted = label == "main" || label == "terminal" || label.substr(0, 9) == "terminal-";
    if (!window_granted) return false;
    const auto& granted = granted_shell_commands();
    // Compares whole names, case included, so a prefix or a pattern grants nothing. The search is
    // linear and does not need the list sorted, which it is not: `version` stands before
    // `shell_version`.
    return std::find(granted.begin(), granted.end(), name) != granted.end();
}

}  // namespace lurvik::desktop
