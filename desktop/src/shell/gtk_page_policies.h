#pragma once
// The policies a window's web view is built from, each installed on its own: where the
// page may navigate, how its alert() and confirm() ask, the presses a drag region moves the
// window from, the page bridge injected before the page's scripts, and the background the
// page is drawn on.

#include "platform/appearance.h"
#include "platform/title_bar_layout.h"
#include "platform/window_shell.h"

typedef struct _WebKitWebView WebKitWebView;

namespace lurvik::desktop {

class PointerPress;

// decide_navigation (navigation_policy.h) for every request of the view.
void apply_navigation_policy(WebKitWebView* view);

// The page's alert() and confirm() ask through the desktop's own dialog, titled by the
// application rather than by the page's address; other dialogs are the engine's.
void ask_script_dialogs_natively(WebKitWebView* view);

// The view's own right-click menu keeps what acts on the page's content (Cut, Copy, Paste,
// spelling) and loses the browser's navigation (Back, Forward, Stop, Reload, which would drop
// unsaved edits), opening and downloading elsewhere; where nothing is left, none shows.
void keep_browser_navigation_out_of_menus(WebKitWebView* view);

// Keeps `press` up to date with the view's pointer events; `press` outlives the view.
void track_pointer_presses(WebKitWebView* view, PointerPress* press);

// The page learns where the window's buttons are and the appearance it opens in before its
// scripts run (top frame only).
void inject_page_bridge(WebKitWebView* view, const TitleBarInsets& insets, WindowTheme initial_theme);

void set_page_background(WebKitWebView* view, const GlassTint& background);

}  // namespace lurvik::desktop
