#pragma once
// What the window shell keeps of each window; shared by the shell's own files (the window,
// its menu and its appearance), not by its users.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk_shell.h"
#include "shell/gtk_window_focus.h"
#include "shell/pointer_press.h"

namespace lurvik::desktop {

struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkAccelGroup* accel = nullptr;
    GtkCssProvider* glass = nullptr;
    std::optional<WindowTheme> theme;
    std::map<std::string, GtkWidget*> menu_items;
    std::function<void()> on_destroyed;
    TitleBar title_bar;
    bool transparent = false;
    // The page's last primary press, from which a drag region moves the window.
    PointerPress press;
    // Before the window closes its page is asked for unsaved edits, and the user about them
    // (AskingAnyway: whether to close though the page did not say).
    enum class Closing { Open, AskingPage, AskingUser, AskingAnyway, Saving, Allowed };
    Closing closing = Closing::Open;
    // The wait for the page's answer to the close request, or to Save All (the latest of which
    // has save_serial).
    guint page_answer_timer = 0;
    unsigned save_serial = 0;
    // Cancelled with the window: the page taking Save All's request answers a window still there.
    GCancellable* save_request = nullptr;
    GtkWidget* question = nullptr;
    // The chords of the menu items that close the window (Quit, Close Window), the last such key
    // given to the page that it has neither handed back nor dealt with yet, and whether the page
    // was found stuck with one (gtk_close_question.cpp).
    std::vector<std::pair<guint, GdkModifierType>> close_chords;
    GdkEvent* close_key_at_page = nullptr;
    unsigned close_key_serial = 0;
    guint close_key_timer = 0;
    bool page_stuck = false;
    // Until its page's document is there (a load committed), a menu command would run in the
    // blank one before it and be lost: a key pressed as the window opens. Such scripts wait
    // here, each with when it was sent.
    bool page_committed = false;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> held_scripts;
    // Keys pressed before its page listens.
    PageKeyHold keys;
    // Events for its page's listeners (kTerminalTypedKeysEvent) sent before the page listens.
    std::vector<std::string> held_until_listening;
};

// The desktop's own preference for dark, from GTK's and GNOME's settings.
bool system_prefers_dark(bool original_prefer_dark);

}  // namespace lurvik::desktop
