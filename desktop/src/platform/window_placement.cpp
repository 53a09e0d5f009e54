#include "platform/window_placement.h"

#include <algorithm>

namespace lurvik::desktop {

WindowSizes first_sizes(const WindowSpec& spec, const ScreenRect& work_area) {
    auto within = [](int size, int room) { return room > 0 ? std::min(size, room) : size; };
    return {within(spec.width, work_area.width), within(spec.height, work_area.height),
            within(spec.min_width, work_area.width), within(spec.min_height, work_area.height)};
}

ScreenPoint centred_over(const ScreenRect& over, int width, int height, const ScreenRect& work_area) {
    // The far edge first, so that a window larger than the area keeps its top-left corner in it.
    auto place = [](int start, int size, int area_start, int area_size) {
        return std::max(std::min(start, area_start + area_size - size), area_start);
    };
    return {place(over.x + (over.width - width) / 2, width, work_area.x, work_area.width),
            place(over.y + (over.height - height) / 2, height, work_area.y, work_area.height)};
}

}  // namespace lurvik::desktop
