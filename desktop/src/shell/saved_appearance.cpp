/*
 * Keeps the theme as one word in a small file. Saving writes "dark", "light" or "system" and a
 * newline; reading trims the end and lets requested_theme judge the word.
 */
#include "shell/saved_appearance.h"

#include <string>

#include "base/file_io.h"
#include "platform/appearance.h"

namespace lurvik::desktop {

std::filesystem::path saved_appearance_file(const std::filesystem::path& data_dir) {
    return data_dir / "window-appearance";
}

std::optional<WindowTheme> read_saved_theme(const std::filesystem::path& file) {
    auto bytes = read_whole_file(file);
    if (!bytes) return std::nullopt;
    // Trimmed at the end only, so "light\r\n" reads as "light"; case is kept, and "Dark" names no
    // theme.
    std::string word = *bytes;
    while (!word.empty() && (word.back() == '\n' || word.back() == ' ' || word.back() == '\r')) word.pop_back();
    return requested_theme(word);
}

DesktopStatus save_theme(const std::filesystem::path& file, std::optional<WindowTheme> theme) {
    // No theme is written out as "system", which reads back as none.
    std::string word = !theme ? "system" : *theme == WindowTheme::Dark ? "dark" : "light";
    // The data folder is the daemon's too: created owner-only, as it creates it.
    if (auto made = create_private_directory(file.parent_path()); !made)
        return fail("the appearance cannot be saved: " + made.error().message());
    if (auto written = write_file_atomically(file, word + "\n", 0600); !written)
        return fail("the appearance cannot be saved: " + written.error().message());
    return Ok{};
}

}  // namespace lurvik::desktop
