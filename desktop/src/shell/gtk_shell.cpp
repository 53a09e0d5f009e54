/*
 * Makes and keeps the application's windows, each a GTK top-level holding one web view, and
 * carries scripts, events and messages between the program and the pages. The window list has no
 * lock; it belongs to the thread that constructed the shell. Calls made by label reach that thread
 * through post_to_main, which does not wait for a result, or call_on_main, which does, and then
 * look the window up with find. Signal callbacks get the Window itself as user data and lead back
 * into the shell. Some scripts are held on their Window until its document has committed or its
 * listeners are in place. A window leaves the list in window_destroyed, or in the destructor,
 * which bypasses the usual callbacks.
 */
#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <future>
#include <optional>
#include <string>

#include "page/app_scheme.h"
#include "page/page_bridge.h"
#include "platform/appearance.h"
#include "platform/page_events.h"
#include "platform/window_placement.h"
#include "shell/gtk_app_scheme.h"
#include "shell/gtk_page_policies.h"
#include "shell/gtk_shell_window.h"
#include "shell/gtk_window_focus.h"
#include "shell/saved_appearance.h"

namespace lurvik::desktop {

// Every window's icon: the front end's own mark, drawn at the sizes window lists and
// switchers ask for.
void set_application_icon(const AssetTable& assets) {
    auto svg = assets.lookup("/favicon.svg");
    if (!svg) return;
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        // Reading SVG depends on a loader module being installed for gdk-pixbuf; this is null when
        // there is none.
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
        if (!loader) return;
        // Must precede the first write, so that the drawing is rendered at each size and not
        // scaled afterwards.
        gdk_pixbuf_loader_set_size(loader, size, size);
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The pixbuf belongs to the loader, which is released below, so the list takes a
            // reference of its own.
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
                icons = g_list_append(icons, g_object_ref(icon));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    // GTK keeps its own references to the default icons, so the list and the references it holds
    // can go.
    g_list_free_full(icons, g_object_unref);
}

// Has to run on the GTK thread, since the constructing thread is recorded as the main one. The
// desktop's own dark preference is read before the shell applies its choice, because afterwards
// the two could not be told apart.
GtkShell::GtkShell(AssetTable assets, std::filesystem::path appearance_file)
    : main_thread_(std::this_thread::get_id()), assets_(assets), appearance_file_(std::move(appearance_file)) {
    register_app_scheme(assets_);
    set_application_icon(assets_);
    if (!appearance_file_.empty()) saved_theme_ = read_saved_theme(appearance_file_);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean prefer_dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        original_prefer_dark_ = prefer_dark;
        last_system_dark_ = system_prefers_dark(original_prefer_dark_);
        // The menus and dialogs follow the windows' appearance from the start.
        forced_theme_ = saved_theme_;
        // A saved theme wins over the desktop's: with Light saved on a dark desktop this passes
        // false. With nothing saved it passes what the desktop prefers.
        apply_gtk_dark_preference(saved_theme_ ? *saved_theme_ == WindowTheme::Dark : last_system_dark_);
        auto changed = G_CALLBACK(
            +[](GObject*, GParamSpec*, gpointer self) { static_cast<GtkShell*>(self)->system_theme_changed(); });
        // Connected after the preference was applied above, so that change does not call
        // system_theme_changed.
        theme_handlers_ = {g_signal_connect(settings, "notify::gtk-theme-name", changed, this),
                           g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", changed, this)};
    }
}

// Takes the windows down without reporting them as closed: neither their on_destroyed callbacks
// nor the last-window callback runs.
GtkShell::~GtkShell() {
    stop();
    if (GtkSettings* settings = gtk_settings_get_default()) {
        // Disconnected before the preference is restored, or restoring it would call back into a
        // shell that is being destroyed.
        for (gulong handler : theme_handlers_) g_signal_handler_disconnect(settings, handler);
        // The dark preference is the process's: a shell made after this one would take what
        // the windows here asked for as the desktop's own.
        if (!theme_handlers_.empty())
            g_object_set(settings, "gtk-application-prefer-dark-theme", original_prefer_dark_ ? TRUE : FALSE, nullptr);
    }
    while (!windows_.empty()) {
        auto window = std::move(windows_.back());
        windows_.pop_back();
        // Cleared before end_waits and the destruction below.
        window->on_destroyed = nullptr;
        end_waits(*window);
        // Drops the handlers on the top-level that carry this Window as data, on_window_destroyed
        // among them. Otherwise gtk_widget_destroy would re-enter window_destroyed for a window
        // already taken from the list.
        g_signal_handlers_disconnect_matched(window->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window.get());
        gtk_widget_destroy(window->window);
    }
}

// From here post_to_main refuses tasks, and drain_posted discards what it still finds.
void GtkShell::stop() {
    stopped_ = true;
    // Declared outside the locked block so that the tasks, and whatever they captured, are
    // destroyed after the mutex is released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(posted_mutex_);
        dropped.swap(posted_);
    }
}

void GtkShell::set_message_handler(
    std::function<void(const std::string&, const std::string&, const std::string&)> handler) {
    on_message_ = std::move(handler);
}

void GtkShell::set_on_last_window_closed(std::function<void()> callback) {
    on_last_window_closed_ = std::move(callback);
}

// On the main thread the task runs before this returns, ahead of anything still queued. From
// another thread it is queued, and true then means accepted, not done. False means the shell has
// stopped and the task will not run.
bool GtkShell::post_to_main(std::function<void()> task) {
    if (stopped_) return false;
    if (on_main_thread()) {
        task();
        return true;
    }
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
    // One idle source serves the whole queue: ten tasks posted before the loop gets round to it
    // add one source, and drain_posted runs all ten.
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->drain_posted();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    return true;
}

// Runs tasks in the order they were posted until the queue is empty.
void GtkShell::drain_posted() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty()) {
                // Cleared under the same lock that found the queue empty. A task posted just after
                // this sees the flag down and schedules a new drain, so none is left waiting.
                drain_scheduled_ = false;
                return;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Run with the mutex released, so other threads can go on posting while a task works.
        if (!stopped_) task();
    }
}

// Runs `fn` on the main thread and hands its result to the calling thread, which blocks meanwhile.
// A caller must therefore hold no lock that the main thread may need. `fallback` is the answer
// when the shell has already stopped and the call comes from another thread.
template <class R>
R GtkShell::call_on_main(std::function<R()> fn, R fallback) {
    if (on_main_thread()) return fn();
    // std::function needs a copyable callable and a promise can only be moved, so the lambda holds
    // it through a shared pointer.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!post_to_main([fn = std::move(fn), promise] { promise->set_value(fn()); })) return fallback;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

// For the main thread only, as the list is not locked. The pointer is good until the window is
// destroyed, so look it up again in each task and do not keep it. Labels are unique because
// create_window refuses a second window with the same one.
GtkShell::Window* GtkShell::find(const std::string& label) {
    for (auto& w : windows_)
        if (w->label == label) return w.get();
    return nullptr;
}

bool GtkShell::has_window(const std::string& label) {
    return call_on_main<bool>([this, label] { return find(label) != nullptr; }, false);
}

std::vector<std::string> GtkShell::window_labels() {
    return call_on_main<std::vector<std::string>>(
        [this] {
            std::vector<std::string> labels;
            for (auto& w : windows_) labels.push_back(w->label);
            return labels;
        },
        {});
}

// An empty result means there is no such window, which is distinct from a window that is not
// focused.
std::optional<bool> GtkShell::is_focused(const std::string& label) {
    return call_on_main<std::optional<bool>>(
        [this, label]() -> std::optional<bool> {
            Window* w = find(label);
            if (!w) return std::nullopt;
            return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
        },
        std::nullopt);
}

// Asks for the close as the window's close button would. The request passes through on_delete,
// where hold_close can keep the window open, so the window may still exist when this returns.
void GtkShell::close_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
            return true;
        },
        false);
}

void GtkShell::show_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            if (Window* w = find(label)) gtk_widget_show_all(w->window);
            return true;
        },
        false);
}

void GtkShell::focus_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
            return true;
        },
        false);
}

// Does nothing unless both windows exist at the time the task runs.
void GtkShell::send_keys_until_active(const std::string& from, const std::string& to) {
    (void)call_on_main<bool>(
        [this, from, to] {
            Window* source = find(from);
            Window* target = find(to);
            if (source && target) source->keys.send_until_active(target->window);
            return true;
        },
        false);
}

void GtkShell::set_title(const std::string& label, const std::string& title) {
    (void)call_on_main<bool>(
        [this, label, title] {
            if (Window* w = find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
            return true;
        },
        false);
}

namespace {

// Runs `script` in the view's current document; nothing comes back.
void run_in_page(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// The label is resolved when the task runs, so a script for a window closed in the meantime is
// dropped without notice.
void GtkShell::run_script(const std::string& label, const std::string& script) {
    (void)post_to_main([this, label, script] {
        if (Window* w = find(label)) run_in_page(w->view, script);
    });
}

// Most events run in the page at once, but two kinds may have to wait. Typed terminal keys are
// held until the page listens and released by on_page_listens; menu commands are held until a
// document commits and released by on_load_changed.
void GtkShell::emit_to(const std::string& label, std::string_view event, const std::string& payload_json) {
    // The script and both flags are worked out before posting, because `event` is only a view and
    // may be gone by the time a queued task runs.
    std::string script = PageBridge::event_script(event, payload_json);
    const bool waits_for_page = event == kMenuCommandEvent;
    const bool waits_for_listener = event == kTerminalTypedKeysEvent;
    (void)post_to_main([this, label, script = std::move(script), waits_for_page, waits_for_listener] {
        Window* w = find(label);
        if (!w) return;
        if (waits_for_listener && !w->keys.listens()) {
            w->held_until_listening.push_back(script);
            return;
        }
        if (waits_for_page && !w->page_committed) {
            // Once the limit is reached, further commands are dropped and the earlier ones kept.
            // Each is stored with its time so that on_load_changed can judge its age.
            if (w->held_scripts.size() < kHeldMenuCommands)
                w->held_scripts.emplace_back(std::chrono::steady_clock::now(), script);
            return;
        }
        run_in_page(w->view, script);
    });
}

// Nothing is held here, unlike in emit_to: each window's current document gets the script at once,
// whatever its loading state.
void GtkShell::emit(std::string_view event, const std::string& payload_json) {
    std::string script = PageBridge::event_script(event, payload_json);
    (void)post_to_main([this, script] {
        for (auto& w : windows_) run_in_page(w->view, script);
    });
}

namespace {

// The text a page posted to one of the window's script message handlers; none for another value.
std::optional<std::string> posted_text(WebKitJavascriptResult* result) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!jsc_value_is_string(value)) return std::nullopt;
    // JavaScriptCore allocates this copy for the caller, who has to free it.
    gchar* text = jsc_value_to_string(value);
    std::string posted = text ? text : "";
    g_free(text);
    return posted;
}

// Messages the page posts to the "lurvik" handler reach the shell's message handler with
// the window's label and the page's address.
void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* win = static_cast<GtkShell::Window*>(data);
    std::optional<std::string> text = posted_text(result);
    if (!text) return;
    // Null while the view has no address yet, and passed on as an empty string.
    const gchar* uri = webkit_web_view_get_uri(win->view);
    win->shell->page_message(win->label, uri ? uri : "", *text);
}

// The page's script listens for the application's events (its key handlers are in place with
// it): the keys pressed before reach it now. Only its top frame holds the key it posts.
void on_page_listens(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* win = static_cast<GtkShell::Window*>(data);
    // A post that is not text yields no value, which compares unequal to the key and so ends here
    // as well.
    if (posted_text(result) != PageBridge::frame_key()) return;
    // Ahead of the keys it held: the page's listeners get them in this order.
    for (const std::string& script : std::exchange(win->held_until_listening, {})) run_in_page(win->view, script);
    win->keys.page_listens();
}

// TRUE stops GTK from going on to destroy the window. With FALSE it is destroyed, and
// on_window_destroyed follows.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* win = static_cast<GtkShell::Window*>(data);
    return win->shell->hold_close(*win) ? TRUE : FALSE;
}

// A new document in the window's view: menu commands held meanwhile reach it, unless they are
// too old by now to be what the user still wants.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* win = static_cast<GtkShell::Window*>(data);
    // The old document is on its way out, so menu commands are held again from here until the new
    // one commits.
    if (event == WEBKIT_LOAD_STARTED) {
        win->page_committed = false;
        win->keys.page_loading();
    }
    if (event != WEBKIT_LOAD_COMMITTED) return;
    win->page_committed = true;
    const auto now = std::chrono::steady_clock::now();
    // The list is emptied before the scripts run, so each held command is tried once; those past
    // the age limit are discarded.
    for (const auto& [sent, script] : std::exchange(win->held_scripts, {}))
        if (now - sent < kMenuCommandsHeldFor) run_in_page(view, script);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* win = static_cast<GtkShell::Window*>(data);
    win->shell->window_destroyed(win->label);
}

ScreenRect screen_rect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

// The work area of the monitor a window opens on: that of the window `over` when there is
// one, else the primary monitor's (GTK's logical pixels, so the display's scale counts).
ScreenRect work_area(GtkWidget* over) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (over && gtk_widget_get_window(over))
        monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(over));
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    GdkRectangle area{};
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
    return screen_rect(area);
}

// The top-level window with its size limits, fitted to the work area it opens in and
// centred over `over` (when given); translucent only where a compositor draws it.
GtkWidget* new_toplevel(const WindowSpec& spec, GtkWidget* over) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    ScreenRect area = work_area(over);
    WindowSizes sizes = first_sizes(spec, area);
    gtk_window_set_default_size(GTK_WINDOW(window), sizes.width, sizes.height);
    GdkGeometry geometry{};
    geometry.min_width = sizes.min_width;
    geometry.min_height = sizes.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    // Without a realised window to centre over, the position is left to the window manager.
    if (over && gtk_widget_get_window(over)) {
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gtk_widget_get_window(over), &frame);
        ScreenPoint at = centred_over(screen_rect(frame), sizes.width, sizes.height, area);
        gtk_window_move(GTK_WINDOW(window), at.x, at.y);
    }
    if (spec.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(window);
        // The visual has to be chosen before the window is realised, which is why it is set while
        // the window is being built.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen))
            gtk_widget_set_visual(window, rgba);
    }
    return window;
}

}  // namespace

void GtkShell::page_message(const std::string& label, const std::string& uri, const std::string& text) {
    if (on_message_) on_message_(label, uri, text);
}

// Builds the window, its view and its handlers in one task on the main thread, so no other call
// sees it half made. A label already in use or a stopped shell gives a failure.
DesktopStatus GtkShell::create_window(const WindowSpec& spec, std::function<void()> on_destroyed) {
    return call_on_main<DesktopStatus>(
        [this, spec, on_destroyed = std::move(on_destroyed)]() mutable -> DesktopStatus {
            if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
            // Held on the heap so that the address given to the signal handlers as `&w` stays the
            // same when the pointer is moved into the list.
            auto window = std::make_unique<Window>();
            Window& w = *window;
            w.shell = this;
            w.label = spec.label;
            w.transparent = spec.transparent;
            w.on_destroyed = std::move(on_destroyed);
            // The window opens in the appearance the pages chose last, until its page says.
            w.theme = saved_theme_;
            // A label that matches no window counts as none given, and the new window is then not
            // centred over another.
            Window* over = spec.opens_over.empty() ? nullptr : find(spec.opens_over);
            w.window = new_toplevel(spec, over ? over->window : nullptr);
            w.accel = gtk_accel_group_new();
            gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);

            WebKitUserContentManager* content = webkit_user_content_manager_new();
            webkit_user_content_manager_register_script_message_handler(content, "lurvik");
            g_signal_connect(content, "script-message-received::lurvik", G_CALLBACK(on_page_message), &w);
            const std::string listens(kPageListensHandler);
            webkit_user_content_manager_register_script_message_handler(content, listens.c_str());
            g_signal_connect(content, ("script-message-received::" + listens).c_str(), G_CALLBACK(on_page_listens), &w);
            w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
            // The view keeps its own reference to the content manager.
            g_object_unref(content);
            watch_close_keys(w);
            route_keys_page_first(w.window, GTK_WIDGET(w.view), &w.keys);
            apply_navigation_policy(w.view);
            ask_script_dialogs_natively(w.view);
            keep_browser_navigation_out_of_menus(w.view);
            track_pointer_presses(w.view, &w.press);

            w.title_bar = install_title_bar(w.window, GTK_WIDGET(w.view), build_menu(w), w.accel);
            keep_keyboard_on_page(w.window, GTK_WIDGET(w.view), w.title_bar.menu_button);
            g_signal_connect(w.window, "delete-event", G_CALLBACK(on_delete), &w);
            g_signal_connect(w.window, "destroy", G_CALLBACK(on_window_destroyed), &w);
            g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);
            // From here find() can see the window, which the steps below that work by label need.
            windows_.push_back(std::move(window));
            // From the same turn of the loop that makes it, so no key falls in between.
            if (Window* from = spec.takes_keys_of.empty() ? nullptr : find(spec.takes_keys_of))
                from->keys.send_until_active(w.window);
            // Its background from the first frame, so no light window shows before a dark page.
            if (spec.transparent) apply_glass(spec.label, true, theme(spec.label) != WindowTheme::Light);
            gtk_widget_show_all(w.window);
            inject_page_bridge(w.view, title_bar_insets(w.title_bar), theme(spec.label).value_or(WindowTheme::Dark));
            // Comes last, so that the handlers are connected and the bridge script is in place
            // before the first document starts.
            webkit_web_view_load_uri(w.view, app_url(spec.page).c_str());
            return Ok{};
        },
        fail("the window shell no longer runs"));
}

// Reached from the "destroy" signal. The Window moves into `gone` and leaves the list first, so
// callbacks find the shell without it and may reuse its label.
void GtkShell::window_destroyed(const std::string& label) {
    // Also keeps `label` valid to the end, since on_window_destroyed passes a reference to the
    // Window's own member.
    std::unique_ptr<Window> gone;
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label == label) {
            gone = std::move(*it);
            windows_.erase(it);
            break;
        }
    }
    if (!gone) return;
    end_waits(*gone);
    if (gone->close_key_at_page) gdk_event_free(gone->close_key_at_page);
    if (gone->glass) g_object_unref(gone->glass);
    if (gone->accel) g_object_unref(gone->accel);
    if (gone->on_destroyed) gone->on_destroyed();
    // Checked after on_destroyed has run: if the only window's callback opens another, the list is
    // not empty and the last-window callback stays silent.
    if (windows_.empty() && on_last_window_closed_) on_last_window_closed_();
}

// This and the lookups below do not switch threads, so they are for the main thread only. Each
// returns null for an unknown label, and its pointer lasts no longer than the window.
GtkWidget* GtkShell::native_window(const std::string& label) {
    Window* w = find(label);
    return w ? w->window : nullptr;
}

WebKitWebView* GtkShell::web_view(const std::string& label) {
    Window* w = find(label);
    return w ? w->view : nullptr;
}

const TitleBar* GtkShell::title_bar(const std::string& label) {
    Window* w = find(label);
    return w ? &w->title_bar : nullptr;
}

DesktopStatus GtkShell::move_from_press(const std::string& label) {
    Window* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    // Only while the press that asked for it is held: the window manager would otherwise
    // keep moving the window until the next click.
    auto press = w->press.take_held();
    if (!press) return fail("no pointer button is held down");
    // The button, root position and time come from the recorded press, because the window manager
    // needs them to take over the drag.
    begin_window_move(w->window, press->button, press->x_root, press->y_root, press->time);
    return Ok{};
}

}  // namespace lurvik::desktop
