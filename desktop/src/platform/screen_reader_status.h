#pragma once
// Whether the system's screen reader runs, as the accessibility service tells it; pages
// learn of its changes through kScreenReaderChangedEvent (page_events.h).

#include <functional>
#include <optional>
#include <string_view>

#include "platform/page_events.h"

namespace lurvik::desktop {

class ScreenReaderStatus {
public:
    virtual ~ScreenReaderStatus() = default;
    // None when the service cannot be asked.
    virtual std::optional<bool> enabled() = 0;
};

}  // namespace lurvik::desktop
