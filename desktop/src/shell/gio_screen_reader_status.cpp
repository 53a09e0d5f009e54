/*
 * Follows one D-Bus property through a proxy: the constructor takes a first reading and
 * subscribes, and later signals are compared with the last reading.
 */
#include "shell/gio_screen_reader_status.h"

#include <gio/gio.h>

namespace lurvik::desktop {

GioScreenReaderStatus::GioScreenReaderStatus(std::function<void(bool)> on_change) : on_change_(std::move(on_change)) {
    // Without a session bus or an accessibility bus there is nothing to follow.
    proxy_ = g_dbus_proxy_new_for_bus_sync(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                                           "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status", nullptr, nullptr);
    if (!proxy_) return;
    // Read before subscribing, so a first signal with the same value is not reported as a change.
    last_ = enabled();
    handler_ =
        g_signal_connect(proxy_, "g-properties-changed", G_CALLBACK(&GioScreenReaderStatus::properties_changed), this);
}

GioScreenReaderStatus::~GioScreenReaderStatus() {
    if (!proxy_) return;
    if (handler_) g_signal_handler_disconnect(proxy_, handler_);
    g_object_unref(proxy_);
}

std::optional<bool> GioScreenReaderStatus::enabled() {
    if (!proxy_) return std::nullopt;
    // Comes from the proxy's cache without a bus call; the reference returned is ours to release.
    GVariant* value = g_dbus_proxy_get_cached_property(proxy_, "ScreenReaderEnabled");
    if (!value) return std::nullopt;
    std::optional<bool> result;
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) result = g_variant_get_boolean(value) != FALSE;
    g_variant_unref(value);
    return result;
}

void GioScreenReaderStatus::properties_changed(GDBusProxy*, void*, const char* const*, void* self) {
    auto* status = static_cast<GioScreenReaderStatus*>(self);
    auto now = status->enabled();
    // The signal also fires for other properties. An unknown state leaves last_ alone, so on,
    // unknown, on reports nothing.
    if (!now || now == status->last_) return;
    status->last_ = now;
    if (status->on_change_) status->on_change_(*now);
}

}  // namespace lurvik::desktop
