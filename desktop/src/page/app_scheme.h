#pragma once
// The application's own URI scheme, which serves the front end to the windows. Its
// origin is the one the daemon admits for the desktop's pages.

#include <optional>
#include <string>
#include <string_view>

#include "page/embedded_assets.h"

namespace lurvik::desktop {

inline constexpr std::string_view kAppScheme = "lurvik";
// Same text as the daemon's kDesktopShellOrigin.
inline constexpr std::string_view kAppOrigin = "lurvik://localhost";

// kAppOrigin + "/" + page.
std::string app_url(std::string_view page);

// Whether `uri` is a page of the application's own origin.
bool is_app_page(std::string_view uri);

struct AssetHit {
    std::string bytes;
    std::string content_type;
};

// The file of `assets` that answers a request path (query ignored, percent-decoded): the
// path, then path.html, then path/index.html, then index.html; an empty path is
// index.html. Only the table's own keys are ever served, so no request reaches a file
// outside it.
std::optional<AssetHit> resolve_asset(const AssetTable& assets, std::string_view request_path);

std::string content_type_for(std::string_view path);

}  // namespace lurvik::desktop
