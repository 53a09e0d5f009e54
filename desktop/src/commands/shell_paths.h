#pragma once
// The path arithmetic pages ask the window shell for, on POSIX paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_result.h"
#include "platform/native_platform.h"

namespace lurvik::desktop {

// "." for an empty path; no trailing separator except for the root.
std::string normalize_path(std::string_view path);
// The parts joined and normalised; an absolute part starts over.
std::string join_paths(const std::vector<std::string>& parts);
// The parts joined onto `cwd` and normalised.
std::string resolve_paths(const std::vector<std::string>& parts, const std::filesystem::path& cwd);
// The last component; `ext` (".txt" or "txt") is cut off when the name ends with it.
DesktopResult<std::string> path_basename(std::string_view path, const std::optional<std::string>& ext);
DesktopResult<std::string> path_dirname(std::string_view path);
// The extension without its dot.
DesktopResult<std::string> path_extname(std::string_view path);

// A directory by its name ("home", "config", "appData", ...) under `identifier` for the
// application's own; none for an unknown name or one the platform cannot give.
DesktopResult<std::filesystem::path> named_directory(NativePlatform& platform, std::string_view name,
                                                     std::string_view identifier);

}  // namespace lurvik::desktop
