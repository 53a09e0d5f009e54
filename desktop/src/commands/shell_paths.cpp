/*
 * Path arithmetic on text alone: joining, normalising and splitting never look at the disk, so
 * symbolic links are not followed and ".." is folded by name. Joining and resolving build a path
 * and finish in normalize_path, while the functions that take a path apart only strip trailing
 * slashes first. named_directory is the exception, asking the platform for a base folder. What
 * cannot be answered comes back as a failed DesktopResult, not as an empty string.
 */
#include "commands/shell_paths.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace lurvik::desktop {

namespace fs = std::filesystem;

namespace {

// Stops at one character, so "/" survives; "a//" becomes "a" and an empty text becomes ".".
std::string without_trailing_separator(std::string text) {
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text.empty() ? std::string(".") : text;
}

}  // namespace

std::string normalize_path(std::string_view path) {
    if (path.empty()) return ".";
    // lexically_normal can leave a slash at the end: "a/b/.." becomes "a/", which is then cut to
    // "a".
    return without_trailing_separator(fs::path(path).lexically_normal().string());
}

std::string join_paths(const std::vector<std::string>& parts) {
    fs::path joined;
    // An absolute part replaces what was gathered before it: "a", "/b", "c" give "/b/c".
    for (const auto& part : parts) joined /= part;
    return normalize_path(joined.string());
}

std::string resolve_paths(const std::vector<std::string>& parts, const fs::path& cwd) {
    // With no parts the answer is `cwd` itself, normalised; a relative `cwd` gives a relative
    // result.
    fs::path resolved = cwd;
    for (const auto& part : parts) resolved /= part;
    return normalize_path(resolved.string());
}

DesktopResult<std::string> path_basename(std::string_view path, const std::optional<std::string>& ext) {
    // The slash has to go first: filename() of "a/b/" is empty, that of "a/b" is "b".
    std::string name = fs::path(without_trailing_separator(std::string(path))).filename().string();
    // "/" yields an empty name and an empty path yields ".", so both fail here.
    if (name.empty() || name == "." || name == "..") return fail(fmt::format("the path {} has no file name", path));
    if (ext && !ext->empty()) {
        std::string suffix = ext->front() == '.' ? *ext : "." + *ext;
        // The name must be longer than the suffix, so ".txt" with "txt" stays whole instead of
        // becoming empty; "notes.txt" is cut from 9 characters to 5.
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            name.resize(name.size() - suffix.size());
    }
    return name;
}

DesktopResult<std::string> path_dirname(std::string_view path) {
    fs::path p(without_trailing_separator(std::string(path)));
    // A bare "a.txt" has no parent path. The root needs its own test because its parent_path() is
    // the root again.
    if (!p.has_parent_path() || p == p.root_path()) return fail(fmt::format("the path {} has no parent", path));
    return p.parent_path().string();
}

DesktopResult<std::string> path_extname(std::string_view path) {
    std::string ext = fs::path(without_trailing_separator(std::string(path))).extension().string();
    // extension() keeps the dot, so a lone "." from "name." counts as none, as does the empty
    // result for ".bashrc"; "a.tar.gz" gives "gz".
    if (ext.size() < 2) return fail(fmt::format("the path {} has no extension", path));
    return ext.substr(1);
}

DesktopResult<fs::path> named_directory(NativePlatform& platform, std::string_view name, std::string_view identifier) {
    static constexpr std::array<std::pair<std::string_view, UserDirectory>, 18> kUser = {{
        {"home", UserDirectory::Home},
        {"config", UserDirectory::Config},
        {"data", UserDirectory::Data},
        {"localData", UserDirectory::Data},
        {"cache", UserDirectory::Cache},
        {"runtime", UserDirectory::Runtime},
        {"temp", UserDirectory::Temp},
        {"desktop", UserDirectory::Desktop},
        {"document", UserDirectory::Document},
        {"download", UserDirectory::Download},
        {"audio", UserDirectory::Audio},
        {"picture", UserDirectory::Picture},
        {"public", UserDirectory::Public},
        {"video", UserDirectory::Video},
        {"template", UserDirectory::Template},
        {"font", UserDirectory::Font},
        {"executable", UserDirectory::Executable},
        {"resource", UserDirectory::Resource},
    }};
    // The application's own folders: the user's, under the application's identifier.
    static constexpr std::array<std::pair<std::string_view, UserDirectory>, 5> kApp = {{
        {"appConfig", UserDirectory::Config},
        {"appData", UserDirectory::Data},
        {"appLocalData", UserDirectory::Data},
        {"appCache", UserDirectory::Cache},
        {"appLog", UserDirectory::Data},
    }};
    auto unavailable = [&] { return fail(fmt::format("the {} directory is not known on this system", name)); };
    for (auto [known, which] : kUser) {
        if (known != name) continue;
        auto dir = platform.user_directory(which);
        if (!dir) return unavailable();
        return *dir;
    }
    for (auto [known, which] : kApp) {
        if (known != name) continue;
        auto dir = platform.user_directory(which);
        if (!dir) return unavailable();
        fs::path own = *dir / identifier;
        // Logs live one level down in the application's data folder: data directory, identifier,
        // "logs".
        return name == "appLog" ? own / "logs" : own;
    }
    return fail(fmt::format("unknown directory {}", name));
}

}  // namespace lurvik::desktop
