#pragma once
// The application's own URI scheme, which serves the front end to the windows. Its
// origin is the one the daemon admits for the desktop's pages.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lurvik::desktop {

inline constexpr std::string_view kAppScheme = "lurvik";
// Same text as the daemon's kDesktopShellOrigin.
inline constexpr std::string_view kAppOrigin = "lurvik://localhost";

// kAppOrigin + "/" + page.
std::string app_url(std::string_view page);

// Whether `uri` is a page of the application's own origin.
bool is_app_page(std::string_view uri);

struct AssetHit {
    std::filesystem::path file;
    std::string content_type;
};

// The file that answers a request path (query ignored, percent-decoded): the path, then
// path.html, then path/index.html, then index.html; an empty path is index.html. Only
// regular files inside `root` (links followed, then checked) are served.
std::optional<AssetHit> resolve_asset(const std::filesystem::path& root, std::string_view request_path);

std::string content_type_for(const std::filesystem::path& file);

}  // namespace lurvik::desktop
