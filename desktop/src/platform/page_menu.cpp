/*
 * Translates between menu entry kinds and their names through one table, so both directions agree.
 */
#include "platform/page_menu.h"

#include <array>
#include <utility>

namespace lurvik::desktop {

namespace {

// A kind without a row here gets an empty name.
constexpr std::array<std::pair<PageMenuKind, std::string_view>, 6> kKinds = {{
    {PageMenuKind::Menu, "Menu"},
    {PageMenuKind::Submenu, "Submenu"},
    {PageMenuKind::MenuItem, "MenuItem"},
    {PageMenuKind::Check, "Check"},
    {PageMenuKind::Icon, "Icon"},
    {PageMenuKind::Predefined, "Predefined"},
}};

}  // namespace

std::optional<PageMenuKind> page_menu_kind(std::string_view name) {
    for (auto [kind, known] : kKinds)
        if (known == name) return kind;
    // Names match exactly, so "menu" yields none.
    return std::nullopt;
}

std::string_view page_menu_kind_name(PageMenuKind kind) {
    for (auto [known, name] : kKinds)
        if (known == kind) return name;
    return "";
}

}  // namespace lurvik::desktop
