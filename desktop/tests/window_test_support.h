#pragma once
// What the window tests share: running the main loop until a condition holds, reading the
// page's state, keys as the display would deliver them, and screenshots kept in
// $LURVIK_TEST_ARTEFACTS (default: lurvik-test-artefacts in the temporary folder).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_app.h"
#include "display_driver.h"
#include "host/host_settings.h"
#include "os/environment.h"
#include "shell/gtk_shell.h"
#include "testing/process_test_support.h"

namespace lurvik::desktop {

// The window tests' own page, packed as the front end is.
AssetTable test_page_assets();

namespace window_testing {

namespace fs = std::filesystem;

// Runs the main loop until `cond` holds or the deadline passes.
inline bool pump_until(const std::function<bool()>& cond, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
        if (!g_main_context_pending(nullptr)) g_usleep(2000);
    }
    return true;
}

// The page's answer to a script whose value is a string; none on error or time-out.
inline std::optional<std::string> eval_string(WebKitWebView* view, const std::string& script) {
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
inline bool page_shows(GtkShell& shell, const std::string& label, const std::string& script,
                       const std::string& expected) {
    return pump_until([&] {
        WebKitWebView* view = shell.web_view(label);
        return view && eval_string(view, script) == expected;
    });
}

// The centre, in the page, of the element `expression` finds in `view` (waited for).
inline std::optional<std::pair<int, int>> element_centre(WebKitWebView* view, const std::string& expression) {
    const std::string script = "(() => { const e = " + expression +
                               "; if (!e) return 'none'; const b = e.getBoundingClientRect(); return "
                               "JSON.stringify([Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)]); "
                               "})()";
    nlohmann::json at;
    if (!pump_until([&] {
            at = nlohmann::json::parse(eval_string(view, script).value_or("null"), nullptr, false);
            return at.is_array() && at.size() == 2u;
        }))
        return std::nullopt;
    return std::make_pair(at[0].get<int>(), at[1].get<int>());
}

// A press and release of `button` at the point (x, y) of the page in `view`, through the display
// (the web view may have a window of its own, or lie in its parent's at its allocation).
inline void click_page_at(DisplayDriver& driver, WebKitWebView* view, int x, int y, unsigned button = 1) {
    GtkWidget* widget = GTK_WIDGET(view);
    int left = 0, top = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &left, &top);
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation area{};
        gtk_widget_get_allocation(widget, &area);
        left += area.x;
        top += area.y;
    }
    driver.move_pointer(left + x, top + y);
    driver.press(button);
    driver.release(button);
}

// A key press and release as the display would deliver them to `window`.
inline void send_key(GtkWidget* window, guint keyval, GdkModifierType state) {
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

inline fs::path artefact_dir() {
    const char* dir = std::getenv("LURVIK_TEST_ARTEFACTS");
    return dir ? fs::path(dir) : fs::temp_directory_path() / "lurvik-test-artefacts";
}

// The window as GTK draws it now: the title bar controls and the web view's last painted page.
inline GdkPixbuf* capture(GtkWidget* window) {
    int width = gtk_widget_get_allocated_width(window), height = gtk_widget_get_allocated_height(window);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, width, height);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// Saves the window once two captures in a row agree (the page has finished painting).
inline void save_screenshot(GtkWidget* window, const std::string& name) {
    GdkPixbuf* shot = nullptr;
    pump_until([&] {
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        GdkPixbuf* next = capture(window);
        bool same = shot && next && gdk_pixbuf_get_byte_length(shot) == gdk_pixbuf_get_byte_length(next) &&
                    std::memcmp(gdk_pixbuf_read_pixels(shot), gdk_pixbuf_read_pixels(next),
                                gdk_pixbuf_get_byte_length(next)) == 0;
        if (shot) g_object_unref(shot);
        shot = next;
        return same;
    });
    ASSERT_NE(shot, nullptr);
    fs::create_directories(artefact_dir());
    EXPECT_TRUE(gdk_pixbuf_save(shot, (artefact_dir() / name).c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

// Starts `app` on `config` (no Tailscale, the local network mode) with `assets` as its page.
inline void start_app(std::unique_ptr<DesktopApp>& app, SupervisorConfig config, AssetTable assets) {
    config.tailscale = {[] { return std::optional<nlohmann::json>(); },
                        [] { return std::vector<boost::asio::ip::address_v4>{}; }};
    ASSERT_TRUE(save_desired_network_mode(config.data_dir, "local"));
    app = std::make_unique<DesktopApp>(
        DesktopAppConfig{config,
                         {system_process_launcher(), system_daemon_pid_check(), system_daemon_health_client()},
                         {[] { return std::string("window-test"); }, [] { return std::optional<std::string>(); }},
                         default_updater_config(),
                         assets});
    ASSERT_TRUE(app->start());
}

// The desktop with the window tests' own page, against a stand-in daemon it starts itself.
class DesktopWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        // Drawn into the X window itself, so the screenshot holds the page.
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        fs::create_directories(tmp / "Lurvik.app" / "Contents" / "Resources");
        fs::create_directories(tmp / "stub");
        fs::copy_file(LURVIK_STUB_DAEMON_EXE, stub_exe());
        std::ofstream(tmp / "stub" / "data-dir") << (tmp / "data").string();
        SupervisorConfig config;
        config.port = lurvik::testing::free_port();
        config.data_dir = tmp / "data";
        config.daemon_bin_override = stub_exe();
        config.exe_dir = tmp / "Lurvik.app" / "Contents" / "MacOS";
        config.resource_dir = tmp / "Lurvik.app" / "Contents" / "Resources";
        ASSERT_NO_FATAL_FAILURE(start_app(app, config, test_page_assets()));
    }
    void TearDown() override {
        app.reset();
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
        // Only a process that still runs this very copy (its pid may have been reused).
        std::ifstream pid_file(tmp / "stub" / "pid");
        pid_t pid = 0;
        std::error_code ec;
        if (pid_file >> pid && fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == stub_exe())
            ::kill(pid, SIGKILL);
    }
    fs::path stub_exe() const { return tmp / "stub" / "lurvik-daemon"; }

    lurvik::testing::TempDir tmp;
    std::unique_ptr<DesktopApp> app;
};

// A free loopback port for a daemon of the test's own.
inline std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
    return acceptor.local_endpoint().port();
}

inline void type_text(GtkWidget* window, const std::string& text) {
    for (char c : text) {
        guint keyval = c == ' '   ? GDK_KEY_space
                       : c == '>' ? GDK_KEY_greater
                                  : gdk_unicode_to_keyval(static_cast<guint>(c));
        send_key(window, keyval, c == '>' ? GDK_SHIFT_MASK : static_cast<GdkModifierType>(0));
    }
}

inline std::string read_text(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The brightness (0-255) of the window's pixel at (x, y), as shown.
inline int brightness_at(GtkWidget* window, int x, int y) {
    GdkPixbuf* shot = capture(window);
    if (!shot || x >= gdk_pixbuf_get_width(shot) || y >= gdk_pixbuf_get_height(shot)) return -1;
    const guchar* p =
        gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    int value = (p[0] + p[1] + p[2]) / 3;
    g_object_unref(shot);
    return value;
}

// Whether the editor area shows the theme (its transition done).
inline bool shows_theme(GtkWidget* window, bool dark) {
    int value =
        brightness_at(window, gtk_widget_get_allocated_width(window) / 2, gtk_widget_get_allocated_height(window) / 2);
    return dark ? value >= 0 && value < 80 : value > 200;
}

// Reloads the main window's page and waits until the new page runs: what the page before
// the reload shows can otherwise be taken for the new one's.
inline bool reload_main_page(GtkShell& shell) {
    WebKitWebView* view = shell.web_view("main");
    if (eval_string(view, "window.__beforeReload = true; 'marked'") != "marked") return false;
    webkit_web_view_reload(view);
    return page_shows(shell, "main", "String(!window.__beforeReload && document.readyState !== 'loading')", "true");
}

// Chooses the page's appearance `wanted` ("light" or "dark") with its title row's button,
// which cycles system, light, dark; true once the page shows it.
inline bool choose_appearance(GtkShell& shell, const std::string& wanted) {
    WebKitWebView* view = shell.web_view("main");
    const std::string title = "document.querySelector('button[title^=\"Appearance:\"]').title";
    for (int i = 0; i < 3; ++i) {
        if (eval_string(view, "document.documentElement.dataset.theme + ':' + " + title)
                .value_or("")
                .find(wanted == "dark" ? "dark:Appearance: Dark" : "light:Appearance: Light") == 0)
            return true;
        std::string before = eval_string(view, title).value_or("");
        eval_string(view, "document.querySelector('button[title^=\"Appearance:\"]').click(); 'ok'");
        pump_until([&] { return eval_string(view, title) != before; });
    }
    return page_shows(shell, "main", "document.documentElement.dataset.theme", wanted);
}

// The real front end, from the executable's own table (the bundle has no web-ui folder),
// against a real daemon with a shell in a terminal.
class FrontEndWindow : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 0);
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        ::setenv("HOME", tmp.path().c_str(), 1);
        ::setenv("SHELL", "/bin/bash", 1);
        repo = tmp / "repo";
        fs::create_directories(repo);
        ASSERT_EQ(std::system(("git -C '" + repo.string() + "' init -q").c_str()), 0);
        fs::create_directories(tmp / "Lurvik.app" / "Contents" / "MacOS");
        config.port = free_port();
        config.data_dir = default_data_dir(ProcessEnvironment{});
        config.daemon_bin_override = fs::path(LURVIK_DAEMON_EXE);
        config.exe_dir = tmp / "Lurvik.app" / "Contents" / "MacOS";
        config.resource_dir = tmp / "Lurvik.app" / "Contents" / "Resources";
        ASSERT_NO_FATAL_FAILURE(configure(config));
        ASSERT_NO_FATAL_FAILURE(start_app(app, config, web_assets()));
    }
    // What a test changes in the application's configuration before it starts.
    virtual void configure(SupervisorConfig&) {}
    void TearDown() override {
        if (app) app->supervisor().shutdown_daemon_for_update();
        app.reset();
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(2));
    }
    // Runs `script` (which may await) in the main page; true once it has finished.
    bool run_async(const std::string& script) {
        WebKitWebView* view = app->shell().web_view("main");
        std::string wrapped = "window.__done = false; (async () => { " + script +
                              " })().then(() => window.__done = 'ok', e => window.__done = 'error: ' + e); 'started'";
        if (!eval_string(view, wrapped)) return false;
        return page_shows(app->shell(), "main", "String(window.__done)", "ok");
    }

    // Registers `repo` with the daemon, makes it the page's workspace and reloads the page
    // on it; true once the page shows it.
    bool show_repo() {
        GtkShell& shell = app->shell();
        if (!page_shows(shell, "main", "String(!!document.querySelector('[data-testid=top-bar]'))", "true"))
            return false;
        if (!run_async("const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
                       "const r = await fetch(c.baseUrl + '/api/v1/workspaces', {method: 'POST', headers: "
                       "{Authorization: 'Bearer ' + c.token, 'Content-Type': 'application/json'}, body: "
                       "JSON.stringify({root_path: " +
                       nlohmann::json(repo.string()).dump() +
                       "})});"
                       "const w = await r.json(); localStorage.setItem('lurvik.activeWorkspaceId', w.id);"))
            return false;
        if (!reload_main_page(shell)) return false;
        return page_shows(shell, "main",
                          "String(document.querySelector('[data-testid=top-bar]').textContent.includes('" +
                              repo.filename().string() + "') && !!document.querySelector('.editor-area'))",
                          "true");
    }
    // The main window at the front with the keyboard on its page.
    GtkWidget* main_window_in_front() {
        GtkWidget* window = app->shell().native_window("main");
        if (!window || !pump_until([&] { return gtk_widget_get_mapped(window); })) return nullptr;
        gtk_window_present(GTK_WINDOW(window));
        gtk_widget_grab_focus(GTK_WIDGET(app->shell().web_view("main")));
        return window;
    }

    // Opens `name` with Quick Open and types `text` at the start of its first line.
    void edit_file(GtkWidget* window, const std::string& name, const std::string& text) {
        WebKitWebView* view = app->shell().web_view("main");
        send_key(window, GDK_KEY_p, GDK_CONTROL_MASK);
        ASSERT_TRUE(
            page_shows(app->shell(), "main", "String(!!document.querySelector('[role=dialog] input'))", "true"));
        type_text(window, name);
        ASSERT_TRUE(page_shows(app->shell(), "main",
                               "String([...document.querySelectorAll('[role=option]')].some(o => "
                               "o.textContent.includes('" +
                                   name + "')))",
                               "true"));
        send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
        // The file shows; the keyboard goes into its text.
        const std::string into_editor =
            "(() => { const shown = [...document.querySelectorAll('.editor-tab.active .tab-label')].some(t => "
            "t.textContent === '" +
            name +
            "'); const text = document.querySelector('.editor-pane .monaco-editor textarea'); if (!shown || !text) "
            "return 'not yet'; text.focus(); return String(document.activeElement === text); })()";
        ASSERT_TRUE(page_shows(app->shell(), "main", into_editor, "true"))
            << eval_string(view, into_editor).value_or("?") << " "
            << eval_string(view, "document.activeElement?.className ?? 'none'").value_or("?");
        send_key(window, GDK_KEY_Home, static_cast<GdkModifierType>(0));
        type_text(window, text);
        ASSERT_TRUE(page_shows(app->shell(), "main",
                               "String(!!document.querySelector('.editor-tab.active .tab-dot.dirty'))", "true"));
    }
    lurvik::testing::TempDir tmp;
    fs::path repo;
    SupervisorConfig config;
    std::unique_ptr<DesktopApp> app;
};

// The message dialogs shown now.
inline std::vector<GtkWidget*> shown_dialogs() {
    std::vector<GtkWidget*> dialogs;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            dialogs.push_back(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return dialogs;
}

inline std::string property(GtkWidget* dialog, const char* name) {
    gchar* text = nullptr;
    g_object_get(dialog, name, &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

// The button labelled `label` (with its mnemonic mark) anywhere inside `widget`.
inline GtkWidget* find_button(GtkWidget* widget, const std::string& label) {
    if (GTK_IS_BUTTON(widget)) {
        const char* text = gtk_button_get_label(GTK_BUTTON(widget));
        if (text && label == text) return widget;
    }
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = find_button(GTK_WIDGET(l->data), label);
    g_list_free(children);
    return found;
}

inline bool click_button(GtkWidget* dialog, const std::string& label) {
    GtkWidget* button = dialog ? find_button(dialog, label) : nullptr;
    if (button) gtk_button_clicked(GTK_BUTTON(button));
    return button != nullptr;
}

}  // namespace window_testing
}  // namespace lurvik::desktop
