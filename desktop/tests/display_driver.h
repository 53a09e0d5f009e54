#pragma once
// The display as a person uses it: a window manager on it and the pointer moved and
// pressed through the XTest extension, so events reach the windows as real ones do.
// Kept apart from the tests: Xlib's macros clash with other headers.

#include <optional>
#include <string>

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

    void move_pointer(int x, int y);
    void press(unsigned button);
    void release(unsigned button);

private:
    _XDisplay* display_ = nullptr;
    int window_manager_pid_ = 0;
};

}  // namespace lurvik::desktop::window_testing
