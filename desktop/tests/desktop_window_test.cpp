// The real window on a display: the main window opens on the application's scheme, menu
// items reach the pages as "menu-command", and the terminal window opens, is retargeted
// and docks through the page transport. A screenshot of the main window is kept in
// $LURVIK_TEST_ARTEFACTS (default: lurvik-test-artefacts in the temporary folder).

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "desktop_app.h"
#include "testing/process_test_support.h"
#include "window_test_support.h"

namespace lurvik::desktop {

namespace {

namespace fs = std::filesystem;
using lurvik::testing::TempDir;
using namespace window_testing;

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
    ASSERT_TRUE(
        eval_string(shell.web_view("main"),
                    "window.lurvikDesktop.invoke('get_daemon_connection').then("
                    "r => window.__connection = JSON.stringify(r), e => window.__connection = 'error: ' + e); 'ok'"));
    std::optional<std::string> connection;
    ASSERT_TRUE(pump_until([&] {
        connection = eval_string(shell.web_view("main"), "String(window.__connection || '')");
        return connection && !connection->empty();
    }));
    std::string port = std::to_string(app->supervisor().config().port);
    // Key order as sent: baseUrl, wsUrl, token.
    EXPECT_EQ(*connection, R"({"baseUrl":"http://127.0.0.1:)" + port + R"(","wsUrl":"ws://127.0.0.1:)" + port +
                               R"(/api/v1/ws?token=stub-token-0123456789abcdefghijklmnop","token":")" +
                               R"(stub-token-0123456789abcdefghijklmnop"})");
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

// A menu command chosen as a window opens (a key pressed before its page is there, or before
// its script listens) reaches the page once it listens, once.
TEST_F(DesktopWindow, AMenuCommandChosenBeforeThePageListensReachesItOnce) {
    GtkShell& shell = app->shell();
    WindowSpec spec;
    spec.label = "early";
    spec.page = "index.html?listen=late";
    spec.width = 800;
    spec.height = 600;
    ASSERT_TRUE(shell.create_window(spec, [] {}));
    // Chosen before the new window's page has even started.
    ASSERT_TRUE(webkit_web_view_is_loading(shell.web_view("early")));
    ASSERT_TRUE(shell.activate_menu_item("early", "mode_review"));
    const nlohmann::json chosen = {{"event", "menu-command"}, {"payload", "mode_review"}};
    EXPECT_TRUE(has_event(shell, "early", chosen));
    // Once the page listens, a command goes straight to it, after the held one and nothing else
    // (a held one handed over twice would come before it).
    ASSERT_TRUE(shell.activate_menu_item("early", "mode_git"));
    const nlohmann::json next = {{"event", "menu-command"}, {"payload", "mode_git"}};
    EXPECT_TRUE(has_event(shell, "early", next));
    EXPECT_EQ(received(shell, "early"), nlohmann::json::array({chosen, next}));
    shell.close_window("early");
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

// The open message dialog titled by the application, if any.
GtkWidget* open_message_dialog() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// The page's confirm() and the granted message command ask through a native dialog titled
// "Lurvik", and the page gets the answer.
TEST_F(DesktopWindow, PageQuestionsUseTheApplicationsDialog) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    struct Case {
        std::string ask;
        gint response;
        std::string answer;
    } cases[] = {
        {"setTimeout(() => { window.__answer = String(confirm('Discard the changes?')); }, 0)", GTK_RESPONSE_OK,
         "true"},
        {"setTimeout(() => { window.__answer = String(confirm('Discard the changes?')); }, 0)", GTK_RESPONSE_CANCEL,
         "false"},
        {"window.lurvikDesktop.invoke('plugin:dialog|message', {message: 'Discard the changes?', title: 'Lurvik', "
         "kind: 'warning', buttons: 'OkCancel'}).then(v => window.__answer = String(v))",
         GTK_RESPONSE_CANCEL, "false"},
        {"window.lurvikDesktop.invoke('plugin:dialog|message', {message: 'Discard the changes?', buttons: 'YesNo'})"
         ".then(v => window.__answer = String(v))",
         GTK_RESPONSE_YES, "true"},
        // Untitled: the application names it.
        {"window.lurvikDesktop.invoke('plugin:dialog|message', {message: 'Discard the changes?'})"
         ".then(v => window.__answer = String(v))",
         GTK_RESPONSE_OK, "true"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(eval_string(shell.web_view("main"), "window.__answer = ''; " + c.ask + "; 'asked'"));
        GtkWidget* dialog = nullptr;
        ASSERT_TRUE(pump_until([&] { return (dialog = open_message_dialog()) != nullptr; })) << c.ask;
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Lurvik");
        gchar* text = nullptr;
        g_object_get(dialog, "text", &text, nullptr);
        EXPECT_STREQ(text, "Discard the changes?");
        g_free(text);
        gtk_dialog_response(GTK_DIALOG(dialog), c.response);
        EXPECT_TRUE(page_shows(shell, "main", "String(window.__answer)", c.answer)) << c.ask;
    }
}

// The open file chooser, if any.
GtkWidget* open_file_chooser() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// The save chooser starts at the suggested file and answers the chosen path, or null when
// cancelled; the window's own facts come from the real window.
TEST_F(DesktopWindow, SaveChooserAndWindowFactsAnswerThePage) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    fs::create_directories(tmp / "out");
    std::string suggested = (tmp / "out" / "notes.md").string();
    struct Case {
        gint response;
        std::string answer;
    } cases[] = {{GTK_RESPONSE_ACCEPT, suggested}, {GTK_RESPONSE_CANCEL, "null"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(eval_string(shell.web_view("main"),
                                "window.__answer = ''; window.lurvikDesktop.invoke('plugin:dialog|save', {options: "
                                "{title: 'Save As', defaultPath: " +
                                    nlohmann::json(suggested).dump() +
                                    "}}).then(v => window.__answer = String(v), e => window.__answer = 'error: ' + e); "
                                    "'asked'"));
        GtkWidget* chooser = nullptr;
        ASSERT_TRUE(pump_until([&] { return (chooser = open_file_chooser()) != nullptr; }));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Save As");
        gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(chooser));
        EXPECT_STREQ(name, "notes.md");
        g_free(name);
        // A chooser answers Save only once it shows the suggested folder, as a person sees it.
        std::string folder = (tmp / "out").string();
        ASSERT_TRUE(pump_until([&] {
            gchar* current = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser));
            bool there = current && folder == current;
            g_free(current);
            return there;
        }));
        gtk_dialog_response(GTK_DIALOG(chooser), c.response);
        EXPECT_TRUE(page_shows(shell, "main", "String(window.__answer)", c.answer))
            << "answered " << eval_string(shell.web_view("main"), "String(window.__answer)").value_or("?");
    }

    GtkWidget* window = shell.native_window("main");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window), &width, &height);
    int scale = gtk_widget_get_scale_factor(window);
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "window.__facts = ''; Promise.all(['plugin:window|title', 'plugin:window|inner_size', "
                            "'plugin:window|is_decorated', 'plugin:window|get_all_windows'].map(c => "
                            "window.lurvikDesktop.invoke(c))).then(v => window.__facts = JSON.stringify(v)); 'asked'"));
    std::optional<std::string> facts;
    ASSERT_TRUE(pump_until([&] {
        facts = eval_string(shell.web_view("main"), "String(window.__facts)");
        return facts && !facts->empty();
    }));
    EXPECT_EQ(nlohmann::json::parse(*facts), (nlohmann::json{"Lurvik",
                                                             {{"width", width * scale}, {"height", height * scale}},
                                                             gtk_window_get_decorated(GTK_WINDOW(window)) != FALSE,
                                                             {"main"}}));
}

// A menu the page builds pops up over its window; the chosen item comes back to that page.
TEST_F(DesktopWindow, PageMenuPopsUpAndReportsTheChoice) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    GtkWidget* window = shell.native_window("main");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    ASSERT_TRUE(eval_string(shell.web_view("main"), R"JS(
        window.__popped = '';
        window.lurvikDesktop.listen('menu-event', (e) => window.__received.push({event: e.event, payload: e.payload}));
        (async () => {
          const call = (cmd, args) => window.lurvikDesktop.invoke(cmd, args);
          const [wrap] = await call('plugin:menu|new', {kind: 'Check', options: {id: 'wrap', text: 'Wrap Lines'}});
          const [sep] = await call('plugin:menu|new', {kind: 'Predefined', options: {item: 'Separator'}});
          const [open] = await call('plugin:menu|new', {kind: 'MenuItem', options: {id: 'open', text: 'Open'}});
          const [menu] = await call('plugin:menu|new', {kind: 'Menu', options: {items: [wrap, sep, open]}});
          await call('plugin:menu|popup', {rid: menu, at: {x: 40, y: 40}});
          window.__popped = 'yes';
        })().catch((e) => window.__popped = 'error: ' + e);
        'asked')JS"));
    ASSERT_TRUE(page_shows(shell, "main", "String(window.__popped)", "yes"));
    GtkWidget* popup = nullptr;
    ASSERT_TRUE(pump_until([&] {
        GList* menus = gtk_menu_get_for_attach_widget(window);
        popup = menus ? GTK_WIDGET(menus->data) : nullptr;
        return popup != nullptr;
    }));
    GList* items = gtk_container_get_children(GTK_CONTAINER(popup));
    ASSERT_EQ(g_list_length(items), 3u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items->data)), "Wrap Lines");
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(g_list_nth_data(items, 1)));
    gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(items, 2)));
    g_list_free(items);
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(popup));
    EXPECT_TRUE(has_event(shell, "main", {{"event", "menu-event"}, {"payload", "open"}}));
    // The menu goes once it has closed.
    EXPECT_TRUE(pump_until([&] { return gtk_menu_get_for_attach_widget(window) == nullptr; }));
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
    EXPECT_TRUE(
        has_event(shell, "main", {{"event", "window-theme-changed"}, {"payload", starts_dark ? "light" : "dark"}}));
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
    invoke("open_terminal_window",
           {{"workspaceId", "ws 1"}, {"sessionId", nullptr}, {"workspaceName", "repo"}, {"isDark", true}});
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

    invoke("open_terminal_window",
           {{"workspaceId", "ws2"}, {"sessionId", "s1"}, {"workspaceName", nullptr}, {"isDark", false}});
    nlohmann::json target = {{"event", "terminal-window-event"},
                             {"payload", {{"type", "target"}, {"workspaceId", "ws2"}, {"sessionId", "s1"}}}};
    EXPECT_TRUE(has_event(shell, "terminal", target));
    EXPECT_TRUE(has_event(shell, "main", target));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shell.native_window("terminal"))), "Lurvik Terminal");
    EXPECT_EQ(shell.window_labels(), (std::vector<std::string>{"main", "terminal"}));

    invoke("dock_terminal_window", {{"workspaceId", "ws2"}, {"sessionId", nullptr}});
    ASSERT_TRUE(pump_until([&] { return !shell.has_window("terminal"); }));
    EXPECT_TRUE(has_event(shell, "main",
                          {{"event", "terminal-window-event"},
                           {"payload", {{"type", "dock"}, {"workspaceId", "ws2"}, {"sessionId", nullptr}}}}));
    EXPECT_TRUE(has_event(shell, "main",
                          {{"event", "terminal-window-event"},
                           {"payload", {{"type", "closed"}, {"workspaceId", nullptr}, {"sessionId", nullptr}}}}));
}

// Closing the main window ends the application as it does without a terminal window: the
// terminal window goes with it, and so does the last window's end.
TEST_F(DesktopWindow, ClosingTheMainWindowClosesTheTerminalWindowAndEndsTheApplication) {
    GtkShell& shell = app->shell();
    bool ended = false;
    shell.set_on_last_window_closed([&] { ended = true; });
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: 'w', sessionId: null, "
                            "workspaceName: null, isDark: true}); 'sent'"));
    ASSERT_TRUE(page_shows(shell, "terminal", "document.getElementById('view').textContent", "terminal view: w"));

    shell.close_window("main");
    EXPECT_TRUE(pump_until([&] { return ended; })) << "still open: " << shell.window_labels().size();
    EXPECT_TRUE(shell.window_labels().empty());
}

// The accelerator a menu item's label shows, as GTK finds it ("<Primary><Shift>w"); empty
// for none.
std::string shown_accelerator(GtkWidget* item) {
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    if (!GTK_IS_ACCEL_LABEL(label)) return "";
    guint key = 0;
    GdkModifierType mods{};
    gtk_accel_label_get_accel(GTK_ACCEL_LABEL(label), &key, &mods);
    if (key == 0) {
        GClosure* closure = nullptr;
        g_object_get(label, "accel-closure", &closure, nullptr);
        if (!closure) return "";
        GtkAccelGroup* group = gtk_accel_group_from_accel_closure(closure);
        GtkAccelKey* found =
            group ? gtk_accel_group_find(
                        group, [](GtkAccelKey*, GClosure* c, gpointer data) -> gboolean { return c == data; }, closure)
                  : nullptr;
        g_closure_unref(closure);
        if (!found || !(found->accel_flags & GTK_ACCEL_VISIBLE)) return "";
        key = found->accel_key;
        mods = found->accel_mods;
    }
    gchar* name = gtk_accelerator_name(key, mods);
    std::string text = name;
    g_free(name);
    return text;
}

// The item titled `title` in window `label`'s menu.
GtkWidget* menu_item(GtkShell& shell, const std::string& label, const std::string& title) {
    GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(shell.title_bar(label)->menu_button)));
    GtkWidget* found = nullptr;
    GList* tops = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* t = tops; t && !found; t = t->next) {
        GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(t->data));
        GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
        for (GList* i = items; i && !found; i = i->next)
            if (GTK_IS_MENU_ITEM(i->data) && !GTK_IS_SEPARATOR_MENU_ITEM(i->data) &&
                title == gtk_menu_item_get_label(GTK_MENU_ITEM(i->data)))
                found = GTK_WIDGET(i->data);
        g_list_free(items);
    }
    g_list_free(tops);
    return found;
}

// The terminal window's keys go to its terminals, where Ctrl+W is the shell's: its menu
// shows, and answers to, the key that closes a tab there.
TEST_F(DesktopWindow, TheTerminalWindowsMenuShowsTheKeyThatClosesATabThere) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: 'w', sessionId: null, "
                            "workspaceName: null, isDark: true}); 'sent'"));
    ASSERT_TRUE(page_shows(shell, "terminal", "document.getElementById('view').textContent", "terminal view: w"));
    struct Case {
        std::string window, title, shown;
    } cases[] = {
        {"main", "Close Tab", "<Primary>w"},
        {"main", "Close Window", "<Primary><Shift>w"},
        {"terminal", "Close Tab", "<Primary><Shift>w"},
        {"terminal", "Close Window", ""},
        {"terminal", "Copy", "<Primary><Shift>c"},
    };
    for (const auto& c : cases) {
        GtkWidget* item = menu_item(shell, c.window, c.title);
        ASSERT_NE(item, nullptr) << c.window << " " << c.title;
        EXPECT_EQ(shown_accelerator(item), c.shown) << c.window << " " << c.title;
    }
    // The key it shows is the one that closes a tab there.
    GtkWidget* terminal = shell.native_window("terminal");
    EXPECT_FALSE(gtk_accel_groups_activate(G_OBJECT(terminal), GDK_KEY_w, GDK_CONTROL_MASK));
    ASSERT_TRUE(gtk_accel_groups_activate(G_OBJECT(terminal), GDK_KEY_w,
                                          static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
    EXPECT_TRUE(has_event(shell, "terminal", {{"event", "menu-command"}, {"payload", "close_tab"}}));
    EXPECT_TRUE(shell.has_window("terminal"));
}

TEST_F(DesktopWindow, ASandboxedSubframeCannotCallCommands) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(page_shows(shell, "main", "document.getElementById('view').textContent", "main view"));
    // The subframe posts a command straight to the message handler, then tells the top
    // frame, which makes a call of its own: once that is answered, the subframe's is done.
    ASSERT_TRUE(eval_string(shell.web_view("main"), R"JS(
      window.__frame = "";
      window.__after = "";
      window.addEventListener("message", (e) => {
        window.__frame = String(e.data);
        window.lurvikDesktop.invoke("get_daemon_connection").then(
          () => { window.__after = "answered"; }, (err) => { window.__after = "error: " + err; });
      });
      const frame = document.createElement("iframe");
      frame.setAttribute("sandbox", "allow-scripts");
      frame.srcdoc = `<script>
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lurvik;
        if (handler) handler.postMessage(JSON.stringify({ id: 900, cmd: "open_terminal_window",
          args: { workspaceId: "w", sessionId: null, workspaceName: "from a subframe", isDark: true } }));
        parent.postMessage((handler ? "posted" : "no handler") + (window.lurvikDesktop ? ", bridge" : ""), "*");
      <\/script>`;
      document.body.appendChild(frame);
      "appended";
    )JS"));
    ASSERT_TRUE(page_shows(shell, "main", "window.__after", "answered"));
    // The engine offers the handler to every frame; the bridge is the top frame's alone.
    EXPECT_EQ(eval_string(shell.web_view("main"), "window.__frame"), "posted");
    EXPECT_EQ(shell.window_labels(), std::vector<std::string>{"main"});
}

TEST_F(FrontEndWindow, TerminalKeepsCtrlLettersAndTheAppAnswersCtrlShift) {
    GtkShell& shell = app->shell();
    ASSERT_FALSE(fs::exists(tmp / "Lurvik.app" / "Contents" / "Resources" / "web-ui"));
    // Every window carries the application's mark, drawn from the front end's favicon.
    GList* icons = gtk_window_get_default_icon_list();
    EXPECT_GE(g_list_length(icons), 4u);
    g_list_free(icons);
    ASSERT_TRUE(page_shows(shell, "main", "String(!!document.querySelector('[data-testid=top-bar]'))", "true"));
    ASSERT_TRUE(
        run_async("const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
                  "const r = await fetch(c.baseUrl + '/api/v1/workspaces', {method: 'POST', headers: "
                  "{Authorization: 'Bearer ' + c.token, 'Content-Type': 'application/json'}, body: "
                  "JSON.stringify({root_path: " +
                  nlohmann::json(repo.string()).dump() +
                  "})});"
                  "const w = await r.json(); localStorage.setItem('lurvik.activeWorkspaceId', w.id);"));
    ASSERT_TRUE(reload_main_page(shell));
    ASSERT_TRUE(page_shows(shell, "main",
                           "String(document.querySelector('[data-testid=top-bar]').textContent.includes('repo') && "
                           "!!document.querySelector('.editor-area'))",
                           "true"));
    GtkWidget* window = shell.native_window("main");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window); }));
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(GTK_WIDGET(shell.web_view("main")));

    // Light and dark, for a person to look at.
    auto appearance = [&](const std::string& wanted) { return choose_appearance(shell, wanted); };
    ASSERT_TRUE(appearance("light"));
    ASSERT_TRUE(page_shows(shell, "main", "document.documentElement.dataset.theme", "light"));
    EXPECT_TRUE(pump_until([&] { return shows_theme(window, false); }));
    save_screenshot(window, "desktop-light.png");
    ASSERT_TRUE(appearance("dark"));
    ASSERT_TRUE(page_shows(shell, "main", "document.documentElement.dataset.theme", "dark"));
    EXPECT_TRUE(pump_until([&] { return shows_theme(window, true); }));
    save_screenshot(window, "desktop-dark.png");

    // Ctrl+Shift+T opens a terminal; the focus goes into it.
    send_key(window, GDK_KEY_T, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    const std::string focus_terminal =
        "(() => { const t = document.querySelector('.lurvik-terminal-host textarea'); if (!t) return 'no'; "
        "t.focus(); return String(document.activeElement === t); })()";
    ASSERT_TRUE(pump_until([&] { return eval_string(shell.web_view("main"), focus_terminal) == "true"; }));
    // Keys typed while the terminal's connection opens wait for it.
    type_text(window, "echo ready >ready.txt");
    send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    ASSERT_TRUE(pump_until([&] { return read_text(repo / "ready.txt") == "ready\n"; }, std::chrono::seconds(30)));

    // Ctrl+W deletes the word before the cursor; Ctrl+P recalls the last command.
    type_text(window, "echo one two");
    send_key(window, GDK_KEY_w, GDK_CONTROL_MASK);
    type_text(window, "three >>keys.txt");
    send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    type_text(window, "echo again >>keys.txt");
    send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    send_key(window, GDK_KEY_p, GDK_CONTROL_MASK);
    send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "keys.txt") == "one three\nagain\nagain\n"; },
                           std::chrono::seconds(30)))
        << read_text(repo / "keys.txt");
    // Neither key opened anything of the application's.
    EXPECT_EQ(eval_string(shell.web_view("main"), "String(!!document.querySelector('[role=dialog]'))"), "false");
    EXPECT_EQ(eval_string(shell.web_view("main"), "String(document.querySelectorAll('.lurvik-terminal-host').length)"),
              "1");

    // Ctrl+Shift+W closes the terminal tab.
    ASSERT_EQ(eval_string(shell.web_view("main"), focus_terminal), "true");
    send_key(window, GDK_KEY_W, static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
    EXPECT_TRUE(page_shows(shell, "main", "String(document.querySelectorAll('.lurvik-terminal-host').length)", "0"));
    EXPECT_TRUE(shell.has_window("main"));
}
}  // namespace
}  // namespace lurvik::desktop
