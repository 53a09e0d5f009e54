// The windows' appearance: GTK's dark preference from the chosen or the desktop's theme,
// the page hearing of the desktop's changes, and the glass tint.
#include <gtk/gtk.h>

#include <fmt/format.h>

#include <string>

#include "platform/appearance.h"
#include "platform/page_events.h"
#include "shell/gtk_page_policies.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_shell_window.h"
#include "shell/saved_appearance.h"

namespace lurvik::desktop {

// The desktop's own preference, as it stood before any window asked for a theme: the
// dark-preference setting, a theme whose name says dark, or GNOME's colour scheme.
bool system_prefers_dark(bool original_prefer_dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return original_prefer_dark;
    gchar* theme_name = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme_name, nullptr);
    bool dark = original_prefer_dark;
    if (theme_name) {
        gchar* lower = g_ascii_strdown(theme_name, -1);
        dark = dark || std::string(lower).find("dark") != std::string::npos;
        g_free(lower);
        g_free(theme_name);
    }
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE) : nullptr;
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

void GtkShell::apply_gtk_dark_preference(bool dark) {
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings) return;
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
    if (!forced_theme_) original_prefer_dark_ = prefer_dark;
    bool dark = system_prefers_dark(original_prefer_dark_);
    if (dark == last_system_dark_) return;
    last_system_dark_ = dark;
    if (!forced_theme_) apply_gtk_dark_preference(dark);
    // Windows that follow the system show the change; their pages hear of it.
    for (auto& w : windows_)
        if (!w->theme) emit_to(w->label, kWindowThemeChangedEvent, dark ? "\"dark\"" : "\"light\"");
}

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
    gtk_style_context_remove_class(style, "lurvik-glass");
    if (!enabled) return;
    bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w->window));
    GlassTint tint = window_tint(dark, composited);
    if (w->transparent) set_page_background(w->view, page_background(dark, composited));
    double alpha = tint.alpha / 255.0;
    std::string css =
        fmt::format("window.lurvik-glass {{ background-color: rgba({}, {}, {}, {:.3f}); border-radius: {}px; }}",
                    tint.red, tint.green, tint.blue, alpha, kGlassCornerRadius);
    w->glass = gtk_css_provider_new();
    gtk_css_provider_load_from_data(w->glass, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(w->glass), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    gtk_style_context_add_class(style, "lurvik-glass");
}

// GTK 3 has one dark preference for the whole application: the window that last asked
// for a theme sets it, and "system" gives it back to the desktop's.
void GtkShell::set_theme(const std::string& label, std::optional<WindowTheme> theme) {
    Window* w = find(label);
    if (!w) return;
    w->theme = theme;
    forced_theme_ = theme;
    if (theme != saved_theme_ && !appearance_file_.empty() && save_theme(appearance_file_, theme)) saved_theme_ = theme;
    apply_gtk_dark_preference(theme ? *theme == WindowTheme::Dark : system_prefers_dark(original_prefer_dark_));
}

std::optional<WindowTheme> GtkShell::theme(const std::string& label) {
    Window* w = find(label);
    if (!w) return std::nullopt;
    if (w->theme) return w->theme;
    return system_prefers_dark(original_prefer_dark_) ? WindowTheme::Dark : WindowTheme::Light;
}

}  // namespace lurvik::desktop
