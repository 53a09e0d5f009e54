#include "shell/gtk_accelerator.h"

namespace lurvik::desktop {

bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods) {
    unsigned modifiers = 0;
    std::string rest = text;
    std::size_t plus;
    while ((plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size()) {
        std::string part = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        if (part == "CmdOrCtrl" || part == "Ctrl" || part == "Control") modifiers |= GDK_CONTROL_MASK;
        else if (part == "Shift") modifiers |= GDK_SHIFT_MASK;
        else if (part == "Alt") modifiers |= GDK_MOD1_MASK;
    }
    // A single character is its own key (GTK names punctuation: "comma", "grave"); letters
    // are lower case. Longer names are GTK's, but for Enter.
    if (rest.size() == 1) {
        *key = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(rest[0])));
        if (*key & 0x01000000) *key = 0;  // no key of its own, only a Unicode value
    } else {
        GdkModifierType named{};
        gtk_accelerator_parse(rest == "Enter" ? "Return" : rest.c_str(), key, &named);
        modifiers |= named;
    }
    *mods = static_cast<GdkModifierType>(modifiers);
    return *key != 0;
}

}  // namespace lurvik::desktop
