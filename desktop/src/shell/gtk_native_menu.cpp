// The window's menu: the application's menu model drawn as a GTK menu behind the title
// bar's menu button, with its key accelerators.
#include <gtk/gtk.h>

#include <string>

#include "shell/app_menu.h"
#include "shell/gtk_accelerator.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_window.h"

namespace lurvik::desktop {

namespace {

// Keeps the application's menu model and turns it into a GTK popup menu for a given window.
// install_menu only stores the model and the handler, so it has to run before build_menu, which
// reads the model while creating the widgets. Custom items call the stored handler with the
// window's label and the item's id, while standard items post their action to the main loop and
// act on the window found by label at that time. activate_menu_item goes through the same widgets,
// so a call from code and a click take one path.
const char* standard_title(StandardItem item) {
    switch (item) {
        case StandardItem::About: return "About Lurvik";
        case StandardItem::Hide: return "Hide Lurvik";
        case StandardItem::HideOthers: return "Hide Others";
        case StandardItem::ShowAll: return "Show All";
        case StandardItem::Quit: return "Quit Lurvik";
        case StandardItem::Undo: return "Undo";
        case StandardItem::Redo: return "Redo";
        case StandardItem::Cut: return "Cut";
        case StandardItem::Copy: return "Copy";
        case StandardItem::Paste: return "Paste";
        case StandardItem::SelectAll: return "Select All";
        case StandardItem::Minimize: return "Minimize";
        case StandardItem::Maximize: return "Maximize";
    }
    return "";
}

// The item answers to each of `chords.answered`; its label shows `chords.shown` alone
// (none when empty), whichever of them GTK would find first.
void add_chords(GtkWidget* widget, const MenuChords& chords, GtkAccelGroup* accel,
                std::vector<std::pair<guint, GdkModifierType>>* kept = nullptr) {
    // Matching is by exact string, so `shown` has to be spelled as it is in `answered`. With A and
    // B answered and B shown, both keys activate the item, but A is added with flags 0 and only B
    // is added as visible and written on the label.
    for (const auto& chord : chords.answered) {
        guint key = 0;
        GdkModifierType mods{};
        // A chord that does not parse is left out entirely: no key, no entry in `kept`, nothing on
        // the label.
        if (!parse_accelerator(chord, &key, &mods)) continue;
        if (kept) kept->emplace_back(key, mods);
        bool shown = chord == chords.shown;
        gtk_widget_add_accelerator(widget, "activate", accel, key, mods,
                                   shown ? GTK_ACCEL_VISIBLE : static_cast<GtkAccelFlags>(0));
        if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(widget)); shown && GTK_IS_ACCEL_LABEL(label))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
}

}  // namespace

// Menus already built keep their widgets, as the model is only read in build_menu. The handler is
// different: it is looked up at each activation, so a new one also serves the old menus.
void GtkShell::install_menu(std::vector<Submenu> menu,
                            std::function<void(const std::string&, const std::string&)> on_item) {
    menu_ = std::move(menu);
    on_menu_item_ = std::move(on_item);
}

// Builds one top-level item per submenu and returns the menu unattached. The signal handlers keep
// a raw pointer to `window`, so the Window has to stay at its address for as long as the menu can
// be activated. window.accel has to be set before the call.
GtkWidget* GtkShell::build_menu(Window& window) {
    bool terminal_window = is_terminal_window(window.label);
    GtkWidget* bar = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(bar), window.accel);
    for (const auto& submenu : menu_) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), window.accel);
        for (const auto& item : submenu.items) {
            GtkWidget* widget = nullptr;
            if (item.kind == MenuItem::Kind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else if (item.kind == MenuItem::Kind::Custom) {
                widget = gtk_menu_item_new_with_label(item.title.c_str());
                // The keys of close_window and, further down, of Quit are both collected in
                // window.close_chords; add_chords only appends, so neither item overwrites the
                // other's.
                add_chords(widget, menu_chords(item, terminal_window), window.accel,
                           item.id == "close_window" ? &window.close_chords : nullptr);
                // The widget owns its copy of the id, freed with it, since the model's string goes
                // away when install_menu replaces menu_.
                g_object_set_data_full(G_OBJECT(widget), "lurvik-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                     auto* w = static_cast<Window*>(data);
                                     const char* id =
                                         static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "lurvik-id"));
                                     if (w->shell->on_menu_item_ && id) w->shell->on_menu_item_(w->label, id);
                                 }),
                                 &window);
                // Only custom items are recorded, so activate_menu_item cannot reach standard
                // ones. If two items share an id, the later widget replaces the earlier in this
                // map, though both still work when clicked.
                window.menu_items[item.id] = widget;
            } else {
                // Linux has no other applications to hide or show.
                if (item.standard == StandardItem::HideOthers || item.standard == StandardItem::ShowAll) continue;
                widget = gtk_menu_item_new_with_label(standard_title(item.standard));
                // One is added because a stored 0 is a null pointer, which is also what
                // g_object_get_data returns for a missing key. A value of 0 is stored as 1 and
                // read back as 1 - 1 = 0.
                g_object_set_data(G_OBJECT(widget), "lurvik-standard",
                                  GINT_TO_POINTER(static_cast<int>(item.standard) + 1));
                add_chords(widget, menu_chords(item, terminal_window), window.accel,
                           item.standard == StandardItem::Quit ? &window.close_chords : nullptr);
                g_signal_connect(
                    widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                        auto* w = static_cast<Window*>(data);
                        auto which = static_cast<StandardItem>(
                            GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "lurvik-standard")) - 1);
                        // The task carries a copy of the label and no Window pointer: the window
                        // may be gone by the time it runs, and then the lookup fails and nothing
                        // happens.
                        w->shell->post_to_main([shell = w->shell, label = w->label, which] {
                            Window* target = shell->find(label);
                            if (!target) return;
                            GtkWindow* win = GTK_WINDOW(target->window);
                            switch (which) {
                                case StandardItem::About:
                                    gtk_show_about_dialog(win, "program-name", "Lurvik", "version",
                                                          std::string(kAppVersion).c_str(), nullptr);
                                    break;
                                case StandardItem::Hide:
                                    // Acts on all of the shell's windows, unlike Minimize, which
                                    // iconifies just the one the menu belongs to.
                                    for (auto& each : shell->windows_) gtk_window_iconify(GTK_WINDOW(each->window));
                                    break;
                                case StandardItem::Quit:
                                    // The main window takes the others with it, once its page
                                    // and the user let it close.
                                    for (auto& each : shell->window_labels())
                                        if (!is_terminal_window(each)) shell->close_window(each);
                                    break;
                                case StandardItem::Undo:
                                    webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_UNDO);
                                    break;
                                case StandardItem::Redo:
                                    webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_REDO);
                                    break;
                                case StandardItem::Cut:
                                    webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_CUT);
                                    break;
                                case StandardItem::Copy:
                                    webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_COPY);
                                    break;
                                case StandardItem::Paste:
                                    webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_PASTE);
                                    break;
                                case StandardItem::SelectAll:
                                    webkit_web_view_execute_editing_command(target->view,
                                                                            WEBKIT_EDITING_COMMAND_SELECT_ALL);
                                    break;
                                case StandardItem::Minimize: gtk_window_iconify(win); break;
                                case StandardItem::Maximize:
                                    if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
                                    else gtk_window_maximize(win);
                                    break;
                                // HideOthers and ShowAll would land here, but build_menu makes no
                                // widget for them.
                                default: break;
                            }
                        });
                    }),
                    &window);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // Shown now: a popup is not reached by the window's show_all, and hidden items would
    // not answer their keys.
    gtk_widget_show_all(bar);
    return bar;
}

bool GtkShell::activate_menu_item(const std::string& label, const std::string& id) {
    Window* w = find(label);
    if (!w) return false;
    auto it = w->menu_items.find(id);
    if (it == w->menu_items.end()) return false;
    // Emits the same "activate" signal as a click, so the handler runs before this returns. The
    // result true means the item was found, not that a handler was installed.
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
}

}  // namespace lurvik::desktop
