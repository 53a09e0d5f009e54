#pragma once
// The window's own title bar on Linux. The page draws its title row at the window's top
// edge; over the row's corners the shell puts the window buttons where the desktop's
// decoration layout wants them (most Linux desktops: on the right only) and, on the right,
// the menu button, which F10 opens as well. Their bare parts move the window, and a double
// click there maximises or restores it, as a title bar's would. No window-manager title
// bar is drawn.

#include "platform/title_bar_layout.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkAccelGroup GtkAccelGroup;

namespace lurvik::desktop {

struct TitleBar {
    // The content with the controls over it; the window's child.
    GtkWidget* overlay = nullptr;
    // The controls at each edge; the left ones are hidden when the layout puts none there.
    GtkWidget* left = nullptr;
    GtkWidget* right = nullptr;
    GtkWidget* menu_button = nullptr;
};

// Makes `window` (not yet shown) draw its own frame without a title bar and puts `content`
// under the controls. `menu` is the application menu; F10 is added to `accel`.
TitleBar install_title_bar(GtkWidget* window, GtkWidget* content, GtkWidget* menu, GtkAccelGroup* accel);

// The room the page's title row leaves for the controls, once the window is shown.
TitleBarInsets title_bar_insets(const TitleBar& bar);

// Hands the window to the window manager to move, from a press of `button` at
// (`x_root`, `y_root`) on the screen; `time` is that of the pointer event that started it.
void begin_window_move(GtkWidget* window, unsigned button, int x_root, int y_root, unsigned time);
void toggle_maximized(GtkWidget* window);

}  // namespace lurvik::desktop
