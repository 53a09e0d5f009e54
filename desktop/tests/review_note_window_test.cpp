// A review note written in Review and saved from the close question while the daemon does not
// answer, under a window manager (openbox) with keys and clicks sent through the display: once
// the daemon answers again, the stalled save makes the draft that note, and what was typed into
// the draft after it rewrites the note instead of adding a second one.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "display_driver.h"
#include "supervision/daemon_ports.h"
#include "testing/engine_test_support.h"
#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;

class ReviewNoteUnderWindowManager : public FrontEndWindow {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display (scripts/test runs these on Xvfb)";
        driver = window_manager_driver();
        ASSERT_NE(driver, nullptr);
        ASSERT_FALSE(window_manager_trouble()) << *window_manager_trouble();
        FrontEndWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(repo / "util.txt") << "line 1\nline 2\nline 3\nline 4\n";
        lurvik::testing::sh(repo, "git add util.txt && git commit -qm start");
        std::ofstream(repo / "util.txt") << "line 1\nline 2\nline 3 changed\nline 4\n";
        ASSERT_TRUE(show_repo());
        window = main_window_in_front();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pump_until([&] { return driver->framed(window) && gtk_window_is_active(GTK_WINDOW(window)); }));
    }
    // Letters (capitals with Shift) and dashes typed on the keyboard.
    void type_on_keyboard(const std::string& text) {
        for (char c : text) {
            if (c == '-') driver->key("minus");
            else if (c >= 'A' && c <= 'Z') driver->key(std::string(1, static_cast<char>(c - 'A' + 'a')), {"Shift_L"});
            else driver->key(std::string(1, c));
        }
    }
    // A click with the mouse on the element `expression` finds in the main page.
    bool click(const std::string& expression) {
        WebKitWebView* view = app->shell().web_view("main");
        auto at = element_centre(view, expression);
        if (!at) return false;
        click_page_at(*driver, view, at->first, at->second);
        return true;
    }
    // Ctrl+Q, and the question's Save chosen once it names the note.
    void ctrl_q_save(const std::string& note_path) {
        driver->key("q", {"Control_L"});
        GtkWidget* asked = nullptr;
        ASSERT_TRUE(pump_until([&] {
            auto dialogs = shown_dialogs();
            asked = dialogs.size() == 1 ? dialogs.front() : nullptr;
            return asked != nullptr;
        }));
        ASSERT_EQ(property(asked, "text"), "Save changes to “review note on " + note_path + "” before closing?");
        GtkWidget* save = find_button(asked, "_Save");
        ASSERT_NE(save, nullptr);
        gtk_button_clicked(GTK_BUTTON(save));
    }
    // The notes' texts in the daemon's database, oldest first.
    std::string note_bodies() {
        return lurvik::testing::sh(tmp.path(), "sqlite3 '" + (config.data_dir / "state.db").string() +
                                                   "' 'SELECT body FROM review_notes ORDER BY created_at_ms'");
    }
    std::string draft_text() {
        return eval_string(app->shell().web_view("main"),
                           "document.querySelector('[data-testid=new-note-panel] textarea')?.value ?? 'no draft'")
            .value_or("?");
    }

    DisplayDriver* driver = nullptr;
    GtkWidget* window = nullptr;
};

// Review, Add Note, NOTE-FOUR-A; the daemon stopped; Ctrl+Q, Save: after 15 s the window says
// the save did not finish; Close; -B typed into the draft still open; the daemon resumed. The
// stalled note lands, and Ctrl+Q, Save then leaves one note, NOTE-FOUR-A-B, and closes the window.
TEST_F(ReviewNoteUnderWindowManager, TextTypedAfterAStalledSaveOfADraftRewritesThatNoteInsteadOfAddingASecond) {
    GtkShell& shell = app->shell();
    ASSERT_TRUE(click("document.querySelector('[aria-label=\"Workspace View Mode\"] button[aria-label=\"Review\"]')"));
    ASSERT_TRUE(click("document.querySelector('.review-file-row[data-path=\"util.txt\"]')"));
    ASSERT_TRUE(click("document.querySelector('[data-hunk-chip=\"1\"] [title=\"Add Note on This Hunk\"]')"));
    const std::string draft_has_keyboard =
        "String(document.activeElement === document.querySelector('[data-testid=new-note-panel] textarea'))";
    ASSERT_TRUE(page_shows(shell, "main", draft_has_keyboard, "true"));
    type_on_keyboard("NOTE-FOUR-A");
    ASSERT_TRUE(pump_until([&] { return draft_text() == "NOTE-FOUR-A"; })) << draft_text();

    auto health = system_daemon_health_client().probe(config.port);
    ASSERT_TRUE(health);
    const pid_t daemon = static_cast<pid_t>(health->pid);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        bool done = false;
        void now() {
            if (!done) ::kill(pid, SIGCONT);
            done = true;
        }
        ~Resume() { now(); }
    } resume{daemon};
    ASSERT_NO_FATAL_FAILURE(ctrl_q_save("util.txt"));
    GtkWidget* why = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            auto dialogs = shown_dialogs();
            why = dialogs.size() == 1 ? dialogs.front() : nullptr;
            return why && property(why, "text") == "Not every file could be saved, so the window stays open.";
        },
        std::chrono::seconds(40)));
    EXPECT_EQ(property(why, "secondary-text"),
              "The daemon did not answer within 15 s, so not every file was saved; their edits are still in the "
              "window.");
    GtkWidget* close = find_button(why, "_Close");
    ASSERT_NE(close, nullptr);
    gtk_button_clicked(GTK_BUTTON(close));
    ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
    ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }));
    // Clicked into, and typed at its end.
    ASSERT_TRUE(click("document.querySelector('[data-testid=new-note-panel] textarea')"));
    ASSERT_TRUE(page_shows(shell, "main", draft_has_keyboard, "true"));
    driver->key("End", {"Control_L"});
    type_on_keyboard("-B");
    ASSERT_TRUE(pump_until([&] { return draft_text() == "NOTE-FOUR-A-B"; })) << draft_text();
    resume.now();

    // The stalled save lands.
    ASSERT_TRUE(pump_until([&] { return note_bodies() == "NOTE-FOUR-A\n"; }, std::chrono::seconds(30)))
        << note_bodies();
    ASSERT_TRUE(page_shows(shell, "main",
                           "String([...document.querySelectorAll('button')].some(b => b.textContent.trim() === 'Copy "
                           "Notes (1)'))",
                           "true"));
    EXPECT_EQ(draft_text(), "NOTE-FOUR-A-B");
    ASSERT_NO_FATAL_FAILURE(ctrl_q_save("util.txt"));
    EXPECT_TRUE(pump_until([&] { return !shell.has_window("main"); }, std::chrono::seconds(30)))
        << (shown_dialogs().empty() ? "no dialog" : property(shown_dialogs().front(), "secondary-text"));
    EXPECT_EQ(note_bodies(), "NOTE-FOUR-A-B\n");
}

}  // namespace
}  // namespace lurvik::desktop
