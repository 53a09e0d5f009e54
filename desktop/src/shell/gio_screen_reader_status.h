#pragma once
// The screen reader's state on Linux: the AT-SPI bus's org.a11y.Status property
// ScreenReaderEnabled, which GNOME's and other desktops' accessibility settings set when
// a screen reader is turned on. Read over the session bus through GIO; the proxy keeps
// the value current and reports changes.

#include <functional>

#include "platform/screen_reader_status.h"

typedef struct _GDBusProxy GDBusProxy;

namespace lurvik::desktop {

class GioScreenReaderStatus final : public ScreenReaderStatus {
public:
    // Main thread, with a GLib main loop; `on_change` runs there with the new state.
    explicit GioScreenReaderStatus(std::function<void(bool)> on_change);
    ~GioScreenReaderStatus() override;
    GioScreenReaderStatus(const GioScreenReaderStatus&) = delete;
    GioScreenReaderStatus& operator=(const GioScreenReaderStatus&) = delete;

    std::optional<bool> enabled() override;

private:
    static void properties_changed(GDBusProxy* proxy, void* changed, const char* const* invalidated, void* self);

    std::function<void(bool)> on_change_;
    GDBusProxy* proxy_ = nullptr;
    unsigned long handler_ = 0;
    std::optional<bool> last_;
};

}  // namespace lurvik::desktop
