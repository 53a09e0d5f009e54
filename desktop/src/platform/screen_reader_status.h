#pragma once
// Whether the system's screen reader runs, as the accessibility service tells it, and the
// event that tells pages when that changes.

#include <functional>
#include <optional>
#include <string_view>

namespace lurvik::desktop {

// Sent to every page with a boolean payload.
inline constexpr std::string_view kScreenReaderChangedEvent = "screen-reader-changed";

class ScreenReaderStatus {
public:
    virtual ~ScreenReaderStatus() = default;
    // None when the service cannot be asked.
    virtual std::optional<bool> enabled() = 0;
};

}  // namespace lurvik::desktop
