#pragma once
// Where a new window goes and how large it first is. A window never opens larger than the
// work area of its monitor (whatever the display's scale), and one opened over another is
// centred on it. Sizes and places are in the window system's logical pixels.

#include "platform/window_shell.h"

namespace lurvik::desktop {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ScreenRect&) const = default;
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

struct WindowSizes {
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool operator==(const WindowSizes&) const = default;
};

// The first and smallest sizes `spec` asks for, each shrunk to `work_area` where it is larger.
WindowSizes first_sizes(const WindowSpec& spec, const ScreenRect& work_area);

// The top-left corner of a `width`×`height` window centred over `over`, moved into
// `work_area` as far as it fits there.
ScreenPoint centred_over(const ScreenRect& over, int width, int height, const ScreenRect& work_area);

}  // namespace lurvik::desktop
