// Before a window with a page of the application closes: its page says which files hold
// unsaved edits, and the user chooses, as in GNOME's applications, between saving them,
// closing without saving and not closing. A save that fails keeps the window open and says
// why. A page that does not answer in time (still loading, or stuck) cannot say whether it
// holds edits: the user is asked whether to close anyway, until the page answers after all and
// its own question takes that one's place. Every way to close (the close button, the window
// manager, Close Window, Quit, their keys) comes through hold_close.
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "page/page_bridge.h"
#include "platform/close_question.h"
#include "platform/page_events.h"
#include "shell/app_menu.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_window.h"

namespace lurvik::desktop {

namespace {

constexpr guint kPageAnswerMs = 3000;
// The page says itself when the daemon does not answer its saves (within 15 s of taking the
// request); this bounds a page that does not answer at all, counted again from when it took the
// request, so that a page slow to take it (busy, or starved under load) still says first why.
constexpr guint kSaveAnswerMs = 20000;
constexpr int kSaveAll = 1;
constexpr int kCloseWithoutSaving = 2;

struct Asked {
    GtkShell* shell;
    std::string label;
    unsigned serial = 0;
};

void forget_timer(GtkShell::Window& w) {
    if (w.page_answer_timer != 0) g_source_remove(w.page_answer_timer);
    w.page_answer_timer = 0;
}

void forget_close_key(GtkShell::Window& w) {
    if (w.close_key_at_page) gdk_event_free(std::exchange(w.close_key_at_page, nullptr));
}

// Destroys the question or notice the window shows, without an answer.
void withdraw_question(GtkShell::Window& w) {
    if (GtkWidget* shown = std::exchange(w.question, nullptr)) gtk_widget_destroy(shown);
}

bool is_close_chord(const GtkShell::Window& w, const GdkEventKey* key) {
    const GdkModifierType state = static_cast<GdkModifierType>(key->state & gtk_accelerator_get_default_mod_mask());
    for (const auto& [keyval, mods] : w.close_chords)
        if (gdk_keyval_to_lower(key->keyval) == gdk_keyval_to_lower(keyval) && state == mods) return true;
    return false;
}

bool same_key(const GdkEventKey* a, const GdkEventKey* b) {
    return a->time == b->time && a->keyval == b->keyval && a->state == b->state &&
           a->hardware_keycode == b->hardware_keycode;
}

// Before the page's own routing: a close chord the page gets is watched until it hands it back.
gboolean on_close_key(GtkWidget*, GdkEventKey* key, gpointer data) {
    auto* w = static_cast<GtkShell::Window*>(data);
    // Keys held for a page that does not listen yet come back through here when it does.
    if (!w->keys.listens() || !is_close_chord(*w, key)) return FALSE;
    w->shell->close_key_to_page(*w, key);
    return FALSE;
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
    // A page known to be stuck (with a close chord it has not dealt with for seconds) is not
    // waited for; should it answer after all, its answer still counts.
    if (w.page_stuck) {
        forget_timer(w);
        page_did_not_answer(w.label);
    }
    return true;
}

void GtkShell::watch_close_keys(Window& w) {
    g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_close_key), &w);
}

void GtkShell::close_key_to_page(Window& w, const GdkEventKey* key) {
    if (w.close_key_at_page && same_key(&w.close_key_at_page->key, key)) {
        // Handed back: the page leaves it to the menu, which answers it now.
        forget_close_key(w);
        return;
    }
    forget_close_key(w);
    w.close_key_at_page = gdk_event_copy(reinterpret_cast<const GdkEvent*>(key));
    const unsigned serial = ++w.close_key_serial;
    // Answered only once the page has dealt with the key: a page that took it (a terminal's
    // Ctrl+Q) answers with the key not handed back, a stuck one not at all.
    webkit_web_view_evaluate_javascript(
        w.view, "0", -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                g_object_unref(value);
            asked->shell->page_dealt_with_close_key(asked->label, asked->serial);
        },
        new Asked{this, w.label, serial});
    if (w.close_key_timer != 0) g_source_remove(w.close_key_timer);
    w.close_key_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kPageAnswerMs,
        [](gpointer data) -> gboolean {
            auto* asked = static_cast<Asked*>(data);
            asked->shell->close_key_unanswered(asked->label, asked->serial);
            return G_SOURCE_REMOVE;
        },
        new Asked{this, w.label, serial}, [](gpointer data) { delete static_cast<Asked*>(data); });
}

void GtkShell::page_dealt_with_close_key(const std::string& label, unsigned serial) {
    Window* w = find(label);
    if (!w) return;
    w->page_stuck = false;
    if (serial == w->close_key_serial) forget_close_key(*w);
}

void GtkShell::close_key_unanswered(const std::string& label, unsigned serial) {
    Window* w = find(label);
    if (!w) return;
    w->close_key_timer = 0;
    if (serial != w->close_key_serial || !w->close_key_at_page) return;
    // The page is stuck with the chord: the menu answers it, and the window asks without
    // waiting for the page again.
    GdkEvent* key = std::exchange(w->close_key_at_page, nullptr);
    w->page_stuck = true;
    gtk_window_activate_key(GTK_WINDOW(w->window), &key->key);
    gdk_event_free(key);
}

void GtkShell::page_did_not_answer(const std::string& label) {
    Window* w = find(label);
    if (!w) return;
    w->page_answer_timer = 0;
    if (w->closing != Window::Closing::AskingPage) return;
    w->closing = Window::Closing::AskingAnyway;
    gtk_window_present(GTK_WINDOW(w->window));
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w->window), GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", "Close the window anyway?");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(box), "%s",
        "The page in the window did not answer, so Lurvik cannot tell whether it holds unsaved edits. If it does, "
        "closing loses them.");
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
        if (!w) return;
        // The page answers after all while the user is asked whether to close anyway: what it
        // says takes that question's place.
        if (w->closing == Window::Closing::AskingAnyway) withdraw_question(*w);
        else if (w->closing != Window::Closing::AskingPage) return;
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
        show_saving(*w);
        wait_for_save_answer(*w);
        // The script returns once the page's listener has run, and so has started its own bound.
        forget_save_request(*w);
        w->save_request = g_cancellable_new();
        const std::string script = PageBridge::event_script(kSaveAllRequestedEvent, "null");
        struct Taken {
            Asked asked;
            GCancellable* cancel;
        };
        webkit_web_view_evaluate_javascript(
            w->view, script.c_str(), -1, nullptr, nullptr, w->save_request,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Taken> taken(static_cast<Taken*>(data));
                if (JSCValue* value =
                        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
                    g_object_unref(value);
                if (!g_cancellable_is_cancelled(taken->cancel))
                    taken->asked.shell->save_request_taken(taken->asked.label, taken->asked.serial);
                g_object_unref(taken->cancel);
            },
            new Taken{Asked{this, label, ++w->save_serial}, G_CANCELLABLE(g_object_ref(w->save_request))});
    } else {
        w->closing = Window::Closing::Open;
    }
}

// Until the page says how Save All went: the window shows that it saves, and cannot be closed
// meanwhile.
void GtkShell::show_saving(Window& w) {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE,
                                            "%s", "Saving…");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s",
                                             "The window closes once every file is saved.");
    GtkWidget* spinner = gtk_spinner_new();
    gtk_spinner_start(GTK_SPINNER(spinner));
    gtk_box_pack_start(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), spinner, FALSE, FALSE, 6);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
    gtk_window_set_deletable(GTK_WINDOW(box), FALSE);
    g_signal_connect(box, "delete-event", G_CALLBACK(gtk_true), nullptr);
    w.question = box;
    gtk_widget_show_all(box);
}

void GtkShell::wait_for_save_answer(Window& w) {
    forget_timer(w);
    w.page_answer_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSaveAnswerMs,
        [](gpointer data) -> gboolean {
            auto* asked = static_cast<Asked*>(data);
            asked->shell->save_not_answered(asked->label);
            return G_SOURCE_REMOVE;
        },
        new Asked{this, w.label}, [](gpointer data) { delete static_cast<Asked*>(data); });
}

void GtkShell::end_waits(Window& w) {
    forget_timer(w);
    if (w.close_key_timer != 0) g_source_remove(std::exchange(w.close_key_timer, 0));
    forget_save_request(w);
}

void GtkShell::forget_save_request(Window& w) {
    if (GCancellable* request = std::exchange(w.save_request, nullptr)) {
        g_cancellable_cancel(request);
        g_object_unref(request);
    }
}

void GtkShell::save_request_taken(const std::string& label, unsigned serial) {
    Window* w = find(label);
    if (!w || w->closing != Window::Closing::Saving || serial != w->save_serial) return;
    wait_for_save_answer(*w);
}

void GtkShell::save_not_answered(const std::string& label) {
    Window* w = find(label);
    if (!w) return;
    w->page_answer_timer = 0;
    if (w->closing != Window::Closing::Saving) return;
    withdraw_question(*w);
    w->closing = Window::Closing::Open;
    show_save_failure(*w, "The window did not say within 20 s whether its files were saved.");
}

void GtkShell::answer_save_all(const std::string& label, std::optional<std::string> failure) {
    (void)post_to_main([this, label, failure = std::move(failure)] {
        Window* w = find(label);
        if (!w || w->closing != Window::Closing::Saving) return;
        forget_timer(*w);
        withdraw_question(*w);
        if (!failure) return allow_close(*w);
        w->closing = Window::Closing::Open;
        if (!failure->empty()) show_save_failure(*w, *failure);
    });
}

void GtkShell::show_save_failure(Window& w, const std::string& failure) {
    GtkWidget* box =
        gtk_message_dialog_new(GTK_WINDOW(w.window), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                               "Not every file could be saved, so the window stays open.");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box), "%s", failure.c_str());
    gtk_window_set_destroy_with_parent(GTK_WINDOW(box), TRUE);
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    w.question = box;
    g_signal_connect_data(
        box, "destroy", G_CALLBACK(+[](GtkWidget* gone, gpointer data) {
            auto* asked = static_cast<Asked*>(data);
            asked->shell->forget_question(asked->label, gone);
        }),
        new Asked{this, w.label}, [](gpointer data, GClosure*) { delete static_cast<Asked*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show_all(box);
}

}  // namespace lurvik::desktop
