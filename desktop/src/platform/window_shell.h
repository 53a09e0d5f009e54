#pragma once
// What the desktop asks of its window shell: windows found by label, their title,
// focus, theme and background, events broadcast to every page, and work posted to the
// main thread. The GTK shell implements it; tests use a recording fake.
//
// Every method may be called from any thread; the shell carries the work to its main
// thread itself.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_result.h"

namespace lurvik::desktop {

enum class WindowTheme { Light, Dark };

struct WindowSpec {
    std::string label;
    // A page of the application's own scheme, relative to its root ("index.html?...").
    std::string page;
    std::string title;
    int width = 0, height = 0;
    int min_width = 0, min_height = 0;
    bool hidden_title = true;
    bool transparent = true;
    // The label of a window this one opens centred over; empty: where the window manager
    // puts it.
    std::string opens_over;
    // The label of a window whose keys go to this one until it is active (as
    // WindowShell::send_keys_until_active); empty: none.
    std::string takes_keys_of;
};

class WindowShell {
public:
    virtual ~WindowShell() = default;

    virtual bool has_window(const std::string& label) = 0;
    // Labels of the open windows, in creation order.
    virtual std::vector<std::string> window_labels() = 0;
    // None when the focus state cannot be read.
    virtual std::optional<bool> is_focused(const std::string& label) = 0;
    // As the window's own close button would.
    virtual void close_window(const std::string& label) = 0;
    virtual void show_window(const std::string& label) = 0;
    virtual void focus_window(const std::string& label) = 0;
    // The keys `from` receives go to `to` instead, in order, until `to` is active (or gone, or
    // 10 s passed): a line typed across the handover of the keyboard reaches `to` whole.
    virtual void send_keys_until_active(const std::string& from, const std::string& to) = 0;
    virtual void set_title(const std::string& label, const std::string& title) = 0;
    // `on_destroyed` runs on the main thread once the window is gone.
    virtual DesktopStatus create_window(const WindowSpec& spec, std::function<void()> on_destroyed) = 0;

    // Sends an application event with a JSON payload to every page that listens.
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
    // Sends it to the page of window `label` only.
    virtual void emit_to(const std::string& label, std::string_view event, const std::string& payload_json) = 0;
    // Runs `task` on the main thread (at once when called there); false when the shell
    // no longer runs.
    virtual bool post_to_main(std::function<void()> task) = 0;

    // Main thread only.
    virtual void apply_glass(const std::string& label, bool enabled, bool dark) = 0;
    // None follows the system appearance. Main thread only.
    virtual void set_theme(const std::string& label, std::optional<WindowTheme> theme) = 0;
    // None when it cannot be read. Main thread only.
    virtual std::optional<WindowTheme> theme(const std::string& label) = 0;

    // The page's answer to kCloseRequestedEvent: the files it holds unsaved edits of (none:
    // the window closes; else the user is asked).
    virtual void answer_close_request(const std::string& label, std::vector<std::string> unsaved) = 0;
    // The page's answer to kSaveAllRequestedEvent: none when every edit was saved (the window
    // closes), else why not (it stays open and says so; an empty text, for an edit the user
    // chose to keep unsaved, says nothing).
    virtual void answer_save_all(const std::string& label, std::optional<std::string> failure) = 0;
};

}  // namespace lurvik::desktop
