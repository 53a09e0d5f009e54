/*
 * Turns a decoration layout into button lists for the two sides and back into text, and works out
 * the room for them. Parsing drops names that are not drawn and repeats, so the text written back
 * can be shorter than what was read.
 */
#include "platform/title_bar_layout.h"

#include <algorithm>
#include <array>

namespace lurvik::desktop {

namespace {

std::vector<std::string> buttons_of(std::string_view side) {
    static constexpr std::array<std::string_view, 4> kDrawn = {"icon", "minimize", "maximize", "close"};
    std::vector<std::string> names;
    while (!side.empty()) {
        std::size_t comma = side.find(',');
        std::string_view name = side.substr(0, comma);
        // The last name has no comma: substr has already taken the rest, and emptying side ends
        // the loop.
        side = comma == std::string_view::npos ? std::string_view() : side.substr(comma + 1);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        bool drawn = std::find(kDrawn.begin(), kDrawn.end(), name) != kDrawn.end();
        // The first mention fixes a button's place; "minimize,close,minimize" gives minimize,
        // close.
        if (drawn && std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
    return text;
}

}  // namespace

// For "close:minimize,close" the left side gets close and the right side only minimize.
TitleBarLayout parse_decoration_layout(std::string_view layout) {
    std::size_t colon = layout.find(':');
    TitleBarLayout result;
    // Without a colon the count is npos, so the whole text goes left.
    result.left = buttons_of(layout.substr(0, colon));
    if (colon != std::string_view::npos) {
        result.right = buttons_of(layout.substr(colon + 1));
        // A button named on both sides stays where it was named first.
        std::erase_if(result.right, [&](const std::string& name) {
            return std::find(result.left.begin(), result.left.end(), name) != result.left.end();
        });
    }
    return result;
}

std::string left_side_layout(const TitleBarLayout& layout) { return joined(layout.left) + ":"; }

std::string right_side_layout(const TitleBarLayout& layout) { return ":" + joined(layout.right); }

TitleBarInsets title_bar_insets(int left_width, int right_width) {
    // The gap is added only beside real controls: 170 gives 176, while 0 gives the bare margin of
    // 12.
    auto inset = [](int width) { return width > 0 ? width + kTitleRowGapPx : kBareTitleRowEdgePx; };
    return {inset(left_width), inset(right_width)};
}

}  // namespace lurvik::desktop
