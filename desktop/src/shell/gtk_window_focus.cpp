#include "shell/gtk_window_focus.h"

#include <gtk/gtk.h>

namespace lurvik::desktop {

namespace {

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    // The web view hands back what the page left alone; only then do the menu's keys answer.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    return TRUE;
}

void give_focus_to_page(GtkWidget* page) {
    GtkWidget* window = gtk_widget_get_toplevel(page);
    if (GTK_IS_WINDOW(window) && gtk_window_get_focus(GTK_WINDOW(window)) != page) gtk_widget_grab_focus(page);
}

void on_activated(GObject* window, GParamSpec*, gpointer page) {
    if (gtk_window_is_active(GTK_WINDOW(window))) give_focus_to_page(GTK_WIDGET(page));
}

void on_menu_closed(GtkWidget*, gpointer page) { give_focus_to_page(GTK_WIDGET(page)); }

}  // namespace

void route_keys_page_first(GtkWidget* window) {
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
}

void keep_keyboard_on_page(GtkWidget* window, GtkWidget* page, GtkWidget* menu_button) {
    // Left to GTK, a window shown without a focus widget gives it, as it maps, to the first
    // widget that takes a Tab there: the menu button, not the view that has no page yet;
    // the page then got no key until a click.
    gtk_window_set_focus(GTK_WINDOW(window), page);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_activated), page);
    if (GtkMenu* menu = gtk_menu_button_get_popup(GTK_MENU_BUTTON(menu_button)))
        g_signal_connect(menu, "hide", G_CALLBACK(on_menu_closed), page);
}

}  // namespace lurvik::desktop
