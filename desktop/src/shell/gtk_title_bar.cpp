/*
 * Builds the title row controls of a window and turns presses on their bare parts into moves or
 * maximising. install_title_bar lays the page's content in an overlay and puts a box made by
 * controls() over each upper corner, the menu button going into the right one. Each box owns a
 * PendingMove shared by its three pointer handlers: a press arms it, enough motion spends it on
 * begin_window_move, and a release disarms it. title_bar_insets then measures the boxes, so it
 * yields real widths only after they have been shown.
 */
#include "shell/gtk_title_bar.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <string>

namespace lurvik::desktop {

namespace {

// A press on a bare part of the controls, until the pointer has moved far enough to mean
// a move (as GTK's own title bars do, so that a double click is not taken for a move).
struct PendingMove {
    GtkWidget* window = nullptr;
    unsigned button = 0;
    // Where the press was on the screen, the origin for both the drag distance and the move
    // itself.
    double x_root = 0, y_root = 0;
    // Set by a single primary press; cleared by the release, by any further press that is not such
    // a one, and once the move begins.
    bool armed = false;
};

void install_style_once() {
    // The provider applies to the whole screen, so adding it again for each window would only pile
    // up copies.
    static bool installed = false;
    if (installed) return;
    installed = true;
    // The controls sit on the page's title row: no bar of their own, the row's height.
    std::string css = fmt::format(
        "headerbar.lurvik-title-controls {{ background: none; border: none; box-shadow: none; "
        "min-height: {}px; padding: 0 6px; margin: 0; }} "
        "headerbar.lurvik-title-controls button {{ margin-top: 0; margin-bottom: 0; }}",
        kTitleRowHeightPx);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The screen's style keeps its own reference, so the rules outlive this one.
    g_object_unref(provider);
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* move = static_cast<PendingMove*>(data);
    // GTK reports a double click's second press as a plain press first and then as
    // GDK_2BUTTON_PRESS; disarming here undoes what that plain press armed, so maximising is not
    // followed by a move.
    move->armed = false;
    if (event->button != GDK_BUTTON_PRIMARY) return FALSE;
    if (event->type == GDK_2BUTTON_PRESS) {
        toggle_maximized(move->window);
    } else if (event->type == GDK_BUTTON_PRESS) {
        *move = {move->window, event->button, event->x_root, event->y_root, true};
    }
    return TRUE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
    auto* move = static_cast<PendingMove*>(data);
    if (!move->armed) return FALSE;
    // A release can go elsewhere, as when another grab takes the pointer; the button state then
    // shows that the press is over.
    if (!(event->state & GDK_BUTTON1_MASK)) {
        move->armed = false;
        return FALSE;
    }
    // The distance must exceed GTK's drag threshold on one axis: with a threshold of 8, a press at
    // x 100 still waits at 108 and moves the window at 109.
    if (!gtk_drag_check_threshold(widget, static_cast<int>(move->x_root), static_cast<int>(move->y_root),
                                  static_cast<int>(event->x_root), static_cast<int>(event->y_root)))
        return TRUE;
    // Disarmed before the handover, since the window manager takes the pointer and the release may
    // not arrive here.
    move->armed = false;
    begin_window_move(move->window, move->button, static_cast<int>(move->x_root), static_cast<int>(move->y_root),
                      event->time);
    return TRUE;
}

gboolean on_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<PendingMove*>(data)->armed = false;
    return FALSE;
}

// One edge's controls: a header bar showing `layout`'s buttons, without a title, in an
// event box that takes the presses on its bare parts.
GtkWidget* controls(GtkWidget* window, const std::string& layout, GtkAlign edge, GtkWidget** bar_out) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), layout.c_str());
    // Takes the place of the header bar's own title labels, and stays hidden through a show_all on
    // the window.
    GtkWidget* no_title = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(no_title, TRUE);
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), no_title);
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "lurvik-title-controls");

    GtkWidget* box = gtk_event_box_new();
    // Without a visible window the event box paints nothing, so the page's title row shows
    // through.
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_BUTTON1_MOTION_MASK);
    gtk_container_add(GTK_CONTAINER(box), bar);
    // An overlay stretches a child that fills over its whole area; these alignments keep the box
    // to its corner and leave the rest of the page clickable.
    gtk_widget_set_halign(box, edge);
    gtk_widget_set_valign(box, GTK_ALIGN_START);
    auto* move = new PendingMove{window};
    // The box owns the state its handlers share, which is freed along with it.
    g_object_set_data_full(G_OBJECT(box), "lurvik-pending-move", move,
                           [](gpointer p) { delete static_cast<PendingMove*>(p); });
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_press), move);
    g_signal_connect(box, "motion-notify-event", G_CALLBACK(on_motion), move);
    g_signal_connect(box, "button-release-event", G_CALLBACK(on_release), move);
    *bar_out = bar;
    return box;
}

int shown_width(GtkWidget* widget) {
    // A widget not shown takes no room, whatever width it would ask for.
    if (!widget || !gtk_widget_get_visible(widget)) return 0;
    int minimum = 0, natural = 0;
    gtk_widget_get_preferred_width(widget, &minimum, &natural);
    // The overlay gives a child that does not fill its natural width, so this is the room it
    // covers.
    return natural;
}

}  // namespace

TitleBar install_title_bar(GtkWidget* window, GtkWidget* content, GtkWidget* menu, GtkAccelGroup* accel) {
    install_style_once();
    // A title bar that is never shown: GTK draws the frame itself and asks the window
    // manager for none, so no second title bar sits above the page's.
    GtkWidget* none = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(none, TRUE);
    gtk_window_set_titlebar(GTK_WINDOW(window), none);

    gchar* setting = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-decoration-layout", &setting, nullptr);
    TitleBarLayout layout = parse_decoration_layout(setting ? setting : "");
    g_free(setting);

    TitleBar bar;
    bar.overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(bar.overlay), content);
    GtkWidget* left_bar = nullptr;
    GtkWidget* right_bar = nullptr;
    bar.left = controls(window, left_side_layout(layout), GTK_ALIGN_START, &left_bar);
    bar.right = controls(window, right_side_layout(layout), GTK_ALIGN_END, &right_bar);
    // The header bar has padding even without buttons; hidden, the left box covers nothing and
    // shown_width gives 0 for it. The right box needs no such case, as it holds the menu button.
    if (layout.left.empty()) gtk_widget_set_no_show_all(bar.left, TRUE);

    bar.menu_button = gtk_menu_button_new();
    gtk_button_set_image(GTK_BUTTON(bar.menu_button),
                         gtk_image_new_from_icon_name("open-menu-symbolic", GTK_ICON_SIZE_BUTTON));
    gtk_button_set_relief(GTK_BUTTON(bar.menu_button), GTK_RELIEF_NONE);
    // A click keeps the keyboard where it was (a terminal keeps its focus).
    gtk_widget_set_focus_on_click(bar.menu_button, FALSE);
    gtk_widget_set_tooltip_text(bar.menu_button, "Main Menu (F10)");
    atk_object_set_name(gtk_widget_get_accessible(bar.menu_button), "Main Menu");
    gtk_menu_button_set_popup(GTK_MENU_BUTTON(bar.menu_button), menu);
    gtk_widget_add_accelerator(bar.menu_button, "clicked", accel, GDK_KEY_F10, static_cast<GdkModifierType>(0),
                               static_cast<GtkAccelFlags>(0));
    gtk_header_bar_pack_end(GTK_HEADER_BAR(right_bar), bar.menu_button);

    gtk_overlay_add_overlay(GTK_OVERLAY(bar.overlay), bar.left);
    gtk_overlay_add_overlay(GTK_OVERLAY(bar.overlay), bar.right);
    gtk_container_add(GTK_CONTAINER(window), bar.overlay);
    return bar;
}

TitleBarInsets title_bar_insets(const TitleBar& bar) {
    return title_bar_insets(shown_width(bar.left), shown_width(bar.right));
}

void begin_window_move(GtkWidget* window, unsigned button, int x_root, int y_root, unsigned time) {
    gtk_window_begin_move_drag(GTK_WINDOW(window), static_cast<gint>(button), x_root, y_root, time);
}

void toggle_maximized(GtkWidget* window) {
    if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
    else gtk_window_maximize(GTK_WINDOW(window));
}

}  // namespace lurvik::desktop
