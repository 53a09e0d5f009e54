/*
 * Connects handlers to a web view's signals and gives the view its injected script and background
 * colour. The apply, ask, keep and track functions at the end each connect callbacks from the
 * unnamed namespace, and WebKit or GTK calls those back on the main loop. A callback's return
 * value decides who acts next: FALSE passes the event on to the engine, TRUE ends it here. The
 * callbacks share no state, except that the three pointer callbacks write to the one PointerPress
 * given as their user data.
 */
#include "shell/gtk_page_policies.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "page/page_bridge.h"
#include "shell/navigation_policy.h"
#include "shell/pointer_press.h"

namespace lurvik::desktop {

namespace {

// Turns WebKit's request into the terms decide_navigation takes and carries out its verdict. FALSE
// leaves the decision to WebKit's default handling, TRUE means it has been settled here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // A response decision is not a navigation decision, so the cast below would be wrong for it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    bool link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    switch (decide_navigation(new_window ? NavigationRequest::NewWindow : NavigationRequest::Navigation, link_clicked,
                              uri)) {
        case NavigationVerdict::Allow: return FALSE;
        // The page stays where it is: after the launch, control reaches the ignore below just as a
        // refusal does.
        case NavigationVerdict::OpenOutside: g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr); break;
        case NavigationVerdict::Refuse: break;
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

// Ends what on_script_dialog began. The answer has to be set before the close, which lets the
// page's script continue. Escape or the window's close button gives a response other than OK, so
// confirm() then returns false.
void on_script_dialog_response(GtkDialog* box, gint response, gpointer data) {
    auto* script = static_cast<WebKitScriptDialog*>(data);
    if (webkit_script_dialog_get_dialog_type(script) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
        webkit_script_dialog_confirm_set_confirmed(script, response == GTK_RESPONSE_OK);
    webkit_script_dialog_close(script);
    // Gives back the reference on_script_dialog took.
    webkit_script_dialog_unref(script);
    gtk_widget_destroy(GTK_WIDGET(box));
}

// Shows the box and returns at once instead of running a nested main loop;
// on_script_dialog_response delivers the answer later.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
    auto type = webkit_script_dialog_get_dialog_type(dialog);
    if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
    bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    // For a view that is in no window this returns the topmost widget, not a window, hence the
    // type check before it is used as the parent.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The page's text is passed as an argument to "%s", so a message such as "50%s done" is shown
    // literally and not read as a format.
    GtkWidget* box = gtk_message_dialog_new(GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                            confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                            confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                            webkit_script_dialog_get_message(dialog));
    gtk_window_set_title(GTK_WINDOW(box), "Lurvik");
    // WebKit would otherwise finish with the dialog when this handler returns, before the user has
    // answered.
    webkit_script_dialog_ref(dialog);
    g_signal_connect(box, "response", G_CALLBACK(on_script_dialog_response), dialog);
    gtk_widget_show(box);
    return TRUE;
}

// Anything not listed stays in the menu. That includes separators and custom items, which
// on_context_menu must still be able to see.
bool is_browser_navigation(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
        case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP:
        case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK: return true;
        default: return false;
    }
}

// Works in three passes: navigation items go, then leading and doubled separators, then a trailing
// one. For example Back, separator, Copy, separator, Reload becomes separator, Copy, separator,
// then Copy, separator, then Copy alone. Back, separator, Reload ends up empty, and returning TRUE
// keeps an empty menu from showing.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    // Backwards, so that removing an item leaves the positions still to visit as they were.
    for (int i = static_cast<int>(webkit_context_menu_get_n_items(menu)) - 1; i >= 0; --i) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, static_cast<guint>(i));
        if (is_browser_navigation(webkit_context_menu_item_get_stock_action(item)))
            webkit_context_menu_remove(menu, item);
    }
    // Separators with nothing left to separate go too.
    bool previous_was_separator = true;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu);) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        bool separator = webkit_context_menu_item_is_separator(item);
        if (separator && previous_was_separator) {
            webkit_context_menu_remove(menu, item);
            // The position is not advanced, because the next item has moved into the place of the
            // removed one.
            continue;
        }
        previous_was_separator = separator;
        ++i;
    }
    // The count is read anew on each turn, so the loop also ends when the last item has gone.
    while (guint n = webkit_context_menu_get_n_items(menu)) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, n - 1);
        if (!webkit_context_menu_item_is_separator(item)) break;
        webkit_context_menu_remove(menu, item);
    }
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// GTK reports a double click as an extra event of type GDK_2BUTTON_PRESS through this same signal,
// so the type is passed on as a flag. The root coordinates lose their fraction: 812.7 becomes 812.
gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<PointerPress*>(data)->pressed(event->button, event->type == GDK_BUTTON_PRESS,
                                              static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                                              event->time);
    // The view still needs the press for clicks and selection, so it is only observed here, as in
    // the two handlers below.
    return FALSE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
    static_cast<PointerPress*>(data)->moved(event->time);
    return FALSE;
}

gboolean on_release(GtkWidget*, GdkEventButton* event, gpointer data) {
    static_cast<PointerPress*>(data)->released(event->button);
    return FALSE;
}

}  // namespace

void apply_navigation_policy(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
}

void ask_script_dialogs_natively(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

void keep_browser_navigation_out_of_menus(WebKitWebView* view) {
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

void track_pointer_presses(WebKitWebView* view, PointerPress* press) {
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), press);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), press);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_release), press);
}

// The user script applies to documents loaded after it is added, so this has to come before the
// first load. The two null lists put no restriction on the page's address.
void inject_page_bridge(WebKitWebView* view, const TitleBarInsets& insets, WindowTheme initial_theme) {
    std::string script(PageBridge::injected_script(insets, initial_theme));
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), user_script);
    // The content manager holds its own reference.
    webkit_user_script_unref(user_script);
}

void set_page_background(WebKitWebView* view, const GlassTint& background) {
    // GdkRGBA takes channels from 0 to 1. Dividing by 255.0 and not 255 keeps the fraction: 128
    // gives about 0.502, where integer division would give 0.
    GdkRGBA rgba{background.red / 255.0, background.green / 255.0, background.blue / 255.0, background.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
}

}  // namespace lurvik::desktop
