// Before a window with a page of the application closes: its page says which files hold
// unsaved edits, and the user chooses, as in GNOME's applications, between saving them,
// closing without saving and not closing. A save that fails keeps the window open and says
// why. A page that does not answer in time (still loading, or stuck) cannot say whether it
// holds edits: the user is asked whether to close anyway.
#include <gtk/gtk.h>

#include "platform/close_question.h"
#include "platform/page_events.h"
#include "shell/app_menu.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_window.h"

namespace lurvik::desktop {

namespace {

constexpr guint kPageAnswerMs = 3000;
constexpr int kSaveAll = 1;
constexpr int kCloseWithoutSaving = 2;

struct Asked {
    GtkShell* shell;
    std::string label;
};

void forget_timer(GtkShell::Window& w) {
    if (w.page_answer_timer != 0) g_source_remove(w.page_answer_timer);
    w.page_answer_timer = 0;
}

}  // namespace

bool GtkShell::hold_close(Window& w) {
    // Terminal windows hold no edits; the window's own end is always allowed.
    if (is_terminal_window(w.label)) return false;
    switch (w.closing) {
        case Window::Closing::Allowed: return false;
        case Window::Closing::Open: break;
        default:
            if (w.question) gtk_window_present(GTK_WINDOW(w.question));
            return true;
    }
    w.closing = Window::Closing::AskingPage;
    w.page_answer_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPageAnswerMs,
        [](gpointer data) -> gboolean {
            auto* asked = static_cast<Asked*>(data);
            asked->shell->page_did_not_answer(asked->label);
            return G_SOURCE_REMOVE;
        },
        new Asked{this, w.label}, [](gpointer data) { delete static_cast<Asked*>(data); });
    emit_to(w.label, kCloseRequestedEvent, "null");
    return true;
}

void GtkShell::page_did_not_answer(const std::string& label) {
    Window* w = find(label);
    if (!w) return;
    w->page_answer_timer = 0;
    if (w->closing != Window::Closing::AskingPage) return;
    w->closing = Window::Closing::AskingUser;
    gtk_window_present(GTK_WINDOW(w->window));
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", "Close the window anyway?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "%s",
        "The window did not answer, so Lurvik cannot tell whether it holds unsaved edits. If it does, closing "
        "loses them.");
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "Close _Anyway", kCloseWithoutSaving,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    if (GtkWidget* close = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), kCloseWithoutSaving))
        gtk_style_context_add_class(gtk_widget_get_style_context(close), "destructive-action");
    show_close_question(*w, box);
}

void GtkShell::allow_close(Window& w) {
    forget_timer(w);
    w.closing = Window::Closing::Allowed;
    gtk_window_close(GTK_WINDOW(w.window));
}

void GtkShell::answer_close_request(const std::string& label, std::vector<std::string> unsaved) {
    (void)post_to_main([this, label, unsaved = std::move(unsaved)] {
        Window* w = find(label);
        if (!w || w->closing != Window::Closing::AskingPage) return;
        forget_timer(*w);
        if (unsaved.empty()) allow_close(*w);
        else ask_user_before_closing(*w, unsaved);
    });
}

void GtkShell::ask_user_before_closing(Window& w, const std::vector<std::string>& unsaved) {
    w.closing = Window::Closing::AskingUser;
    CloseQuestionText text = close_question_text(unsaved);
    gtk_window_present(GTK_WINDOW(w.window));
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                            GTK_BUTTONS_NONE, "%s", text.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", text.detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(box), "Close _Without Saving", kCloseWithoutSaving, "_Cancel",
                           GTK_RESPONSE_CANCEL, text.save_label.c_str(), kSaveAll, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(box), kSaveAll);
    if (GtkWidget* discard = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), kCloseWithoutSaving))
        gtk_style_context_add_class(gtk_widget_get_style_context(discard), "destructive-action");
    if (GtkWidget* save = gtk_dialog_get_widget_for_response(GTK_DIALOG(box), kSaveAll))
        gtk_style_context_add_class(gtk_widget_get_style_context(save), "suggested-action");
    show_close_question(w, box);
}

void GtkShell::show_close_question(Window& w, GtkWidget* box) {
    gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
            auto* asked = static_cast<Asked*>(data);
            gtk_widget_destroy(GTK_WIDGET(dialog));
            asked->shell->close_question_answered(asked->label, response);
        }),
        new Asked{this, w.label}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
        static_cast<GConnectFlags>(0));
    w.question = box;
    gtk_widget_show_all(box);
}

void GtkShell::forget_question(const std::string& label, GtkWidget* question) {
    if (Window* w = find(label); w && w->question == question) w->question = nullptr;
}

void GtkShell::close_question_answered(const std::string& label, int response) {
    Window* w = find(label);
    if (!w) return;
    w->question = nullptr;
    if (response == kCloseWithoutSaving) {
        allow_close(*w);
    } else if (response == kSaveAll) {
        w->closing = Window::Closing::Saving;
        emit_to(label, kSaveAllRequestedEvent, "null");
    } else {
        w->closing = Window::Closing::Open;
    }
}

void GtkShell::answer_save_all(const std::string& label, std::optional<std::string> failure) {
    (void)post_to_main([this, label, failure = std::move(failure)] {
        Window* w = find(label);
        if (!w || w->closing != Window::Closing::Saving) return;
        if (!failure) return allow_close(*w);
        w->closing = Window::Closing::Open;
        if (failure->empty()) return;
        GtkWidget* box =
            gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                   "Not every file could be saved, so the window stays open.");
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", failure->c_str());
        gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
        g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        w->question = box;
        g_signal_connect_data(
            box, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
                auto* asked = static_cast<Asked*>(data);
                asked->shell->forget_question(asked->label, gone);
            }),
            new Asked{this, label}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
            static_cast<GConnectFlags>(0));
        gtk_widget_show_all(box);
    });
}

}  // namespace lurvik::desktop
