#pragma once
// Where a window's keys go. The page sees each key first and the menu's accelerators
// answer only what it leaves alone; the page's view holds the keyboard focus when the
// window opens and whenever it is activated again, and the menu button, which takes it
// only from F10 or a click, gives it back when its menu closes.

typedef struct _GtkWidget GtkWidget;

namespace lurvik::desktop {

// The page first (a terminal's Ctrl+W is its shell's), then the window's accelerators.
void route_keys_page_first(GtkWidget* window);

// `page` is the window's web view, `menu_button` the title bar's; before the window is shown.
void keep_keyboard_on_page(GtkWidget* window, GtkWidget* page, GtkWidget* menu_button);

}  // namespace lurvik::desktop
