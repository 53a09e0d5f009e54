#pragma once
// The application menu as data (built once, turned into native menus by the shell) and
// what a click on one of its own items does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window_shell.h"

namespace lurvik::desktop {

// Items the platform provides with its own titles and shortcuts.
enum class StandardItem {
    About,
    Hide,
    HideOthers,
    ShowAll,
    Quit,
    Undo,
    Redo,
    Cut,
    Copy,
    Paste,
    SelectAll,
    Minimize,
    Maximize
};

struct MenuItem {
    enum class Kind { Custom, Separator, Standard };
    Kind kind = Kind::Custom;
    std::string id;           // custom items only
    std::string title;        // custom items only
    std::string accelerator;  // "CmdOrCtrl+Shift+R"; empty for none
    StandardItem standard = StandardItem::About;
    // The chord that runs it while a terminal has the focus (a terminal keeps every plain
    // Ctrl+letter for its shell: Ctrl+Shift+V for Paste); empty for none.
    std::string in_terminal;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// "Lurvik", "File", "Edit", "View", "Window" with their items in order.
std::vector<Submenu> build_menu();

// An item of the menu of window `source` (its click or its keys): `close_window` closes
// that window; every other id goes unchanged as "menu-command" to that window's page only,
// so a page acts on what it receives without guessing whether it was meant. A terminal
// window acts only on Settings, New Terminal and Close Tab: its other items go to the main
// window, which is raised. Without a known source window the focused one stands for it,
// else `main`.
void handle_menu_event(WindowShell& shell, const std::string& source, std::string_view id);

// Whether window `label` is a terminal window, whose page is its terminals.
bool is_terminal_window(const std::string& label);

// The chords that run `item` from a window's menu, and the one its label shows (empty:
// none). A terminal window's items show and answer to the chords that hold inside a
// terminal (Close Tab: Ctrl+Shift+W), as its keys go to a terminal; a standard item there
// also keeps its usual chord for the fields outside the terminals.
struct MenuChords {
    std::string shown;
    std::vector<std::string> answered;
    bool operator==(const MenuChords&) const = default;
};
MenuChords menu_chords(const MenuItem& item, bool terminal_window);

// The id of a standard item in the key table ("quit", "copy"); empty for none.
std::string_view standard_key_id(StandardItem item);

}  // namespace lurvik::desktop
