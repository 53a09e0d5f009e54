/*
 * Checks the menu's content as data and the routing of clicks, with a fake shell in place of real
 * windows. The menu is flattened to one string per item and compared whole, so an added, moved or
 * renamed custom item fails the test. The click tests read what the fake recorded: its log for
 * closed windows and its emitted list for events to the pages.
 */
#include "app_menu.h"

#include <gtest/gtest.h>

#include "fake_window_shell.h"

namespace lurvik::desktop {
namespace {

using testing::FakeWindowShell;

// One line per item: "id accelerator", "-" for a separator, "*" for a standard item.
std::vector<std::string> outline(const Submenu& menu) {
    // A custom item without an accelerator keeps the blank after its title, which is why the
    // expected text for mcp_setup and check_updates ends in one.
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        if (item.kind == MenuItem::Kind::Separator) out.push_back("-");
        else if (item.kind == MenuItem::Kind::Standard) out.push_back("*");
        else out.push_back(item.id + " " + item.title + " " + item.accelerator);
    }
    return out;
}

TEST(AppMenu, FiveSubmenusWithTheirItemsInOrder) {
    auto menu = build_menu();
    // An assertion that stops the test, because the lines below index up to menu[4].
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].title, "Lurvik");
    // Standard items show only as "*", so this fixes their number and place but not which one
    // stands where: swapping Hide and Quit would still pass.
    EXPECT_EQ(outline(menu[0]), (std::vector<std::string>{"*", "-", "open_settings Settings\u2026 CmdOrCtrl+,", "-",
                                                          "remote_host Remote Host & Tailscale\u2026 CmdOrCtrl+Shift+R",
                                                          "mcp_setup Connect MCP Server\u2026 ",
                                                          "check_updates Check for Updates\u2026 ", "-", "*", "*", "*",
                                                          "-", "*"}));
    EXPECT_EQ(menu[1].title, "File");
    EXPECT_EQ(outline(menu[1]),
              (std::vector<std::string>{"open_workspace Open Workspace\u2026 CmdOrCtrl+O", "save_file Save File CmdOrCtrl+S",
                                        "-", "close_tab Close Tab CmdOrCtrl+W",
                                        "close_window Close Window CmdOrCtrl+Shift+W"}));
    EXPECT_EQ(menu[2].title, "Edit");
    // Undo and Redo come before the separator; Cut, Copy, Paste and Select All follow it.
    EXPECT_EQ(outline(menu[2]), (std::vector<std::string>{"*", "*", "-", "*", "*", "*", "*"}));
    EXPECT_EQ(menu[3].title, "View");
    EXPECT_EQ(outline(menu[3]),
              (std::vector<std::string>{"mode_code Code Editor CmdOrCtrl+1", "mode_review AI Change Review CmdOrCtrl+2",
                                        "mode_git Git Commit Graph CmdOrCtrl+3", "-",
                                        "quick_open Quick Open File\u2026 CmdOrCtrl+P",
                                        "workspace_search Find in Workspace\u2026 CmdOrCtrl+Shift+F",
                                        "command_palette Command Palette\u2026 CmdOrCtrl+K", "-",
                                        "toggle_sidebar Toggle Sidebar CmdOrCtrl+B",
                                        "toggle_split Toggle Split Editor CmdOrCtrl+\\", "-",
                                        "toggle_terminal Toggle Terminal CmdOrCtrl+J",
                                        "new_terminal New Terminal CmdOrCtrl+Shift+T"}));
    EXPECT_EQ(menu[4].title, "Window");
    EXPECT_EQ(outline(menu[4]), (std::vector<std::string>{"*", "*"}));
}

TEST(AppMenu, CloseWindowClosesTheFocusedWindowElseMain) {
    // Covers a focused terminal, a focused main window, the fall back to main when neither has
    // focus, and two cases without main where nothing may close. An unfocused terminal is left
    // open even when it is the only window.
    struct Case {
        bool main_open, main_focused, terminal_open, terminal_focused;
        std::string closed;
    } cases[] = {{true, false, true, true, "close terminal"},
                 {true, true, true, false, "close main"},
                 {true, false, true, false, "close main"},
                 {false, false, true, false, ""},
                 {false, false, false, false, ""}};
    for (const auto& c : cases) {
        FakeWindowShell shell;
        if (c.main_open) shell.add_window("main", c.main_focused);
        if (c.terminal_open) shell.add_window("terminal", c.terminal_focused);
        handle_menu_event(shell, "close_window");
        auto log = shell.log_snapshot();
        // An empty log is read as an empty string, so the rows where nothing closes are compared
        // in the same way as the others.
        EXPECT_EQ(log.empty() ? std::string() : log[0], c.closed);
        // The close command stays inside the shell, even in the rows where it found no window to
        // close.
        EXPECT_TRUE(shell.emitted.empty());
    }
}

TEST(AppMenu, OtherIdsGoToThePagesUnchanged) {
    FakeWindowShell shell;
    shell.add_window("main");
    // Ids are compared exactly: "Close_Window" differs from close_window in case, so it is sent to
    // the pages and closes nothing. An unknown id is forwarded too, not rejected.
    for (std::string id : {"close_tab", "mode_review", "not_known_anywhere", "Close_Window"}) handle_menu_event(shell, id);
    ASSERT_EQ(shell.emitted.size(), 4u);
    EXPECT_EQ(shell.emitted[0].event, "menu-command");
    // The payload is JSON text, so the quotes belong to it.
    EXPECT_EQ(shell.emitted[0].payload, "\"close_tab\"");
    EXPECT_EQ(shell.emitted[2].payload, "\"not_known_anywhere\"");
    EXPECT_EQ(shell.emitted[3].payload, "\"Close_Window\"");
}

}  // namespace
}  // namespace lurvik::desktop
