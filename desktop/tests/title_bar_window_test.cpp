// The window's own title bar under a window manager: its bare parts and the page's marked
// drag regions move the window and maximise it on a double click, what lies inside a
// marked region stays the page's, the page's title row leaves room exactly where the
// window's buttons are, and the menu opens from its button and from F10.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "display_driver.h"
#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;

struct Point {
    int x = 0, y = 0;
};

// Where (x, y) of `widget` is on the screen.
Point on_screen(GtkWidget* widget, int x, int y) {
    Point p;
    gdk_window_get_origin(gtk_widget_get_window(widget), &p.x, &p.y);
    // A widget without a window of its own is placed in its parent's.
    if (!gtk_widget_get_has_window(widget)) {
        GtkAllocation at;
        gtk_widget_get_allocation(widget, &at);
        p.x += at.x;
        p.y += at.y;
    }
    return {p.x + x, p.y + y};
}

Point window_position(GtkWidget* window) {
    Point p;
    gdk_window_get_origin(gtk_widget_get_window(window), &p.x, &p.y);
    return p;
}

bool maximized(GtkWidget* window) { return gtk_window_is_maximized(GTK_WINDOW(window)) != FALSE; }

// A window of the application under the window manager, with the pointer as a hand moves
// it: `Base` is the fixture that starts the application (the test page or the front end).
template <class Base>
class PointerOnTitleRow : public Base {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        driver = window_manager_driver();
        ASSERT_NE(driver, nullptr);
        ASSERT_FALSE(window_manager_trouble()) << *window_manager_trouble();
        Base::SetUp();
    }
    // The main window and its page, once the window manager has framed it.
    void take_main_window() {
        window = shell().native_window("main");
        view = shell().web_view("main");
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && driver->framed(window); }));
    }

public:
    GtkShell& shell() { return this->app->shell(); }

    // The centre of the page's element `selector`, on the screen.
    Point element(const std::string& selector) {
        auto rect = eval_string(view, "JSON.stringify(document.querySelector(" + nlohmann::json(selector).dump() +
                                          ").getBoundingClientRect())");
        auto r = nlohmann::json::parse(rect.value_or("{}"));
        return on_screen(GTK_WIDGET(view), static_cast<int>(r.value("x", 0.0) + r.value("width", 0.0) / 2),
                         static_cast<int>(r.value("y", 0.0) + r.value("height", 0.0) / 2));
    }
    // A bare spot of the title row: its middle, right of the title and the button.
    Point bare_title_row() {
        return on_screen(GTK_WIDGET(view), gtk_widget_get_allocated_width(GTK_WIDGET(view)) / 2, 20);
    }
    // A bare spot of the shell's own controls: their edge, left of the menu button.
    Point bare_controls() { return on_screen(shell().title_bar("main")->right, 2, kTitleRowHeightPx / 2); }

    int page_number(const std::string& script) {
        return std::stoi(eval_string(view, "String(" + script + ")").value_or("-1"));
    }
    // The page's presses and releases and the commands it sent, for a failure's message.
    std::string pointer_history() {
        return eval_string(view, "JSON.stringify({pointer: window.__pointer, posted: window.__posted})").value_or("?");
    }
    bool page_sent(const std::string& command) {
        return eval_string(view, "String(window.__posted.includes(" + nlohmann::json(command).dump() + "))") == "true";
    }

    // Presses at `from`, moves the pointer by `by` and releases once `done` holds (or the
    // deadline has passed); the pointer keeps moving meanwhile, as a hand would. Returns
    // once the window manager has ended the move, so that later presses reach the window.
    bool drag(Point from, Point by, const std::function<bool()>& done) {
        driver->move_pointer(from.x, from.y);
        driver->press(1);
        driver->move_pointer(from.x + 10, from.y + 10);
        int wiggle = 0;
        auto next = std::chrono::steady_clock::now();
        bool ok = pump_until([&] {
            if (std::chrono::steady_clock::now() >= next) {
                driver->move_pointer(from.x + by.x, from.y + by.y + (wiggle++ % 2));
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
            }
            return done();
        });
        driver->move_pointer(from.x + by.x, from.y + by.y);
        driver->release(1);
        return pump_until([&] { return driver->pointer_free(); }) && ok;
    }
    // Presses at `from`, moves the pointer by `by` and releases at once.
    void press_move_release(Point from, Point by) {
        driver->move_pointer(from.x, from.y);
        driver->press(1);
        driver->move_pointer(from.x + 10, from.y + 10);
        driver->move_pointer(from.x + by.x, from.y + by.y);
        driver->release(1);
    }
    // Two clicks at `at`, after one at `elsewhere` so that no earlier press counts with
    // them. The page has seen that one before the two are sent.
    void double_click(Point at, Point elsewhere) {
        int ups = page_number("window.__mouseUps");
        driver->move_pointer(elsewhere.x, elsewhere.y);
        driver->press(1);
        driver->release(1);
        EXPECT_TRUE(pump_until([&] { return page_number("window.__mouseUps") == ups + 1; })) << pointer_history();
        driver->move_pointer(at.x, at.y);
        for (int i = 0; i < 2; ++i) {
            driver->press(1);
            driver->release(1);
        }
    }
    void double_click(Point at) { double_click(at, element("#view")); }

    // Drags the window by its spot `spot` and maximises and restores it with double clicks
    // there (after a click at `elsewhere`).
    void moves_and_maximises(const std::function<Point()>& spot, const std::function<Point()>& elsewhere) {
        const Point by{90, 60};
        Point start = window_position(window);
        Point expected{start.x + by.x, start.y + by.y};
        auto arrived = [&] {
            Point now = window_position(window);
            return std::abs(now.x - expected.x) <= 2 && std::abs(now.y - expected.y) <= 2;
        };
        ASSERT_TRUE(drag(spot(), by, arrived))
            << "from " << start.x << "," << start.y << " the window went to " << window_position(window).x << ","
            << window_position(window).y << "; " << pointer_history();
        // It stays where it was put once the button is up.
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        EXPECT_TRUE(arrived());

        // The state changes before the new size is laid out: the next spot is taken after both.
        int width = gtk_widget_get_allocated_width(window);
        double_click(spot(), elsewhere());
        ASSERT_TRUE(pump_until([&] { return maximized(window) && gtk_widget_get_allocated_width(window) > width; }))
            << pointer_history();
        double_click(spot(), elsewhere());
        ASSERT_TRUE(pump_until([&] { return !maximized(window) && gtk_widget_get_allocated_width(window) == width; }))
            << pointer_history();
    }

    DisplayDriver* driver = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

class TitleBarWindow : public PointerOnTitleRow<DesktopWindow> {
protected:
    void SetUp() override {
        PointerOnTitleRow::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(page_shows(shell(), "main", "document.getElementById('view').textContent", "main view"));
        take_main_window();
    }
};

TEST_F(TitleBarWindow, BareTitleBarAndMarkedRegionsMoveAndMaximiseTheWindow) {
    struct Case {
        std::string where;
        std::function<Point(TitleBarWindow&)> spot;
    } cases[] = {
        {"the title row's bare background", [](TitleBarWindow& t) { return t.bare_title_row(); }},
        {"the title in the title row", [](TitleBarWindow& t) { return t.element("#title"); }},
        {"the bare edge of the window's controls", [](TitleBarWindow& t) { return t.bare_controls(); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.where);
        ASSERT_NO_FATAL_FAILURE(moves_and_maximises([&] { return c.spot(*this); }, [&] { return element("#view"); }));
    }
}

// What lies inside a marked region, and what is not marked, stays the page's: no move, no
// maximise, and the page sees its clicks and releases.
TEST_F(TitleBarWindow, ButtonsInTheTitleRowAndUnmarkedAreasStayThePages) {
    for (std::string selector : {"#title-button", "#plain"}) {
        SCOPED_TRACE(selector);
        Point start = window_position(window);
        int ups = page_number("window.__mouseUps");
        int clicks = page_number("window.__buttonClicks");
        // The release reaches the page only when no window move took the pointer.
        press_move_release(element(selector), {90, 60});
        ASSERT_TRUE(pump_until([&] { return page_number("window.__mouseUps") == ups + 1; }));
        EXPECT_FALSE(page_sent("plugin:window|start_dragging"));
        Point now = window_position(window);
        EXPECT_EQ(now.x, start.x);
        EXPECT_EQ(now.y, start.y);

        double_click(element(selector));
        ASSERT_TRUE(pump_until([&] { return page_number("window.__mouseUps") == ups + 4; })) << pointer_history();
        if (selector == "#title-button") {
            EXPECT_EQ(page_number("window.__buttonClicks"), clicks + 2);
        }
        EXPECT_FALSE(page_sent("plugin:window|internal_toggle_maximize"));
        EXPECT_FALSE(maximized(window));
    }
}

// The page's title row leaves room where the window's buttons really are, for the
// layouts of GTK's default, GNOME's default and buttons on the left (a screenshot of each).
TEST_F(TitleBarWindow, TheTitleRowLeavesRoomWhereTheWindowButtonsAre) {
    GtkSettings* settings = gtk_settings_get_default();
    gchar* before = nullptr;
    g_object_get(settings, "gtk-decoration-layout", &before, nullptr);
    std::string original = before ? before : "";
    g_free(before);
    struct Case {
        std::string layout;
        bool buttons_on_the_left;
        std::string screenshot;
    } cases[] = {
        {"menu:minimize,maximize,close", false, "title-bar-gtk-default.png"},
        {"appmenu:close", false, "title-bar-gnome-default.png"},
        {"close,minimize,maximize:", true, "title-bar-buttons-left.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        // Each new window takes the layout that holds when it opens.
        g_object_set(settings, "gtk-decoration-layout", c.layout.c_str(), nullptr);
        ASSERT_TRUE(eval_string(view,
                                "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: 'w', "
                                "sessionId: null, workspaceName: null, isDark: true}); 'sent'"));
        ASSERT_TRUE(page_shows(shell(), "terminal", "document.getElementById('view').textContent", "terminal view: w"));
        WebKitWebView* page = shell().web_view("terminal");
        const TitleBar* bar = shell().title_bar("terminal");
        auto insets = nlohmann::json::parse(
            eval_string(page, "JSON.stringify(window.lurvikDesktop.titlebarInsets)").value_or("{}"));
        EXPECT_EQ(eval_string(page, "getComputedStyle(document.getElementById('titlebar')).paddingLeft"),
                  std::to_string(insets.value("left", -1)) + "px");
        EXPECT_EQ(eval_string(page, "getComputedStyle(document.getElementById('titlebar')).paddingRight"),
                  std::to_string(insets.value("right", -1)) + "px");

        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_allocated_width(bar->right) > 1; }));
        int row = gtk_widget_get_allocated_width(bar->overlay);
        int right_start = 0, unused = 0;
        gtk_widget_translate_coordinates(bar->right, bar->overlay, 0, 0, &right_start, &unused);
        EXPECT_EQ(insets.value("right", -1), row - right_start + kTitleRowGapPx);
        EXPECT_EQ(gtk_widget_get_visible(bar->left) != FALSE, c.buttons_on_the_left);
        if (c.buttons_on_the_left) {
            int left_start = -1;
            gtk_widget_translate_coordinates(bar->left, bar->overlay, 0, 0, &left_start, &unused);
            EXPECT_EQ(left_start, 0);
            EXPECT_EQ(insets.value("left", -1), gtk_widget_get_allocated_width(bar->left) + kTitleRowGapPx);
            // Three buttons there; on the right only the menu's.
            EXPECT_GT(insets.value("left", -1), insets.value("right", -1));
        } else {
            EXPECT_EQ(insets.value("left", -1), kBareTitleRowEdgePx);
        }
        save_screenshot(shell().native_window("terminal"), c.screenshot);
        ASSERT_TRUE(eval_string(view,
                                "window.lurvikDesktop.invoke('dock_terminal_window', {workspaceId: null, "
                                "sessionId: null}); 'sent'"));
        ASSERT_TRUE(pump_until([&] { return !shell().has_window("terminal"); }));
    }
    g_object_set(settings, "gtk-decoration-layout", original.c_str(), nullptr);
}

// The application menu opens from its button and from F10, the keyboard on its first item,
// and neither takes the page's keyboard focus for good.
TEST_F(TitleBarWindow, TheMenuOpensFromItsButtonAndFromF10) {
    const TitleBar* bar = shell().title_bar("main");
    GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(bar->menu_button)));
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> titles;
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* l = items; l; l = l->next) titles.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
    g_list_free(items);
    EXPECT_EQ(titles, (std::vector<std::string>{"Lurvik", "File", "Edit", "View", "Window"}));

    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(view));
    send_key(window, GDK_KEY_F10, static_cast<GdkModifierType>(0));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    EXPECT_NE(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(menu)), nullptr);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));

    Point button = on_screen(bar->menu_button, gtk_widget_get_allocated_width(bar->menu_button) / 2,
                             gtk_widget_get_allocated_height(bar->menu_button) / 2);
    driver->move_pointer(button.x, button.y);
    driver->press(1);
    driver->release(1);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
    EXPECT_TRUE(pump_until([&] { return gtk_widget_has_focus(GTK_WIDGET(view)); }));
}

// The labels of the menus shown now (the web view's right-click menu among them), without
// their mnemonic marks.
std::vector<std::string> shown_menu_labels() {
    std::vector<std::string> labels;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* top = GTK_WIDGET(l->data);
        GtkWidget* child = GTK_IS_BIN(top) ? gtk_bin_get_child(GTK_BIN(top)) : nullptr;
        if (!child || !GTK_IS_MENU(child) || !gtk_widget_get_mapped(child)) continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* i = items; i; i = i->next)
            if (GTK_IS_MENU_ITEM(i->data) && !GTK_IS_SEPARATOR_MENU_ITEM(i->data))
                if (const char* label = gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) {
                    std::string text(label);
                    std::erase(text, '_');  // the mnemonic's mark
                    labels.push_back(text);
                }
        g_list_free(items);
    }
    g_list_free(toplevels);
    return labels;
}

gboolean count_emission(GSignalInvocationHint*, guint, const GValue*, gpointer counter) {
    ++*static_cast<int*>(counter);
    return TRUE;
}

// A right click on the title row or a bare part of the page shows no browser menu (its Reload
// would drop unsaved edits); in a text field, Cut, Copy and Paste are still there.
TEST_F(TitleBarWindow, ARightClickShowsNoBrowserNavigationButTextFieldsKeepTheirMenu) {
    int asked = 0;
    guint signal = g_signal_lookup("context-menu", WEBKIT_TYPE_WEB_VIEW);
    gulong hook = g_signal_add_emission_hook(signal, 0, count_emission, &asked, nullptr);
    ASSERT_TRUE(eval_string(view,
                            "const f = document.createElement('input'); f.id = 'field'; f.value = 'some text';"
                            "document.body.append(f); 'ok'"));
    auto right_click = [&](Point at) {
        int before = asked;
        driver->move_pointer(at.x, at.y);
        driver->press(3);
        driver->release(3);
        return pump_until([&] { return asked > before; });
    };
    auto close_menus = [&] {
        driver->key("Escape");
        return pump_until([] { return shown_menu_labels().empty(); });
    };

    ASSERT_TRUE(right_click(element("#field")));
    std::vector<std::string> labels;
    ASSERT_TRUE(pump_until([&] { return !(labels = shown_menu_labels()).empty(); }));
    for (const char* kept : {"Cut", "Copy", "Paste"})
        EXPECT_NE(std::find(labels.begin(), labels.end(), kept), labels.end()) << kept;
    ASSERT_TRUE(close_menus());

    for (Point at : {bare_title_row(), element("#plain")}) {
        ASSERT_TRUE(right_click(at));
        pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
        EXPECT_EQ(shown_menu_labels(), std::vector<std::string>{});
        ASSERT_TRUE(close_menus());
    }
    g_signal_remove_emission_hook(signal, hook);
}

// The terminal window's page acts on Settings, New Terminal and Close Tab; the menu's other
// items, from its menu or its keys, act in the main window, which comes to the front.
TEST_F(TitleBarWindow, TerminalWindowMenuItemsItIgnoresActInTheMainWindow) {
    ASSERT_TRUE(eval_string(view,
                            "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: 'w', "
                            "sessionId: null, workspaceName: null, isDark: true}); 'sent'"));
    ASSERT_TRUE(page_shows(shell(), "terminal", "document.getElementById('view').textContent", "terminal view: w"));
    GtkWidget* terminal = shell().native_window("terminal");
    WebKitWebView* terminal_page = shell().web_view("terminal");
    auto received = [&](WebKitWebView* page) {
        return eval_string(page,
                           "JSON.stringify(window.__received.filter(e => e.event === 'menu-command')"
                           ".map(e => e.payload))")
            .value_or("");
    };
    auto bring_terminal_forward = [&] {
        gtk_window_present(GTK_WINDOW(terminal));
        return pump_until(
            [&] { return gtk_window_is_active(GTK_WINDOW(terminal)) && !gtk_window_is_active(GTK_WINDOW(window)); });
    };

    ASSERT_TRUE(bring_terminal_forward());
    ASSERT_TRUE(shell().activate_menu_item("terminal", "mode_code"));
    EXPECT_TRUE(pump_until([&] { return received(view) == R"(["mode_code"])"; })) << received(view);
    EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)) != FALSE; }));

    // Its keys: Ctrl+3 is View > Git Commit Graph.
    ASSERT_TRUE(bring_terminal_forward());
    driver->key("3", {"Control_L"});
    EXPECT_TRUE(pump_until([&] { return received(view) == R"(["mode_code","mode_git"])"; })) << received(view);

    // What it acts on stays its own.
    ASSERT_TRUE(bring_terminal_forward());
    ASSERT_TRUE(shell().activate_menu_item("terminal", "new_terminal"));
    EXPECT_TRUE(pump_until([&] { return received(terminal_page) == R"(["new_terminal"])"; }))
        << received(terminal_page);
    EXPECT_EQ(received(view), R"(["mode_code","mode_git"])");
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(terminal)));
}

// The detached terminal window opens over the main window it came from, wherever that is.
TEST_F(TitleBarWindow, TheTerminalWindowOpensOverTheMainWindow) {
    // Away from the corner where the window manager puts a window it places itself.
    const Point wanted{360, 180};
    gtk_window_move(GTK_WINDOW(window), wanted.x, wanted.y);
    ASSERT_TRUE(pump_until([&] {
        Point p = window_position(window);
        return std::abs(p.x - wanted.x) <= 40 && std::abs(p.y - wanted.y) <= 40;
    }));
    ASSERT_TRUE(eval_string(view,
                            "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: 'w', "
                            "sessionId: null, workspaceName: null, isDark: true}); 'sent'"));
    ASSERT_TRUE(page_shows(shell(), "terminal", "document.getElementById('view').textContent", "terminal view: w"));
    GtkWidget* terminal = shell().native_window("terminal");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(terminal) && driver->framed(terminal); }));
    auto centre = [](GtkWidget* w) {
        Point p = window_position(w);
        return Point{p.x + gtk_widget_get_allocated_width(w) / 2, p.y + gtk_widget_get_allocated_height(w) / 2};
    };
    Point main_centre = centre(window), terminal_centre = centre(terminal);
    EXPECT_LE(std::abs(main_centre.x - terminal_centre.x), 40) << main_centre.x << " " << terminal_centre.x;
    EXPECT_LE(std::abs(main_centre.y - terminal_centre.y), 40) << main_centre.y << " " << terminal_centre.y;
}

// The page's title row as laid out: every control in the room between its insets, none
// over another, none cut short (the workspace's name aside, which may end in an ellipsis),
// round buttons round. The faults found, as a JSON list.
const std::string kTitleRowFaults = R"JS((() => {
  const row = document.querySelector("[data-testid=top-bar]");
  const box = row.getBoundingClientRect();
  const style = getComputedStyle(row);
  const start = box.left + parseFloat(style.paddingLeft), end = box.right - parseFloat(style.paddingRight);
  const name = (e) => e.getAttribute("aria-label") || e.title || e.className;
  const shown = [...row.querySelectorAll("button, .ws-status-pill, .top-bar-mark")].filter(
    (e) => e.getClientRects().length > 0 && !e.closest(".switcher-dropdown"));
  const faults = [];
  shown.forEach((e, i) => {
    const r = e.getBoundingClientRect();
    if (r.left < start - 0.5 || r.right > end + 0.5) faults.push(`${name(e)} outside the row`);
    if (e.scrollWidth > e.clientWidth + 1 && !e.classList.contains("switcher-button")) faults.push(`${name(e)} cut`);
    if (e.classList.contains("top-bar-round") && Math.abs(r.width - r.height) > 0.5) faults.push(`${name(e)} squeezed`);
    for (const other of shown.slice(i + 1)) {
      const o = other.getBoundingClientRect();
      if (r.left < o.right - 0.5 && o.left < r.right - 0.5 && r.top < o.bottom - 0.5 && o.top < r.bottom - 0.5)
        faults.push(`${name(e)} over ${name(other)}`);
    }
  });
  return JSON.stringify(faults);
})())JS";

// Spots of a title row, across it at three heights, that are neither a control nor marked
// to move the window; as a JSON list.
const std::string kUnmarkedTitleRowSpots = R"JS(((selector) => {
  const row = document.querySelector(selector);
  const box = row.getBoundingClientRect();
  const controls = "button, a, input, select, textarea, [role=button], [role=dialog]";
  const spots = [];
  for (const y of [box.top + 6, box.top + box.height / 2, box.bottom - 6]) {
    for (let x = box.left + 1; x < box.right - 1; x += 2) {
      const e = document.elementFromPoint(x, y);
      if (!e || e.closest(controls) || e.hasAttribute("data-lurvik-drag-region")) continue;
      spots.push(`${Math.round(x)},${Math.round(y)} ${e.tagName.toLowerCase()}.${e.getAttribute("class")}`);
    }
  }
  return JSON.stringify(spots.slice(0, 12));
}))JS";
// The script that finds them in the row `selector`.
std::string unmarked_spots_of(const std::string& selector) {
    return kUnmarkedTitleRowSpots + "(" + nlohmann::json(selector).dump() + ")";
}

// The real front end on the workspace "ninja" at its branch "master", under the window
// manager.
class FrontEndTitleRow : public PointerOnTitleRow<FrontEndWindow> {
protected:
    void SetUp() override {
        PointerOnTitleRow::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        fs::path ninja = tmp / "ninja";
        fs::create_directories(ninja);
        ASSERT_EQ(std::system(("git -C '" + ninja.string() + "' init -q -b master && git -C '" + ninja.string() +
                               "' -c user.name=t -c user.email=t@example.invalid commit -q --allow-empty -m first")
                                  .c_str()),
                  0);
        ASSERT_TRUE(page_shows(shell(), "main", "String(!!document.querySelector('[data-testid=top-bar]'))", "true"));
        ASSERT_TRUE(
            run_async("const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
                      "const r = await fetch(c.baseUrl + '/api/v1/workspaces', {method: 'POST', headers: "
                      "{Authorization: 'Bearer ' + c.token, 'Content-Type': 'application/json'}, body: "
                      "JSON.stringify({root_path: " +
                      nlohmann::json(ninja.string()).dump() +
                      "})});"
                      "const w = await r.json(); localStorage.setItem('lurvik.activeWorkspaceId', w.id);"));
        ASSERT_TRUE(reload_main_page(shell()));
        ASSERT_NO_FATAL_FAILURE(shows_the_workspace());
    }
    void shows_the_workspace() {
        ASSERT_NO_FATAL_FAILURE(take_main_window());
        ASSERT_TRUE(
            page_shows(shell(), "main",
                       "String(document.querySelector('[data-testid=top-bar]').textContent.includes('ninja') && "
                       "document.querySelector('[data-testid=top-bar]').textContent.includes('master') && "
                       "!!document.querySelector('.editor-area'))",
                       "true"));
        // What the pointer tests read back: the page's presses, releases and commands.
        ASSERT_TRUE(eval_string(view, R"JS(
          window.__mouseUps = 0; window.__pointer = []; window.__posted = [];
          window.addEventListener("mouseup", () => window.__mouseUps++, true);
          for (const type of ["mousedown", "mouseup"])
            window.addEventListener(type, (e) => window.__pointer.push(`${type} ${e.detail} ${e.clientX},${e.clientY}`), true);
          const handler = window.webkit.messageHandlers.lurvik;
          const post = handler.postMessage.bind(handler);
          handler.postMessage = (text) => { window.__posted.push(JSON.parse(text).cmd); return post(text); };
          "ok")JS"));
    }
    // Waits until the row has no faults, with light and dark screenshots named `name`.
    void fits(const std::string& name) {
        std::optional<std::string> faults;
        EXPECT_TRUE(pump_until([&] { return (faults = eval_string(view, kTitleRowFaults)) == "[]"; }))
            << faults.value_or("?") << " at " << gtk_widget_get_allocated_width(GTK_WIDGET(view)) << " px";
        for (std::string mode : {"light", "dark"}) {
            ASSERT_TRUE(choose_appearance(shell(), mode));
            EXPECT_TRUE(pump_until([&] { return shows_theme(window, mode == "dark"); }));
            save_screenshot(window, name + "-" + mode + ".png");
            EXPECT_EQ(eval_string(view, kTitleRowFaults), "[]") << mode;
        }
    }
};

// From the window's minimum width up, the title row fits: its parts shrink, shorten or hide
// in a set order instead of lying over one another.
TEST_F(FrontEndTitleRow, TheTitleRowFitsFromTheMinimumWidthUp) {
    int height = gtk_widget_get_allocated_height(window);
    for (int width : {main_window_spec().min_width, 1100, 1200}) {
        SCOPED_TRACE(width);
        gtk_window_resize(GTK_WINDOW(window), width, height);
        ASSERT_TRUE(page_shows(shell(), "main", "String(window.innerWidth)", std::to_string(width)));
        ASSERT_NO_FATAL_FAILURE(fits("title-row-" + std::to_string(width)));
    }
}

// At twice the scale the first window fits the monitor's work area, and so does its row.
TEST_F(FrontEndTitleRow, TheFirstWindowFitsTheWorkAreaAtScaleTwo) {
    app.reset();
    pump_until([] { return !g_main_context_pending(nullptr); }, std::chrono::seconds(1));
    driver->force_window_scale(2);
    struct Restore {
        DisplayDriver* driver;
        ~Restore() { driver->force_window_scale(1); }
    } restore{driver};
    ASSERT_NO_FATAL_FAILURE(start_app(app, config, web_assets()));
    ASSERT_NO_FATAL_FAILURE(shows_the_workspace());
    ASSERT_EQ(gtk_widget_get_scale_factor(window), 2);
    GdkRectangle area{}, frame{};
    gdk_monitor_get_workarea(
        gdk_display_get_monitor_at_window(gdk_display_get_default(), gtk_widget_get_window(window)), &area);
    gdk_window_get_frame_extents(gtk_widget_get_window(window), &frame);
    EXPECT_GE(frame.x, area.x);
    EXPECT_GE(frame.y, area.y);
    EXPECT_LE(frame.x + frame.width, area.x + area.width) << frame.width << " wide in " << area.width;
    EXPECT_LE(frame.y + frame.height, area.y + area.height) << frame.height << " high in " << area.height;
    ASSERT_NO_FATAL_FAILURE(fits("title-row-scale-2"));
}

// Every part of the title row that is not a control moves the window and maximises it on a
// double click, as a header bar does: here the gap between the workspace and the modes, at
// the row's mid-height.
TEST_F(FrontEndTitleRow, EveryBarePartOfTheTitleRowMovesTheWindow) {
    EXPECT_EQ(eval_string(view, unmarked_spots_of("[data-testid=top-bar]")), "[]");
    auto gap = [&] {
        auto spot = nlohmann::json::parse(
            eval_string(view,
                        "JSON.stringify((() => { const a = document.querySelector('.switcher-button')"
                        ".getBoundingClientRect(), b = document.querySelector('.mode-selector')"
                        ".getBoundingClientRect(); return {x: (a.right + b.left) / 2, y: a.top + a.height / 2}; })())")
                .value_or("{}"));
        return on_screen(GTK_WIDGET(view), static_cast<int>(spot.value("x", 0.0)),
                         static_cast<int>(spot.value("y", 0.0)));
    };
    ASSERT_NO_FATAL_FAILURE(moves_and_maximises(gap, [&] { return element(".editor-area"); }));

    // And so does the terminal window's row.
    ASSERT_TRUE(eval_string(view,
                            "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: "
                            "localStorage.getItem('lurvik.activeWorkspaceId'), sessionId: null, workspaceName: "
                            "'ninja', isDark: true}); 'sent'"));
    ASSERT_TRUE(page_shows(shell(), "terminal", "String(!!document.querySelector('.terminal-window-title'))", "true"));
    EXPECT_EQ(eval_string(shell().web_view("terminal"), unmarked_spots_of(".terminal-window-title")), "[]");
}

}  // namespace
}  // namespace lurvik::desktop
