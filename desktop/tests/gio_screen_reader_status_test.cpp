// The screen reader's state read from a stand-in accessibility bus service on a private
// session bus.

#include "shell/gio_screen_reader_status.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lurvik::desktop {
namespace {

// The property names must match those that the getter compares and that set puts into its signal.
constexpr const char* kStatusInterface = R"(
<node>
  <interface name="org.a11y.Status">
    <property name="IsEnabled" type="b" access="readwrite"/>
    <property name="ScreenReaderEnabled" type="b" access="readwrite"/>
  </interface>
</node>)";

// Runs the main loop until `cond` holds or the deadline passes.
bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
    // The condition is tested before the clock, so one that already holds succeeds without
    // dispatching anything. The steady clock keeps the limit immune to changes of the system time.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        // The iteration does not block, so an idle loop sleeps 2 ms between looks instead of
        // spinning, while pending events are handled without a pause.
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    return true;
}

// What the accessibility bus launcher offers: org.a11y.Status on /org/a11y/bus. It runs on
// a connection and a thread of its own, as another process would.
class StandInA11yBus {
public:
    explicit StandInA11yBus(const std::string& address) {
        std::promise<void> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            context_ = g_main_context_new();
            // Must come before the object is registered: GDBus delivers calls on the context that
            // is the thread's default at registration, here the one this thread's loop runs.
            g_main_context_push_thread_default(context_);
            loop_ = g_main_loop_new(context_, FALSE);
            bus_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kStatusInterface, nullptr);
            static const GDBusInterfaceVTable vtable = {
                nullptr,
                +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
                    gpointer self) -> GVariant* {
                    // Runs on the service's thread, as the writes in set do, so the two flags need
                    // no lock.
                    auto* bus = static_cast<StandInA11yBus*>(self);
                    return g_variant_new_boolean(std::string(property) == "IsEnabled" ? bus->is_enabled_
                                                                                      : bus->reader_);
                },
                nullptr,
                {},
            };
            g_dbus_connection_register_object(bus_, "/org/a11y/bus", info->interfaces[0], &vtable, this, nullptr,
                                              nullptr);
            g_dbus_node_info_unref(info);
            // The name is requested after the object is registered, so a client that finds the
            // name finds the properties behind it too.
            GVariant* reply = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.a11y.Bus", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) g_variant_unref(reply);
            // Lets the constructor return only after the name request is answered, so the test can
            // create its clients straight away. Calls queued before the loop runs wait in the
            // context.
            ready.set_value();
            g_main_loop_run(loop_);
            // Reached once the loop has quit. Everything is released on the thread that made it,
            // and closing the connection gives up the bus name.
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context_);
            g_main_context_unref(context_);
        });
        started.wait();
    }
    ~StandInA11yBus() {
        // The quit is run by the loop itself, so it cannot come before g_main_loop_run and be
        // lost; only then can the join finish.
        run_there([this] { g_main_loop_quit(loop_); });
        thread_.join();
    }

    // As the launcher does when the desktop's setting changes.
    void set(bool is_enabled, bool screen_reader) {
        run_there([this, is_enabled, screen_reader] {
            // The flags change before the signal goes out, so a client that answers it by reading
            // the property gets the new value.
            is_enabled_ = is_enabled;
            reader_ = screen_reader;
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&changed, "{sv}", "IsEnabled", g_variant_new_boolean(is_enabled));
            // Sent even when the value is the same as before. Going from false, false to true,
            // false repeats a false reader state, which the status must not report as a change.
            g_variant_builder_add(&changed, "{sv}", "ScreenReaderEnabled", g_variant_new_boolean(screen_reader));
            // The null destination makes this a broadcast to every subscriber. The null in the
            // arguments stands for an empty list of invalidated properties.
            g_dbus_connection_emit_signal(bus_, nullptr, "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged",
                                          g_variant_new("(sa{sv}as)", "org.a11y.Status", &changed, nullptr), nullptr);
        });
    }

private:
    // Runs `fn` on the service's thread and waits for it.
    void run_there(std::function<void()> fn) {
        std::promise<void> done;
        // Lives on the caller's stack and is passed by address, which holds because the wait below
        // outlasts the callback's use of it.
        struct Call {
            std::function<void()> fn;
            std::promise<void>* done;
        } call{std::move(fn), &done};
        g_main_context_invoke(
            context_,
            +[](gpointer data) -> gboolean {
                auto* c = static_cast<Call*>(data);
                c->fn();
                c->done->set_value();
                return G_SOURCE_REMOVE;
            },
            &call);
        done.get_future().wait();
    }

    // Started in the constructor's body, after the members below have their initial values, since
    // the thread fills them in.
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    bool is_enabled_ = false;
    bool reader_ = false;
};

class ScreenReaderOnTheBus : public ::testing::Test {
protected:
    void SetUp() override {
        test_bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        // Starting the bus also points the session bus address in the environment at it, so the
        // connection opened next, and others to the session bus, reach the private one.
        g_test_dbus_up(test_bus_);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
    }
    void TearDown() override {
        // Null when SetUp's assertion failed, as gtest still runs TearDown then.
        if (bus_) {
            // Closed and released before the bus goes down: g_test_dbus_down waits for the shared
            // session connection to be gone, and that connection would by default end the process
            // if the bus closed it.
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_test_dbus_down(test_bus_);
        g_object_unref(test_bus_);
    }

    GTestDBus* test_bus_ = nullptr;
    GDBusConnection* bus_ = nullptr;
};

TEST_F(ScreenReaderOnTheBus, FollowsTheScreenReaderNotOtherAssistiveTechnology) {
    StandInA11yBus a11y(g_test_dbus_get_bus_address(test_bus_));
    // Set before the status exists, so true has to come from its first read and not from a signal.
    a11y.set(true, true);
    std::vector<bool> changes;
    GioScreenReaderStatus status([&](bool enabled) { changes.push_back(enabled); });
    EXPECT_EQ(status.enabled(), std::optional<bool>(true));

    // Here changes is the whole history after the step, not the step's own part. The reader goes
    // from true to false, false, true, so the callback reports false once, nothing, then true; the
    // initial true is not reported.
    struct Step {
        bool is_enabled, screen_reader;
        std::vector<bool> changes;
    } steps[] = {
        // IsEnabled flips at every step, so the watcher below sees each signal.
        {false, false, {false}},
        {true, false, {false}},  // other assistive technology alone: the reader's state stays
        {false, true, {false, true}},
    };
    // A second reader of the same signals, subscribed after the status: once it has seen a
    // change, the status has handled it too.
    GDBusProxy* watcher = g_dbus_proxy_new_sync(bus_, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, "org.a11y.Bus",
                                                "/org/a11y/bus", "org.a11y.Status", nullptr, nullptr);
    ASSERT_NE(watcher, nullptr);
    // Reads the proxy's cache, which the signals update while the main loop runs. A property
    // missing from the cache counts as not seen yet.
    auto watcher_sees = [&](bool is_enabled) {
        GVariant* value = g_dbus_proxy_get_cached_property(watcher, "IsEnabled");
        bool seen = value && g_variant_get_boolean(value) == is_enabled;
        if (value) g_variant_unref(value);
        return seen;
    };
    for (const auto& step : steps) {
        a11y.set(step.is_enabled, step.screen_reader);
        // Waits on IsEnabled because the reader's state does not change in the second step, so
        // waiting on that could succeed before the signal arrived.
        ASSERT_TRUE(pump_until([&] { return watcher_sees(step.is_enabled); }));
        EXPECT_EQ(status.enabled(), std::optional<bool>(step.screen_reader));
        EXPECT_EQ(changes, step.changes);
    }
    g_object_unref(watcher);
}

TEST_F(ScreenReaderOnTheBus, UnknownWithoutTheService) {
    GioScreenReaderStatus status(nullptr);
    EXPECT_EQ(status.enabled(), std::nullopt);
}

}  // namespace
}  // namespace lurvik::desktop
