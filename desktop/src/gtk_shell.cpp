/*
 * Runs the application's GTK 3 windows, each a WebKit view whose page comes from the asset table
 * through the application's own URI scheme. The windows live in windows_, found by label and
 * touched on the main thread. Other threads reach them through post_to_main(), which queues work
 * for drain_posted(), or call_on_main(), which also waits for the answer. create_window() wires up
 * menu, keys, dialogs, navigation and page messages; window_destroyed() takes the window out
 * again. Pages and menus report through stored callbacks, and events go back to the pages as
 * scripts.
 */
#include "gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <future>

#include "app_scheme.h"
#include "appearance.h"
#include "base/file_io.h"
#include "external_links.h"
#include "page_bridge.h"

namespace lurvik::desktop {

// The state of one window. Signal handlers keep its raw address, so it lives on the heap behind a
// unique_ptr and does not move when windows_ grows.
struct GtkShell::Window {
    GtkShell* shell = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    // This struct holds its own reference to the accelerator group; window_destroyed() gives it
    // back.
    GtkAccelGroup* accel = nullptr;
    // The stylesheet of the glass effect, null while there is none. apply_glass() replaces it.
    GtkCssProvider* glass = nullptr;
    // Empty while the window follows the system; system_theme_changed() tells only such windows of
    // a change.
    std::optional<WindowTheme> theme;
    // Holds the custom items by their id, for activate_menu_item(). Standard items and separators
    // are not entered.
    std::map<std::string, GtkWidget*> menu_items;
    std::function<void()> on_destroyed;
    TitleBar title_bar;
    // The page's last primary press, from which a drag region moves the window, and the
    // time of the pointer's last event since.
    struct {
        // Kept in root-window coordinates with the button that was pressed, as begin_window_move()
        // is given them.
        unsigned button = 0;
        int x_root = 0, y_root = 0;
        // True from a primary press until that button's release or the start of a move, whichever
        // comes first.
        bool held = false;
        unsigned time = 0;
    } press;
};

namespace {

// The scheme is registered once per web context; the table it serves is the one of the
// shell that lives now.
std::mutex g_scheme_mutex;
// Guarded by g_scheme_mutex, like the flag below it.
AssetTable g_scheme_assets;
bool g_scheme_registered = false;

// Answers one request for the application's scheme, with either the asset's bytes or a not-found
// error.
void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    AssetTable assets;
    {
        // The lock covers only the copy of the table, so the lookup and the reply run without it.
        std::lock_guard lock(g_scheme_mutex);
        assets = g_scheme_assets;
    }
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::optional<AssetHit> hit;
    // An address that is not an application page skips the lookup and ends in the same error as a
    // missing asset.
    if (is_app_page(uri)) hit = resolve_asset(assets, path ? path : "");
    if (!hit) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        // WebKit copies the error when the request is finished with it, so this one is still ours
        // to free.
        g_error_free(error);
        return;
    }
    // The bytes move to the heap because WebKit reads the stream after this function has returned.
    // The GBytes wraps them without a copy and deletes the string when its last reference goes.
    auto* bytes = new std::string(std::move(hit->bytes));
    GBytes* data = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    webkit_uri_scheme_response_set_content_type(response, hit->content_type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Only our own references are dropped: the response holds the stream, the stream holds the
    // bytes, and these live on until WebKit has finished reading.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
}

void register_app_scheme(const AssetTable& assets) {
    std::lock_guard lock(g_scheme_mutex);
    // Replaced on each call, before the early return, so a later shell serves its own assets
    // through the handler registered for the first one.
    g_scheme_assets = assets;
    if (g_scheme_registered) return;
    g_scheme_registered = true;
    WebKitWebContext* context = webkit_web_context_get_default();
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // As a secure scheme its pages count as a secure origin, as https pages do; CORS enabled lets
    // cross-origin requests be made to it.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// "CmdOrCtrl+Shift+R" in GTK's notation; Command becomes Control on Linux.
bool parse_accelerator(const std::string& text, guint* key, GdkModifierType* mods) {
    // Traced for "CmdOrCtrl+Shift+R": the first pass adds "<Control>" and leaves "Shift+R", the
    // second adds "<Shift>" and leaves "R", and the single letter is lowered, which gives
    // "<Control><Shift>r".
    std::string gtk;
    std::string rest = text;
    std::size_t plus;
    // The second condition stops at a plus that ends the text, so rest is never cut down to
    // nothing.
    while ((plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size()) {
        std::string part = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        if (part == "CmdOrCtrl" || part == "Ctrl") gtk += "<Control>";
        else if (part == "Shift") gtk += "<Shift>";
        else if (part == "Alt") gtk += "<Alt>";
    }
    // GTK knows punctuation keys by name, so these two characters are spelled out. Longer names
    // pass through unchanged.
    if (rest == ",") gtk += "comma";
    else if (rest == "\\") gtk += "backslash";
    else if (rest.size() == 1) gtk += static_cast<char>(g_ascii_tolower(rest[0]));
    else gtk += rest;
    // The parser sets the key to 0 when it can't read the text; the caller then gets false and
    // adds no accelerator.
    gtk_accelerator_parse(gtk.c_str(), key, mods);
    return *key != 0;
}

const char* standard_title(StandardItem item) {
    switch (item) {
        case StandardItem::About: return "About Lurvik";
        case StandardItem::Hide: return "Hide Lurvik";
        case StandardItem::HideOthers: return "Hide Others";
        case StandardItem::ShowAll: return "Show All";
        case StandardItem::Quit: return "Quit Lurvik";
        case StandardItem::Undo: return "Undo";
        case StandardItem::Redo: return "Redo";
        case StandardItem::Cut: return "Cut";
        case StandardItem::Copy: return "Copy";
        case StandardItem::Paste: return "Paste";
        case StandardItem::SelectAll: return "Select All";
        case StandardItem::Minimize: return "Minimize";
        case StandardItem::Maximize: return "Maximize";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so the compiler
    // can warn when a new item lacks a title.
    return "";
}

// The desktop's own preference, as it stood before any window asked for a theme: the
// dark-preference setting, a theme whose name says dark, or GNOME's colour scheme.
bool system_prefers_dark(bool original_prefer_dark) {
    // Without settings, as when there is no display, the remembered preference is the whole
    // answer.
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return original_prefer_dark;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    // Any one of the three signs is enough. With the preference off and a theme called "Adwaita",
    // a colour scheme of "prefer-dark" still makes the result true.
    bool dark = original_prefer_dark;
    if (theme_name) {
        // Lowered first, so that "Adwaita-dark" and "Some-Dark" both match.
        gchar* lower = g_ascii_strdown(theme_name, -1);
        dark = dark || std::string(lower).find("dark") != std::string::npos;
        g_free(lower);
        g_free(theme_name);
    }
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE) : nullptr;
    // g_settings_new() ends the program when the schema is not installed, and reading an unknown
    // key does the same, so both are checked beforehand.
    if (schema) {
        if (g_settings_schema_has_key(schema, "color-scheme")) {
            GSettings* gnome = g_settings_new("org.gnome.desktop.interface");
            gchar* scheme = g_settings_get_string(gnome, "color-scheme");
            dark = dark || std::string(scheme ? scheme : "") == "prefer-dark";
            g_free(scheme);
            g_object_unref(gnome);
        }
        g_settings_schema_unref(schema);
    }
    return dark;
}

// The addresses a view may navigate to: application pages, the two blank documents and blobs of
// the application's own origin. The slash after the origin keeps out a longer origin that merely
// starts with the same text.
bool allowed_in_page(const std::string& uri) {
    return is_app_page(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
           uri.rfind("blob:" + std::string(kAppOrigin) + "/", 0) == 0;
}

}  // namespace

// Every window's icon: the front end's own mark, drawn at the sizes window lists and
// switchers ask for.
void set_application_icon(const AssetTable& assets) {
    // Without the picture the default icon is left as it was.
    auto svg = assets.lookup("/favicon.svg");
    if (!svg) return;
    GList* icons = nullptr;
    // A fresh loader for each size draws the vector image at that size, which stays sharper than
    // scaling one bitmap.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type("image/svg+xml", nullptr);
        if (!loader) return;
        gdk_pixbuf_loader_set_size(loader, size, size);
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr)) {
            // The loader owns its pixbuf, so the list takes a reference of its own before the
            // loader is released.
            if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) icons = g_list_append(icons, g_object_ref(icon));
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }
    if (icons) gtk_window_set_default_icon_list(icons);
    // GTK keeps its own copy of the list and references to the icons, so ours are released here.
    // An empty list is fine.
    g_list_free_full(icons, g_object_unref);
}

// Remembers the creating thread as the main thread, which on_main_thread() and all queued work
// rely on; the shell must therefore be built on the thread that runs the GTK loop.
GtkShell::GtkShell(AssetTable assets) : main_thread_(std::this_thread::get_id()), assets_(assets) {
    register_app_scheme(assets_);
    set_application_icon(assets_);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        gboolean prefer_dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
        original_prefer_dark_ = prefer_dark;
        // The starting point for system_theme_changed(), which acts only when the result differs
        // from this value.
        last_system_dark_ = system_prefers_dark(original_prefer_dark_);
        auto changed = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) {
            static_cast<GtkShell*>(self)->system_theme_changed();
        });
        // The handler ids are kept because GtkSettings outlives the shell; the destructor
        // disconnects them, or they would call into a dead object.
        theme_handlers_ = {g_signal_connect(settings, "notify::gtk-theme-name", changed, this),
                           g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", changed, this)};
    }
}

void GtkShell::apply_gtk_dark_preference(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
    // g_object_set() emits the notify signal before it returns, and the flag lets
    // system_theme_changed() tell our own write from one made by the desktop.
    applying_preference_ = true;
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    applying_preference_ = false;
}

void GtkShell::system_theme_changed() {
    if (applying_preference_) return;
    GtkSettings* settings = gtk_settings_get_default();
    // A change from outside to the dark preference is the desktop's new preference.
    gboolean prefer_dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    // While a window forces a theme, GTK's value reflects that theme, so it is not taken as the
    // desktop's wish.
    if (!forced_theme_) original_prefer_dark_ = prefer_dark;
    bool dark = system_prefers_dark(original_prefer_dark_);
    // Several notifications can arrive for one change of theme; those that leave the result the
    // same end here.
    if (dark == last_system_dark_) return;
    last_system_dark_ = dark;
    // A forced theme keeps GTK's preference as it is; only the remembered system value moves on.
    if (!forced_theme_) apply_gtk_dark_preference(dark);
    // Windows that follow the system show the change; their pages hear of it.
    for (auto& w : windows_)
        if (!w->theme) emit_to(w->label, "window-theme-changed", dark ? "\"dark\"" : "\"light\"");
}

GtkShell::~GtkShell() {
    // Refuses new work from here on, before the windows are taken down.
    stop();
    if (GtkSettings* settings = gtk_settings_get_default())
        for (gulong handler : theme_handlers_) g_signal_handler_disconnect(settings, handler);
    while (!windows_.empty()) {
        // Each window leaves the list before its widget is destroyed, and the local owner keeps
        // its state alive until the widget is gone.
        auto window = std::move(windows_.back());
        windows_.pop_back();
        window->on_destroyed = nullptr;
        // With the destroy handler disconnected, window_destroyed() does not run, so tearing down
        // the shell reports neither a destroyed window nor the last one closed.
        g_signal_handlers_disconnect_matched(window->window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, window.get());
        gtk_widget_destroy(window->window);
    }
}

void GtkShell::stop() {
    // Set before the queue is emptied, so that a task drain_posted() has already taken, but not
    // yet begun, is skipped as well.
    stopped_ = true;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(posted_mutex_);
        // The tasks are swapped out under the lock and destroyed after it is released, so the
        // destructors of whatever they captured don't run while the mutex is held.
        dropped.swap(posted_);
    }
}

void GtkShell::install_menu(std::vector<Submenu> menu,
                            std::function<void(const std::string&, const std::string&)> on_item) {
    // build_menu() reads this list when a window is created, so a window that is already open
    // keeps the menu it was built with. The callback is looked up at each activation and changes
    // at once.
    menu_ = std::move(menu);
    on_menu_item_ = std::move(on_item);
}

void GtkShell::set_message_handler(
    std::function<void(const std::string&, const std::string&, const std::string&)> handler) {
    // Looked up for each message; while it is unset, the pages' messages are dropped.
    on_message_ = std::move(handler);
}

void GtkShell::set_on_last_window_closed(std::function<void()> callback) { on_last_window_closed_ = std::move(callback); }

// Runs the task at once on the main thread and queues it from any other. True means accepted, not
// finished; false means the shell has stopped.
bool GtkShell::post_to_main(std::function<void()> task) {
    if (stopped_) return false;
    // A call from the main thread thus overtakes tasks that are still queued.
    if (on_main_thread()) {
        task();
        return true;
    }
    std::lock_guard lock(posted_mutex_);
    posted_.push_back(std::move(task));
    // One idle callback serves the whole queue: three tasks posted in a row schedule it once, and
    // the flag stays set until drain_posted() finds the queue empty.
    if (!drain_scheduled_) {
        drain_scheduled_ = true;
        // g_idle_add() may be called from any thread; the callback itself runs in the main loop.
        g_idle_add(
            [](gpointer self) -> gboolean {
                static_cast<GtkShell*>(self)->drain_posted();
                return G_SOURCE_REMOVE;
            },
            this);
    }
    return true;
}

void GtkShell::drain_posted() {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(posted_mutex_);
            if (posted_.empty()) {
                // Cleared under the same lock that saw the queue empty, so a task posted just
                // afterwards schedules a new callback rather than being left behind.
                drain_scheduled_ = false;
                return;
            }
            task = std::move(posted_.front());
            posted_.pop_front();
        }
        // Run without the lock, so other threads can go on posting during a long task.
        if (!stopped_) task();
    }
}

// Runs fn on the main thread and hands its result to the caller. From another thread it blocks
// until the main loop gets to the task, so the caller must not hold anything the main thread is
// waiting for.
template <class R>
R GtkShell::call_on_main(std::function<R()> fn, R fallback) {
    // Waiting here for a queued task would block the very loop that has to run it.
    if (on_main_thread()) return fn();
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    // A stopped shell takes no task, and the caller gets the fallback without waiting.
    if (!post_to_main([fn = std::move(fn), promise] { promise->set_value(fn()); })) return fallback;
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fallback;
    }
}

// The pointer is good only until that window is destroyed, so tasks capture the label and look the
// window up again when they run.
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
            // Copies of the names, which stay valid after the windows themselves are gone.
            for (auto& w : windows_) labels.push_back(w->label);
            return labels;
        },
        {});
}

// Empty means there is no such window, or no running shell to ask; false means the window exists
// and is not active.
std::optional<bool> GtkShell::is_focused(const std::string& label) {
    return call_on_main<std::optional<bool>>(
        [this, label]() -> std::optional<bool> {
            Window* w = find(label);
            if (!w) return std::nullopt;
            return gtk_window_is_active(GTK_WINDOW(w->window)) != FALSE;
        },
        std::nullopt);
}

void GtkShell::close_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            // Asks as the user's close button would, so the window goes through GTK's normal close
            // path and ends in window_destroyed().
            if (Window* w = find(label)) gtk_window_close(GTK_WINDOW(w->window));
            // The value carries no news: call_on_main() needs something to put in its promise. An
            // unknown label is passed over in silence.
            return true;
        },
        false);
}

void GtkShell::show_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            // Shows the widgets inside as well as the window itself.
            if (Window* w = find(label)) gtk_widget_show_all(w->window);
            return true;
        },
        false);
}

void GtkShell::focus_window(const std::string& label) {
    (void)call_on_main<bool>(
        [this, label] {
            // Presenting also raises the window and brings it back when it is minimised.
            if (Window* w = find(label)) gtk_window_present(GTK_WINDOW(w->window));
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

// Does not wait and reports nothing back. The label and script are copied into the task, since the
// caller's strings may be gone when it runs.
void GtkShell::run_script(const std::string& label, const std::string& script) {
    (void)post_to_main([this, label, script] {
        if (Window* w = find(label))
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

void GtkShell::emit_to(const std::string& label, std::string_view event, const std::string& payload_json) {
    // The payload must already be JSON text: a plain word needs its own quotes, as in the
    // "\"dark\"" that system_theme_changed() passes.
    run_script(label, PageBridge::event_script(event, payload_json));
}

void GtkShell::emit(std::string_view event, const std::string& payload_json) {
    // Built once on the calling thread and shared by all windows that exist when the task runs.
    std::string script = PageBridge::event_script(event, payload_json);
    (void)post_to_main([this, script] {
        for (auto& w : windows_)
            webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
}

// Each window gets widgets of its own, because a GTK widget has one parent and the accelerators
// belong to the window's group. The handlers receive the Window's address, so it must outlive the
// menu.
GtkWidget* GtkShell::build_menu(Window& window) {
    GtkWidget* bar = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(bar), window.accel);
    for (const auto& submenu : menu_) {
        GtkWidget* top = gtk_menu_item_new_with_label(submenu.title.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), window.accel);
        for (const auto& item : submenu.items) {
            GtkWidget* widget = nullptr;
            if (item.kind == MenuItem::Kind::Separator) {
                widget = gtk_separator_menu_item_new();
            } else if (item.kind == MenuItem::Kind::Custom) {
                widget = gtk_menu_item_new_with_label(item.title.c_str());
                guint key = 0;
                GdkModifierType mods{};
                // An empty or unreadable accelerator leaves the item usable by pointer alone.
                if (!item.accelerator.empty() && parse_accelerator(item.accelerator, &key, &mods))
                    gtk_widget_add_accelerator(widget, "activate", window.accel, key, mods, GTK_ACCEL_VISIBLE);
                // The id is copied onto the widget and freed with it, so the handler does not
                // depend on menu_, which install_menu() may replace.
                g_object_set_data_full(G_OBJECT(widget), "lurvik-id", g_strdup(item.id.c_str()), g_free);
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                     auto* w = static_cast<Window*>(data);
                                     const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "lurvik-id"));
                                     if (w->shell->on_menu_item_ && id) w->shell->on_menu_item_(w->label, id);
                                 }),
                                 &window);
                // If an id occurs twice, the later widget is the one activate_menu_item() finds.
                window.menu_items[item.id] = widget;
            } else {
                // Linux has no other applications to hide or show.
                if (item.standard == StandardItem::HideOthers || item.standard == StandardItem::ShowAll) continue;
                widget = gtk_menu_item_new_with_label(standard_title(item.standard));
                // Stored one higher because object data of 0 is a null pointer and counts as not
                // set: value 0 is kept as 1 and turned back into 0 by the handler.
                g_object_set_data(G_OBJECT(widget), "lurvik-standard", GINT_TO_POINTER(static_cast<int>(item.standard) + 1));
                // A standard item can answer to two chords, its usual one and the one for
                // terminals. An absent, empty or unreadable one is skipped.
                for (const auto& chord : {std::optional<std::string>(item.accelerator), item.terminal_accelerator}) {
                    guint key = 0;
                    GdkModifierType mods{};
                    if (chord && !chord->empty() && parse_accelerator(*chord, &key, &mods))
                        gtk_widget_add_accelerator(widget, "activate", window.accel, key, mods, GTK_ACCEL_VISIBLE);
                }
                g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* mi, gpointer data) {
                                     auto* w = static_cast<Window*>(data);
                                     auto which = static_cast<StandardItem>(
                                         GPOINTER_TO_INT(g_object_get_data(G_OBJECT(mi), "lurvik-standard")) - 1);
                                     // Signals arrive on the main thread, so this normally runs at
                                     // once. The window is looked up by label, and a stopped shell
                                     // does nothing.
                                     w->shell->post_to_main([shell = w->shell, label = w->label, which] {
                                         Window* target = shell->find(label);
                                         if (!target) return;
                                         GtkWindow* win = GTK_WINDOW(target->window);
                                         switch (which) {
                                             case StandardItem::About:
                                                 // The version is a string_view, which need not end
                                                 // in a zero byte; the temporary string supplies one
                                                 // for GTK.
                                                 gtk_show_about_dialog(win, "program-name", "Lurvik", "version",
                                                                       std::string(kAppVersion).c_str(), nullptr);
                                                 break;
                                             case StandardItem::Hide:
                                                 // Hiding is done by minimising all windows of the
                                                 // application, not just the one whose menu was used.
                                                 for (auto& each : shell->windows_) gtk_window_iconify(GTK_WINDOW(each->window));
                                                 break;
                                             case StandardItem::Quit:
                                                 // Goes through a copy of the labels, since closing
                                                 // can change windows_ during the loop. The
                                                 // application's end is left to the callback for the
                                                 // last window.
                                                 for (auto& each : shell->window_labels()) shell->close_window(each);
                                                 break;
                                             case StandardItem::Undo:
                                                 // Editing commands go to the web view, which applies
                                                 // them to whatever has the focus in the page.
                                                 webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_UNDO);
                                                 break;
                                             case StandardItem::Redo:
                                                 webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_REDO);
                                                 break;
                                             case StandardItem::Cut:
                                                 webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_CUT);
                                                 break;
                                             case StandardItem::Copy:
                                                 webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_COPY);
                                                 break;
                                             case StandardItem::Paste:
                                                 webkit_web_view_execute_editing_command(target->view, WEBKIT_EDITING_COMMAND_PASTE);
                                                 break;
                                             case StandardItem::SelectAll:
                                                 webkit_web_view_execute_editing_command(target->view,
                                                                                         WEBKIT_EDITING_COMMAND_SELECT_ALL);
                                                 break;
                                             case StandardItem::Minimize: gtk_window_iconify(win); break;
                                             case StandardItem::Maximize:
                                                 // The one item works both ways, and a second choice
                                                 // restores the earlier size.
                                                 if (gtk_window_is_maximized(win)) gtk_window_unmaximize(win);
                                                 else gtk_window_maximize(win);
                                                 break;
                                             // Covers the two items that were left out when the
                                             // menu was built.
                                             default: break;
                                         }
                                     });
                                 }),
                                 &window);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    }
    // Shown now: a popup is not reached by the window's show_all, and hidden items would
    // not answer their keys.
    gtk_widget_show_all(bar);
    return bar;
}

// Builds and shows a window on the main thread, waiting for it when called from another one. Fails
// with a message if the label is taken or the shell has stopped.
DesktopStatus GtkShell::create_window(const WindowSpec& spec, std::function<void()> on_destroyed) {
    return call_on_main<DesktopStatus>(
        [this, spec, on_destroyed = std::move(on_destroyed)]() mutable -> DesktopStatus {
            // Labels are the only key find() has, so two windows with one label could not be told
            // apart.
            if (find(spec.label)) return fail("a window labelled " + spec.label + " already exists");
            auto window = std::make_unique<Window>();
            Window& w = *window;
            w.shell = this;
            w.label = spec.label;
            w.on_destroyed = std::move(on_destroyed);
            w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_title(GTK_WINDOW(w.window), spec.title.c_str());
            gtk_window_set_default_size(GTK_WINDOW(w.window), spec.width, spec.height);
            GdkGeometry geometry{};
            geometry.min_width = spec.min_width;
            geometry.min_height = spec.min_height;
            // Only the minimum is passed on; the flag tells GTK to ignore the other fields of the
            // geometry.
            gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
            // An alpha channel needs an RGBA visual, which must be set before the window is
            // realised. Without a compositor the normal visual stays.
            if (spec.transparent) {
                GdkScreen* screen = gtk_widget_get_screen(w.window);
                if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen); rgba && gdk_screen_is_composited(screen))
                    gtk_widget_set_visual(w.window, rgba);
            }
            // Adding the group gives the window a reference of its own; ours stays in w.accel.
            w.accel = gtk_accel_group_new();
            gtk_window_add_accel_group(GTK_WINDOW(w.window), w.accel);
            // The page sees each key first (a terminal's Ctrl+W is its shell's); the web view
            // hands back what the page left alone, and only then do the menu's keys answer.
            g_signal_connect(w.window, "key-press-event",
                             G_CALLBACK(+[](GtkWidget* widget, GdkEventKey* event, gpointer) -> gboolean {
                                 GtkWindow* win = GTK_WINDOW(widget);
                                 // This turns GTK's usual order around, in which accelerators come
                                 // before the focused widget.
                                 if (gtk_window_propagate_key_event(win, event)) return TRUE;
                                 gtk_window_activate_key(win, event);
                                 // True even for a key nobody used: otherwise GTK's own handler
                                 // would follow and offer the same key a second time.
                                 return TRUE;
                             }),
                             nullptr);

            WebKitUserContentManager* content = webkit_user_content_manager_new();
            // The name must match the detail after "::" in the signal below, and the page posts to
            // it under the same name. Both are in place before the page loads.
            webkit_user_content_manager_register_script_message_handler(content, "lurvik");
            g_signal_connect(content, "script-message-received::lurvik",
                             G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                                 auto* win = static_cast<Window*>(data);
                                 G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                                 JSCValue* value = webkit_javascript_result_get_js_value(result);
                                 G_GNUC_END_IGNORE_DEPRECATIONS
                                 if (!jsc_value_is_string(value)) return;
                                 gchar* text = jsc_value_to_string(value);
                                 const gchar* uri = webkit_web_view_get_uri(win->view);
                                 // The handler gets the window's label, the view's current address
                                 // and the message text, so it can tell which page is speaking. A
                                 // null address becomes an empty string.
                                 if (win->shell->on_message_)
                                     win->shell->on_message_(win->label, uri ? uri : "", text ? text : "");
                                 g_free(text);
                             }),
                             &w);
            w.view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
            // The view holds its own reference by now.
            g_object_unref(content);
            GdkRGBA clear{0, 0, 0, 0};
            // The view paints an opaque background by default, which would cover whatever the
            // window itself lets through.
            if (spec.transparent) webkit_web_view_set_background_color(w.view, &clear);
            // The page's alert() and confirm() ask through the desktop's own dialog, titled
            // by the application rather than by the page's address.
            g_signal_connect(w.view, "script-dialog",
                             G_CALLBACK(+[](WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) -> gboolean {
                                 auto type = webkit_script_dialog_get_dialog_type(dialog);
                                 // Prompts and leave-page questions fall back to WebKit's own
                                 // dialogs.
                                 if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                     return FALSE;
                                 GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
                                 // The page's text goes in as an argument to "%s", so a percent
                                 // sign in it is shown rather than read as a format.
                                 GtkWidget* box = gtk_message_dialog_new(
                                     GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr, GTK_DIALOG_MODAL,
                                     type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                     type == WEBKIT_SCRIPT_DIALOG_CONFIRM ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                     webkit_script_dialog_get_message(dialog));
                                 gtk_window_set_title(GTK_WINDOW(box), "Lurvik");
                                 // The answer comes after this handler has returned, and the
                                 // reference keeps the script's dialog alive until then.
                                 webkit_script_dialog_ref(dialog);
                                 g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                                                      auto* script = static_cast<WebKitScriptDialog*>(data);
                                                      // Anything but OK, closing the box included, counts
                                                      // as a refusal. An alert has no answer to set.
                                                      if (webkit_script_dialog_get_dialog_type(script) ==
                                                          WEBKIT_SCRIPT_DIALOG_CONFIRM)
                                                          webkit_script_dialog_confirm_set_confirmed(
                                                              script, response == GTK_RESPONSE_OK);
                                                      // Closing lets the page's script go on with the
                                                      // answer, so the answer has to be set before.
                                                      webkit_script_dialog_close(script);
                                                      webkit_script_dialog_unref(script);
                                                      gtk_widget_destroy(GTK_WIDGET(d));
                                                  }),
                                                  dialog);
                                 gtk_widget_show(box);
                                 // True tells WebKit that the dialog is taken care of; the page
                                 // waits, while the main loop keeps running.
                                 return TRUE;
                             }),
                             nullptr);
            g_signal_connect(w.view, "decide-policy",
                             G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                            gpointer) -> gboolean {
                                 // Responses carry another kind of decision, which the cast below
                                 // would not fit, so they are left to WebKit's default.
                                 if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                                 WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                                     WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                                 std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                                 if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                                     // Only a clicked link to the web, mail or phone leaves the application.
                                     if (webkit_navigation_action_get_navigation_type(action) ==
                                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
                                         opens_externally(uri))
                                         g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
                                     // No request for a new window opens one here, whether or not
                                     // the address was handed to the desktop.
                                     webkit_policy_decision_ignore(decision);
                                     return TRUE;
                                 }
                                 // False lets WebKit go ahead with its default. Any other address
                                 // is dropped, and unlike a link that asks for a new window it is
                                 // not passed to the desktop.
                                 if (allowed_in_page(uri)) return FALSE;
                                 webkit_policy_decision_ignore(decision);
                                 return TRUE;
                             }),
                             nullptr);

            g_signal_connect(w.view, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                                 auto* win = static_cast<Window*>(data);
                                 // A double click also sends an event of type GDK_2BUTTON_PRESS,
                                 // which is left out here. Each handler returns FALSE so that the
                                 // page still receives the pointer events.
                                 if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
                                 win->press.button = event->button;
                                 // The fraction is cut off, so 412.7 becomes 412.
                                 win->press.x_root = static_cast<int>(event->x_root);
                                 win->press.y_root = static_cast<int>(event->y_root);
                                 win->press.held = true;
                                 win->press.time = event->time;
                                 return FALSE;
                             }),
                             &w);
            g_signal_connect(w.view, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* event, gpointer data) {
                                 // Keeps the timestamp fresh while the pointer moves, since the
                                 // drag usually starts some events after the press and window
                                 // managers may ignore a stale time.
                                 static_cast<Window*>(data)->press.time = event->time;
                                 return FALSE;
                             }),
                             &w);
            g_signal_connect(w.view, "button-release-event",
                             G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) {
                                 auto* win = static_cast<Window*>(data);
                                 // Letting go of another button does not end the primary press.
                                 if (event->button == win->press.button) win->press.held = false;
                                 return FALSE;
                             }),
                             &w);
            // The accelerator group must exist by now, as build_menu() ties the menu's keys to it.
            w.title_bar = install_title_bar(w.window, GTK_WIDGET(w.view), build_menu(w), w.accel);
            // Both a close by the user and close_window() end in this signal, which makes it the
            // one place where a window leaves the list.
            g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                 auto* win = static_cast<Window*>(data);
                                 win->shell->window_destroyed(win->label);
                             }),
                             &w);
            gtk_widget_show_all(w.window);
            // The page learns where the window's buttons are before its scripts run.
            std::string script(PageBridge::injected_script(title_bar_insets(w.title_bar)));
            // Limited to the top frame, so frames embedded in the page don't get the bridge
            // script.
            WebKitUserScript* user_script =
                webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            // Added before the load below, because a script injected at document start only
            // reaches documents loaded after it.
            webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(w.view), user_script);
            webkit_user_script_unref(user_script);
            webkit_web_view_load_uri(w.view, app_url(spec.page).c_str());
            // From here on find() knows the window, and events and scripts can reach it.
            windows_.push_back(std::move(window));
            return Ok{};
        },
        fail("the window shell no longer runs"));
}

void GtkShell::window_destroyed(const std::string& label) {
    // Takes over the window for the rest of the function. The label passed in is a reference to
    // the one inside it, so releasing the window earlier would leave the reference dangling.
    std::unique_ptr<Window> gone;
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if ((*it)->label == label) {
            gone = std::move(*it);
            windows_.erase(it);
            break;
        }
    }
    // A label that is not in the list needs no cleaning up and calls nobody.
    if (!gone) return;
    if (gone->glass) g_object_unref(gone->glass);
    if (gone->accel) g_object_unref(gone->accel);
    // Called after the window has left the list, so has_window() already says false and the label
    // is free for a new window.
    if (gone->on_destroyed) gone->on_destroyed();
    // Checked after the callback above: if that opens another window, the list is not empty and
    // the application goes on.
    if (windows_.empty() && on_last_window_closed_) on_last_window_closed_();
}

// Puts a tinted, rounded background behind the page or takes it away. Like the methods after it,
// it reads windows_ directly instead of hopping threads, so it must be called on the main thread.
void GtkShell::apply_glass(const std::string& label, bool enabled, bool dark) {
    Window* w = find(label);
    if (!w) return;
    GtkStyleContext* style = gtk_widget_get_style_context(w->window);
    // An earlier effect goes first, so two calls never stack.
    if (w->glass) {
        gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(w->glass));
        g_object_unref(w->glass);
        w->glass = nullptr;
    }
    // Removing a class that is not set does no harm, so the first call needs no special case. With
    // enabled false the work ends here and the window is plain again.
    gtk_style_context_remove_class(style, "lurvik-glass");
    if (!enabled) return;
    GlassTint tint = dark ? kDarkGlassTint : kLightGlassTint;
    // Without a compositor nothing shows through a translucent window: the tint is opaque
    // there, so the page's translucent surfaces sit on their own theme's colour.
    bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w->window));
    // CSS wants a fraction: with a compositor a tint alpha of 204 becomes 204 / 255 = 0.800,
    // without one it is 1.000.
    double alpha = composited ? tint.alpha / 255.0 : 1.0;
    // Doubled braces come out as single ones in fmt. The rule names the class, so it applies only
    // to windows that carry it.
    std::string css = fmt::format("window.lurvik-glass {{ background-color: rgba({}, {}, {}, {:.3f}); border-radius: {}px; }}",
                                  tint.red, tint.green, tint.blue, alpha, kGlassCornerRadius);
    w->glass = gtk_css_provider_new();
    gtk_css_provider_load_from_data(w->glass, css.c_str(), -1, nullptr);
    // Application priority lets this rule win over the desktop theme's own window background.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(w->glass), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "lurvik-glass");
}

// GTK 3 has one dark preference for the whole application: the window that last asked
// for a theme sets it, and "system" gives it back to the desktop's.
void GtkShell::set_theme(const std::string& label, std::optional<WindowTheme> theme) {
    Window* w = find(label);
    if (!w) return;
    // The window remembers its own choice for theme(), while forced_theme_ below holds the latest
    // request from any window.
    w->theme = theme;
    forced_theme_ = theme;
    // Dark gives true and Light gives false; an empty theme brings back the desktop's preference.
    apply_gtk_dark_preference(theme ? *theme == WindowTheme::Dark : system_prefers_dark(original_prefer_dark_));
}

std::optional<WindowTheme> GtkShell::theme(const std::string& label) {
    Window* w = find(label);
    if (!w) return std::nullopt;
    // The window's own choice wins, even if another window has since set GTK's preference
    // differently.
    if (w->theme) return w->theme;
    // Worked out from the remembered desktop preference, because GTK's current value may come from
    // a theme another window forced.
    return system_prefers_dark(original_prefer_dark_) ? WindowTheme::Dark : WindowTheme::Light;
}

// The widget still belongs to the shell, and the pointer is good only while the window exists. The
// two getters below follow the same rule.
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

bool GtkShell::activate_menu_item(const std::string& label, const std::string& id) {
    Window* w = find(label);
    if (!w) return false;
    auto it = w->menu_items.find(id);
    // False for an unknown id and for standard items, which have no id in the map.
    if (it == w->menu_items.end()) return false;
    // Sends the same signal as a click, so the installed menu callback runs before this returns.
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
}

// Starts a window move from the last recorded press; the page can't pass on the native event
// itself, so the handlers above have stored it.
DesktopStatus GtkShell::move_from_press(const std::string& label) {
    Window* w = find(label);
    if (!w) return fail(fmt::format("window not found: {}", label));
    // Only while the press that asked for it is held: the window manager would otherwise
    // keep moving the window until the next click.
    if (!w->press.held) return fail("no pointer button is held down");
    // Cleared before the move begins, so one press starts one move at most, even if the release
    // goes to the window manager and is not seen here.
    w->press.held = false;
    begin_window_move(w->window, w->press.button, w->press.x_root, w->press.y_root, w->press.time);
    return Ok{};
}

}  // namespace lurvik::desktop
