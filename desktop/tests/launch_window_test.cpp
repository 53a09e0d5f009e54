// A freshly launched window under a window manager without a compositor, as a user meets
// it before any click: it opens in the appearance chosen last (no light window before a
// dark page, no frame of the page in the other appearance), its title row is drawn in full
// without waiting for an input, and the keys reach the page. Screenshots of the light and
// the dark launch are kept in $LURVIK_TEST_ARTEFACTS.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_driver.h"
#include "platform/appearance.h"
#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;

// The window as the display shows it (the window manager's frame left out).
GdkPixbuf* shown(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
}

int brightness(GdkPixbuf* shot, int x, int y) {
    const guchar* p =
        gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return (p[0] + p[1] + p[2]) / 3;
}

// The title row's pixels as shown, once the display shows the same twice in a row.
std::string settled_title_row(GtkWidget* window) {
    std::string last, now;
    pump_until([&] {
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        GdkPixbuf* shot = shown(window);
        now.clear();
        for (int y = 0; y < kTitleRowHeightPx; ++y)
            now.append(reinterpret_cast<const char*>(gdk_pixbuf_read_pixels(shot)) + y * gdk_pixbuf_get_rowstride(shot),
                       gdk_pixbuf_get_width(shot) * gdk_pixbuf_get_n_channels(shot));
        g_object_unref(shot);
        bool same = now == last;
        last = now;
        return same;
    });
    return now;
}

// Colour values of two captures of one row that differ by more than WebKit's drawing of the same
// row twice does: it may rasterise a layer again after input, moving anti-aliased edges by a
// level or two.
std::size_t visibly_changed_bytes(const std::string& before, const std::string& after) {
    if (before.size() != after.size()) return std::max(before.size(), after.size());
    std::size_t changed = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::abs(static_cast<int>(static_cast<unsigned char>(before[i])) -
                     static_cast<int>(static_cast<unsigned char>(after[i]))) > 8)
            ++changed;
    return changed;
}

// The page as it draws itself afresh, visible part, on a transparent ground; null on failure.
cairo_surface_t* snapshot(WebKitWebView* view) {
    struct Result {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } result;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            r->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            r->done = true;
        },
        &result);
    pump_until([&] { return result.done; });
    return result.surface;
}

// How many pixels of the title row, left of the shell's own controls, the display shows
// otherwise than the page draws them afresh over the window's background (a channel off
// by more than a fifth), of how many.
std::pair<int, int> title_row_differences(GtkWidget* window, WebKitWebView* view, GtkWidget* controls,
                                          const GlassTint& ground) {
    cairo_surface_t* page = snapshot(view);
    if (!page) return {-1, -1};
    int width = 0, unused = 0, left = 0, top = 0;
    gtk_widget_translate_coordinates(controls, GTK_WIDGET(view), 0, 0, &width, &unused);
    gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &left, &top);
    cairo_surface_t* fresh = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, kTitleRowHeightPx);
    cairo_t* cr = cairo_create(fresh);
    cairo_set_source_rgb(cr, ground.red / 255.0, ground.green / 255.0, ground.blue / 255.0);
    cairo_paint(cr);
    cairo_set_source_surface(cr, page, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(fresh);
    GdkPixbuf* shot = shown(window);
    int differing = 0;
    for (int y = 0; y < kTitleRowHeightPx; ++y) {
        for (int x = 0; x < width; ++x) {
            const guchar* drawn = gdk_pixbuf_read_pixels(shot) + (top + y) * gdk_pixbuf_get_rowstride(shot) +
                                  (left + x) * gdk_pixbuf_get_n_channels(shot);
            auto pixel = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(fresh) +
                                                                 y * cairo_image_surface_get_stride(fresh) + x * 4);
            int want[3] = {static_cast<int>(pixel >> 16 & 0xff), static_cast<int>(pixel >> 8 & 0xff),
                           static_cast<int>(pixel & 0xff)};
            for (int c = 0; c < 3; ++c) {
                if (std::abs(drawn[c] - want[c]) > 51) {
                    ++differing;
                    break;
                }
            }
        }
    }
    g_object_unref(shot);
    cairo_surface_destroy(fresh);
    cairo_surface_destroy(page);
    return {differing, width * kTitleRowHeightPx};
}

void save_shown(GtkWidget* window, const std::string& name) {
    GdkPixbuf* shot = shown(window);
    fs::create_directories(artefact_dir());
    EXPECT_TRUE(gdk_pixbuf_save(shot, (artefact_dir() / name).c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

class LaunchedWindow : public FrontEndWindow {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        driver = window_manager_driver();
        ASSERT_NE(driver, nullptr);
        ASSERT_FALSE(window_manager_trouble()) << *window_manager_trouble();
        FrontEndWindow::SetUp();
    }

    // The repository as the active workspace and `mode` as the appearance, chosen in the
    // page as a user would, then the application quit and started again: its window is a
    // fresh one, on the workspace, with the pointer away from it.
    void relaunch(const std::string& mode) {
        ASSERT_TRUE(
            page_shows(app->shell(), "main", "String(!!document.querySelector('[data-testid=top-bar]'))", "true"));
        ASSERT_TRUE(
            run_async("const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
                      "const r = await fetch(c.baseUrl + '/api/v1/workspaces', {method: 'POST', headers: "
                      "{Authorization: 'Bearer ' + c.token, 'Content-Type': 'application/json'}, body: "
                      "JSON.stringify({root_path: " +
                      nlohmann::json(repo.string()).dump() +
                      "})});"
                      "const w = await r.json(); localStorage.setItem('lurvik.activeWorkspaceId', w.id);"
                      "localStorage.setItem('lurvik.appearance.mode', " +
                      nlohmann::json(mode).dump() +
                      ");"
                      "await window.lurvikDesktop.invoke('set_appearance_mode', {mode: " +
                      nlohmann::json(mode).dump() + "});"));
        app.reset();
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        // A new process starts from the desktop's own preference: here the other one, which
        // the chosen mode overrides.
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", mode == "light", nullptr);
        driver->move_pointer(1915, 1195);
        ASSERT_NO_FATAL_FAILURE(start_app(app, config, web_assets()));
        window = app->shell().native_window("main");
        view = app->shell().web_view("main");
    }
    void wait_until_settled() {
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && driver->framed(window); }));
        ASSERT_TRUE(page_shows(app->shell(), "main",
                               "String(document.querySelector('[data-testid=top-bar]').textContent.includes('repo') "
                               "&& !!document.querySelector('.editor-area'))",
                               "true"));
    }
    int terminals() {
        return std::stoi(
            eval_string(view, "String(document.querySelectorAll('.lurvik-terminal-host').length)").value_or("-1"));
    }

    DisplayDriver* driver = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Before its page has painted, the window and its page's view already show the chosen
// appearance, and so do the GTK menus; the title row is drawn in full without any input.
TEST_F(LaunchedWindow, OpensInTheChosenAppearanceAndDrawsItsTitleRowBeforeAnyInput) {
    for (std::string mode : {"dark", "light"}) {
        SCOPED_TRACE(mode);
        bool dark = mode == "dark";
        ASSERT_NO_FATAL_FAILURE(relaunch(mode));
        gboolean prefer_dark = !dark;
        g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        EXPECT_EQ(prefer_dark != FALSE, dark);
        bool composited = gdk_screen_is_composited(gtk_widget_get_screen(window));
        GlassTint expected = page_background(dark, composited);
        GdkRGBA background{};
        webkit_web_view_get_background_color(view, &background);
        EXPECT_EQ(static_cast<int>(background.red * 255 + 0.5), expected.red);
        EXPECT_EQ(static_cast<int>(background.alpha * 255 + 0.5), expected.alpha);

        // As soon as it is shown: after GTK's first drawing of it.
        bool drawn = false;
        gulong on_draw = g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer flag) {
                                                    *static_cast<bool*>(flag) = true;
                                                    return FALSE;
                                                }),
                                                &drawn);
        ASSERT_TRUE(pump_until([&] { return drawn && driver->framed(window); }));
        g_signal_handler_disconnect(window, on_draw);
        GdkPixbuf* first = shown(window);
        fs::create_directories(artefact_dir());
        gdk_pixbuf_save(first, (artefact_dir() / ("launch-" + mode + "-at-map.png")).c_str(), "png", nullptr, nullptr);
        int middle = brightness(first, gdk_pixbuf_get_width(first) / 2, gdk_pixbuf_get_height(first) / 2);
        g_object_unref(first);
        if (dark) EXPECT_LT(middle, 80);
        else EXPECT_GT(middle, 200);

        // From then until the page has settled, no frame shows the page in the other
        // appearance: the page paints its first frame in the window's.
        std::vector<int> seen;
        ASSERT_TRUE(pump_until([&] {
            GdkPixbuf* shot = shown(window);
            seen.push_back(brightness(shot, gdk_pixbuf_get_width(shot) / 2, gdk_pixbuf_get_height(shot) / 2));
            g_object_unref(shot);
            return eval_string(view, "String(!!document.querySelector('.editor-area'))") == "true";
        }));
        auto [darkest, brightest] = std::minmax_element(seen.begin(), seen.end());
        if (dark) EXPECT_LT(*brightest, 80) << seen.size() << " frames looked at";
        else EXPECT_GT(*darkest, 200) << seen.size() << " frames looked at";

        ASSERT_NO_FATAL_FAILURE(wait_until_settled());
        ASSERT_TRUE(page_shows(app->shell(), "main", "document.documentElement.dataset.theme", mode));
        // The display shows the title row as the page draws it, with no input to prompt it.
        GtkWidget* controls = app->shell().title_bar("main")->right;
        GlassTint ground = window_tint(dark, composited);
        std::pair<int, int> differences;
        EXPECT_TRUE(pump_until([&] {
            differences = title_row_differences(window, view, controls, ground);
            return differences.first >= 0 && differences.first < differences.second / 200;
        })) << differences.first
            << " of " << differences.second << " pixels of the title row differ from the page's drawing";
        std::string before = settled_title_row(window);
        save_shown(window, "launch-" + mode + ".png");

        // A click on a bare part of the page, the pointer then away again: the row as drawn
        // before any input is the row as drawn after one.
        auto rect = nlohmann::json::parse(
            eval_string(view, "JSON.stringify(document.querySelector('.editor-area').getBoundingClientRect())")
                .value_or("{}"));
        int origin_x = 0, origin_y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &origin_x, &origin_y);
        driver->move_pointer(origin_x + static_cast<int>(rect.value("x", 0.0) + rect.value("width", 0.0) / 2),
                             origin_y + static_cast<int>(rect.value("y", 0.0) + rect.value("height", 0.0) - 40));
        driver->press(1);
        driver->release(1);
        driver->move_pointer(1915, 1195);
        std::string after = settled_title_row(window);
        const std::size_t changed = visibly_changed_bytes(before, after);
        if (changed != 0) save_shown(window, "launch-" + mode + "-after-click.png");
        EXPECT_EQ(changed, 0u) << "the title row changed with the first input";

        // Its menu follows it.
        GtkWidget* menu =
            GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(app->shell().title_bar("main")->menu_button)));
        driver->key("F10");
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        GdkPixbuf* popup = shown(gtk_widget_get_toplevel(menu));
        fs::create_directories(artefact_dir());
        gdk_pixbuf_save(popup, (artefact_dir() / ("launch-" + mode + "-menu.png")).c_str(), "png", nullptr, nullptr);
        int menu_ground = brightness(popup, gdk_pixbuf_get_width(popup) - 3, gdk_pixbuf_get_height(popup) / 2);
        g_object_unref(popup);
        if (dark) EXPECT_LT(menu_ground, 100);
        else EXPECT_GT(menu_ground, 180);
        driver->key("Escape");
        ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
    }
}

// Keys typed into a fresh window reach its page: no click first, and again after the menu
// was opened with F10 and closed with Escape.
TEST_F(LaunchedWindow, KeysReachThePageBeforeAnyClick) {
    ASSERT_NO_FATAL_FAILURE(relaunch("dark"));
    ASSERT_NO_FATAL_FAILURE(wait_until_settled());
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
    ASSERT_EQ(terminals(), 0);

    // Ctrl+J, which the menu shows too, is the first key a user presses.
    driver->key("j", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 1; })) << "no terminal opened";
    // Ctrl+` is the page's alone (the menu has no such key).
    driver->key("grave", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 0; })) << "the terminal did not close";
    driver->key("grave", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 1; })) << "no terminal opened";

    GtkWidget* menu =
        GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(app->shell().title_bar("main")->menu_button)));
    // The menu button focused (as a Tab out of the page leaves it) gives the keys back to
    // the page once its menu, opened with F10, is closed with Escape.
    gtk_widget_grab_focus(app->shell().title_bar("main")->menu_button);
    driver->key("F10");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    driver->key("Escape");
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
    driver->key("grave", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 0; })) << "the terminal did not close";
    driver->key("j", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 1; })) << "no terminal opened";

    // Activated again after another window, with the menu button focused meanwhile (as a Tab
    // out of the page would leave it): the page has the keys again.
    gtk_widget_grab_focus(app->shell().title_bar("main")->menu_button);
    GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show_all(other);
    gtk_window_present(GTK_WINDOW(other));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other)) != FALSE; }));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));
    gtk_widget_destroy(other);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), GTK_WIDGET(view));
    driver->key("grave", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return terminals() == 0; })) << "the terminal did not close";
}

// Ctrl+J pressed the moment the window shows, before its page has loaded or read its
// workspaces, opens the terminal once the page is there.
TEST_F(LaunchedWindow, CtrlJPressedAsTheWindowShowsOpensTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(relaunch("light"));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));
    ASSERT_TRUE(webkit_web_view_is_loading(view)) << "the page was there before the key";
    driver->key("j", {"Control_L"});
    ASSERT_NO_FATAL_FAILURE(wait_until_settled());
    EXPECT_TRUE(pump_until([&] { return terminals() == 1; })) << "the key pressed as the window showed was lost";
}

// Ctrl+J and a line typed the moment the window shows, before its page listens: the new shell
// gets the whole line, in order, and runs it once; no part of it runs alone.
TEST_F(LaunchedWindow, ALineTypedAsTheWindowShowsRunsWholeInTheTerminal) {
    ASSERT_NO_FATAL_FAILURE(relaunch("light"));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));
    ASSERT_TRUE(webkit_web_view_is_loading(view)) << "the page was there before the keys";
    const std::string line = "touch typed-whole-line";
    driver->key("j", {"Control_L"});
    for (char c : line) driver->key(c == ' ' ? "space" : c == '-' ? "minus" : std::string(1, c));
    driver->key("Return");
    ASSERT_NO_FATAL_FAILURE(wait_until_settled());
    EXPECT_TRUE(pump_until([&] { return fs::exists(repo / "typed-whole-line"); }))
        << "the line typed as the window showed did not run whole";
    // Once the shell has run it, a file named after part of the line would be there too.
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(repo))
        if (entry.path().filename() != ".git") made.push_back(entry.path().filename().string());
    EXPECT_EQ(made, std::vector<std::string>{"typed-whole-line"});
}

}  // namespace
}  // namespace lurvik::desktop
