/*
 * Provides desktop services through GTK, GDK and WebKitGTK: popup menus, dialogs, window and
 * monitor facts, image decoding and user folders. Calls that take a label resolve it through
 * shell_ first, and what an unknown label leads to differs by call. GDK works in logical units
 * while positions and sizes go out in device pixels, so values are multiplied by the integer scale
 * factor on the way out and divided on the way in. Menus and dialogs return at once; their
 * callback waits on the heap until a signal handler runs it, and it is freed there or with the
 * menu.
 */
#include "shell/gtk_native_platform.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "shell/gtk_accelerator.h"
#include "shell/gtk_title_bar.h"

namespace lurvik::desktop {

namespace {

template <class Fn>
void connect_once(gpointer instance, const char* signal, Fn* handler, gpointer data) {
    g_signal_connect(instance, signal, G_CALLBACK(handler), data);
}

// A kind other than "error" and "warning" is decided by the buttons: a lone Ok gives the info
// style, a choice gives the question style.
GtkMessageType message_type(const MessageDialogRequest& request) {
    if (request.kind == "error") return GTK_MESSAGE_ERROR;
    if (request.kind == "warning") return GTK_MESSAGE_WARNING;
    return request.buttons == MessageButtons::Ok ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION;
}

std::optional<std::filesystem::path> special_dir(GUserDirectory which) {
    // GLib returns null when the folder is not configured, and a path cannot be built from null.
    // The string belongs to GLib and is not freed.
    const gchar* dir = g_get_user_special_dir(which);
    if (!dir) return std::nullopt;
    return std::filesystem::path(dir);
}

// What a popped-up menu's items act on; owned by the menu.
struct PopupTarget {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    std::function<void(std::string)> chosen;
};

// Editing names go to the web view, the rest to the window; a name in neither group does nothing.
// Without a view an editing name falls through to the window part and matches nothing there.
void run_predefined(PopupTarget* target, const std::string& item) {
    static const std::pair<const char*, const char*> kEditing[] = {
        {"Undo", WEBKIT_EDITING_COMMAND_UNDO},   {"Redo", WEBKIT_EDITING_COMMAND_REDO},
        {"Cut", WEBKIT_EDITING_COMMAND_CUT},     {"Copy", WEBKIT_EDITING_COMMAND_COPY},
        {"Paste", WEBKIT_EDITING_COMMAND_PASTE}, {"SelectAll", WEBKIT_EDITING_COMMAND_SELECT_ALL},
    };
    for (auto [name, command] : kEditing)
        if (item == name && target->view) return webkit_web_view_execute_editing_command(target->view, command);
    if (!target->window) return;
    GtkWindow* win = GTK_WINDOW(target->window);
    if (item == "Minimize") gtk_window_iconify(win);
    else if (item == "Maximize") toggle_maximized(target->window);
    else if (item == "CloseWindow") gtk_window_close(win);
}

// Calls itself for submenus and hands the same target to each level, so one PopupTarget serves the
// whole tree and has to outlive the widgets that use it. Only leaf items get an "activate"
// handler.
GtkWidget* build_popup(const PageMenuNode& node, PopupTarget* target) {
    GtkWidget* menu = gtk_menu_new();
    for (const auto& item : node.items) {
        GtkWidget* widget = nullptr;
        if (item.kind == PageMenuKind::Predefined && item.predefined == "Separator") {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        if (item.kind == PageMenuKind::Check) {
            widget = gtk_check_menu_item_new_with_label(item.text.c_str());
            // Has to come before the handler is connected: changing the state emits "activate",
            // which would otherwise report a checked item as chosen while the menu is still being
            // built.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked);
        } else {
            widget = gtk_menu_item_new_with_label(item.text.c_str());
        }
        gtk_widget_set_sensitive(widget, item.enabled);
        guint key = 0;
        GdkModifierType mods{};
        // Only writes the key next to the text. No accelerator is registered for it here, so the
        // key itself does not trigger the item through this menu.
        if (item.accelerator && parse_accelerator(*item.accelerator, &key, &mods))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(widget))), key, mods);
        if (item.kind == PageMenuKind::Submenu) {
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_popup(item, target));
        } else {
            // The strings are copied onto the widget because `node` is only borrowed for the call,
            // while the item can be chosen after popup_menu has returned.
            g_object_set_data_full(G_OBJECT(widget), "lurvik-id", g_strdup(item.id.c_str()), g_free);
            g_object_set_data_full(G_OBJECT(widget), "lurvik-predefined", g_strdup(item.predefined.c_str()), g_free);
            g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                                 auto* popup_target = static_cast<PopupTarget*>(data);
                                 // Both strings are set on each widget that has this handler, so
                                 // neither lookup gives null. A non-empty predefined name wins
                                 // over the id, and then `chosen` is not called.
                                 std::string predefined = static_cast<const char*>(
                                     g_object_get_data(G_OBJECT(activated), "lurvik-predefined"));
                                 if (!predefined.empty()) return run_predefined(popup_target, predefined);
                                 if (popup_target->chosen)
                                     popup_target->chosen(
                                         static_cast<const char*>(g_object_get_data(G_OBJECT(activated), "lurvik-id")));
                             }),
                             target);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    return menu;
}

}  // namespace

// Shows the menu and returns without waiting. `chosen` gets the id of a page-defined item later;
// it is not called for an unknown label, a dismissed menu or a predefined item.
void GtkNativePlatform::popup_menu(const std::string& label, const PageMenuNode& node,
                                   std::optional<PhysicalPosition> at, std::function<void(std::string)> chosen) {
    GtkWidget* window = shell_.native_window(label);
    if (!window) return;
    auto* target = new PopupTarget{window, shell_.web_view(label), std::move(chosen)};
    GtkWidget* menu = build_popup(node, target);
    // Ties the target's life to the menu, so it is deleted when the menu object is finalized,
    // whether or not something was chosen.
    g_object_set_data_full(G_OBJECT(menu), "lurvik-target", target,
                           [](gpointer data) { delete static_cast<PopupTarget*>(data); });
    gtk_menu_attach_to_widget(GTK_MENU(menu), window, nullptr);
    gtk_widget_show_all(menu);
    // An item's "activate" comes after the menu's "deactivate": the menu goes once both ran.
    g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                         g_idle_add(
                             [](gpointer data) -> gboolean {
                                 gtk_widget_destroy(GTK_WIDGET(data));
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     nullptr);
    GdkWindow* gdk = gtk_widget_get_window(window);
    // A window that is not realized has no GdkWindow to place against, so the menu then opens at
    // the pointer even if a position was given.
    if (at && gdk) {
        int scale = gtk_widget_get_scale_factor(window);
        // Device pixels back to logical units, relative to the window: x = 301 at scale 2 becomes
        // 150, as integer division drops the half. The 1 by 1 rectangle with both gravities
        // north-west puts the menu's top left corner on that point.
        GdkRectangle rect{at->x / scale, at->y / scale, 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(menu), gdk, &rect, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
    }
}

// Filled in two steps: widget properties can be read for any window, while the GdkWindow exists
// only once it is realized. Before that, minimized, fullscreen, always_on_top and both positions
// keep the defaults of WindowFacts, and the outer size equals the inner one.
std::optional<WindowFacts> GtkNativePlatform::window_facts(const std::string& label) {
    GtkWidget* widget = shell_.native_window(label);
    if (!widget) return std::nullopt;
    GtkWindow* win = GTK_WINDOW(widget);
    WindowFacts f;
    int scale = gtk_widget_get_scale_factor(widget);
    f.scale_factor = scale;
    f.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
    f.focused = gtk_window_is_active(win) != FALSE;
    f.maximized = gtk_window_is_maximized(win) != FALSE;
    f.visible = gtk_widget_get_visible(widget) != FALSE;
    f.decorated = gtk_window_get_decorated(win) != FALSE;
    f.resizable = gtk_window_get_resizable(win) != FALSE;
    f.closable = gtk_window_get_deletable(win) != FALSE;
    f.enabled = gtk_widget_is_sensitive(widget) != FALSE;
    int width = 0, height = 0;
    gtk_window_get_size(win, &width, &height);
    // 800 x 600 logical units at scale 2 are reported as 1600 x 1200.
    f.inner_size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    f.outer_size = f.inner_size;
    if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
        GdkWindowState state = gdk_window_get_state(gdk);
        f.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        f.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        f.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
        int x = 0, y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        f.inner_position = {x * scale, y * scale};
        GdkRectangle frame{};
        gdk_window_get_frame_extents(gdk, &frame);
        f.outer_position = {frame.x * scale, frame.y * scale};
        f.outer_size = {static_cast<std::uint32_t>(frame.width * scale),
                        static_cast<std::uint32_t>(frame.height * scale)};
    }
    return f;
}

std::vector<MonitorFacts> GtkNativePlatform::monitors() {
    std::vector<MonitorFacts> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        MonitorFacts m;
        if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
        m.position = {area.x * scale, area.y * scale};
        m.size = {static_cast<std::uint32_t>(area.width * scale), static_cast<std::uint32_t>(area.height * scale)};
        m.scale_factor = scale;
        // The primary monitor goes first: A, B, C with C primary comes out as C, A, B. If GDK
        // names no primary, nothing matches and its own order stays.
        if (monitor == primary) out.insert(out.begin(), m);
        else out.push_back(m);
    }
    return out;
}

// Uses the factor of the monitor under the pointer, or 1 if there is none: (100, 50) at scale 2
// gives (200, 100). Without a display the result is a value-initialized position.
PhysicalPosition GtkNativePlatform::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    int scale = monitor ? gdk_monitor_get_scale_factor(monitor) : 1;
    return {x * scale, y * scale};
}

std::optional<ViewBounds> GtkNativePlatform::view_bounds(const std::string& label) {
    GtkWidget* window = shell_.native_window(label);
    WebKitWebView* view = shell_.web_view(label);
    if (!window || !view) return std::nullopt;
    int x = 0, y = 0;
    // Maps the view's top left corner into the window's coordinates, so the result is an offset
    // inside the window, not a place on the screen.
    gtk_widget_translate_coordinates(GTK_WIDGET(view), window, 0, 0, &x, &y);
    GtkAllocation size{};
    gtk_widget_get_allocation(GTK_WIDGET(view), &size);
    int scale = gtk_widget_get_scale_factor(window);
    return ViewBounds{
        {x * scale, y * scale},
        {static_cast<std::uint32_t>(size.width * scale), static_cast<std::uint32_t>(size.height * scale)}};
}

DesktopStatus GtkNativePlatform::start_dragging(const std::string& label) { return shell_.move_from_press(label); }

void GtkNativePlatform::toggle_maximize(const std::string& label) {
    if (GtkWidget* widget = shell_.native_window(label)) toggle_maximized(widget);
}

DesktopStatus GtkNativePlatform::toggle_devtools(const std::string& label) {
    WebKitWebView* view = shell_.web_view(label);
    if (!view) return fail(fmt::format("webview not found: {}", label));
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings))
        return fail("developer tools are not enabled in this build");
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // An inspector in its own window is not attached, so its web view is checked too; either sign
    // counts as open and the toggle closes it.
    if (webkit_web_inspector_is_attached(inspector) || webkit_web_inspector_get_web_view(inspector))
        webkit_web_inspector_close(inspector);
    else webkit_web_inspector_show(inspector);
    return Ok{};
}

// Returns once the box is shown; `answer` runs from the response handler. An unknown label does
// not stop it, the box just has no parent.
void GtkNativePlatform::show_message(const std::string& label, const MessageDialogRequest& request,
                                     std::function<void(bool)> answer) {
    GtkWidget* parent = shell_.native_window(label);
    // The message goes in through "%s", so a percent sign in it is printed and not read as a
    // format.
    GtkWidget* box =
        gtk_message_dialog_new(parent ? GTK_WINDOW(parent) : nullptr, GTK_DIALOG_MODAL, message_type(request),
                               request.buttons == MessageButtons::YesNo      ? GTK_BUTTONS_YES_NO
                               : request.buttons == MessageButtons::OkCancel ? GTK_BUTTONS_OK_CANCEL
                                                                             : GTK_BUTTONS_OK,
                               "%s", request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), request.title.c_str());
    auto* held = new std::function<void(bool)>(std::move(answer));
    connect_once(
        box, "response",
        +[](GtkDialog* dialog, gint response, gpointer data) {
            // Closing the box by its window button is also a response, neither OK nor Yes, so it
            // answers false.
            auto* reply = static_cast<std::function<void(bool)>*>(data);
            (*reply)(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
            delete reply;
            gtk_widget_destroy(GTK_WIDGET(dialog));
        },
        held);
    gtk_widget_show(box);
}

void GtkNativePlatform::show_file_dialog(const std::string& label, const FileDialogRequest& request,
                                         std::function<void(std::optional<std::string>)> answer) {
    GtkWidget* parent = shell_.native_window(label);
    GtkFileChooserAction action = request.kind == FileDialogKind::Save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : request.kind == FileDialogKind::OpenFolder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                               : GTK_FILE_CHOOSER_ACTION_OPEN;
    // A GtkFileChooserNative is a GObject and not a widget: the reference made here is dropped by
    // the response handler with g_object_unref, where the message box uses gtk_widget_destroy. The
    // null labels leave the button texts to GTK.
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(), parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
    if (request.kind == FileDialogKind::Save) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        if (request.default_path && !request.default_path->empty()) {
            // An absolute /home/u/report.txt sets the folder /home/u and the name report.txt. A
            // relative notes/report.txt sets only the name.
            std::filesystem::path initial(*request.default_path);
            if (initial.has_parent_path() && initial.is_absolute())
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), initial.parent_path().c_str());
            gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), initial.filename().c_str());
        }
    }
    auto* held = new std::function<void(std::optional<std::string>)>(std::move(answer));
    connect_once(
        chooser, "response",
        +[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* reply = static_cast<std::function<void(std::optional<std::string>)>*>(data);
            std::optional<std::string> chosen;
            if (response == GTK_RESPONSE_ACCEPT) {
                // The name is null for a choice with no local path; then, as on cancel, the answer
                // is an empty optional. A non-null name has to be freed here.
                if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
                    chosen = std::string(file);
                    g_free(file);
                }
            }
            (*reply)(chosen);
            delete reply;
            g_object_unref(dialog);
        },
        held);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkNativePlatform::open_externally(const std::string& uri) {
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
}

DesktopResult<RgbaImage> GtkNativePlatform::decode_image(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    // The close is part of the decoding: it tells the loader that no more data comes, so cut-off
    // data may show up as an error only there. It is skipped when the write has failed.
    bool read =
        gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) && gdk_pixbuf_loader_close(loader, &error);
    if (!read) {
        std::string why = error ? error->message : "unknown image format";
        if (error) g_error_free(error);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
        return fail("cannot read the image: " + why);
    }
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    // The decoded pixbuf belongs to the loader, so the copy is made before the loader is released.
    // FALSE means no colour is turned transparent; images without alpha become opaque.
    GdkPixbuf* rgba = decoded ? gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0) : nullptr;
    g_object_unref(loader);
    if (!rgba) return fail("cannot read the image");
    RgbaImage image;
    image.width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(rgba));
    image.height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(rgba));
    // Rows may be padded, so they are copied one by one. With a width of 3 and a stride of 16, row
    // 1 starts at byte 16 and 12 bytes are taken.
    int stride = gdk_pixbuf_get_rowstride(rgba);
    const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
    image.rgba.reserve(std::size_t{image.width} * image.height * 4);
    for (std::uint32_t row = 0; row < image.height; ++row)
        image.rgba.insert(image.rgba.end(), pixels + row * stride, pixels + row * stride + image.width * 4);
    g_object_unref(rgba);
    return image;
}

// Base directories come from GLib, which has fallbacks for them; those read through special_dir
// may be nullopt. The result is only a path, with no check that the folder exists.
std::optional<std::filesystem::path> GtkNativePlatform::user_directory(UserDirectory which) {
    switch (which) {
        case UserDirectory::Home: return std::filesystem::path(g_get_home_dir());
        case UserDirectory::Config: return std::filesystem::path(g_get_user_config_dir());
        case UserDirectory::Data: return std::filesystem::path(g_get_user_data_dir());
        case UserDirectory::Cache: return std::filesystem::path(g_get_user_cache_dir());
        case UserDirectory::Runtime: return std::filesystem::path(g_get_user_runtime_dir());
        case UserDirectory::Temp: return std::filesystem::path(g_get_tmp_dir());
        case UserDirectory::Desktop: return special_dir(G_USER_DIRECTORY_DESKTOP);
        case UserDirectory::Document: return special_dir(G_USER_DIRECTORY_DOCUMENTS);
        case UserDirectory::Download: return special_dir(G_USER_DIRECTORY_DOWNLOAD);
        case UserDirectory::Audio: return special_dir(G_USER_DIRECTORY_MUSIC);
        case UserDirectory::Picture: return special_dir(G_USER_DIRECTORY_PICTURES);
        case UserDirectory::Public: return special_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
        case UserDirectory::Video: return special_dir(G_USER_DIRECTORY_VIDEOS);
        case UserDirectory::Template: return special_dir(G_USER_DIRECTORY_TEMPLATES);
        case UserDirectory::Font: return std::filesystem::path(g_get_user_data_dir()) / "fonts";
        case UserDirectory::Executable: return executable_dir_;
        case UserDirectory::Resource: return resource_dir_;
    }
    return std::nullopt;
}

// These calls report the libraries loaded at run time, which can differ from the headers used for
// the build.
std::string GtkNativePlatform::toolkit_version() {
    return fmt::format("GTK {}.{}.{}, WebKitGTK {}.{}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                       gtk_get_micro_version(), webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
}

}  // namespace lurvik::desktop
