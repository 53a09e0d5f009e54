/*
 * Builds the application menu as plain data and routes a chosen item to a window. Labels and keys
 * are looked up in the command table and key bindings while build_menu runs; menu_chords then
 * picks, for one kind of window, which chord to show and which to answer. When an item is chosen,
 * handle_menu_event settles on a target window and either closes it or sends its page the item's
 * id as a JSON string.
 */
#include "shell/app_menu.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/page_events.h"
#include "shell/command_table.h"
#include "shell/key_bindings.h"

namespace lurvik::desktop {

namespace {

// The item's label and keys are the command table's.
MenuItem custom(std::string id) {
    // An id without a row still gives an item, with an empty label and no keys. When a row has
    // several keys, the menu uses the first.
    const CommandRow* row = find_command(id);
    std::string title = row ? row->menu_label : std::string();
    std::string accelerator = row && !row->keys.empty() ? accelerator_for(row->keys.front()) : std::string();
    std::string in_terminal = row && !row->keys.empty() ? accelerator_in_terminal(row->keys.front()) : std::string();
    return {MenuItem::Kind::Custom, std::move(id),       std::move(title),
            std::move(accelerator), StandardItem::About, std::move(in_terminal)};
}
// The About value only fills the field here, as it does in custom items; the kind says whether it
// counts.
MenuItem separator() { return {MenuItem::Kind::Separator, {}, {}, {}, StandardItem::About, {}}; }
MenuItem standard(StandardItem item) {
    std::string_view id = standard_key_id(item);
    // Items such as About or Hide have no key id and so get empty chords.
    if (id.empty()) return {MenuItem::Kind::Standard, {}, {}, {}, item, {}};
    return {MenuItem::Kind::Standard, {}, {}, accelerator_for(id), item, accelerator_in_terminal(id)};
}

}  // namespace

std::vector<Submenu> build_menu() {
    using S = StandardItem;
    return {
        {"Lurvik",
         {standard(S::About), separator(), custom("open_settings"), separator(), custom("remote_host"),
          custom("mcp_setup"), custom("check_updates"), separator(), standard(S::Hide), standard(S::HideOthers),
          standard(S::ShowAll), separator(), standard(S::Quit)}},
        {"File",
         {custom("open_workspace"), custom("save_file"), separator(), custom("close_tab"), custom("close_window")}},
        {"Edit",
         {standard(S::Undo), standard(S::Redo), separator(), standard(S::Cut), standard(S::Copy), standard(S::Paste),
          standard(S::SelectAll)}},
        {"View",
         {custom("mode_code"), custom("mode_review"), custom("mode_git"), separator(), custom("quick_open"),
          custom("workspace_search"), custom("command_palette"), separator(), custom("toggle_sidebar"),
          custom("toggle_split"), separator(), custom("toggle_terminal"), custom("new_terminal")}},
        {"Window", {standard(S::Minimize), standard(S::Maximize)}},
    };
}

namespace {

// A window whose focus state cannot be read counts as unfocused. The first focused label wins.
std::optional<std::string> focused_window(WindowShell& shell) {
    for (const auto& label : shell.window_labels())
        if (shell.is_focused(label).value_or(false)) return label;
    return std::nullopt;
}

// The items a terminal window's page acts on; it ignores the others.
bool terminal_window_acts_on(std::string_view id) {
    return id == "open_settings" || id == "new_terminal" || id == "close_tab";
}

}  // namespace

// "terminal" and "terminal-2" match; "terminals" does not.
bool is_terminal_window(const std::string& label) { return label == "terminal" || label.rfind("terminal-", 0) == 0; }

// A custom item answers only the chord it shows. A standard item answers both of its chords in
// either kind of window: with X outside and Y in terminals, a terminal window shows Y and answers
// Y, then X. Empty chords and repeats are left out.
MenuChords menu_chords(const MenuItem& item, bool terminal_window) {
    MenuChords chords;
    chords.shown = terminal_window ? item.in_terminal : item.accelerator;
    auto answer = [&](const std::string& chord) {
        if (!chord.empty() && std::find(chords.answered.begin(), chords.answered.end(), chord) == chords.answered.end())
            chords.answered.push_back(chord);
    };
    answer(chords.shown);
    if (item.kind == MenuItem::Kind::Standard) {
        answer(item.accelerator);
        answer(item.in_terminal);
    }
    return chords;
}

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
    // A source window that has closed since falls through to the focused window, then to "main";
    // with none of them the event is dropped.
    if (!source.empty() && shell.has_window(source)) target = source;
    else if (auto focused = focused_window(shell)) target = focused;
    else if (shell.has_window("main")) target = "main";
    if (!target) return;
    // Comes before the redirect below, so that closing from a terminal window closes that window
    // and not the main one.
    if (id == "close_window") return shell.close_window(*target);
    // What a terminal window would ignore is done by the main window, raised to show it.
    if (is_terminal_window(*target) && !terminal_window_acts_on(id) && shell.has_window("main")) {
        // For example, "save_file" from "terminal-2" goes to "main". Without a main window the
        // event still goes to the terminal window.
        target = "main";
        shell.focus_window(*target);
    }
    // dump() adds the quotes and escapes, so the payload for save_file is "save_file" with its
    // quotation marks.
    shell.emit_to(*target, kMenuCommandEvent, nlohmann::json(std::string(id)).dump());
}

}  // namespace lurvik::desktop
