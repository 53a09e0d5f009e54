/*
 * Keeps images and menu entries in two maps fed by one counter, so an id names one or the other.
 * Entries refer to their children by id, not by pointer, and each walk looks the ids up again
 * through menu_entry. insert_menu_items checks the links it adds, and the walks stop at a fixed
 * depth as well.
 */
#include "commands/shell_resources.h"

#include <fmt/format.h>

#include <algorithm>

namespace lurvik::desktop {

namespace {

// Deep enough for any menu a person reads; stops a cycle built by hand.
constexpr int kMaxMenuDepth = 16;

bool holds_items(PageMenuKind kind) { return kind == PageMenuKind::Menu || kind == PageMenuKind::Submenu; }

}  // namespace

bool ShellResources::close(std::uint32_t rid) {
    // A hit among the images settles it, since no menu entry shares the number.
    if (images_.erase(rid) > 0) return true;
    if (menus_.erase(rid) == 0) return false;
    // Erases each occurrence in each menu. The closed entry's own children stay registered under
    // their ids and need closing themselves.
    for (auto& [holder, entry] : menus_) std::erase(entry.items, rid);
    return true;
}

std::uint32_t ShellResources::add_menu_entry(PageMenuEntry entry) {
    std::uint32_t rid = next_id_++;
    if (entry.id.empty()) entry.id = fmt::format("menu-{}", rid);
    menus_.emplace(rid, std::move(entry));
    return rid;
}

// The pointer survives adding or closing other entries, because std::map does not move its nodes;
// closing this one ends it.
PageMenuEntry* ShellResources::menu_entry(std::uint32_t rid) {
    auto it = menus_.find(rid);
    return it == menus_.end() ? nullptr : &it->second;
}

// Depth-first search that counts an entry as containing itself, which is how inserting a submenu
// into itself is caught.
bool ShellResources::contains(std::uint32_t rid, std::uint32_t item, int depth) {
    if (rid == item) return true;
    PageMenuEntry* entry = menu_entry(rid);
    if (!entry || depth > kMaxMenuDepth) return false;
    for (auto child : entry->items)
        if (contains(child, item, depth + 1)) return true;
    return false;
}

DesktopStatus ShellResources::insert_menu_items(std::uint32_t rid, const std::vector<std::uint32_t>& items,
                                                std::optional<std::size_t> position) {
    PageMenuEntry* menu = menu_entry(rid);
    if (!menu) return fail(fmt::format("no menu has the resource id {}", rid));
    if (!holds_items(menu->kind)) return fail(fmt::format("a {} holds no items", page_menu_kind_name(menu->kind)));
    // All items are checked before the list is touched, so a failure leaves the menu as it was.
    for (auto item : items) {
        PageMenuEntry* entry = menu_entry(item);
        if (!entry) return fail(fmt::format("no menu item has the resource id {}", item));
        if (entry->kind == PageMenuKind::Menu) return fail("a menu cannot be an item; use a submenu");
        // Asks whether the item already leads to the target: if A holds B, putting A into B is
        // refused.
        if (contains(item, rid, 0)) return fail("a submenu cannot hold itself");
    }
    // A position past the end means the end: 9 in a menu of 3 becomes 3.
    std::size_t at = std::min(position.value_or(menu->items.size()), menu->items.size());
    menu->items.insert(menu->items.begin() + static_cast<std::ptrdiff_t>(at), items.begin(), items.end());
    return Ok{};
}

bool ShellResources::remove_menu_item(std::uint32_t rid, std::uint32_t item) {
    PageMenuEntry* menu = menu_entry(rid);
    if (!menu) return false;
    // Takes out the first occurrence only; the entry itself stays registered until close.
    auto it = std::find(menu->items.begin(), menu->items.end(), item);
    if (it == menu->items.end()) return false;
    menu->items.erase(it);
    return true;
}

std::optional<std::uint32_t> ShellResources::find_menu_item(std::uint32_t rid, const std::string& id) {
    std::vector<std::pair<std::uint32_t, int>> pending{{rid, 0}};
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        PageMenuEntry* entry = menu_entry(current);
        if (!entry || depth > kMaxMenuDepth) continue;
        // Pushed in reverse so the first child is popped first, which makes the search follow menu
        // order when ids repeat.
        for (auto it = entry->items.rbegin(); it != entry->items.rend(); ++it) pending.push_back({*it, depth + 1});
        if (current != rid && entry->id == id) return current;
    }
    return std::nullopt;
}

PageMenuNode ShellResources::menu_tree(std::uint32_t rid) {
    // The lambda is handed itself as `self` so that it can recurse.
    auto build = [this](auto& self, std::uint32_t at, int depth) -> PageMenuNode {
        PageMenuNode node;
        PageMenuEntry* entry = menu_entry(at);
        // An unknown `rid` gives a default node.
        if (!entry) return node;
        node.kind = entry->kind;
        node.id = entry->id;
        node.text = entry->text;
        node.enabled = entry->enabled;
        node.checked = entry->checked;
        node.accelerator = entry->accelerator;
        node.predefined = entry->predefined;
        // A node at depth 16 is still built, but without its children.
        if (depth < kMaxMenuDepth)
            for (auto child : entry->items)
                if (menu_entry(child)) node.items.push_back(self(self, child, depth + 1));
        return node;
    };
    return build(build, rid, 0);
}

}  // namespace lurvik::desktop
