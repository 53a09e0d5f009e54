// The menu commands: menus, submenus and items a page builds and pops up in its window.
// A chosen item reaches that window's page as the event "menu-event" with the item's id.
#include <algorithm>

#include "commands/shell_command_args.h"
#include "commands/shell_command_handlers.h"

namespace lurvik::desktop::shell_handlers {

namespace {

using nlohmann::json;

// Pages listen under this exact name, so changing it would silently cut them off from the choices.
constexpr std::string_view kMenuEvent = "menu-event";

// "SelectAll" -> "Select All"
std::string predefined_text(std::string_view item) {
    std::string text;
    for (char c : item) {
        // The first letter gets no space before it: "CloseWindow" becomes "Close Window" and "Cut"
        // stays as it is.
        if (!text.empty() && c >= 'A' && c <= 'Z') text += ' ';
        text += c;
    }
    return text;
}

// The form in which `items`, `get` and `remove_at` describe an entry to the page.
json entry_json(std::uint32_t rid, const PageMenuEntry& entry) {
    return {{"rid", rid}, {"kind", page_menu_kind_name(entry.kind)}, {"id", entry.id}};
}

// A handler on one existing menu entry.
template <class Args, class Fn>
Handler on_entry(Fn fn) {
    // `Args` must have a `rid`. The entry is looked up anew on each call, so a closed one is
    // refused here and `fn` can rely on its reference; `fn` must then answer or refuse itself.
    return with_args<Args>([fn](Context& ctx, const Args& args) {
        PageMenuEntry* entry = ctx.resources.menu_entry(args.rid);
        if (!entry) return refuse(ctx, fmt::format("no menu item has the resource id {}", args.rid));
        fn(ctx, *entry, args);
    });
}

// A handler on an entry of one kind.
template <class Args, class Fn>
Handler on_kind(PageMenuKind kind, Fn fn) {
    // Adds the kind check to `on_entry`, so an unknown id is refused before a wrong kind.
    return on_entry<Args>([kind, fn](Context& ctx, PageMenuEntry& entry, const Args& args) {
        if (entry.kind != kind)
            return refuse(ctx, fmt::format("a {} has no such property; only a {} has", page_menu_kind_name(entry.kind),
                                           page_menu_kind_name(kind)));
        fn(ctx, entry, args);
    });
}

// Shared by append, prepend and insert; without a position the items go to the end. What may be
// held by what is decided in `insert_menu_items`, whose message is passed on to the page.
void insert_items(Context& ctx, std::uint32_t rid, const std::vector<std::uint32_t>& items,
                  std::optional<std::size_t> position) {
    auto inserted = ctx.resources.insert_menu_items(rid, items, position);
    if (!inserted) return refuse(ctx, inserted.error());
    answer(ctx, nullptr);
}

// Checks everything it can before adding the entry, so that a refusal leaves no resource behind.
// Only the items have to wait until the entry exists.
DesktopResult<std::uint32_t> new_entry(ShellResources& resources, const MenuNewArgs& args) {
    auto kind = page_menu_kind(args.kind);
    if (!kind) return fail(fmt::format("unknown menu item kind {}", args.kind));
    MenuOptions options = args.options.value_or(MenuOptions{});
    PageMenuEntry entry;
    entry.kind = *kind;
    entry.id = options.id.value_or("");
    entry.text = options.text.value_or("");
    entry.enabled = options.enabled;
    // A "checked" option on another kind is dropped without a refusal.
    entry.checked = *kind == PageMenuKind::Check && options.checked;
    entry.accelerator = options.accelerator;
    if (*kind == PageMenuKind::Predefined) {
        std::string item = options.item.value_or("");
        if (std::find(std::begin(kPredefinedItems), std::end(kPredefinedItems), item) == std::end(kPredefinedItems))
            return fail(fmt::format("unknown predefined menu item {}", item));
        entry.predefined = item;
        // A text given by the page wins over the one derived from the item's name.
        if (entry.text.empty()) entry.text = predefined_text(item);
    }
    // The entry stores only the image's resource id, so the image must already exist.
    if (options.icon) {
        if (*kind != PageMenuKind::Icon) return fail("only an Icon item has an icon");
        if (!resources.image(*options.icon)) return fail(fmt::format("no image has the resource id {}", *options.icon));
        entry.icon = options.icon;
    }
    bool holds = *kind == PageMenuKind::Menu || *kind == PageMenuKind::Submenu;
    // Asks whether a list was given, not whether it has entries: even an empty one is refused for
    // a MenuItem.
    if (options.items && !holds) return fail(fmt::format("a {} holds no items", args.kind));
    std::uint32_t rid = resources.add_menu_entry(std::move(entry));
    if (options.items) {
        if (auto inserted = resources.insert_menu_items(rid, *options.items, std::nullopt); !inserted) {
            // Takes the half-made entry back, since the page never learns its id and could not
            // close it.
            resources.close(rid);
            return fail(inserted.error());
        }
    }
    return rid;
}

// The menu every window has on Linux, for a page that wants to show it: Edit and Window.
std::uint32_t default_menu(ShellResources& resources) {
    // The tree is built from the bottom up, because a parent stores the resource ids of its
    // children.
    auto predefined = [&](std::string_view item) {
        PageMenuEntry entry;
        entry.kind = PageMenuKind::Predefined;
        entry.predefined = std::string(item);
        entry.text = predefined_text(item);
        return resources.add_menu_entry(std::move(entry));
    };
    auto submenu = [&](std::string text, std::vector<std::uint32_t> items) {
        PageMenuEntry entry;
        entry.kind = PageMenuKind::Submenu;
        entry.text = std::move(text);
        // Set directly, without the checks of `insert_menu_items`: the children were just made
        // here, so none is a menu and no loop can arise.
        entry.items = std::move(items);
        return resources.add_menu_entry(std::move(entry));
    };
    // Each call makes a new set of 14 entries: eleven items, two submenus and the menu itself.
    PageMenuEntry menu;
    menu.kind = PageMenuKind::Menu;
    menu.items = {
        submenu("Edit", {predefined("Undo"), predefined("Redo"), predefined("Separator"), predefined("Cut"),
                         predefined("Copy"), predefined("Paste"), predefined("SelectAll")}),
        submenu("Window",
                {predefined("Minimize"), predefined("Maximize"), predefined("Separator"), predefined("CloseWindow")}),
    };
    return resources.add_menu_entry(std::move(menu));
}

}  // namespace

// Fills the table with this area's commands. Each handler answers or refuses its call once, and a
// changing command answers null.
void add_menu_handlers(HandlerTable& t) {
    t["plugin:menu|new"] = with_args<MenuNewArgs>([](Context& ctx, const MenuNewArgs& args) {
        auto rid = new_entry(ctx.resources, args);
        if (!rid) return refuse(ctx, rid.error());
        // The id is read back from the stored entry because one that came without an id is given
        // one when it is added.
        answer(ctx, json::array({*rid, ctx.resources.menu_entry(*rid)->id}));
    });
    t["plugin:menu|create_default"] = [](Context& ctx) {
        std::uint32_t rid = default_menu(ctx.resources);
        answer(ctx, json::array({rid, ctx.resources.menu_entry(rid)->id}));
    };
    t["plugin:menu|append"] = with_args<MenuItemsArgs>(
        [](Context& ctx, const MenuItemsArgs& a) { insert_items(ctx, a.rid, a.items, std::nullopt); });
    t["plugin:menu|prepend"] =
        with_args<MenuItemsArgs>([](Context& ctx, const MenuItemsArgs& a) { insert_items(ctx, a.rid, a.items, 0); });
    t["plugin:menu|insert"] = with_args<MenuItemsArgs>([](Context& ctx, const MenuItemsArgs& a) {
        // Only `insert` needs a position; append and prepend ignore one that is sent.
        if (!a.position) return refuse(ctx, "insert needs a position");
        insert_items(ctx, a.rid, a.items, *a.position);
    });
    t["plugin:menu|remove"] = on_entry<MenuRemoveArgs>([](Context& ctx, PageMenuEntry&, const MenuRemoveArgs& a) {
        if (!ctx.resources.remove_menu_item(a.rid, a.item))
            return refuse(ctx, fmt::format("the menu holds no item with the resource id {}", a.item));
        answer(ctx, nullptr);
    });
    t["plugin:menu|remove_at"] =
        on_entry<MenuPositionArgs>([](Context& ctx, PageMenuEntry& menu, const MenuPositionArgs& a) {
            // A position past the end is no error: the page gets null and the menu stays as it
            // was.
            if (a.position >= menu.items.size()) return answer(ctx, nullptr);
            // Read before the erase, which moves the next entry into this place.
            std::uint32_t item = menu.items[a.position];
            menu.items.erase(menu.items.begin() + a.position);
            // The item has only left this menu. It is still a resource, so it can be described
            // here and inserted again.
            PageMenuEntry* removed = ctx.resources.menu_entry(item);
            answer(ctx, removed ? entry_json(item, *removed) : json(nullptr));
        });
    t["plugin:menu|items"] = on_entry<ResourceArgs>([](Context& ctx, PageMenuEntry& menu, const ResourceArgs&) {
        json items = json::array();
        for (auto rid : menu.items)
            if (PageMenuEntry* entry = ctx.resources.menu_entry(rid)) items.push_back(entry_json(rid, *entry));
        answer(ctx, items);
    });
    t["plugin:menu|get"] = on_entry<MenuGetArgs>([](Context& ctx, PageMenuEntry&, const MenuGetArgs& a) {
        // Searches submenus too, so the item found may not be a direct entry of this menu.
        auto found = ctx.resources.find_menu_item(a.rid, a.id);
        answer(ctx, found ? entry_json(*found, *ctx.resources.menu_entry(*found)) : json(nullptr));
    });
    t["plugin:menu|text"] =
        on_entry<ResourceArgs>([](Context& ctx, PageMenuEntry& e, const ResourceArgs&) { answer(ctx, e.text); });
    t["plugin:menu|set_text"] = on_entry<MenuTextArgs>([](Context& ctx, PageMenuEntry& e, const MenuTextArgs& a) {
        e.text = a.text;
        answer(ctx, nullptr);
    });
    t["plugin:menu|is_enabled"] =
        on_entry<ResourceArgs>([](Context& ctx, PageMenuEntry& e, const ResourceArgs&) { answer(ctx, e.enabled); });
    t["plugin:menu|set_enabled"] =
        on_entry<MenuEnabledArgs>([](Context& ctx, PageMenuEntry& e, const MenuEnabledArgs& a) {
            e.enabled = a.enabled;
            answer(ctx, nullptr);
        });
    t["plugin:menu|set_accelerator"] =
        on_entry<MenuAcceleratorArgs>([](Context& ctx, PageMenuEntry& e, const MenuAcceleratorArgs& a) {
            e.accelerator = a.accelerator;
            answer(ctx, nullptr);
        });
    t["plugin:menu|is_checked"] = on_kind<ResourceArgs>(
        PageMenuKind::Check, [](Context& ctx, PageMenuEntry& e, const ResourceArgs&) { answer(ctx, e.checked); });
    t["plugin:menu|set_checked"] =
        on_kind<MenuCheckedArgs>(PageMenuKind::Check, [](Context& ctx, PageMenuEntry& e, const MenuCheckedArgs& a) {
            e.checked = a.checked;
            answer(ctx, nullptr);
        });
    t["plugin:menu|set_icon"] =
        on_kind<MenuIconArgs>(PageMenuKind::Icon, [](Context& ctx, PageMenuEntry& e, const MenuIconArgs& a) {
            // A given image must exist; none at all is allowed and clears the icon.
            if (a.icon && !ctx.resources.image(*a.icon))
                return refuse(ctx, fmt::format("no image has the resource id {}", *a.icon));
            e.icon = a.icon;
            answer(ctx, nullptr);
        });
    t["plugin:menu|popup"] = on_entry<MenuPopupArgs>([](Context& ctx, PageMenuEntry& e, const MenuPopupArgs& a) {
        // Only the kinds that hold items have something to show.
        if (e.kind != PageMenuKind::Menu && e.kind != PageMenuKind::Submenu)
            return refuse(ctx, fmt::format("a {} cannot pop up", page_menu_kind_name(e.kind)));
        auto label = target_window(ctx, a.label);
        if (!label) return;
        std::optional<PhysicalPosition> at;
        if (a.at) at = PhysicalPosition{a.at->x, a.at->y};
        // Taken out of `ctx` for the callback below, which runs when the user chooses and so may
        // outlive this call. The label is copied for the same reason.
        WindowShell& shell = ctx.shell;
        ctx.platform.popup_menu(*label, ctx.resources.menu_tree(a.rid), at, [&shell, target = *label](std::string id) {
            // `dump` turns the id into JSON text, so wrap is sent as "wrap" with its quotes.
            shell.emit_to(target, kMenuEvent, json(id).dump());
        });
        // Answers once the menu is handed over, without waiting for a choice; a choice reaches the
        // page only as the event.
        answer(ctx, nullptr);
    });
    // The menu bar belongs to the desktop (its items, keys and routing); pages pop their
    // menus up instead.
    for (const char* name : {"plugin:menu|set_as_app_menu", "plugin:menu|set_as_window_menu"})
        t[name] = [](Context& ctx) {
            // One handler serves both names, so the message takes the name from the call.
            refuse(ctx, fmt::format("command {} is refused: the menu bar is the desktop's own; pop the menu up with "
                                    "plugin:menu|popup",
                                    ctx.inv.name));
        };
    // These names still have handlers so that a page learns the reason and is not told that the
    // command is unknown.
    t["plugin:menu|set_as_help_menu_for_nsapp"] =
        unavailable("the application's Help menu is a macOS application object's");
    t["plugin:menu|set_as_windows_menu_for_nsapp"] =
        unavailable("the application's Windows menu is a macOS application object's");
}

}  // namespace lurvik::desktop::shell_handlers
