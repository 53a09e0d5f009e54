/*
 * Tables of cases run through first_sizes and centred_over and compared as whole values. A failing
 * case prints its description, because the loops stream it into the expectation.
 */
#include "platform/window_placement.h"

#include <gtest/gtest.h>

namespace lurvik::desktop {
namespace {

WindowSpec spec(int width, int height, int min_width, int min_height) {
    WindowSpec s;
    s.width = width;
    s.height = height;
    s.min_width = min_width;
    s.min_height = min_height;
    return s;
}

TEST(WindowPlacement, FirstSizesNeverExceedTheWorkArea) {
    struct Case {
        std::string what;
        ScreenRect area;
        WindowSizes sizes;
    } cases[] = {
        {"room to spare", {0, 0, 1920, 1160}, {1440, 920, 960, 620}},
        // 1600x1000 at scale 2, less a panel.
        {"a scaled small screen", {0, 16, 800, 484}, {800, 484, 800, 484}},
        {"narrow only", {0, 0, 1280, 1024}, {1280, 920, 960, 620}},
        {"no work area known", {0, 0, 0, 0}, {1440, 920, 960, 620}},
    };
    for (const auto& c : cases) EXPECT_EQ(first_sizes(spec(1440, 920, 960, 620), c.area), c.sizes) << c.what;
}

// Places worked by hand for a 1920×1170 area starting at y 30. At the right edge, x is 1500 + (400
// - 880) / 2 = 1260, pulled back to 1920 - 880 = 1040. The 2000 wide window gives -40, then -80
// from the far edge, and the near edge wins with 0.
TEST(WindowPlacement, CentredOverTheOtherWindowAndKeptInTheWorkArea) {
    const ScreenRect area{0, 30, 1920, 1170};
    struct Case {
        std::string what;
        ScreenRect over;
        int width, height;
        ScreenPoint at;
    } cases[] = {
        {"centred", {300, 200, 1440, 920}, 880, 560, {580, 380}},
        {"over a window at the right edge", {1500, 200, 400, 300}, 880, 560, {1040, 70}},
        {"over a window partly above the area", {100, -200, 400, 300}, 880, 560, {0, 30}},
        {"larger than the area", {0, 30, 1920, 1170}, 2000, 1300, {0, 30}},
    };
    for (const auto& c : cases) EXPECT_EQ(centred_over(c.over, c.width, c.height, area), c.at) << c.what;
}

}  // namespace
}  // namespace lurvik::desktop
