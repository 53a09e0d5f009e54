#include "shell/gtk_window_focus.h"

#include <gtk/gtk.h>

#include <utility>

namespace lurvik::desktop {

namespace {

constexpr auto kHandoverMarkState = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);

gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    GtkWindow* window = GTK_WINDOW(widget);
    // The web view hands back what the page left alone; only then do the menu's keys answer.
    if (gtk_window_propagate_key_event(window, event)) return TRUE;
    gtk_window_activate_key(window, event);
    return TRUE;
}

// Before any other handler of the window: a key the page does not listen for yet waits.
gboolean on_key_event_first(GtkWidget*, GdkEvent* event, gpointer hold);

void give_focus_to_page(GtkWidget* page) {
    GtkWidget* window = gtk_widget_get_toplevel(page);
    if (GTK_IS_WINDOW(window) && gtk_window_get_focus(GTK_WINDOW(window)) != page) gtk_widget_grab_focus(page);
}

void on_activated(GObject* window, GParamSpec*, gpointer page) {
    if (gtk_window_is_active(GTK_WINDOW(window))) give_focus_to_page(GTK_WIDGET(page));
}

void on_menu_closed(GtkWidget*, gpointer page) { give_focus_to_page(GTK_WIDGET(page)); }

}  // namespace

PageKeyHold::~PageKeyHold() {
    stop_sending();
    drop();
}

void PageKeyHold::page_loading() {
    // What was pressed before (as the window opened) waits for this page as for any.
    page_listens_ = false;
    gave_up_ = false;
}

void PageKeyHold::page_listens() {
    if (page_listens_) return;
    page_listens_ = true;
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
    // Handed over at once, before any key pressed after them is read, so their order holds.
    std::vector<GdkEvent*> keys = std::exchange(held_, {});
    for (GdkEvent* key : keys) {
        if (window_) gtk_widget_event(window_, key);
        gdk_event_free(key);
    }
}

bool PageKeyHold::held(const GdkEvent* event) {
    // Back from a page that was not waiting for it: it means nothing anywhere else.
    if (is_handover_mark(event)) return true;
    if (send_to_) {
        GdkEvent* key = gdk_event_copy(event);
        if (GdkWindow* to = gtk_widget_get_window(send_to_)) {
            g_object_unref(key->key.window);
            key->key.window = GDK_WINDOW(g_object_ref(to));
            gtk_widget_event(send_to_, key);
        }
        gdk_event_free(key);
        return true;
    }
    if (page_listens_ || gave_up_) return false;
    if (held_.size() == kMostKeysHeld) {
        give_up();
        return true;
    }
    held_.push_back(gdk_event_copy(event));
    if (timer_ == 0) {
        timer_ = once_keys_held_for(+[](PageKeyHold* hold) {
            hold->timer_ = 0;
            hold->give_up();
        });
    }
    return true;
}

void PageKeyHold::send_until_active(GtkWidget* other) {
    stop_sending();
    send_handover_mark();
    if (gtk_window_is_active(GTK_WINDOW(other))) return;
    send_to_ = other;
    send_active_handler_ =
        g_signal_connect_swapped(other, "notify::is-active", G_CALLBACK(+[](PageKeyHold* self, GParamSpec*) {
                                     if (gtk_window_is_active(GTK_WINDOW(self->send_to_))) self->stop_sending();
                                 }),
                                 this);
    send_destroy_handler_ =
        g_signal_connect_swapped(other, "destroy", G_CALLBACK(+[](PageKeyHold* self) { self->stop_sending(); }), this);
    // The other window holds what it got for no longer than its page takes; then this one
    // gets its keys back.
    send_timer_ = once_keys_held_for(+[](PageKeyHold* hold) {
        hold->send_timer_ = 0;
        hold->stop_sending();
    });
}

void PageKeyHold::send_handover_mark() {
    GdkWindow* into = page_ ? gtk_widget_get_window(page_) : nullptr;
    if (!into) return;
    GdkEvent* mark = gdk_event_new(GDK_KEY_PRESS);
    mark->key.window = GDK_WINDOW(g_object_ref(into));
    mark->key.send_event = TRUE;
    mark->key.time = GDK_CURRENT_TIME;
    mark->key.state = kHandoverMarkState;
    mark->key.keyval = GDK_KEY_VoidSymbol;
    gdk_event_set_device(mark, gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(into))));
    // Straight to the view, which passes it to the page behind the keys it has not passed yet.
    gtk_widget_event(page_, mark);
    gdk_event_free(mark);
}

void PageKeyHold::stop_sending() {
    if (send_timer_ != 0) g_source_remove(std::exchange(send_timer_, 0));
    if (!send_to_) return;
    GtkWidget* other = std::exchange(send_to_, nullptr);
    g_signal_handler_disconnect(other, std::exchange(send_active_handler_, 0));
    g_signal_handler_disconnect(other, std::exchange(send_destroy_handler_, 0));
}

unsigned PageKeyHold::once_keys_held_for(void (*then)(PageKeyHold*)) {
    struct Call {
        PageKeyHold* hold;
        void (*then)(PageKeyHold*);
    };
    return g_timeout_add_full(
        G_PRIORITY_DEFAULT, std::chrono::duration_cast<std::chrono::milliseconds>(kKeysHeldFor).count(),
        [](gpointer data) -> gboolean {
            auto* call = static_cast<Call*>(data);
            call->then(call->hold);
            return G_SOURCE_REMOVE;
        },
        new Call{this, then}, [](gpointer data) { delete static_cast<Call*>(data); });
}

void PageKeyHold::give_up() {
    drop();
    // A page that does not listen now gets the keys as they come, as any page would.
    gave_up_ = true;
}

void PageKeyHold::drop() {
    if (timer_ != 0) g_source_remove(std::exchange(timer_, 0));
    for (GdkEvent* key : std::exchange(held_, {})) gdk_event_free(key);
}

bool is_handover_mark(const GdkEvent* event) {
    if (event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) return false;
    return event->key.keyval == GDK_KEY_VoidSymbol && (event->key.state & kHandoverMarkState) == kHandoverMarkState;
}

namespace {

gboolean on_key_event_first(GtkWidget*, GdkEvent* event, gpointer hold) {
    return static_cast<PageKeyHold*>(hold)->held(event) ? TRUE : FALSE;
}

}  // namespace

void route_keys_page_first(GtkWidget* window, GtkWidget* page, PageKeyHold* hold) {
    hold->window_ = window;
    hold->page_ = page;
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_event_first), hold);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_event_first), hold);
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
