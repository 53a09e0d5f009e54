#pragma once
// Images a page made through the window shell's commands, kept by resource id until the
// page closes them. Main thread only.

#include <cstdint>
#include <map>
#include <optional>

#include "native_platform.h"

namespace lurvik::desktop {

class ShellResources {
public:
    std::uint32_t add_image(RgbaImage image) {
        std::uint32_t rid = next_id_++;
        images_.emplace(rid, std::move(image));
        return rid;
    }
    const RgbaImage* image(std::uint32_t rid) const {
        auto it = images_.find(rid);
        return it == images_.end() ? nullptr : &it->second;
    }
    // False when nothing had the id.
    bool close(std::uint32_t rid) { return images_.erase(rid) > 0; }

private:
    std::uint32_t next_id_ = 1;
    std::map<std::uint32_t, RgbaImage> images_;
};

}  // namespace lurvik::desktop
