#pragma once
// A chord as the key table and the page's menus write it ("CmdOrCtrl+Shift+R", "Ctrl+,")
// in GTK's terms; Command is Control on Linux.

#include <gtk/gtk.h>

#include <string>

namespace lurvik::desktop {

// False when GTK knows no such key.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods);

}  // namespace lurvik::desktop
