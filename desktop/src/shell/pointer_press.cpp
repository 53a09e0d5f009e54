/*
 * Tracks one press from button down to release or take-over; a press that fails the first check
 * leaves the earlier state as it was.
 */
#include "shell/pointer_press.h"

namespace lurvik::desktop {

void PointerPress::pressed(unsigned button, bool single, int x_root, int y_root, unsigned time) {
    if (!single || button != kPrimaryButton) return;
    press_ = {button, x_root, y_root, time};
    held_ = true;
}

// Only the time advances; the coordinates stay those of the press.
void PointerPress::moved(unsigned time) { press_.time = time; }

void PointerPress::released(unsigned button) {
    if (button == press_.button) held_ = false;
}

std::optional<HeldPress> PointerPress::take_held() {
    if (!held_) return std::nullopt;
    held_ = false;
    return press_;
}

}  // namespace lurvik::desktop
