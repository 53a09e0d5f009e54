#pragma once
// Menus a page builds through the window shell's commands, to pop up in its window: menus,
// submenus and items kept by resource id, each item with an id that the page receives
// when it is chosen. The application menu itself stays the desktop's own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik::desktop {

enum class PageMenuKind { Menu, Submenu, MenuItem, Check, Icon, Predefined };

std::optional<PageMenuKind> page_menu_kind(std::string_view name);
std::string_view page_menu_kind_name(PageMenuKind kind);

// Items the platform gives their own behaviour, by name.
inline constexpr std::string_view kPredefinedItems[] = {
    "Separator", "Undo", "Redo", "Cut", "Copy", "Paste", "SelectAll", "Minimize", "Maximize", "CloseWindow"};

struct PageMenuEntry {
    PageMenuKind kind = PageMenuKind::MenuItem;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;                    // Check items
    std::optional<std::string> accelerator;  // shown beside the text: "Ctrl+Shift+R"
    std::optional<std::uint32_t> icon;       // an image resource
    std::string predefined;                  // Predefined items: one of kPredefinedItems
    std::vector<std::uint32_t> items;        // Menu and Submenu: their entries, in order
};

// A menu as shown: the entries resolved, for the native side to draw.
struct PageMenuNode {
    PageMenuKind kind = PageMenuKind::MenuItem;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator;
    std::string predefined;
    std::vector<PageMenuNode> items;
};

}  // namespace lurvik::desktop
