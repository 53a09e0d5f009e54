// Keys in the desktop's terminals: what is typed at once after the shortcut that opens a
// terminal reaches its shell whole and in order, and F10 in the terminal window opens the
// window's menu instead of reaching the shell.

#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_driver.h"
#include "supervision/daemon_ports.h"
#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;

class TerminalKeysWindow : public FrontEndWindow {
protected:
    void SetUp() override {
        FrontEndWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(show_repo());
        window = main_window_in_front();
        ASSERT_NE(window, nullptr);
    }
    // Types `line` and Enter.
    void type_line(GtkWidget* into, const std::string& line) {
        type_text(into, line);
        send_key(into, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    }

    GtkWidget* window = nullptr;
};

// Forty characters sent right after Ctrl+J, before the terminal or its session exist: the
// shell runs the whole line, none of it dropped (a line that lost its start would still
// create the file, empty or with other words).
TEST_F(TerminalKeysWindow, KeysTypedAtOnceAfterCtrlJReachTheShellWholeAndInOrder) {
    const std::string line = "echo at-once-abcdefghijklmnopqrst >t.txt";
    ASSERT_EQ(line.size(), 40u);
    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    type_line(window, line);
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "t.txt") == "at-once-abcdefghijklmnopqrst\n"; },
                           std::chrono::seconds(30)))
        << "the shell wrote: " << read_text(repo / "t.txt");
}

// The drawer's open-in-window button, then a line typed at once. The keys typed before the
// desktop reads the page's request for the window are held by the main page, the later ones
// by the desktop until the new window is active; the shell gets them all, in order, and runs
// the line once. `typed_before_window` keys go before the test lets the desktop read the
// request (all of them: the line ends before it is read), the rest once the window exists.
class TerminalWindowHandover : public TerminalKeysWindow, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TerminalWindowHandover, ALineTypedAsTheTerminalWindowOpensRunsWholeThere) {
    GtkShell& shell = app->shell();
    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    const std::string undock = "String(!!document.querySelector('[aria-label=\"Undock Terminal\"]'))";
    ASSERT_TRUE(page_shows(shell, "main", undock, "true"));
    const auto files = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(repo)) names.insert(entry.path().filename().string());
        return names;
    };
    std::set<std::string> expected = files();
    const std::string line = "echo whole-line-abcdefghijklmnop >w.txt";
    const std::size_t before = std::min(GetParam(), line.size() + 1);
    // The click is not waited for: no turn of the main loop reads the page's request before
    // the first keys are sent.
    webkit_web_view_evaluate_javascript(shell.web_view("main"),
                                        "document.querySelector('[aria-label=\"Undock Terminal\"]').click()", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    type_text(window, line.substr(0, before));
    if (before > line.size()) send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    ASSERT_TRUE(pump_until([&] { return shell.has_window("terminal"); }));
    if (before <= line.size()) type_line(window, line.substr(before));
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "w.txt") == "whole-line-abcdefghijklmnop\n"; },
                           std::chrono::seconds(30)))
        << "the shell wrote: " << read_text(repo / "w.txt");
    // A tail of the line run alone would have made a file of another name.
    expected.insert("w.txt");
    EXPECT_EQ(files(), expected);
}

// None before the window exists, some, the whole line with its Enter.
INSTANTIATE_TEST_SUITE_P(TypedBeforeTheWindow, TerminalWindowHandover, ::testing::Values(0u, 12u, 1000u));

// Ctrl+J in the main window while the terminal has a window of its own, and a line typed at
// once: the main page holds the keys until the desktop has the request, the window's page takes
// them ahead of those sent after, and the shell runs the line whole.
TEST_F(TerminalKeysWindow, ALineTypedAtOnceAfterCtrlJWhileUndockedRunsWholeInTheTerminalWindow) {
    GtkShell& shell = app->shell();
    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    const std::string undock = "String(!!document.querySelector('[aria-label=\"Undock Terminal\"]'))";
    ASSERT_TRUE(page_shows(shell, "main", undock, "true"));
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "document.querySelector('[aria-label=\"Undock Terminal\"]').click(); 'clicked'"));
    ASSERT_TRUE(pump_until([&] { return shell.has_window("terminal"); }));
    GtkWidget* terminal = shell.native_window("terminal");
    // Brought forward as a window manager would (the tests may run with none).
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(terminal); }));
    gtk_window_present(GTK_WINDOW(terminal));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(terminal)); }));
    type_line(terminal, "echo first >first.txt");
    ASSERT_TRUE(pump_until([&] { return read_text(repo / "first.txt") == "first\n"; }, std::chrono::seconds(30)));
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));

    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    type_line(window, "echo again-abcdefghijklmnop >again.txt");
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "again.txt") == "again-abcdefghijklmnop\n"; },
                           std::chrono::seconds(30)))
        << "the shell wrote: " << read_text(repo / "again.txt");
}

TEST_F(TerminalKeysWindow, F10InTheTerminalWindowOpensItsMenu) {
    ASSERT_TRUE(run_async(
        "const c = await window.lurvikDesktop.invoke('get_daemon_connection');"
        "const ws = await (await fetch(c.baseUrl + '/api/v1/workspaces', {headers: {Authorization: 'Bearer ' + "
        "c.token}})).json();"
        "await window.lurvikDesktop.invoke('open_terminal_window', {workspaceId: ws[0].id, sessionId: null, "
        "workspaceName: null, isDark: true});"));
    GtkShell& shell = app->shell();
    ASSERT_TRUE(pump_until([&] { return shell.has_window("terminal"); }));
    GtkWidget* terminal = shell.native_window("terminal");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(terminal); }));
    gtk_window_present(GTK_WINDOW(terminal));
    gtk_widget_grab_focus(GTK_WIDGET(shell.web_view("terminal")));
    const std::string focus_terminal =
        "(() => { const t = document.querySelector('.lurvik-terminal-host textarea'); if (!t) return 'no'; "
        "t.focus(); return String(document.activeElement === t); })()";
    ASSERT_TRUE(pump_until([&] { return eval_string(shell.web_view("terminal"), focus_terminal) == "true"; }));
    type_line(terminal, "echo ready >ready.txt");
    ASSERT_TRUE(pump_until([&] { return read_text(repo / "ready.txt") == "ready\n"; }, std::chrono::seconds(30)));

    GtkWidget* menu = GTK_WIDGET(gtk_menu_button_get_popup(GTK_MENU_BUTTON(shell.title_bar("terminal")->menu_button)));
    ASSERT_NE(menu, nullptr);
    send_key(terminal, GDK_KEY_F10, static_cast<GdkModifierType>(0));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(menu); }));
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(menu));
    ASSERT_TRUE(pump_until([&] { return !gtk_widget_get_mapped(menu); }));
    // The shell got nothing of it: the next line runs as typed.
    ASSERT_TRUE(pump_until([&] { return eval_string(shell.web_view("terminal"), focus_terminal) == "true"; }));
    type_line(terminal, "echo after >after.txt");
    EXPECT_TRUE(pump_until([&] { return read_text(repo / "after.txt") == "after\n"; }, std::chrono::seconds(30)))
        << read_text(repo / "after.txt");
}

// Under a window manager (openbox, as users have it), with keys and clicks sent through the
// display as a keyboard and a mouse send them.
class TerminalKeysUnderWindowManager : public TerminalKeysWindow {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        driver = window_manager_driver();
        ASSERT_NE(driver, nullptr);
        ASSERT_FALSE(window_manager_trouble()) << *window_manager_trouble();
        TerminalKeysWindow::SetUp();
    }
    // The daemon from a copy of its own, which kill_daemon_for_good removes: the desktop
    // cannot start it again.
    void configure(SupervisorConfig& settings) override {
        fs::create_directories(tmp / "daemon");
        fs::copy_file(LURVIK_DAEMON_EXE, tmp / "daemon" / "lurvik-daemon");
        settings.daemon_bin_override = tmp / "daemon" / "lurvik-daemon";
    }
    // Ends the daemon with SIGKILL, for good (it is not started again).
    void kill_daemon_for_good() {
        auto health = system_daemon_health_client().probe(config.port);
        ASSERT_TRUE(health);
        fs::remove(tmp / "daemon" / "lurvik-daemon");
        ASSERT_EQ(::kill(static_cast<pid_t>(health->pid), SIGKILL), 0);
    }
    // Letters, digits, spaces, dashes and semicolons typed on the keyboard, then Enter.
    void type_line_on_keyboard(const std::string& line) {
        for (char c : line)
            driver->key(c == ' ' ? "space" : c == '-' ? "minus" : c == ';' ? "semicolon" : std::string(1, c));
        driver->key("Return");
    }
    // A click into the main window's page, near its bottom left corner (the terminal window
    // opens over its middle).
    void click_into_main_window() {
        GtkWidget* view = GTK_WIDGET(app->shell().web_view("main"));
        int x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(view), &x, &y);
        GtkAllocation at{};
        gtk_widget_get_allocation(view, &at);
        driver->move_pointer(x + at.x + 8, y + at.y + at.height - 8);
        driver->press(1);
        driver->release(1);
    }
    // The terminal window's sessions as its list shows them (none while it holds one), the
    // selected one marked with a star, and the session its terminal view shows.
    nlohmann::json terminals_shown() {
        auto text = eval_string(
            app->shell().web_view("terminal"),
            "JSON.stringify({tabs: [...document.querySelectorAll('.terminal-tab[data-session-id]')].map(t => "
            "t.dataset.sessionId + (t.classList.contains('selected') ? '*' : '')), shown: [...document."
            "querySelectorAll('.lurvik-terminal-view[data-session-id]')].map(v => v.dataset.sessionId)})");
        return nlohmann::json::parse(text.value_or("{}"), nullptr, false);
    }

    // Every toast the main page shows from now on, kept after it leaves (they last seconds).
    void record_toasts() {
        ASSERT_TRUE(
            eval_string(app->shell().web_view("main"),
                        "window.__toasts = []; new MutationObserver(() => { for (const t of document."
                        "querySelectorAll('[data-testid=toast]')) if (!window.__toasts.includes(t.textContent)) "
                        "window.__toasts.push(t.textContent); }).observe(document.body, {subtree: true, "
                        "childList: true, characterData: true}); 'recording'"));
    }
    std::string toasts() {
        return eval_string(app->shell().web_view("main"), "JSON.stringify(window.__toasts)").value_or("?");
    }
    // What the toasts name as not sent to any terminal, in order (a page that reads keys late
    // may name a line in pieces).
    std::string named_not_sent() {
        return eval_string(
                   app->shell().web_view("main"),
                   "window.__toasts.map(t => /^Not sent to any terminal \\([^)]*\\): \u201c(.*)\u201d$/.exec(t)?.[1] "
                   "?? '').join('')")
            .value_or("?");
    }
    // The tree's row `path` in the main page right-clicked, and its menu's item `item` clicked,
    // as with a mouse (the click's time lets the window manager bring the terminal window forward).
    // `before_click` runs once the menu shows.
    bool choose_in_tree_menu(
        const std::string& path, const std::string& item, const std::function<void()>& before_click = [] {}) {
        WebKitWebView* view = app->shell().web_view("main");
        auto row = element_centre(view, "document.querySelector('[data-testid=tree-row][data-path=\"" + path + "\"]')");
        if (!row) return false;
        click_page_at(*driver, view, row->first, row->second, 3);
        auto choice = element_centre(view,
                                     "[...document.querySelectorAll('[role=menu] [role=menuitem]')].find(i => "
                                     "i.textContent.includes('" +
                                         item + "'))");
        if (!choice) return false;
        before_click();
        click_page_at(*driver, view, choice->first, choice->second);
        // The page has taken the click once the menu is gone: keys typed sooner can reach the
        // page ahead of it (the view sends keys and clicks along separate queues).
        return page_shows(app->shell(), "main", "String(!document.querySelector('[role=menu]'))", "true");
    }
    // The terminals undocked into their window, active, with a shell that ran a line.
    GtkWidget* undock_terminals() {
        GtkShell& shell = app->shell();
        send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
        const std::string undock = "String(!!document.querySelector('[aria-label=\"Undock Terminal\"]'))";
        if (!page_shows(shell, "main", undock, "true")) return nullptr;
        if (!eval_string(shell.web_view("main"),
                         "document.querySelector('[aria-label=\"Undock Terminal\"]').click(); 'clicked'"))
            return nullptr;
        if (!pump_until([&] { return shell.has_window("terminal"); })) return nullptr;
        GtkWidget* terminal = shell.native_window("terminal");
        if (!pump_until([&] { return gtk_widget_get_mapped(terminal) && driver->framed(terminal); })) return nullptr;
        if (!pump_until([&] { return gtk_window_is_active(GTK_WINDOW(terminal)); })) return nullptr;
        type_line_on_keyboard("touch started");
        if (!pump_until([&] { return fs::exists(repo / "started"); }, std::chrono::seconds(30))) return nullptr;
        return terminal;
    }

    DisplayDriver* driver = nullptr;
};

// The daemon killed with a file open in the editor, and at once Ctrl+Shift+T and a line: the
// terminal cannot start, and every key of the line is named as not sent, none typed into the file.
TEST_F(TerminalKeysUnderWindowManager,
       KeysTypedAtOnceForATerminalTheKilledDaemonCannotStartAreNamedNotTypedIntoTheFile) {
    GtkShell& shell = app->shell();
    WebKitWebView* view = shell.web_view("main");
    std::ofstream(repo / "build.rs") << "fn main() {}\n";
    send_key(window, GDK_KEY_p, GDK_CONTROL_MASK);
    ASSERT_TRUE(page_shows(shell, "main", "String(!!document.querySelector('[role=dialog] input'))", "true"));
    type_text(window, "build.rs");
    ASSERT_TRUE(page_shows(
        shell, "main",
        "String([...document.querySelectorAll('[role=option]')].some(o => o.textContent.includes('build.rs')))",
        "true"));
    send_key(window, GDK_KEY_Return, static_cast<GdkModifierType>(0));
    const std::string in_editor =
        "String([...document.querySelectorAll('.editor-tab.active .tab-label')].some(t => t.textContent === "
        "'build.rs') && !!document.activeElement?.closest('.editor-pane'))";
    ASSERT_TRUE(page_shows(shell, "main", in_editor, "true"));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    record_toasts();

    ASSERT_NO_FATAL_FAILURE(kill_daemon_for_good());
    driver->key("t", {"Control_L", "Shift_L"});
    type_line_on_keyboard("echo third-down-try");
    EXPECT_TRUE(pump_until([&] { return named_not_sent() == "echo third-down-try\u23ce"; }, std::chrono::seconds(30)))
        << toasts();
    const std::string edited =
        "String(!!document.querySelector('.editor-tab.active .tab-dot.dirty') || !document.querySelector('.editor-pane "
        ".view-lines')?.textContent.replace(/\\u00a0/g, ' ').startsWith('fn main() {}'))";
    EXPECT_EQ(eval_string(view, edited), "false")
        << eval_string(view, "document.querySelector('.editor-pane .view-lines')?.textContent ?? 'none'").value_or("?");
}

// The terminals in their own window; the daemon killed as Open in Terminal is chosen from the
// tree, and a line typed at once: no terminal can start, and the line is named as not sent,
// none of it run or lost without a word.
TEST_F(TerminalKeysUnderWindowManager, KeysTypedAtOnceForOpenInTerminalAsTheDaemonIsKilledAreNamed) {
    GtkShell& shell = app->shell();
    fs::create_directories(repo / "sub");
    std::ofstream(repo / "sub" / "keep.txt") << "keep\n";
    ASSERT_TRUE(page_shows(shell, "main",
                           "String(!!document.querySelector('[data-testid=tree-row][data-path=\"sub\"]'))", "true"));
    GtkWidget* terminal = undock_terminals();
    ASSERT_NE(terminal, nullptr);
    record_toasts();
    ASSERT_TRUE(choose_in_tree_menu("sub", "Open in Terminal", [&] { kill_daemon_for_good(); }));
    type_line_on_keyboard("touch third-down-try");
    EXPECT_TRUE(pump_until([&] { return named_not_sent() == "touch third-down-try\u23ce"; }, std::chrono::seconds(30)))
        << toasts() << (save_screenshot(window, "open-in-terminal-daemon-killed.png"), "");
    EXPECT_FALSE(fs::exists(repo / "sub" / "third-down-try"));
    EXPECT_FALSE(fs::exists(repo / "third-down-try"));
}

// The terminals in their own window. Open in Terminal on a subfolder, then Insert Path in
// Terminal on a file at the top, each chosen with the mouse from the main window's tree and
// followed at once by a line: the terminal window comes forward and its shell runs the line,
// and the inserted path names the chosen file from the subfolder (the bare name runs nothing
// there). Once that shell ended, the path and the keys typed after it go to a new shell whole
// (the keys alone are a syntax error).
TEST_F(TerminalKeysUnderWindowManager, InsertPathFromTheTreeNamesTheChosenFileAndReachesALiveShellWithTheKeysAfterIt) {
    GtkShell& shell = app->shell();
    std::ofstream(repo / "top.sh") << "#!/bin/sh\ntouch ran-top\n";
    fs::permissions(repo / "top.sh", fs::perms::owner_all);
    fs::create_directories(repo / "sub");
    std::ofstream(repo / "sub" / "keep.txt") << "keep\n";
    ASSERT_TRUE(page_shows(shell, "main",
                           "String(!!document.querySelector('[data-testid=tree-row][data-path=\"sub\"]') && "
                           "!!document.querySelector('[data-testid=tree-row][data-path=\"top.sh\"]'))",
                           "true"));
    GtkWidget* terminal = undock_terminals();
    ASSERT_NE(terminal, nullptr);
    const auto choose_then_type = [&](const std::string& path, const std::string& item, const std::string& line) {
        ASSERT_TRUE(choose_in_tree_menu(path, item));
        type_line_on_keyboard(line);
    };
    const auto shown = [&] {
        save_screenshot(terminal, "insert-path-terminal-window.png");
        save_screenshot(window, "insert-path-main-window.png");
        return toasts();
    };
    record_toasts();

    choose_then_type("sub", "Open in Terminal", "touch opened-here");
    ASSERT_TRUE(pump_until([&] { return fs::exists(repo / "sub" / "opened-here"); }, std::chrono::seconds(30)))
        << shown();
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(terminal)));
    choose_then_type("top.sh", "Insert Path in Terminal", "; touch first-insert");
    EXPECT_TRUE(pump_until([&] { return fs::exists(repo / "sub" / "first-insert"); }, std::chrono::seconds(30)))
        << shown();
    EXPECT_TRUE(fs::exists(repo / "sub" / "ran-top")) << "the path typed did not name top.sh from sub/";
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(terminal)));

    // Ended with an error (a clean exit closes its tab): shown ended in the window.
    type_line_on_keyboard("exit 3");
    ASSERT_TRUE(page_shows(
        shell, "terminal",
        "String(document.querySelector('.terminal-window-body')?.innerText.includes('Process exited (3)'))", "true"));
    choose_then_type("top.sh", "Insert Path in Terminal", "; touch second-insert");
    EXPECT_TRUE(pump_until([&] { return fs::exists(repo / "second-insert"); }, std::chrono::seconds(30))) << shown();
    EXPECT_TRUE(fs::exists(repo / "ran-top")) << "the path did not reach the new shell";
    EXPECT_EQ(toasts(), "[]");
    save_screenshot(terminal, "insert-path-terminal-window.png");
}

// The terminals have a window of their own; a click into the main window, then Ctrl+Shift+T and
// at once a line with Enter: the terminal window comes forward with the new terminal selected,
// and that terminal's shell runs the line whole.
TEST_F(TerminalKeysUnderWindowManager, CtrlShiftTInTheMainWindowRunsTheLineInANewTerminalInTheTerminalWindow) {
    GtkShell& shell = app->shell();
    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    const std::string undock = "String(!!document.querySelector('[aria-label=\"Undock Terminal\"]'))";
    ASSERT_TRUE(page_shows(shell, "main", undock, "true"));
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "document.querySelector('[aria-label=\"Undock Terminal\"]').click(); 'clicked'"));
    ASSERT_TRUE(pump_until([&] { return shell.has_window("terminal"); }));
    GtkWidget* terminal = shell.native_window("terminal");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(terminal) && driver->framed(terminal); }));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(terminal)); }));
    type_line_on_keyboard("touch first");
    ASSERT_TRUE(pump_until([&] { return fs::exists(repo / "first"); }, std::chrono::seconds(30)));
    const nlohmann::json before = terminals_shown();
    ASSERT_EQ(before["shown"].size(), 1u) << before.dump();
    const std::string first = before["shown"][0];

    click_into_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    driver->note_activation_requests();
    std::set<std::string> expected;
    for (const auto& entry : fs::directory_iterator(repo)) expected.insert(entry.path().filename().string());
    driver->key("t", {"Control_L", "Shift_L"});
    type_line_on_keyboard("touch made-in-the-new-terminal");
    EXPECT_TRUE(pump_until([&] { return fs::exists(repo / "made-in-the-new-terminal"); }, std::chrono::seconds(30)))
        << eval_string(shell.web_view("main"), "document.querySelector('.toast')?.textContent ?? 'no toast'")
               .value_or("?");
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(terminal)));
    // Asked for with the time of the keys that asked for it: a window manager that prevents focus
    // stealing activates a window on no other request (this one lets the application's own
    // windows take the focus from each other).
    auto asked = driver->activation_request_times(terminal);
    EXPECT_FALSE(asked.empty());
    for (unsigned long time : asked) EXPECT_NE(time, 0u);
    // A tail of the line run alone would have made a file of another name.
    expected.insert("made-in-the-new-terminal");
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(repo)) files.insert(entry.path().filename().string());
    EXPECT_EQ(files, expected);
    // One terminal more, the new one selected and shown.
    const nlohmann::json after = terminals_shown();
    ASSERT_EQ(after["tabs"].size(), 2u) << after.dump();
    ASSERT_EQ(after["shown"].size(), 1u) << after.dump();
    const std::string made = after["shown"][0];
    EXPECT_NE(made, first);
    EXPECT_EQ(after["tabs"], nlohmann::json::array({first, made + "*"})) << after.dump();
}

// The terminals in their own window; a shell ended there with an error (a clean exit would close
// its tab by itself). Keys typed into the ended terminal keep its tab and reach nothing: at once,
// after the window is activated again, and after another terminal closed and the ended one was
// clicked into (a letter, an arrow, a space). Enter then closes it.
TEST_F(TerminalKeysUnderWindowManager, KeysTypedIntoAnEndedTerminalInTheTerminalWindowKeepItsTabUntilEnter) {
    GtkShell& shell = app->shell();
    send_key(window, GDK_KEY_j, GDK_CONTROL_MASK);
    const std::string undock = "String(!!document.querySelector('[aria-label=\"Undock Terminal\"]'))";
    ASSERT_TRUE(page_shows(shell, "main", undock, "true"));
    ASSERT_TRUE(eval_string(shell.web_view("main"),
                            "document.querySelector('[aria-label=\"Undock Terminal\"]').click(); 'clicked'"));
    ASSERT_TRUE(pump_until([&] { return shell.has_window("terminal"); }));
    GtkWidget* terminal = shell.native_window("terminal");
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(terminal) && driver->framed(terminal); }));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(terminal)); }));
    type_line_on_keyboard("touch started");
    ASSERT_TRUE(pump_until([&] { return fs::exists(repo / "started"); }, std::chrono::seconds(30)));
    const nlohmann::json before = terminals_shown();
    ASSERT_EQ(before["shown"].size(), 1u) << before.dump();
    const std::string session = before["shown"][0];

    WebKitWebView* view = shell.web_view("terminal");
    // The keys the terminal window's page has been given, and whether the session still shows.
    ASSERT_TRUE(eval_string(view,
                            "window.__keysSeen = 0; window.addEventListener('keyup', () => window.__keysSeen++, "
                            "true); 'counting'"));
    const std::string state =
        "(() => { const v = document.querySelector('.lurvik-terminal-view[data-session-id=\"" + session +
        "\"]'); const ended = [...document.querySelectorAll('[data-session-id=\"" + session +
        "\"] .terminal-badge')].some(b => b.textContent !== 'split'); return (v ? 'shown' : 'gone') + (ended ? "
        "' ended' : '') + ' ' + window.__keysSeen; })()";
    type_line_on_keyboard("exit 3");
    ASSERT_TRUE(pump_until([&] { return eval_string(view, state).value_or("").rfind("shown ended", 0) == 0; },
                           std::chrono::seconds(30)))
        << eval_string(view, state).value_or("?") << " " << terminals_shown().dump() << " "
        << eval_string(view, "document.querySelector('.terminal-window-body')?.innerText ?? 'none'").value_or("?");
    // Each key reaches the page and leaves the ended terminal shown.
    const auto type_keys = [&](const std::vector<std::string>& keys) {
        ASSERT_TRUE(eval_string(view, "window.__keysSeen = 0; 'reset'"));
        for (std::size_t i = 0; i < keys.size(); ++i) {
            driver->key(keys[i]);
            const std::string seen = "shown ended " + std::to_string(i + 1);
            EXPECT_TRUE(pump_until([&] { return eval_string(view, state) != "shown ended " + std::to_string(i); }))
                << keys[i];
            EXPECT_EQ(eval_string(view, state).value_or("?"), seen) << "after " << keys[i];
        }
    };
    type_keys({"a"});
    click_into_main_window();
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    gtk_window_present(GTK_WINDOW(terminal));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(terminal)); }));
    type_keys({"c"});

    // Another terminal, ended cleanly (its tab closes): the keyboard comes back to the ended one.
    driver->key("t", {"Control_L", "Shift_L"});
    ASSERT_TRUE(pump_until([&] {
        const nlohmann::json now = terminals_shown();
        return now["shown"].size() == 1u && now["shown"][0] != session;
    })) << terminals_shown().dump();
    type_line_on_keyboard("touch second");
    ASSERT_TRUE(pump_until([&] { return fs::exists(repo / "second"); }, std::chrono::seconds(30)));
    type_line_on_keyboard("exit");
    ASSERT_TRUE(pump_until([&] { return eval_string(view, state).value_or("").rfind("shown ended", 0) == 0; },
                           std::chrono::seconds(30)))
        << eval_string(view, state).value_or("?") << " " << terminals_shown().dump();
    // Clicked into, as a person would to type there (the keyboard was left on the page).
    auto at = element_centre(view, "document.querySelector('.lurvik-terminal-view')");
    ASSERT_TRUE(at);
    click_page_at(*driver, view, at->first, at->second);
    ASSERT_TRUE(pump_until([&] {
        return eval_string(view, "String(!!document.activeElement?.closest('.lurvik-terminal-view'))") == "true";
    }));
    type_keys({"b", "Left", "space", "x"});
    // Nothing of it went anywhere: no toast or dialog, and the main window is left alone.
    EXPECT_EQ(eval_string(view, "String(document.querySelectorAll('.toast, [role=dialog]').length)"), "0");
    EXPECT_TRUE(gtk_window_is_active(GTK_WINDOW(terminal)));

    driver->key("Return");
    EXPECT_TRUE(pump_until([&] {
        return !shell.has_window("terminal") || eval_string(view, state).value_or("").rfind("gone", 0) == 0;
    })) << eval_string(view, state).value_or("?")
        << " " << eval_string(view, "document.activeElement?.outerHTML.slice(0, 200) ?? 'none'").value_or("?");
}

}  // namespace
}  // namespace lurvik::desktop
