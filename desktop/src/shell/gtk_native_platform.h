#pragma once
// NativePlatform on GTK: facts read from the shell's windows and GDK's monitors, the
// GTK message dialog and the native file chooser, gdk-pixbuf for images, GLib's user
// directories.

#include <filesystem>

#include "platform/native_platform.h"
#include "shell/gtk_shell.h"

namespace lurvik::desktop {

class GtkNativePlatform final : public NativePlatform {
public:
    // `executable_dir` holds the executable and the programs shipped beside it;
    // `resource_dir` the bundle's resources.
    GtkNativePlatform(GtkShell& shell, std::filesystem::path executable_dir, std::filesystem::path resource_dir)
        : shell_(shell), executable_dir_(std::move(executable_dir)), resource_dir_(std::move(resource_dir)) {}

    std::optional<WindowFacts> window_facts(const std::string& label) override;
    std::vector<MonitorFacts> monitors() override;
    PhysicalPosition cursor_position() override;
    std::optional<ViewBounds> view_bounds(const std::string& label) override;
    DesktopStatus start_dragging(const std::string& label) override;
    void toggle_maximize(const std::string& label) override;
    DesktopStatus toggle_devtools(const std::string& label) override;
    void show_message(const std::string& label, const MessageDialogRequest& request,
                      std::function<void(bool)> answer) override;
    void show_file_dialog(const std::string& label, const FileDialogRequest& request,
                          std::function<void(std::optional<std::string>)> answer) override;
    void popup_menu(const std::string& label, const PageMenuNode& menu, std::optional<PhysicalPosition> at,
                    std::function<void(std::string)> chosen) override;
    void open_externally(const std::string& uri) override;
    DesktopResult<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) override;
    std::optional<std::filesystem::path> user_directory(UserDirectory which) override;
    std::string toolkit_version() override;

private:
    GtkShell& shell_;
    std::filesystem::path executable_dir_;
    std::filesystem::path resource_dir_;
};

}  // namespace lurvik::desktop
