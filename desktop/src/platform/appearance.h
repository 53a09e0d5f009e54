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

// "dark" and "light" exactly; anything else follows the system.
std::optional<WindowTheme> requested_theme(std::string_view mode);

// Posts the glass change for `label` to the main thread without waiting.
DesktopStatus set_liquid_glass(WindowShell& shell, const std::string& label, bool enabled, bool dark);

// Sets the window's theme on the main thread and answers what it shows afterwards
// ("dark" when it cannot be read).
DesktopResult<std::string> set_appearance_mode(WindowShell& shell, const std::string& label, std::string_view mode);

}  // namespace lurvik::desktop
