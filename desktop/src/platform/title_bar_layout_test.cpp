#include "platform/title_bar_layout.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

using Names = std::vector<std::string>;

TEST(TitleBarLayout, SplitsTheDesktopsLayoutIntoTheButtonsOfEachSide) {
    struct Case {
        std::string layout;
        Names left, right;
        std::string left_side, right_side;
    } cases[] = {
        // GTK's own default: the "menu" there is an application menu the shell does not draw.
        {"menu:minimize,maximize,close", {}, {"minimize", "maximize", "close"}, ":", ":minimize,maximize,close"},
        // GNOME's default.
        {"appmenu:close", {}, {"close"}, ":", ":close"},
        // Buttons on the left, as some desktops have them.
        {"close,minimize,maximize:", {"close", "minimize", "maximize"}, {}, "close,minimize,maximize:", ":"},
        {"icon:close", {"icon"}, {"close"}, "icon:", ":close"},
        // No colon: all on the left. Spaces, unknown and repeated names are dropped.
        {"close, maximize", {"close", "maximize"}, {}, "close,maximize:", ":"},
        {"spacer,close:close,bogus,minimize,minimize", {"close"}, {"minimize"}, "close:", ":minimize"},
        {"", {}, {}, ":", ":"},
        {":", {}, {}, ":", ":"},
    };
    for (const auto& c : cases) {
        TitleBarLayout layout = parse_decoration_layout(c.layout);
        EXPECT_EQ(layout.left, c.left) << c.layout;
        EXPECT_EQ(layout.right, c.right) << c.layout;
        EXPECT_EQ(left_side_layout(layout), c.left_side) << c.layout;
        EXPECT_EQ(right_side_layout(layout), c.right_side) << c.layout;
    }
}

TEST(TitleBarLayout, TheTitleRowLeavesRoomOnlyWhereTheShellsControlsAre) {
    struct Case {
        int left_width, right_width, left, right;
    } cases[] = {
        {0, 0, kBareTitleRowEdgePx, kBareTitleRowEdgePx},
        {0, 170, kBareTitleRowEdgePx, 170 + kTitleRowGapPx},
        {90, 40, 90 + kTitleRowGapPx, 40 + kTitleRowGapPx},
    };
    for (const auto& c : cases) {
        TitleBarInsets insets = title_bar_insets(c.left_width, c.right_width);
        EXPECT_EQ(insets.left, c.left) << c.left_width;
        EXPECT_EQ(insets.right, c.right) << c.right_width;
    }
}

}  // namespace
}  // namespace lurvik::desktop
