/*
 * Picks the colours behind a window and its page, and carries glass and theme changes to the main
 * thread. Both setters post their work through the shell and fail if it refuses the post; the
 * glass change returns at once, while the theme change waits for the main thread's answer.
 */
#include "platform/appearance.h"

#include <future>
#include <memory>

namespace lurvik::desktop {

GlassTint window_tint(bool dark, bool composited) {
    GlassTint tint = dark ? kDarkGlassTint : kLightGlassTint;
    if (!composited) tint.alpha = 255;
    return tint;
}

GlassTint page_background(bool dark, bool composited) {
    return composited ? GlassTint{0, 0, 0, 0} : window_tint(dark, false);
}

std::optional<WindowTheme> requested_theme(std::string_view mode) {
    if (mode == "dark") return WindowTheme::Dark;
    if (mode == "light") return WindowTheme::Light;
    return std::nullopt;
}

DesktopStatus set_liquid_glass(WindowShell& shell, const std::string& label, bool enabled, bool dark) {
    // The task may run after this function has returned, so it copies the label and holds only a
    // pointer to the shell, which must outlive it.
    WindowShell* target = &shell;
    if (!shell.post_to_main([target, label, enabled, dark] { target->apply_glass(label, enabled, dark); }))
        return fail("the window shell no longer runs");
    return Ok{};
}

DesktopResult<std::string> set_appearance_mode(WindowShell& shell, const std::string& label, std::string_view mode) {
    auto theme = requested_theme(mode);
    auto reply = std::make_shared<std::promise<std::string>>();
    auto answer = reply->get_future();
    WindowShell* target = &shell;
    bool posted = shell.post_to_main([target, label, theme, reply] {
        target->set_theme(label, theme);
        // Read in the same task, right after the change, so the answer is what the window shows,
        // not the mode asked for.
        auto shown = target->theme(label);
        reply->set_value(shown == WindowTheme::Light ? "light" : "dark");
    });
    if (!posted) return fail("the window shell no longer runs");
    try {
        return answer.get();
    } catch (const std::future_error&) {
        return fail("receiving on a closed channel");
    }
}

}  // namespace lurvik::desktop
