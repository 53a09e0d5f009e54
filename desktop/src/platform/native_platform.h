#pragma once
// What the window shell's page commands need of the native platform beyond WindowShell:
// facts about a window and the monitors, the pointer, moving and maximising, the native
// message and file dialogs, decoding images, and the user's directories. The GTK shell
// implements it; tests use a fake.
//
// Main thread only: the page's commands arrive there.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_result.h"
#include "platform/page_menu.h"

namespace lurvik::desktop {

// Physical pixels, as the page's interface counts them.
struct PhysicalPosition {
    std::int32_t x = 0, y = 0;
};
struct PhysicalSize {
    std::uint32_t width = 0, height = 0;
};

struct WindowFacts {
    std::string title;
    bool focused = false, maximized = false, minimized = false, fullscreen = false, visible = false;
    bool decorated = true, resizable = true, always_on_top = false, closable = true, enabled = true;
    // The content area and the frame the window manager draws around it.
    PhysicalPosition inner_position, outer_position;
    PhysicalSize inner_size, outer_size;
    double scale_factor = 1.0;
};

struct MonitorFacts {
    std::optional<std::string> name;
    PhysicalPosition position;
    PhysicalSize size;
    double scale_factor = 1.0;
};

// The web view inside its window.
struct ViewBounds {
    PhysicalPosition position;
    PhysicalSize size;
};

enum class MessageButtons { Ok, OkCancel, YesNo };

struct MessageDialogRequest {
    std::string title;
    std::string message;
    std::string kind;  // "info", "warning" or "error"
    // OK alone, OK and Cancel, or Yes and No; the answer is true for OK and Yes.
    MessageButtons buttons = MessageButtons::Ok;
};

enum class FileDialogKind { OpenFile, OpenFolder, Save };

struct FileDialogRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    std::string title;
    std::optional<std::string> default_path;
};

struct RgbaImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};

enum class UserDirectory {
    Home,
    Config,
    Data,
    Cache,
    Runtime,
    Temp,
    Desktop,
    Document,
    Download,
    Audio,
    Picture,
    Public,
    Video,
    Template,
    Font,
    Executable,
    Resource,
};

class NativePlatform {
public:
    virtual ~NativePlatform() = default;

    // None when no window has the label.
    virtual std::optional<WindowFacts> window_facts(const std::string& label) = 0;
    // The primary monitor first.
    virtual std::vector<MonitorFacts> monitors() = 0;
    virtual PhysicalPosition cursor_position() = 0;
    virtual std::optional<ViewBounds> view_bounds(const std::string& label) = 0;

    // Moves the window with the pointer until the button is released; refused when the
    // page's press has already ended.
    virtual DesktopStatus start_dragging(const std::string& label) = 0;
    virtual void toggle_maximize(const std::string& label) = 0;
    virtual DesktopStatus toggle_devtools(const std::string& label) = 0;

    // `answer` runs once on the main thread: true for OK.
    virtual void show_message(const std::string& label, const MessageDialogRequest& request,
                              std::function<void(bool)> answer) = 0;
    // `answer` runs once on the main thread: the chosen path, or none when cancelled.
    virtual void show_file_dialog(const std::string& label, const FileDialogRequest& request,
                                  std::function<void(std::optional<std::string>)> answer) = 0;
    // Pops `menu` up over the window at `at` (window coordinates in physical pixels), or
    // at the pointer; `chosen` runs on the main thread with the id of a chosen item that
    // the platform does not handle itself (predefined items act on the window).
    virtual void popup_menu(const std::string& label, const PageMenuNode& menu, std::optional<PhysicalPosition> at,
                            std::function<void(std::string)> chosen) = 0;
    // Hands an address to the system's default handler.
    virtual void open_externally(const std::string& uri) = 0;

    // PNG, JPEG, ICO and the other formats the platform reads.
    virtual DesktopResult<RgbaImage> decode_image(const std::vector<std::uint8_t>& bytes) = 0;
    virtual std::optional<std::filesystem::path> user_directory(UserDirectory which) = 0;
    // The native toolkit and web engine, "GTK 3.24.38, WebKitGTK 2.44.0".
    virtual std::string toolkit_version() = 0;
};

}  // namespace lurvik::desktop
