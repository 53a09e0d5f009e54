/*
 * Drives an X display over an Xlib connection of its own: it finds or starts a window manager,
 * reads window state back from the server and injects pointer and key input through XTest. A gtest
 * environment, registered during static initialisation, creates the shared driver before the first
 * test and keeps the outcome of the window manager check for the accessors at the end. Activation
 * requests must be subscribed to before they can be collected; they are drained from the
 * connection's queue into a list that is then filtered by window. ensure_window_manager has to
 * succeed first, as it is what reports a display that did not open.
 */
#include "display_driver.h"

// Before Xlib, whose macros (None, Bool) clash with it.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <iterator>
#include <string>
#include <thread>

extern char** environ;

namespace lurvik::desktop::window_testing {

DisplayDriver::DisplayDriver() : display_(XOpenDisplay(nullptr)) {}

DisplayDriver::~DisplayDriver() {
    // The pid is above 0 only for an openbox started here, so a window manager found running is
    // left alone. Waiting after the signal reaps the child.
    if (window_manager_pid_ > 0) {
        kill(window_manager_pid_, SIGTERM);
        waitpid(window_manager_pid_, nullptr, 0);
    }
    if (display_) XCloseDisplay(display_);
}

std::optional<std::string> DisplayDriver::ensure_window_manager() {
    if (!display_) return "the display cannot be opened";
    // A window manager holds the screen's manager selection while it runs, and names the
    // same window on the root once it manages windows (openbox takes the selection first).
    std::string selection = "WM_S" + std::to_string(DefaultScreen(display_));
    Atom manager = XInternAtom(display_, selection.c_str(), False);
    Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
    // Both signs must name the same window: a property left on the root by a window manager that
    // has ended does not count, since the selection then has no owner or another one.
    auto running = [&] {
        ::Window owner = XGetSelectionOwner(display_, manager);
        if (owner == None) return false;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;
        // A missing property also returns Success, but with a count of 0, hence the further tests.
        // Xlib hands 32-bit items back as longs, so the data can be read as a Window.
        bool named = XGetWindowProperty(display_, DefaultRootWindow(display_), check, 0, 1, False, XA_WINDOW, &type,
                                        &format, &count, &left, &data) == Success &&
                     data && count == 1 && *reinterpret_cast<::Window*>(data) == owner;
        if (data) XFree(data);
        return named;
    };
    if (running()) return std::nullopt;

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "openbox";
    char no_session[] = "--sm-disable";
    char* argv[] = {program, no_session, nullptr};
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, program, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) return "openbox cannot be started (scripts/deps.sh installs it with the test dependencies)";
    // Recorded before the wait, so that the destructor ends openbox even when the deadline below
    // passes.
    window_manager_pid_ = pid;

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!running()) {
        int status = 0;
        // With WNOHANG the result is 0 while openbox still runs. Once it equals pid the child is
        // reaped, and the stored pid is cleared so the destructor cannot signal a process that
        // reuses the number.
        if (waitpid(pid, &status, WNOHANG) == pid) {
            window_manager_pid_ = 0;
            // Openbox may have ended because another window manager took the display in the
            // meantime, which serves as well.
            return running() ? std::nullopt : std::optional<std::string>("openbox ended without managing the display");
        }
        if (std::chrono::steady_clock::now() > deadline) return "openbox did not take the display within 20 s";
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

void DisplayDriver::note_activation_requests() {
    // Client messages to the window manager are sent to the root window for its substructure,
    // which any client may watch beside the window manager.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    // The round trip makes sure the server has handled the selection before a test provokes a
    // request.
    XSync(display_, False);
    activation_requests_.clear();
}

std::vector<unsigned long> DisplayDriver::activation_request_times(GtkWidget* window) {
    Atom active = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    // Brings in the events the server has already sent, so the loop can drain them without
    // blocking in XNextEvent.
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        // The subscription also delivers map and configure notices, which are dropped here. In the
        // message, data.l[1] is the request's timestamp.
        if (event.type == ClientMessage && event.xclient.message_type == active)
            activation_requests_.emplace_back(event.xclient.window,
                                              static_cast<unsigned long>(event.xclient.data.l[1]));
    }
    std::vector<unsigned long> times;
    GdkWindow* gdk = gtk_widget_get_window(window);
    // Entries stay in the list after being returned, so a later call gives the earlier times
    // again, followed by the new ones. An unrealised window matches nothing.
    for (const auto& [xid, time] : activation_requests_)
        if (gdk && xid == GDK_WINDOW_XID(gdk)) times.push_back(time);
    return times;
}

bool DisplayDriver::framed(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk) return false;
    ::Window xid = GDK_WINDOW_XID(gdk);
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display_, xid, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    // A window without a frame is a direct child of the root; framing reparents it into a window
    // of the window manager's.
    return parent != 0 && parent != root;
}

bool DisplayDriver::pointer_free() {
    // The server refuses the grab while another client holds one, so trying it is the test. It is
    // given back at once and flushed, or this connection would itself hold the pointer.
    int grabbed = XGrabPointer(display_, DefaultRootWindow(display_), False, 0, GrabModeAsync, GrabModeAsync, None,
                               None, CurrentTime);
    if (grabbed != GrabSuccess) return false;
    XUngrabPointer(display_, CurrentTime);
    XFlush(display_);
    return true;
}

void DisplayDriver::force_window_scale(int scale) {
    gdk_x11_display_set_window_scale(gdk_display_get_default(), scale);
}

void DisplayDriver::move_pointer(int x, int y) {
    // Coordinates count from the screen's corner, not from a window's. The last argument of XTest
    // calls is a delay in milliseconds, and CurrentTime is 0, so the event is due at once.
    XTestFakeMotionEvent(display_, DefaultScreen(display_), x, y, CurrentTime);
    XFlush(display_);
}

void DisplayDriver::press(unsigned button) {
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XFlush(display_);
}

void DisplayDriver::release(unsigned button) {
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XFlush(display_);
}

void DisplayDriver::key(const std::string& keysym, std::initializer_list<const char*> modifiers) {
    // A keycode names a key and not a character, so a keysym that needs Shift must come with
    // "Shift_L" among the modifiers.
    auto code = [&](const char* name) { return XKeysymToKeycode(display_, XStringToKeysym(name)); };
    for (const char* m : modifiers) XTestFakeKeyEvent(display_, code(m), True, CurrentTime);
    XTestFakeKeyEvent(display_, code(keysym.c_str()), True, CurrentTime);
    XTestFakeKeyEvent(display_, code(keysym.c_str()), False, CurrentTime);
    // Modifiers go up in reverse order: "j" with "Control_L" and "Shift_L" gives Control down,
    // Shift down, j down, j up, Shift up, Control up.
    for (auto m = std::rbegin(modifiers); m != std::rend(modifiers); ++m)
        XTestFakeKeyEvent(display_, code(*m), False, CurrentTime);
    XFlush(display_);
}

namespace {

DisplayDriver* g_driver = nullptr;
// Empty both when a window manager runs and when none was looked for, so check the driver for null
// first.
std::optional<std::string> g_window_manager_trouble;

class WindowManagerEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display || !suite_needing_it_runs()) return;
        // Built only when a suite needs it, and destroyed at program exit, which ends an openbox
        // started here.
        static DisplayDriver driver;
        g_driver = &driver;
        g_window_manager_trouble = driver.ensure_window_manager();
    }

private:
    // Matches suites by name and asks gtest whether any of their tests is selected. A new suite
    // that uses the driver must be added here, or it finds a null driver when run alone.
    static bool suite_needing_it_runs() {
        auto* unit = ::testing::UnitTest::GetInstance();
        for (int i = 0; i < unit->total_test_suite_count(); ++i) {
            const auto* suite = unit->GetTestSuite(i);
            std::string name = suite->name();
            if ((name == "TitleBarWindow" || name == "LaunchedWindow" || name == "FrontEndTitleRow" ||
                 name == "TerminalKeysUnderWindowManager" || name == "ReviewNoteUnderWindowManager") &&
                suite->should_run())
                return true;
        }
        return false;
    }
};
// The variable exists to make the registration run before main; gtest owns the environment from
// then on.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new WindowManagerEnvironment);

}  // namespace

DisplayDriver* window_manager_driver() { return g_driver; }
const std::optional<std::string>& window_manager_trouble() { return g_window_manager_trouble; }

}  // namespace lurvik::desktop::window_testing
