#pragma once
// The window shell on Linux: GTK 3 windows holding a WebKitGTK web view each under the
// window's own title bar controls (gtk_title_bar.h), the application's own scheme served
// from the embedded front end, the application menu behind each window's menu button, and
// the page transport of PageBridge.
//
// Keys go to the page first: only a key the page leaves alone reaches the menu's
// accelerators, so a terminal in the page keeps its shell's Ctrl+letter keys.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/command_table.h"
#include "page/embedded_assets.h"
#include "platform/window_shell.h"
#include "shell/app_menu.h"
#include "shell/gtk_title_bar.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkEventKey GdkEventKey;

namespace lurvik::desktop {

class GtkShell final : public WindowShell {
public:
    // On the main thread, after gtk_init. `assets` are served under the app scheme; the
    // appearance the pages chose last is kept in `appearance_file` (none: not kept).
    explicit GtkShell(AssetTable assets, std::filesystem::path appearance_file = {});
    ~GtkShell() override;

    // The menu every window gets; `on_item` receives the label of the window whose menu
    // it is and the id of the custom item.
    void install_menu(std::vector<Submenu> menu, std::function<void(const std::string&, const std::string&)> on_item);
    // Messages posted by pages: (window label, page address, message text).
    void set_message_handler(std::function<void(const std::string&, const std::string&, const std::string&)> handler);
    // Runs `script` in the page of `label` (any thread).
    void run_script(const std::string& label, const std::string& script);
    // Called when the last window is gone.
    void set_on_last_window_closed(std::function<void()> callback);
    // Refuses further posted work and drops what waits; for shutting down.
    void stop();

    // For tests and screenshots (main thread).
    GtkWidget* native_window(const std::string& label);
    WebKitWebView* web_view(const std::string& label);
    const TitleBar* title_bar(const std::string& label);
    // Moves window `label` with the pointer from the page's press that is still held
    // (main thread).
    DesktopStatus move_from_press(const std::string& label);
    // Activates the menu item `id` of window `label` as a click would (main thread).
    bool activate_menu_item(const std::string& label, const std::string& id);

    bool has_window(const std::string& label) override;
    std::vector<std::string> window_labels() override;
    std::optional<bool> is_focused(const std::string& label) override;
    void close_window(const std::string& label) override;
    void show_window(const std::string& label) override;
    void focus_window(const std::string& label) override;
    void send_keys_until_active(const std::string& from, const std::string& to) override;
    void set_title(const std::string& label, const std::string& title) override;
    DesktopStatus create_window(const WindowSpec& spec, std::function<void()> on_destroyed) override;
    void emit(std::string_view event, const std::string& payload_json) override;
    void emit_to(const std::string& label, std::string_view event, const std::string& payload_json) override;
    bool post_to_main(std::function<void()> task) override;
    void apply_glass(const std::string& label, bool enabled, bool dark) override;
    void set_theme(const std::string& label, std::optional<WindowTheme> theme) override;
    std::optional<WindowTheme> theme(const std::string& label) override;

    void answer_close_request(const std::string& label, std::vector<std::string> unsaved) override;
    void answer_save_all(const std::string& label, std::optional<std::string> failure) override;

    struct Window;
    // What a page posted, for its window's message handler.
    void page_message(const std::string& label, const std::string& uri, const std::string& text);
    void window_destroyed(const std::string& label);
    // The window's close button (or Close Window, Quit) was pressed: true holds the window
    // open while its page, and perhaps the user, are asked (gtk_close_question.cpp).
    bool hold_close(Window& window);
    // Main thread.
    void close_question_answered(const std::string& label, int response);
    // Shows `box`, whose answer goes to close_question_answered.
    void show_close_question(Window& w, GtkWidget* box);
    void page_did_not_answer(const std::string& label);
    void save_not_answered(const std::string& label);
    void wait_for_save_answer(Window& w);
    static void forget_save_request(Window& w);
    // Ends the window's waits for its page, whose answers would otherwise come to a shell or a
    // window that is gone.
    static void end_waits(Window& w);
    void save_request_taken(const std::string& label, unsigned serial);
    void forget_question(const std::string& label, GtkWidget* question);
    // A close chord that the page does not hand back because it is stuck is answered by the
    // window's menu all the same (gtk_close_question.cpp); before the page's key routing.
    void watch_close_keys(Window& window);
    void close_key_to_page(Window& window, const GdkEventKey* key);
    void page_dealt_with_close_key(const std::string& label, unsigned serial);
    void close_key_unanswered(const std::string& label, unsigned serial);

private:
    bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    // Runs `fn` on the main thread and waits; `fallback` when the shell has stopped.
    template <class R>
    R call_on_main(std::function<R()> fn, R fallback);
    void drain_posted();
    Window* find(const std::string& label);
    GtkWidget* build_menu(Window& window);
    void apply_gtk_dark_preference(bool dark);
    void allow_close(Window& window);
    void ask_user_before_closing(Window& window, const std::vector<std::string>& unsaved);
    void show_saving(Window& window);
    void show_save_failure(Window& window, const std::string& failure);
    void system_theme_changed();

    std::thread::id main_thread_;
    AssetTable assets_;
    std::vector<Submenu> menu_;
    std::function<void(const std::string&, const std::string&)> on_menu_item_;
    std::function<void(const std::string&, const std::string&, const std::string&)> on_message_;
    std::function<void()> on_last_window_closed_;

    std::vector<std::unique_ptr<Window>> windows_;  // main thread only

    std::mutex posted_mutex_;
    std::deque<std::function<void()>> posted_;
    bool drain_scheduled_ = false;
    std::atomic<bool> stopped_{false};

    // Appearance (main thread only).
    bool original_prefer_dark_ = false;
    bool last_system_dark_ = false;
    bool applying_preference_ = false;
    std::optional<WindowTheme> forced_theme_;
    std::filesystem::path appearance_file_;
    // The appearance the pages chose last (none: the system's), in which windows open.
    std::optional<WindowTheme> saved_theme_;
    std::vector<unsigned long> theme_handlers_;
};

}  // namespace lurvik::desktop
