/*
 * Pins the menu data, the chords that each kind of window shows and answers to, and the window a
 * chosen item acts in. Two methods back each other: literal lists fix ids, titles, order and keys,
 * while the table tests compare the built menu with command_table and accelerator_for, so menu and
 * tables cannot drift apart. The routing test runs handle_menu_event against a FakeWindowShell and
 * compares the log with the expected calls.
 */
#include "shell/app_menu.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fake_window_shell.h"
#include "shell/command_table.h"
#include "shell/key_bindings.h"

namespace lurvik::desktop {
namespace {

using testing::FakeWindowShell;

// One line per item: "id accelerator", "-" for a separator, "*" for a standard item.
std::vector<std::string> outline(const Submenu& menu) {
    std::vector<std::string> out;
    for (const auto& item : menu.items) {
        // A standard item becomes a bare star, so the lists below fix where one stands but not
        // which one it is; the key test further down looks some of them up by value.
        if (item.kind == MenuItem::Kind::Separator) out.push_back("-");
        else if (item.kind == MenuItem::Kind::Standard) out.push_back("*");
        else out.push_back(item.id + " " + item.title + " " + item.accelerator);
    }
    return out;
}

TEST(AppMenu, FiveSubmenusWithTheirItemsInOrder) {
    auto menu = build_menu();
    // Stops the test here on a wrong size, because the lines below index up to menu[4].
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0].title, "Lurvik");
    // An item without a chord ends in a space, as in the check_updates entry, since outline puts
    // one before the empty accelerator.
    EXPECT_EQ(outline(menu[0]),
              (std::vector<std::string>{"*", "-", "open_settings Settings\u2026 CmdOrCtrl+,", "-",
                                        "remote_host Remote Host & Tailscale\u2026 CmdOrCtrl+Shift+R",
                                        "mcp_setup Connect MCP Server\u2026 ", "check_updates Check for Updates\u2026 ",
                                        "-", "*", "*", "*", "-", "*"}));
    EXPECT_EQ(menu[1].title, "File");
    EXPECT_EQ(outline(menu[1]),
              (std::vector<std::string>{"open_workspace Open Workspace\u2026 CmdOrCtrl+O",
                                        "save_file Save File CmdOrCtrl+S", "-", "close_tab Close Tab CmdOrCtrl+W",
                                        "close_window Close Window CmdOrCtrl+Shift+W"}));
    EXPECT_EQ(menu[2].title, "Edit");
    EXPECT_EQ(outline(menu[2]), (std::vector<std::string>{"*", "*", "-", "*", "*", "*", "*"}));
    EXPECT_EQ(menu[3].title, "View");
    EXPECT_EQ(outline(menu[3]),
              (std::vector<std::string>{
                  "mode_code Code Editor CmdOrCtrl+1", "mode_review AI Change Review CmdOrCtrl+2",
                  "mode_git Git Commit Graph CmdOrCtrl+3", "-", "quick_open Quick Open File\u2026 CmdOrCtrl+P",
                  "workspace_search Find in Workspace\u2026 CmdOrCtrl+Shift+F",
                  "command_palette Command Palette\u2026 CmdOrCtrl+K", "-", "toggle_sidebar Toggle Sidebar CmdOrCtrl+B",
                  "toggle_split Toggle Split Editor CmdOrCtrl+\\", "-", "toggle_terminal Toggle Terminal CmdOrCtrl+J",
                  "new_terminal New Terminal CmdOrCtrl+Shift+T"}));
    EXPECT_EQ(menu[4].title, "Window");
    EXPECT_EQ(outline(menu[4]), (std::vector<std::string>{"*", "*"}));
}

// The page reads the same rows for its palette and keys, so a label or key changed in the
// table changes both sides.
TEST(AppMenu, ItemsAreTheCommandTables) {
    // Counts instead of a set of ids: an id shown twice but held by one table row gives 2 against
    // 1 and fails the last comparison.
    std::map<std::string, int> shown;
    for (const auto& submenu : build_menu()) {
        for (const auto& item : submenu.items) {
            if (item.kind != MenuItem::Kind::Custom) continue;
            ++shown[item.id];
            const CommandRow* row = find_command(item.id);
            // Has to be an ASSERT, as the checks below dereference the row.
            ASSERT_NE(row, nullptr) << item.id;
            EXPECT_FALSE(item.title.empty()) << item.id;
            EXPECT_EQ(item.title, row->menu_label) << item.id;
            // A row may list several bindings; the item carries the chord of the first, and a row
            // with none must leave the accelerator empty.
            EXPECT_EQ(item.accelerator, row->keys.empty() ? std::string() : accelerator_for(row->keys.front()))
                << item.id;
        }
    }
    // The loop above shows that what the menu holds is in the table. This is the other direction:
    // a labelled row that the menu leaves out is counted here and missing in `shown`.
    std::map<std::string, int> in_table;
    for (const auto& row : command_table())
        if (!row.menu_label.empty()) ++in_table[row.id];
    EXPECT_EQ(shown, in_table);
}

TEST(AppMenu, KeysAreTheKeyTables) {
    for (const auto& submenu : build_menu()) {
        for (const auto& item : submenu.items) {
            if (item.kind == MenuItem::Kind::Custom) {
                // Looks the chord up under the item's own id, where the test above goes through
                // the row's first binding; both ways must agree. For an id that is no binding the
                // look-up gives an empty string, which matches an item without a chord.
                EXPECT_EQ(item.accelerator, accelerator_for(item.id)) << item.id;
            }
        }
    }
    // Inside a terminal Ctrl+Q, Ctrl+C and Ctrl+V are the shell's; the standard items also
    // answer to the shifted chords there.
    struct Case {
        StandardItem item;
        std::string keys;
        std::string in_terminal;
    } cases[] = {{StandardItem::Quit, "CmdOrCtrl+Q", "CmdOrCtrl+Shift+Q"},
                 {StandardItem::Copy, "CmdOrCtrl+C", "CmdOrCtrl+Shift+C"},
                 {StandardItem::Paste, "CmdOrCtrl+V", "CmdOrCtrl+Shift+V"},
                 {StandardItem::Undo, "CmdOrCtrl+Z", ""},
                 {StandardItem::Minimize, "", ""}};
    auto menu = build_menu();
    for (const auto& c : cases) {
        // Without this flag a menu that lost the item would pass, because no expectation inside
        // the loops would run.
        bool found = false;
        for (const auto& submenu : menu) {
            for (const auto& item : submenu.items) {
                // The kind is tested before `standard`, which holds its default, About, in custom
                // items and separators too.
                if (item.kind != MenuItem::Kind::Standard || item.standard != c.item) continue;
                found = true;
                EXPECT_EQ(item.accelerator, c.keys);
                EXPECT_EQ(item.in_terminal, c.in_terminal);
            }
        }
        EXPECT_TRUE(found);
    }
}

// A binding can fare in three ways inside a terminal: close_tab moves to a shifted chord,
// quick_open has none, and new_terminal keeps the shifted chord it shows in the View menu. A name
// that is no binding gives an empty string from both look-ups instead of failing.
TEST(AppMenu, ThePageKeysMoveInsideATerminal) {
    EXPECT_EQ(accelerator_for("close_tab"), "CmdOrCtrl+W");
    EXPECT_EQ(accelerator_in_terminal("close_tab"), "CmdOrCtrl+Shift+W");
    EXPECT_EQ(accelerator_in_terminal("quick_open"), "");
    EXPECT_EQ(accelerator_in_terminal("new_terminal"), "CmdOrCtrl+Shift+T");
    EXPECT_EQ(accelerator_for("no_such_binding"), "");
    EXPECT_EQ(accelerator_in_terminal("no_such_binding"), "");
}

// A terminal window's keys go to its terminals: its menu shows, and answers to, the chords
// that hold there; the main window's shows the usual ones. Standard items keep answering
// to both, for the fields outside a terminal.
TEST(AppMenu, ATerminalWindowsMenuShowsTheKeysThatWorkThere) {
    // Finds a custom item by id, or a standard one when the id is empty. The empty id is required
    // for the second way because `standard` defaults to About: item("close_tab") could otherwise
    // return the About item. The result is a copy, as the menu built for the loop is gone once the
    // lambda returns.
    auto item = [](const std::string& id, StandardItem standard = StandardItem::About) {
        for (const auto& submenu : build_menu())
            for (const auto& each : submenu.items)
                if ((each.kind == MenuItem::Kind::Custom && each.id == id) ||
                    (each.kind == MenuItem::Kind::Standard && id.empty() && each.standard == standard))
                    return each;
        ADD_FAILURE() << "no item " << id;
        return MenuItem{};
    };
    using V = std::vector<std::string>;
    // The answered chords are compared in order, with the usual chord first in the main window and
    // the terminal one first in a terminal window, so Copy swaps its two. The shown chord may be
    // empty while one is still answered: Undo in a terminal window shows nothing but runs on
    // CmdOrCtrl+Z.
    struct Case {
        MenuItem item;
        bool terminal_window;
        MenuChords chords;
    } cases[] = {
        {item("close_tab"), false, {"CmdOrCtrl+W", V{"CmdOrCtrl+W"}}},
        {item("close_tab"), true, {"CmdOrCtrl+Shift+W", V{"CmdOrCtrl+Shift+W"}}},
        // Ctrl+Shift+W closes a tab there; the window has no key of its own.
        {item("close_window"), true, {"", V{}}},
        {item("quick_open"), true, {"", V{}}},
        {item("new_terminal"), true, {"CmdOrCtrl+Shift+T", V{"CmdOrCtrl+Shift+T"}}},
        {item("mode_code"), true, {"CmdOrCtrl+1", V{"CmdOrCtrl+1"}}},
        {item("", StandardItem::Copy), false, {"CmdOrCtrl+C", V{"CmdOrCtrl+C", "CmdOrCtrl+Shift+C"}}},
        {item("", StandardItem::Copy), true, {"CmdOrCtrl+Shift+C", V{"CmdOrCtrl+Shift+C", "CmdOrCtrl+C"}}},
        {item("", StandardItem::Undo), true, {"", V{"CmdOrCtrl+Z"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(menu_chords(c.item, c.terminal_window), c.chords)
            << c.item.id << " " << static_cast<int>(c.item.standard) << (c.terminal_window ? " terminal" : " main");
    EXPECT_TRUE(is_terminal_window("terminal"));
    // A numbered label counts as well, so comparing with "terminal" alone would not be enough.
    EXPECT_TRUE(is_terminal_window("terminal-2"));
    EXPECT_FALSE(is_terminal_window("main"));
}

// Each item acts in the window whose menu (or keys) chose it; what a terminal window would
// ignore acts in the main window, raised.
TEST(AppMenu, ItemsGoToTheirOwnWindow) {
    using Log = std::vector<std::string>;
    // A focused flag has effect only if its window is open. `source` may be empty or name a window
    // that is not there; the case "gone" has neither a focused window nor `main` to fall back on,
    // so nothing happens although a terminal window is open.
    struct Case {
        std::string source;
        bool main_open, main_focused, terminal_open, terminal_focused;
        // Ids match exactly: "Close_Window" closes nothing and goes to the page like an unknown
        // id.
        std::string id;
        // The whole log in order, so raising the main window must come before the event, and a
        // stray call to another window fails the case. The id travels as a JSON string, hence the
        // inner quotes. With no main window open, mode_code goes to the terminal window itself and
        // nothing is raised.
        Log done;
    } cases[] = {
        {"terminal", true, true, true, false, "close_window", {"close terminal"}},
        {"main", true, false, true, true, "close_window", {"close main"}},
        {"", true, false, true, true, "close_window", {"close terminal"}},
        {"", true, false, true, false, "close_window", {"close main"}},
        {"gone", false, false, true, false, "close_window", {}},
        {"terminal", true, true, true, false, "close_tab", {"emit to terminal menu-command \"close_tab\""}},
        {"terminal", true, false, true, true, "open_settings", {"emit to terminal menu-command \"open_settings\""}},
        {"terminal", true, false, true, true, "new_terminal", {"emit to terminal menu-command \"new_terminal\""}},
        {"main", true, false, true, true, "mode_review", {"emit to main menu-command \"mode_review\""}},
        {"main", true, false, false, false, "not_known_anywhere", {"emit to main menu-command \"not_known_anywhere\""}},
        {"main", true, false, false, false, "Close_Window", {"emit to main menu-command \"Close_Window\""}},
        {"", false, false, false, false, "mode_code", {}},
        // Items the terminal window ignores.
        {"terminal", true, false, true, true, "mode_code", {"focus main", "emit to main menu-command \"mode_code\""}},
        {"terminal",
         true,
         false,
         true,
         true,
         "check_updates",
         {"focus main", "emit to main menu-command \"check_updates\""}},
        {"", true, false, true, true, "open_workspace", {"focus main", "emit to main menu-command \"open_workspace\""}},
        {"terminal", false, false, true, true, "mode_code", {"emit to terminal menu-command \"mode_code\""}},
    };
    for (const auto& c : cases) {
        // A new shell for each case, so that its log holds the calls of this event alone.
        FakeWindowShell shell;
        if (c.main_open) shell.add_window("main", c.main_focused);
        if (c.terminal_open) shell.add_window("terminal", c.terminal_focused);
        handle_menu_event(shell, c.source, c.id);
        EXPECT_EQ(shell.log_snapshot(), c.done) << c.source << " " << c.id;
    }
}

}  // namespace
}  // namespace lurvik::desktop
