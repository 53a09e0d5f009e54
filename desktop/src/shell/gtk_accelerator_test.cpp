/*
 * Checks parse_accelerator on chords that between them take its branches for single characters and
 * for named keys.
 */
#include "shell/gtk_accelerator.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

TEST(GtkAccelerator, ReadsTheTablesChordsInGtksTerms) {
    // Letters are expected in lower case with Shift kept in the mask: "CmdOrCtrl+Shift+R" gives
    // GDK_KEY_r, not GDK_KEY_R. "F10" has no plus sign and so no modifiers.
    struct Case {
        const char* text;
        guint key;
        GdkModifierType mods;
    } cases[] = {
        {"CmdOrCtrl+Shift+R", GDK_KEY_r, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"Ctrl+P", GDK_KEY_p, GDK_CONTROL_MASK},
        {"Control+Alt+T", GDK_KEY_t, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK)},
        {"CmdOrCtrl+,", GDK_KEY_comma, GDK_CONTROL_MASK},
        {"Ctrl+Shift+\\", GDK_KEY_backslash, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"Ctrl+`", GDK_KEY_grave, GDK_CONTROL_MASK},
        {"CmdOrCtrl+=", GDK_KEY_equal, GDK_CONTROL_MASK},
        {"CmdOrCtrl+-", GDK_KEY_minus, GDK_CONTROL_MASK},
        {"CmdOrCtrl+Shift+Enter", GDK_KEY_Return, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)},
        {"F10", GDK_KEY_F10, static_cast<GdkModifierType>(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        guint key = 0;
        GdkModifierType mods{};
        ASSERT_TRUE(parse_accelerator(c.text, &key, &mods));
        EXPECT_EQ(key, c.key);
        EXPECT_EQ(mods, c.mods);
    }
    guint key = 0;
    GdkModifierType mods{};
    // A longer name goes to GTK's own parser, which sets the key to 0 when it does not know it.
    EXPECT_FALSE(parse_accelerator("Ctrl+NoSuchKey", &key, &mods));
}

}  // namespace
}  // namespace lurvik::desktop
