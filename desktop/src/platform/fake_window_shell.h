/*
 * Keeps windows in a plain list and writes the requests made of them to a log, which tests compare
 * as text. One mutex guards the windows, the log and the emitted events, and it is not recursive.
 * Callbacks and posted tasks therefore run with it released, because they usually call back into
 * the shell. Showing and focusing are only logged; creating, closing, titling and theming change
 * the stored window.
 */
#pragma once
// A window shell that records what the desktop asks of it; "main thread" work runs at once.

#include <mutex>
#include <string>
#include <vector>

#include "platform/window_shell.h"

namespace lurvik::desktop::testing {

class FakeWindowShell final : public WindowShell {
public:
    struct FakeWindow {
        WindowSpec spec;
        bool focused = false;
        std::optional<WindowTheme> theme;
        // Run by close_window after the window is gone; empty for windows made by add_window.
        std::function<void()> on_destroyed;
    };
    struct Emitted {
        std::string event;
        std::string payload;
        std::string target;  // empty: every page
    };

    bool has_window(const std::string& label) override {
        std::lock_guard lock(mutex);
        return find(label) != nullptr;
    }
    std::vector<std::string> window_labels() override {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (auto& w : windows) out.push_back(w.spec.label);
        return out;
    }
    std::optional<bool> is_focused(const std::string& label) override {
        std::lock_guard lock(mutex);
        // Tells a window without focus (false) from a label with no window (none).
        if (auto* w = find(label)) return w->focused;
        return std::nullopt;
    }
    void close_window(const std::string& label) override {
        // Taken out under the lock and run after it. The callback that open_terminal_window passes
        // calls has_window and emit, which lock the same mutex and would deadlock if it ran inside
        // the block. By then the window is erased, so has_window no longer finds it.
        std::function<void()> destroyed;
        {
            std::lock_guard lock(mutex);
            // Logged before the search, so closing an unknown label still leaves a line.
            log.push_back("close " + label);
            for (auto it = windows.begin(); it != windows.end(); ++it) {
                if (it->spec.label != label) continue;
                destroyed = it->on_destroyed;
                windows.erase(it);
                // The erase invalidates the iterator, so the loop must end here.
                break;
            }
        }
        if (destroyed) destroyed();
    }
    void answer_close_request(const std::string& label, std::vector<std::string> unsaved) override {
        std::string line = "close answer " + label;
        for (const auto& file : unsaved) line += " " + file;
        record(line);
    }
    void answer_save_all(const std::string& label, std::optional<std::string> failure) override {
        record("save all answer " + label + (failure ? " " + *failure : ""));
    }
    void show_window(const std::string& label) override { record("show " + label); }
    void focus_window(const std::string& label) override { record("focus " + label); }
    void send_keys_until_active(const std::string& from, const std::string& to) override {
        record("keys " + from + " to " + to);
    }
    void set_title(const std::string& label, const std::string& title) override {
        // Locks by itself rather than through record, so that the log line and the stored title
        // change together. An unknown label is logged and nothing else.
        std::lock_guard lock(mutex);
        log.push_back("title " + label + " " + title);
        if (auto* w = find(label)) w->spec.title = title;
    }
    DesktopStatus create_window(const WindowSpec& spec, std::function<void()> on_destroyed) override {
        std::lock_guard lock(mutex);
        // Checked before anything is stored: a failed creation leaves no log line and no window,
        // and on_destroyed never runs.
        if (fail_creation) return fail("cannot create window");
        log.push_back("create " + spec.label + " " + spec.page);
        // New windows start unfocused and without a theme of their own. focus_window does not
        // alter the flag; a test sets it through add_window or the field.
        windows.push_back({spec, false, std::nullopt, std::move(on_destroyed)});
        return Ok{};
    }
    void emit(std::string_view event, const std::string& payload_json) override {
        std::lock_guard lock(mutex);
        log.push_back("emit " + std::string(event) + " " + payload_json);
        // Kept apart from the log as well, so tests can check event, payload and target without
        // parsing a line.
        emitted.push_back({std::string(event), payload_json, {}});
    }
    void emit_to(const std::string& label, std::string_view event, const std::string& payload_json) override {
        std::lock_guard lock(mutex);
        log.push_back("emit to " + label + " " + std::string(event) + " " + payload_json);
        emitted.push_back({std::string(event), payload_json, label});
    }
    bool post_to_main(std::function<void()> task) override {
        // Once stopped, the task is dropped unrun and the caller learns it from the false result.
        if (stopped) return false;
        // Runs on the calling thread before this returns, and without the mutex, so the task may
        // use the shell.
        task();
        return true;
    }
    void apply_glass(const std::string& label, bool enabled, bool dark) override {
        record("glass " + label + (enabled ? " on" : " off") + (dark ? " dark" : " light"));
    }
    void set_theme(const std::string& label, std::optional<WindowTheme> theme) override {
        std::lock_guard lock(mutex);
        if (auto* w = find(label)) w->theme = theme;
    }
    std::optional<WindowTheme> theme(const std::string& label) override {
        std::lock_guard lock(mutex);
        // The window's own theme wins; without one it follows system_theme, so changing that field
        // changes the answer for such windows.
        if (auto* w = find(label)) return w->theme ? w->theme : system_theme;
        return std::nullopt;
    }

    // Sets up a window that already exists when the test begins: no "create" line, and
    // fail_creation has no effect.
    void add_window(const std::string& label, bool focused = false) {
        std::lock_guard lock(mutex);
        WindowSpec spec;
        spec.label = label;
        windows.push_back({spec, focused, std::nullopt, nullptr});
    }
    std::vector<std::string> log_snapshot() {
        std::lock_guard lock(mutex);
        return log;
    }

    std::mutex mutex;
    std::vector<FakeWindow> windows;
    std::vector<std::string> log;
    std::vector<Emitted> emitted;
    WindowTheme system_theme = WindowTheme::Light;
    bool fail_creation = false;
    bool stopped = false;

private:
    // The caller must hold the mutex. The pointer leads into the windows vector, so it must not be
    // used after a window is added or erased.
    FakeWindow* find(const std::string& label) {
        for (auto& w : windows)
            if (w.spec.label == label) return &w;
        return nullptr;
    }
    // Takes the mutex itself, so a method that already holds it must push to the log directly.
    void record(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
};

}  // namespace lurvik::desktop::testing
