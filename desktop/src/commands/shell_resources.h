#pragma once
// What a page made through the window shell's commands, kept by resource id until the
// page closes it: images and menu entries, under one numbering. Main thread only.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "desktop_result.h"
#include "platform/native_platform.h"
#include "platform/page_menu.h"

namespace lurvik::desktop {

class ShellResources {
public:
    std::uint32_t add_image(RgbaImage image) {
        std::uint32_t rid = next_id_++;
        images_.emplace(rid, std::move(image));
        return rid;
    }
    const RgbaImage* image(std::uint32_t rid) const {
        auto it = images_.find(rid);
        return it == images_.end() ? nullptr : &it->second;
    }

    // An entry without an id is given "menu-<rid>".
    std::uint32_t add_menu_entry(PageMenuEntry entry);
    PageMenuEntry* menu_entry(std::uint32_t rid);
    // Puts `items` into the menu or submenu `rid` at `position` (the end when none).
    // A Menu goes into nothing; an entry goes into no menu of its own.
    DesktopStatus insert_menu_items(std::uint32_t rid, const std::vector<std::uint32_t>& items,
                                    std::optional<std::size_t> position);
    // Takes the entry out of the menu; false when it was not there.
    bool remove_menu_item(std::uint32_t rid, std::uint32_t item);
    // The entry with `id` anywhere below the menu `rid`.
    std::optional<std::uint32_t> find_menu_item(std::uint32_t rid, const std::string& id);
    // The menu `rid` with every entry resolved; entries closed meanwhile are left out.
    PageMenuNode menu_tree(std::uint32_t rid);

    // False when nothing had the id. A closed menu entry leaves the menus that held it.
    bool close(std::uint32_t rid);

private:
    bool contains(std::uint32_t rid, std::uint32_t item, int depth);

    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, RgbaImage> images_;
    std::map<std::uint32_t, PageMenuEntry> menus_;
};

}  // namespace lurvik::desktop
