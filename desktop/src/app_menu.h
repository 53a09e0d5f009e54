#pragma once
// The application menu as data (built once, turned into native menus by the shell) and
// what a click on one of its own items does.

#include <string>
#include <string_view>
#include <vector>

#include "window_shell.h"

namespace lurvik::desktop {

// Items the platform provides with its own titles and shortcuts.
enum class StandardItem { About, Hide, HideOthers, ShowAll, Quit, Undo, Redo, Cut, Copy, Paste, SelectAll, Minimize, Maximize };

struct MenuItem {
    enum class Kind { Custom, Separator, Standard };
    Kind kind = Kind::Custom;
    std::string id;           // custom items only
    std::string title;        // custom items only
    std::string accelerator;  // "CmdOrCtrl+Shift+R"; empty for none
    StandardItem standard = StandardItem::About;
};

struct Submenu {
    std::string title;
    std::vector<MenuItem> items;
};

// "Lurvik", "File", "Edit", "View", "Window" with their items in order.
std::vector<Submenu> build_menu();

// `close_window` closes the focused window (else `main`); every other id goes to the
// pages unchanged as "menu-command".
void handle_menu_event(WindowShell& shell, std::string_view id);

}  // namespace lurvik::desktop
