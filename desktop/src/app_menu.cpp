/*
 * Describes the application menu as plain data and acts on clicks by item id. Custom items carry
 * the id that handle_menu_event takes; separators and standard items have none. Only close_window
 * is handled here, through the shell; other ids are emitted to the pages as JSON strings, so
 * close_tab is sent with its quotes.
 */
#include "app_menu.h"

#include <nlohmann/json.hpp>

namespace lurvik::desktop {

namespace {

// The last field has no meaning for a custom item; About only fills the place, and readers must
// look at the kind first.
MenuItem custom(std::string id, std::string title, std::string accelerator = {}) {
    return {MenuItem::Kind::Custom, std::move(id), std::move(title), std::move(accelerator), StandardItem::About};
}
MenuItem separator() { return {MenuItem::Kind::Separator, {}, {}, {}, StandardItem::About}; }
MenuItem standard(StandardItem item) { return {MenuItem::Kind::Standard, {}, {}, {}, item}; }

}  // namespace

std::vector<Submenu> build_menu() {
    using S = StandardItem;
    // The ids are a contract with the pages, which get them unchanged: renaming one here means
    // renaming it where "menu-command" is received.
    return {
        {"Lurvik",
         {standard(S::About), separator(), custom("open_settings", "Settings\u2026", "CmdOrCtrl+,"), separator(),
          custom("remote_host", "Remote Host & Tailscale\u2026", "CmdOrCtrl+Shift+R"),
          custom("mcp_setup", "Connect MCP Server\u2026"), custom("check_updates", "Check for Updates\u2026"),
          separator(), standard(S::Hide), standard(S::HideOthers), standard(S::ShowAll), separator(),
          standard(S::Quit)}},
        {"File",
         {custom("open_workspace", "Open Workspace\u2026", "CmdOrCtrl+O"), custom("save_file", "Save File", "CmdOrCtrl+S"),
          separator(), custom("close_tab", "Close Tab", "CmdOrCtrl+W"),
          custom("close_window", "Close Window", "CmdOrCtrl+Shift+W")}},
        {"Edit",
         {standard(S::Undo), standard(S::Redo), separator(), standard(S::Cut), standard(S::Copy), standard(S::Paste),
          standard(S::SelectAll)}},
        {"View",
         {custom("mode_code", "Code Editor", "CmdOrCtrl+1"), custom("mode_review", "AI Change Review", "CmdOrCtrl+2"),
          custom("mode_git", "Git Commit Graph", "CmdOrCtrl+3"), separator(),
          custom("quick_open", "Quick Open File\u2026", "CmdOrCtrl+P"),
          custom("workspace_search", "Find in Workspace\u2026", "CmdOrCtrl+Shift+F"),
          custom("command_palette", "Command Palette\u2026", "CmdOrCtrl+K"), separator(),
          custom("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+B"),
          custom("toggle_split", "Toggle Split Editor", "CmdOrCtrl+\\"), separator(),
          custom("toggle_terminal", "Toggle Terminal", "CmdOrCtrl+J"),
          custom("new_terminal", "New Terminal", "CmdOrCtrl+Shift+T")}},
        {"Window", {standard(S::Minimize), standard(S::Maximize)}},
    };
}

namespace {

// The first focused label wins. A window whose focus cannot be read counts as not focused, so one
// failing window does not stop the search.
std::optional<std::string> focused_window(WindowShell& shell) {
    for (const auto& label : shell.window_labels())
        if (shell.is_focused(label).value_or(false)) return label;
    return std::nullopt;
}

}  // namespace

void handle_menu_event(WindowShell& shell, std::string_view id) {
    if (id == "close_window") {
        // With no window focused and no main window nothing is closed, and the event is still not
        // passed on to the pages.
        if (auto label = focused_window(shell)) shell.close_window(*label);
        else if (shell.has_window("main")) shell.close_window("main");
        return;
    }
    // Every page receives the event whichever window emits it.
    shell.emit("menu-command", nlohmann::json(std::string(id)).dump());
}

}  // namespace lurvik::desktop
