#pragma once
// The display as a person uses it: a window manager on it and the pointer moved and
// pressed through the XTest extension, so events reach the windows as real ones do.
// Kept apart from the tests: Xlib's macros clash with other headers.

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;
typedef struct _GtkWidget GtkWidget;

namespace lurvik::desktop::window_testing {

class DisplayDriver {
public:
    DisplayDriver();
    ~DisplayDriver();
    DisplayDriver(const DisplayDriver&) = delete;
    DisplayDriver& operator=(const DisplayDriver&) = delete;

    // None when a window manager runs (started here, as openbox, when none did); else why not.
    std::optional<std::string> ensure_window_manager();
    // Whether the window manager has put `window` in a frame of its own.
    bool framed(GtkWidget* window);

    // From now on, the requests applications send the window manager to activate a window
    // (_NET_ACTIVE_WINDOW) are noted.
    void note_activation_requests();
    // The times the requests to activate `window` carried since then (0: none, which a window
    // manager preventing focus stealing ignores).
    std::vector<unsigned long> activation_request_times(GtkWidget* window);

    // Whether no client holds the pointer: a window manager keeps it grabbed until it has
    // read the release that ends a move, and presses sent before then go to it.
    bool pointer_free();

    // Draws every window of this program at `scale` device pixels per logical one, as
    // GDK_SCALE would (monitors and their work areas shrink by as much).
    void force_window_scale(int scale);

    void move_pointer(int x, int y);
    void press(unsigned button);
    void release(unsigned button);
    // A key pressed and released with `modifiers` held ("Control_L", "Shift_L"), each a
    // keysym name as XStringToKeysym reads it ("j", "grave", "F10", "Escape").
    void key(const std::string& keysym, std::initializer_list<const char*> modifiers = {});

private:
    _XDisplay* display_ = nullptr;
    int window_manager_pid_ = 0;
    // (window, time) of each activation request read so far.
    std::vector<std::pair<unsigned long, unsigned long>> activation_requests_;
};

// The display's driver for the run, with a window manager started before any window
// opens (one started later does not always frame the windows of a program that had
// windows before it), when a suite that needs one runs: TitleBarWindow, LaunchedWindow,
// FrontEndTitleRow, TerminalKeysUnderWindowManager, ReviewNoteUnderWindowManager.
// Null when none of them runs; `window_manager_trouble` says why none could be started.
DisplayDriver* window_manager_driver();
const std::optional<std::string>& window_manager_trouble();

}  // namespace lurvik::desktop::window_testing
