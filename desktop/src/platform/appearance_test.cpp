/*
 * Checks the window and page colours for both themes, with and without a compositor: with one the
 * window keeps its translucent tint over a clear page, without one both take the same colour at
 * alpha 255.
 */
#include "platform/appearance.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

TEST(Appearance, WithoutACompositorTheWindowAndThePageAreOpaqueInTheirTheme) {
    struct Case {
        bool dark, composited;
        GlassTint window, page;
    } cases[] = {
        {true, true, kDarkGlassTint, {0, 0, 0, 0}},
        {false, true, kLightGlassTint, {0, 0, 0, 0}},
        {true, false, {28, 28, 31, 255}, {28, 28, 31, 255}},
        {false, false, {248, 247, 243, 255}, {248, 247, 243, 255}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(window_tint(c.dark, c.composited), c.window) << c.dark << c.composited;
        EXPECT_EQ(page_background(c.dark, c.composited), c.page) << c.dark << c.composited;
    }
}

}  // namespace
}  // namespace lurvik::desktop
