/*
 * Checks the address and title text exactly, then runs opening and docking against the recording
 * shell and compares its whole log.
 */
#include "platform/terminal_window.h"

#include <gtest/gtest.h>

#include "platform/fake_window_shell.h"

namespace lurvik::desktop {
namespace {

// The two-byte case is one accented letter: encoding works on bytes, so it yields two escapes.
TEST(TerminalWindow, QueryComponentEncoding) {
    struct Case {
        std::string in, out;
    } cases[] = {{"abc-._~XYZ09", "abc-._~XYZ09"}, {"a b", "a%20b"}, {"a/b", "a%2Fb"}, {"\xc3\xa9", "%C3%A9"},
                 {"&=?#%+", "%26%3D%3F%23%25%2B"}, {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(encode_query_component(c.in), c.out) << c.in;
}

TEST(TerminalWindow, TitleAndPage) {
    EXPECT_EQ(terminal_window_title(std::nullopt), "Lurvik Terminal");
    EXPECT_EQ(terminal_window_title("   "), "Lurvik Terminal");
    EXPECT_EQ(terminal_window_title("  app  "), "Terminal \u2014 app");
    EXPECT_EQ(terminal_window_page("w", std::nullopt), "index.html?window=terminal&workspaceId=w");
    // Spaces around an id survive, as only a blank session is dropped.
    EXPECT_EQ(terminal_window_page(" w ", " s 1"), "index.html?window=terminal&workspaceId=%20w%20&sessionId=%20s%201");
    EXPECT_EQ(terminal_window_page("w", ""), "index.html?window=terminal&workspaceId=w");
}

TEST(TerminalWindow, DockWithoutMainOnlyClosesTheTerminal) {
    testing::FakeWindowShell shell;
    ASSERT_TRUE(open_terminal_window(shell, {"w", std::nullopt, std::nullopt, true}));
    dock_terminal_window(shell, "w", std::nullopt);
    // The glass line follows the creation directly because the fake runs posted work at once.
    EXPECT_EQ(shell.log_snapshot(),
              (std::vector<std::string>{"create terminal index.html?window=terminal&workspaceId=w",
                                        "glass terminal on dark", "close terminal"}));
    // Without a main window neither docking nor the destroy callback sends an event.
    EXPECT_TRUE(shell.emitted.empty());
}

}  // namespace
}  // namespace lurvik::desktop
