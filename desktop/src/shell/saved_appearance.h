#pragma once
// The appearance mode the pages chose last, kept by the desktop so that a window opens in
// it (its background, its menu) before its page has loaded and told it again. The pages
// keep the mode in their own storage and hand it to the desktop at every start and change
// (`set_appearance_mode`); this is the desktop's copy of that last word.

#include <filesystem>
#include <optional>

#include "platform/window_shell.h"

namespace lurvik::desktop {

// The file in the application's data folder.
std::filesystem::path saved_appearance_file(const std::filesystem::path& data_dir);

// Light or dark; none follows the system (also for a missing or unreadable file).
std::optional<WindowTheme> read_saved_theme(const std::filesystem::path& file);

DesktopStatus save_theme(const std::filesystem::path& file, std::optional<WindowTheme> theme);

}  // namespace lurvik::desktop
