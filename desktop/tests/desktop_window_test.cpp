// The real window on a display: the main window opens on the application's scheme, menu
// items reach the pages as "menu-command", and the terminal window opens, is retargeted
// and docks through the page transport. A screenshot of the main window is kept in
// $LURVIK_TEST_ARTEFACTS (default: lurvik-test-artefacts in the temporary folder).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "desktop_app.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {

// The window tests' own page, packed as the front end is.
AssetTable test_page_assets();

namespace {

namespace fs = std::filesystem;
using lurvik::testing::FakeHealthServer;
using lurvik::testing::TempDir;

// Runs the main loop until `cond` holds or the deadline passes.
bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    return true;
}

// The page's answer to a script whose value is a string; none on error or time-out.
std::optional<std::string> eval_string(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::optional<std::string> value;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (value) {
                if (jsc_value_is_string(value)) {
                    gchar* text = jsc_value_to_string(value);
                    r->value = text;
                    g_free(text);
                }
                g_object_unref(value);
            }
            r->done = true;
        },
        &result);
    if (!pump_until([&] { return result.done; })) return std::nullopt;
    return result.value;
}

// Waits until the page's script value equals `expected`.
bool page_shows(GtkShell& shell, const std::string& label, const std::string& script, const std::string& expected) {
    return pump_until([&] {
        WebKitWebView* view = shell.web_view(label);
        return view && eval_string(view, script) == expected;
    });
}

nlohmann::json received(GtkShell& shell, const std::string& label) {
    auto text = eval_string(shell.web_view(label), "JSON.stringify(window.__received || [])");
    return nlohmann::json::parse(text.value_or("[]"));
}

bool has_event(GtkShell& shell, const std::string& label, const nlohmann::json& entry) {
    return pump_until([&] {
        for (const auto& e : received(shell, label))
            if (e == entry) return true;
        return false;
    });
}

// A key press and release as the display would deliver them to `window`.
void send_key(GtkWidget* window, guint keyval, GdkModifierType state) {
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), gdk_keyval_to_lower(keyval), &keys, &n);
    for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
        event->key.send_event = FALSE;
        event->key.time = GDK_CURRENT_TIME;
        event->key.state = state;
        event->key.keyval = keyval;
        event->key.hardware_keycode = n > 0 ? keys[0].keycode : 0;
        event->key.group = n > 0 ? keys[0].group : 0;
        gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
        gtk_main_do_event(event);
        gdk_event_free(event);
    }
    g_free(keys);
}

fs::path artefact_dir() {
    const char* dir = std::getenv("LURVIK_TEST_ARTEFACTS");
    return dir ? fs::path(dir) : fs::temp_directory_path() / "lurvik-test-artefacts";
}

class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        // Drawn into the X window itself, so the screenshot holds the page.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        fs::create_directories(tmp / "Lurvik.app" / "Contents" / "Resources");
        health.emplace([](int) { return FakeHealthServer::health("0.5.1", 1, "local"); });
        SupervisorConfig config;
        config.port = health->port();
        config.data_dir = tmp / "data";
        config.exe_dir = tmp / "Lurvik.app" / "Contents" / "MacOS";
        config.resource_dir = tmp / "Lurvik.app" / "Contents" / "Resources";
        config.tailscale = {[] { return std::optional<nlohmann::json>(); },
                            [] { return std::vector<boost::asio::ip::address_v4>{}; }};
        ASSERT_TRUE(save_desired_network_mode(config.data_dir, "local"));
        app = std::make_unique<DesktopApp>(DesktopAppConfig{
            config,
            {system_process_launcher(), system_daemon_pid_check(), system_daemon_health_client()},
            {[] { return std::string("window-test"); }, [] { return std::optional<std::string>(); }},
            default_updater_config(), test_page_assets()});
        ASSERT_TRUE(app->start());
    }
    void TearDown() override {
        app.reset();
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
    }

    TempDir tmp;
    std::optional<FakeHealthServer> health;
    std::unique_ptr<DesktopApp> app;
};

TEST_F(DesktopWindow, OpensOnTheAppSchemeAndDeliversMenuCommands) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    EXPECT_STREQ(webkit_web_view_get_uri(shell.web_view("main")), "lurvik://localhost/index.html");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell.native_window("main"))), "Lurvik");

    // A click on an item, and an accelerator.
    ASSERT_TRUE(shell.activate_menu_item("main", "mode_review"));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "menu-command"}, {"payload", "mode_review"}}));
    ASSERT_TRUE(gtk_accel_groups_activate(G_OBJECT(shell.native_window("main")), GDK_KEY_r,
                                          static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "menu-command"}, {"payload", "remote_host"}}));

    // The page reaches the commands; new windows opened by the page are refused.
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "window.lurvikDesktop.invoke('get_daemon_connection').then("
                            "r => window.__connection = JSON.stringify(r), e => window.__connection = 'error: ' + e); 'ok'"));
    std::optional<std::string> connection;
    ASSERT_TRUE(pump_until([&] {
        connection = eval_string(shell.web_view("main"), "String(window.__connection || '')");
        return connection && !connection->empty();
    }));
    std::string port = std::to_string(health->port());
    // Key order as sent: baseUrl, wsUrl, token.
    EXPECT_EQ(*connection, R"({"baseUrl":"http://127.0.0.1:)" + port + R"(","wsUrl":"ws://127.0.0.1:)" + port +
                               R"(/api/v1/ws?token=","token":""})");
    EXPECT_EQ(eval_string(shell.web_view("main"), "String(window.open('https://example.com/') === null)"), "true");
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});

    // The screenshot, for a person to look at.
    GtkWidget* window = shell.native_window("main");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    ASSERT_NE(shot, nullptr);
    fs::create_directories(artefact_dir());
    auto file = artefact_dir() / "desktop-main-window.png";
    EXPECT_TRUE(gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

// A key goes to the page first; only one the page leaves alone reaches the menu's keys.
TEST_F(DesktopWindow, KeysReachThePageBeforeTheMenu) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    GtkWidget* window = shell.native_window("main");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    gtk_widget_grab_focus(GTK_WIDGET(shell.web_view("main")));

    // Claimed by the page (a terminal taking Ctrl+W for its shell): the menu's Close Tab stays quiet.
    ASSERT_TRUE(eval_string(shell.web_view("main"), "window.__claim = ['ctrl+w']; 'ok'"));
    send_key(window, GDK_KEY_w, GDK_CONTROL_MASK);
    ASSERT_TRUE(page_shows(shell, "main", "String(window.__keys.includes('ctrl+w'))", "true"));
    // Left alone by the page: the menu answers with its item.
    send_key(window, GDK_KEY_b, GDK_CONTROL_MASK);
    EXPECT_TRUE(has_event(shell, "main", {{"event", "menu-command"}, {"payload", "toggle_sidebar"}}));
    for (const auto& e : received(shell, "main")) EXPECT_NE(e["payload"], "close_tab");
}

// "System" follows the desktop: a change of the GTK theme reaches the page.
TEST_F(DesktopWindow, ThemeChangeReachesThePage) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    GtkSettings* settings = gtk_settings_get_default();
    gchar* before = nullptr;
    g_object_get(settings, "gtk-theme-name", &before, nullptr);
    std::string original = before ? before : "Adwaita";
    g_free(before);
    bool starts_dark = shell.theme("main") == WindowTheme::Dark;
    g_object_set(settings, "gtk-theme-name", starts_dark ? "Adwaita" : "Adwaita-dark", nullptr);
    EXPECT_TRUE(has_event(shell, "main", {{"event", "window-theme-changed"}, {"payload", starts_dark ? "light" : "dark"}}));
    EXPECT_EQ(shell.theme("main"), starts_dark ? WindowTheme::Light : WindowTheme::Dark);
    // A window told "dark" shows the dark GTK theme (its menu bar reads light on dark).
    shell.set_theme("main", WindowTheme::Dark);
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    EXPECT_TRUE(prefer_dark);
    shell.set_theme("main", std::nullopt);
    g_object_set(settings, "gtk-theme-name", original.c_str(), nullptr);
}

TEST_F(DesktopWindow, TerminalWindowOpensRetargetsAndDocks) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    auto invoke = [&](const std::string& cmd, const nlohmann::json& args) {
        return eval_string(shell.web_view("main"), "window.lurvikDesktop.invoke(" + nlohmann::json(cmd).dump() + ", " +
                                                       args.dump() + "); 'sent'");
    };
    invoke("open_terminal_window", {{"workspaceId", "ws 1"}, {"sessionId", nullptr}, {"workspaceName", "repo"}, {"isDark", true}});
    ASSERT_TRUE(page_shows(shell, "terminal", "document.getElementById('view').textContent", "terminal view: ws 1"));
    EXPECT_STREQ(webkit_web_view_get_uri(shell.web_view("terminal")),
                 "lurvik://localhost/index.html?window=terminal&workspaceId=ws%201");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell.native_window("terminal"))), "Terminal \u2014 repo");

    // A menu command goes to the page of the window whose menu chose it, and to no other.
    ASSERT_TRUE(shell.activate_menu_item("terminal", "new_terminal"));
    EXPECT_TRUE(has_event(shell, "terminal", {{"event", "menu-command"}, {"payload", "new_terminal"}}));
    ASSERT_TRUE(shell.activate_menu_item("main", "mode_git"));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "menu-command"}, {"payload", "mode_git"}}));
    for (const auto& e : received(shell, "main")) EXPECT_NE(e["payload"], "new_terminal");

    invoke("open_terminal_window", {{"workspaceId", "ws2"}, {"sessionId", "s1"}, {"workspaceName", nullptr}, {"isDark", false}});
    nlohmann::json target = {{"event", "terminal-window-event"},
                             {"payload", {{"type", "target"}, {"workspaceId", "ws2"}, {"sessionId", "s1"}}}};
    EXPECT_TRUE(has_event(shell, "terminal", target));
    EXPECT_TRUE(has_event(shell, "main", target));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell.native_window("terminal"))), "Lurvik Terminal");
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "terminal"}));

    invoke("dock_terminal_window", {{"workspaceId", "ws2"}, {"sessionId", nullptr}});
    ASSERT_TRUE(pump_until([&] { return !shell.has_window("terminal"); }));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "terminal-window-event"},
                                          {"payload", {{"type", "dock"}, {"workspaceId", "ws2"}, {"sessionId", nullptr}}}}));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "terminal-window-event"},
                                          {"payload", {{"type", "closed"}, {"workspaceId", nullptr}, {"sessionId", nullptr}}}}));
}

}  // namespace
}  // namespace lurvik::desktop
