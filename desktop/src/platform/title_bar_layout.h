#pragma once
// Where the window's own buttons go on Linux: the desktop's decoration layout
// ("close,minimize:maximize", GTK's gtk-decoration-layout) split into the buttons at the
// left edge of the title row and those at the right, and the room the page's title row
// leaves at each edge for them.

#include <string>
#include <string_view>
#include <vector>

namespace lurvik::desktop {

struct TitleBarLayout {
    // Button names in order, each one of "icon", "minimize", "maximize" and "close".
    std::vector<std::string> left;
    std::vector<std::string> right;
};

// Names the shell cannot draw ("menu", "appmenu", unknown ones) are left out; without a
// colon every button is on the left.
TitleBarLayout parse_decoration_layout(std::string_view layout);

// The layout of one side alone, in the same notation: "close,minimize:" or ":maximize".
std::string left_side_layout(const TitleBarLayout& layout);
std::string right_side_layout(const TitleBarLayout& layout);

// Room, in CSS pixels, that a page's title row leaves free at its left and right edges.
struct TitleBarInsets {
    int left = 12;
    int right = 12;
};

// The edge's margin when nothing of the shell's sits there, and the gap between the
// shell's buttons and the page's own controls.
inline constexpr int kBareTitleRowEdgePx = 12;
inline constexpr int kTitleRowGapPx = 6;
// The height of the page's title row, in which the shell's buttons are centred.
inline constexpr int kTitleRowHeightPx = 40;

// `left_width` and `right_width`: what the shell's controls take at each edge (0: none).
TitleBarInsets title_bar_insets(int left_width, int right_width);

}  // namespace lurvik::desktop
