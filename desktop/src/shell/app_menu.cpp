#include "shell/app_menu.h"

#include <nlohmann/json.hpp>

#include "platform/page_events.h"
#include "shell/key_bindings.h"

namespace lurvik::desktop {

namespace {

// The item's keys are the key table's.
MenuItem custom(std::string id, std::string title) {
    std::string accelerator = accelerator_for(id);
    return {MenuItem::Kind::Custom, std::move(id), std::move(title),
            std::move(accelerator), std::nullopt,  StandardItem::About};
}
MenuItem separator() { return {MenuItem::Kind::Separator, {}, {}, {}, std::nullopt, StandardItem::About}; }
MenuItem standard(StandardItem item) {
    std::string_view id = standard_key_id(item);
    return {MenuItem::Kind::Standard,
            {},
            {},
            id.empty() ? std::string() : accelerator_for(id),
            id.empty() ? std::nullopt : terminal_accelerator_for(id),
            item};
}

}  // namespace

std::vector<Submenu> build_menu() {
    using S = StandardItem;
    return {
        {"Lurvik",
         {standard(S::About), separator(), custom("open_settings", "Settings\u2026"), separator(),
          custom("remote_host", "Remote Host & Tailscale\u2026"), custom("mcp_setup", "Connect MCP Server\u2026"),
          custom("check_updates", "Check for Updates\u2026"), separator(), standard(S::Hide), standard(S::HideOthers),
          standard(S::ShowAll), separator(), standard(S::Quit)}},
        {"File",
         {custom("open_workspace", "Open Workspace\u2026"), custom("save_file", "Save File"), separator(),
          custom("close_tab", "Close Tab"), custom("close_window", "Close Window")}},
        {"Edit",
         {standard(S::Undo), standard(S::Redo), separator(), standard(S::Cut), standard(S::Copy), standard(S::Paste),
          standard(S::SelectAll)}},
        {"View",
         {custom("mode_code", "Code Editor"), custom("mode_review", "AI Change Review"),
          custom("mode_git", "Git Commit Graph"), separator(), custom("quick_open", "Quick Open File\u2026"),
          custom("workspace_search", "Find in Workspace\u2026"), custom("command_palette", "Command Palette\u2026"),
          separator(), custom("toggle_sidebar", "Toggle Sidebar"), custom("toggle_split", "Toggle Split Editor"),
          separator(), custom("toggle_terminal", "Toggle Terminal"), custom("new_terminal", "New Terminal")}},
        {"Window", {standard(S::Minimize), standard(S::Maximize)}},
    };
}

namespace {

std::optional<std::string> focused_window(WindowShell& shell) {
    for (const auto& label : shell.window_labels())
        if (shell.is_focused(label).value_or(false)) return label;
    return std::nullopt;
}

bool is_terminal_window(const std::string& label) { return label == "terminal" || label.rfind("terminal-", 0) == 0; }

// The items a terminal window's page acts on; it ignores the others.
bool terminal_window_acts_on(std::string_view id) {
    return id == "open_settings" || id == "new_terminal" || id == "close_tab";
}

}  // namespace

std::string_view standard_key_id(StandardItem item) {
    switch (item) {
        case StandardItem::Quit: return "quit";
        case StandardItem::Undo: return "undo";
        case StandardItem::Redo: return "redo";
        case StandardItem::Cut: return "cut";
        case StandardItem::Copy: return "copy";
        case StandardItem::Paste: return "paste";
        case StandardItem::SelectAll: return "select_all";
        default: return {};
    }
}

void handle_menu_event(WindowShell& shell, const std::string& source, std::string_view id) {
    std::optional<std::string> target;
    if (!source.empty() && shell.has_window(source)) target = source;
    else if (auto focused = focused_window(shell)) target = focused;
    else if (shell.has_window("main")) target = "main";
    if (!target) return;
    if (id == "close_window") return shell.close_window(*target);
    // What a terminal window would ignore is done by the main window, raised to show it.
    if (is_terminal_window(*target) && !terminal_window_acts_on(id) && shell.has_window("main")) {
        target = "main";
        shell.focus_window(*target);
    }
    shell.emit_to(*target, kMenuCommandEvent, nlohmann::json(std::string(id)).dump());
}

}  // namespace lurvik::desktop
