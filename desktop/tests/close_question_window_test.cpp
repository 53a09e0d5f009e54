// Closing the window over unsaved edits asks first, as GNOME applications do: Ctrl+Q and the
// window's close button show the question naming the files; Cancel keeps the window and the
// text, Save All writes the files and closes, and a Save All that fails keeps the window
// open and says why. Screenshots of the question, light and dark, are kept in
// $LURVIK_TEST_ARTEFACTS.

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "window_test_support.h"

namespace lurvik::desktop {
namespace {

using namespace window_testing;

class CloseQuestionWindow : public FrontEndWindow {
protected:
    void SetUp() override {
        FrontEndWindow::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::ofstream(repo / "notes.txt") << "notes\n";
        std::ofstream(repo / "todo.txt") << "todo\n";
        ASSERT_TRUE(show_repo());
        window = main_window_in_front();
        ASSERT_NE(window, nullptr);
    }
    void edit(const std::string& name, const std::string& text) { edit_file(window, name, text); }
    // The question the window asks, once it shows.
    GtkWidget* question() {
        GtkWidget* shown = nullptr;
        pump_until([&] {
            auto dialogs = shown_dialogs();
            shown = dialogs.empty() ? nullptr : dialogs.front();
            return shown != nullptr;
        });
        return shown;
    }
    // Save All while the daemon does not answer (stopped): the window shows that it saves, then
    // says the daemon did not answer, and stays open with the edit. `page_busy`: the page is busy
    // that long when Save All is chosen, and so takes the request late; what it says still comes
    // first.
    void save_all_with_a_stopped_daemon(std::chrono::seconds page_busy) {
        ASSERT_NO_FATAL_FAILURE(edit("notes.txt", "mine "));
        ASSERT_TRUE(choose_appearance(app->shell(), "dark"));
        auto health = system_daemon_health_client().probe(config.port);
        ASSERT_TRUE(health);
        const pid_t daemon = static_cast<pid_t>(health->pid);
        ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
        struct Resume {
            pid_t pid;
            ~Resume() { ::kill(pid, SIGCONT); }
        } resume{daemon};

        gtk_window_close(GTK_WINDOW(window));
        GtkWidget* asked = question();
        ASSERT_NE(asked, nullptr);
        ASSERT_EQ(property(asked, "text"), "Save changes to “notes.txt” before closing?");
        WebKitWebView* view = app->shell().web_view("main");
        if (page_busy.count() > 0) {
            const std::string busy = "setTimeout(() => { const end = Date.now() + " +
                                     std::to_string(page_busy.count() * 1000) +
                                     "; while (Date.now() < end); }, 0); 'busy'";
            ASSERT_EQ(eval_string(view, busy), "busy");
        }
        const auto clicked = std::chrono::steady_clock::now();
        ASSERT_TRUE(click_button(asked, "_Save"));
        GtkWidget* saving = nullptr;
        ASSERT_TRUE(pump_until([&] {
            auto dialogs = shown_dialogs();
            saving = dialogs.size() == 1 && dialogs.front() != asked ? dialogs.front() : nullptr;
            return saving && property(saving, "text") == "Saving…";
        }));
        if (page_busy.count() == 0) save_screenshot(saving, "saving-dark.png");
        GtkWidget* why = nullptr;
        ASSERT_TRUE(pump_until(
            [&] {
                auto dialogs = shown_dialogs();
                why = dialogs.size() == 1 ? dialogs.front() : nullptr;
                return why && property(why, "text") == "Not every file could be saved, so the window stays open.";
            },
            std::chrono::seconds(40) + page_busy));
        EXPECT_LT(std::chrono::steady_clock::now() - clicked, std::chrono::seconds(25) + page_busy);
        EXPECT_EQ(property(why, "secondary-text"),
                  "The daemon did not answer within 15 s, so not every file was saved; their edits are still in the "
                  "window.");
        if (page_busy.count() == 0) save_screenshot(why, "daemon-did-not-answer-save-dark.png");
        ASSERT_TRUE(click_button(why, "_Close"));
        ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
        EXPECT_TRUE(app->shell().has_window("main"));
        EXPECT_EQ(eval_string(view, "String(document.querySelectorAll('.editor-tab .tab-dot.dirty').length)"), "1");
        EXPECT_EQ(read_text(repo / "notes.txt"), "notes\n");
    }

    GtkWidget* window = nullptr;
};

TEST_F(CloseQuestionWindow, CtrlQAndTheCloseButtonAskCancelKeepsTheTextAndSaveAllWritesTheFiles) {
    ASSERT_NO_FATAL_FAILURE(edit("notes.txt", "mine "));
    ASSERT_NO_FATAL_FAILURE(edit("todo.txt", "first "));
    // A closed tab keeps its buffer, and its edit counts.
    send_key(window, GDK_KEY_w, GDK_CONTROL_MASK);
    ASSERT_TRUE(page_shows(app->shell(), "main",
                           "String([...document.querySelectorAll('.tab-label')].some(t => t.textContent === "
                           "'todo.txt'))",
                           "false"));

    for (std::string mode : {"light", "dark"}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(choose_appearance(app->shell(), mode));
        if (mode == "light") send_key(window, GDK_KEY_q, GDK_CONTROL_MASK);
        else gtk_window_close(GTK_WINDOW(window));
        GtkWidget* asked = question();
        ASSERT_NE(asked, nullptr);
        EXPECT_EQ(property(asked, "text"), "Save changes to 2 files before closing?");
        EXPECT_EQ(property(asked, "secondary-text"),
                  "notes.txt\ntodo.txt\n\nIf you don’t save, your changes will be lost.");
        save_screenshot(asked, "close-question-" + mode + ".png");
        if (mode == "dark") break;
        ASSERT_TRUE(click_button(asked, "_Cancel"));
        ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
        EXPECT_TRUE(app->shell().has_window("main"));
        EXPECT_EQ(eval_string(app->shell().web_view("main"),
                              "String(!!document.querySelector('.editor-tab.active .tab-dot.dirty'))"),
                  "true");
        EXPECT_EQ(read_text(repo / "notes.txt"), "notes\n");
    }
    ASSERT_TRUE(click_button(question(), "_Save All"));
    EXPECT_TRUE(pump_until([&] { return !app->shell().has_window("main"); }));
    EXPECT_EQ(read_text(repo / "notes.txt"), "mine notes\n");
    EXPECT_EQ(read_text(repo / "todo.txt"), "first todo\n");
}

TEST_F(CloseQuestionWindow, ASaveAllThatFailsKeepsTheWindowOpenAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(edit("notes.txt", "mine "));
    // Changed on disk under the edit: the save without overwriting is refused.
    std::ofstream(repo / "notes.txt") << "theirs\n";
    gtk_window_close(GTK_WINDOW(window));
    GtkWidget* asked = question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(property(asked, "text"), "Save changes to “notes.txt” before closing?");
    ASSERT_TRUE(click_button(asked, "_Save"));
    // Once the page says how the save went (the window shows that it saves meanwhile).
    GtkWidget* why = nullptr;
    ASSERT_TRUE(pump_until([&] {
        auto dialogs = shown_dialogs();
        why = dialogs.size() != 1 || dialogs.front() == asked || property(dialogs.front(), "text") == "Saving…"
                  ? nullptr
                  : dialogs.front();
        return why != nullptr;
    }));
    EXPECT_EQ(property(why, "text"), "Not every file could be saved, so the window stays open.");
    EXPECT_EQ(property(why, "secondary-text"), "notes.txt: the file changed on disk while it had unsaved edits");
    ASSERT_TRUE(click_button(why, "_Close"));
    ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
    EXPECT_TRUE(app->shell().has_window("main"));
    EXPECT_EQ(read_text(repo / "notes.txt"), "theirs\n");
    // Closing without saving is still the user's to choose.
    gtk_window_close(GTK_WINDOW(window));
    ASSERT_TRUE(click_button(question(), "Close _Without Saving"));
    EXPECT_TRUE(pump_until([&] { return !app->shell().has_window("main"); }));
    EXPECT_EQ(read_text(repo / "notes.txt"), "theirs\n");
}

// Another program answering in the daemon's place with what the page does not expect (200
// `{}` to everything): the save fails saying so, the page and both edits stay. A page that then
// does not answer the close question (stuck) makes the window ask whether to close anyway.
TEST_F(CloseQuestionWindow, AnAnswerOfTheWrongShapeFailsTheSaveAndAStuckPageMakesTheWindowAsk) {
    ASSERT_NO_FATAL_FAILURE(edit("notes.txt", "mine "));
    ASSERT_NO_FATAL_FAILURE(edit("todo.txt", "first "));
    WebKitWebView* view = app->shell().web_view("main");
    ASSERT_TRUE(eval_string(view,
                            "window.fetch = async () => new Response('{}', {status: 200, headers: {'Content-Type': "
                            "'application/json'}}); 'answering'"));
    send_key(window, GDK_KEY_s, GDK_CONTROL_MASK);
    const std::string said =
        "String([...document.querySelectorAll('[role=alert], .toast')].some(t => t.textContent.includes(\"was not "
        "the daemon's\")))";
    EXPECT_TRUE(page_shows(app->shell(), "main", said, "true"))
        << eval_string(view, "document.body.innerText.slice(0, 2000)").value_or("?");
    // The page is whole and both edits are still unsaved.
    const std::string whole =
        "String(!!document.querySelector('[data-testid=top-bar]') && "
        "document.querySelectorAll('.editor-tab .tab-dot.dirty').length)";
    EXPECT_EQ(eval_string(view, whole), "2");
    EXPECT_EQ(read_text(repo / "todo.txt"), "todo\n");

    // The page is stuck for longer than the window waits for its answer (its next task, queued
    // before the window asks): the window asks instead of closing.
    ASSERT_TRUE(eval_string(
        view, "setTimeout(() => { const end = Date.now() + 8000; while (Date.now() < end) {} }, 0); 'stuck next'"));
    gtk_window_close(GTK_WINDOW(window));
    GtkWidget* asked = question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(property(asked, "text"), "Close the window anyway?");
    EXPECT_EQ(
        property(asked, "secondary-text"),
        "The page in the window did not answer, so Lurvik cannot tell whether it holds unsaved edits. If it does, "
        "closing loses them.");
    save_screenshot(asked, "close-anyway-question.png");
    ASSERT_TRUE(click_button(asked, "_Cancel"));
    ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
    EXPECT_TRUE(app->shell().has_window("main"));
    // Once it answers again, its edits are named as before.
    ASSERT_TRUE(page_shows(app->shell(), "main", whole, "2"));
    gtk_window_close(GTK_WINDOW(window));
    asked = question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(property(asked, "text"), "Save changes to 2 files before closing?");
    ASSERT_TRUE(click_button(asked, "Close _Without Saving"));
    EXPECT_TRUE(pump_until([&] { return !app->shell().has_window("main"); }));
}

// The page is stuck (a script runs for 10 s) when the window is closed, by its close button or by
// Ctrl+Q, which the stuck page does not hand back: the window asks whether to close anyway, and
// once the page answers, its own question naming the unsaved file takes that one's place, so
// Close Anyway no longer drops an edit the page has since named.
class StuckPageClose : public CloseQuestionWindow, public ::testing::WithParamInterface<std::string> {};

TEST_P(StuckPageClose, AsksWhetherToCloseAnywayUntilThePageAnswersThenNamesWhatIsUnsaved) {
    ASSERT_NO_FATAL_FAILURE(edit("notes.txt", "mine "));
    WebKitWebView* view = app->shell().web_view("main");
    // Not waited for: the key sent next reaches the page behind it.
    webkit_web_view_evaluate_javascript(view, "{ const end = Date.now() + 10000; while (Date.now() < end) {} }", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
    if (GetParam() == "Ctrl+Q") send_key(window, GDK_KEY_q, GDK_CONTROL_MASK);
    else gtk_window_close(GTK_WINDOW(window));
    GtkWidget* asked = question();
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(property(asked, "text"), "Close the window anyway?");
    if (GetParam() == "Ctrl+Q") save_screenshot(asked, "close-anyway-stuck-page.png");
    GtkWidget* named = nullptr;
    ASSERT_TRUE(pump_until(
        [&] {
            auto dialogs = shown_dialogs();
            named = dialogs.size() == 1 ? dialogs.front() : nullptr;
            return named && property(named, "text") == "Save changes to “notes.txt” before closing?";
        },
        std::chrono::seconds(40)))
        << (named ? property(named, "text") : "no single question");
    EXPECT_EQ(property(named, "secondary-text"), "If you don’t save, your changes will be lost.");
    if (GetParam() == "Ctrl+Q") save_screenshot(named, "close-question-after-stuck-page.png");
    ASSERT_TRUE(click_button(named, "_Cancel"));
    ASSERT_TRUE(pump_until([] { return shown_dialogs().empty(); }));
    EXPECT_TRUE(app->shell().has_window("main"));
    EXPECT_EQ(eval_string(view, "String(document.querySelectorAll('.editor-tab .tab-dot.dirty').length)"), "1");
    EXPECT_EQ(read_text(repo / "notes.txt"), "notes\n");
}

INSTANTIATE_TEST_SUITE_P(CloseWays, StuckPageClose, ::testing::Values("the close button", "Ctrl+Q"),
                         [](const auto& info) { return info.param == "Ctrl+Q" ? "CtrlQ" : "CloseButton"; });

TEST_F(CloseQuestionWindow, SaveAllWithADaemonThatDoesNotAnswerSaysSoAndKeepsTheWindowAndItsText) {
    save_all_with_a_stopped_daemon(std::chrono::seconds(0));
}

// The desktop's own bound on the page's answer counts from when the page took the request.
TEST_F(CloseQuestionWindow, SaveAllWithADaemonThatDoesNotAnswerSaysSoThoughThePageTakesTheRequestLate) {
    save_all_with_a_stopped_daemon(std::chrono::seconds(7));
}

}  // namespace
}  // namespace lurvik::desktop
