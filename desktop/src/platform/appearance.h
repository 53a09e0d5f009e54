#pragma once
// The windows' translucent background tinted to the front end's theme, and the
// per-window light, dark or system appearance.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/window_shell.h"

namespace lurvik::desktop {

struct GlassTint {
    std::uint8_t red, green, blue, alpha;
    bool operator==(const GlassTint&) const = default;
};

inline constexpr int kGlassCornerRadius = 12;
inline constexpr GlassTint kDarkGlassTint{28, 28, 31, 90};
inline constexpr GlassTint kLightGlassTint{248, 247, 243, 90};

// The window's tint as drawn: without a compositor nothing shows through a translucent
// window, so there it is opaque and the page's translucent surfaces sit on their theme's
// colour.
GlassTint window_tint(bool dark, bool composited);

// The web view's own background. Under a compositor none, so the window's glass shows
// through the page. Without one the window's opaque tint: an uncomposited view that is
// clear keeps what it drew before wherever the page repaints translucent parts (the title
// row's controls drawn over their earlier frames, ghosted until an input redraws all), and
// it is the colour the window shows before the page's first paint.
GlassTint page_background(bool dark, bool composited);

// "dark" and "light" exactly; anything else follows the system.
std::optional<WindowTheme> requested_theme(std::string_view mode);

// Posts the glass change for `label` to the main thread without waiting.
DesktopStatus set_liquid_glass(WindowShell& shell, const std::string& label, bool enabled, bool dark);

// Sets the window's theme on the main thread and answers what it shows afterwards
// ("dark" when it cannot be read).
DesktopResult<std::string> set_appearance_mode(WindowShell& shell, const std::string& label, std::string_view mode);

}  // namespace lurvik::desktop
