/*
 * Builds and recognises the URLs of the application's pages and finds the file and content type
 * for a request. A request path loses its query, is decoded and becomes a list of candidate names;
 * the first one that contained_file accepts is the answer. Refused candidates are skipped, so a
 * bad path ends at index.html if the root has one.
 */
#include "app_scheme.h"

#include <algorithm>
#include <vector>

#include "base/percent_decoding.h"
#include "base/text_utf8.h"

namespace lurvik::desktop {

std::string app_url(std::string_view page) { return std::string(kAppOrigin) + "/" + std::string(page); }

bool is_app_page(std::string_view uri) {
    std::string prefix = std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix || uri == kAppOrigin;
}

namespace {

// A regular file strictly inside `root` after following links, or none.
std::optional<std::filesystem::path> contained_file(const std::filesystem::path& root, const std::string& relative) {
    // System calls end a path at the first NUL, so the file opened could differ from the name
    // checked.
    if (relative.find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path rel(relative);
    // Joining an absolute path would replace the root: "//etc/x" loses one slash in resolve_asset
    // and arrives here as "/etc/x".
    if (rel.is_absolute()) return std::nullopt;
    for (const auto& part : rel)
        if (part == "..") return std::nullopt;
    std::error_code ec;
    // The root is resolved too, so that both paths compared below are free of links.
    auto real_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    auto real = std::filesystem::canonical(real_root / rel, ec);
    if (ec || !std::filesystem::is_regular_file(real, ec)) return std::nullopt;
    // Compared part by part, not as text: for the root /srv/app the file /srv/app2/x differs at
    // the second part.
    auto [r, f] = std::mismatch(real_root.begin(), real_root.end(), real.begin(), real.end());
    if (r != real_root.end()) return std::nullopt;
    return real;
}

}  // namespace

std::optional<AssetHit> resolve_asset(const std::filesystem::path& root, std::string_view request_path) {
    // Cut before decoding, so an encoded %3F or %23 stays part of the file name.
    std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
    std::string decoded = lossy_utf8(percent_decode(path, false));
    if (!decoded.empty() && decoded.front() == '/') decoded.erase(0, 1);
    std::vector<std::string> candidates;
    if (decoded.empty()) {
        candidates.push_back("index.html");
    } else {
        candidates = {decoded, decoded + ".html", decoded + "/index.html", "index.html"};
    }
    for (const auto& candidate : candidates)
        if (auto file = contained_file(root, candidate)) return AssetHit{*file, content_type_for(*file)};
    return std::nullopt;
}

std::string content_type_for(const std::filesystem::path& file) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},        {".js", "text/javascript"},  {".mjs", "text/javascript"},
        {".css", "text/css"},          {".svg", "image/svg+xml"},   {".json", "application/json"},
        {".png", "image/png"},         {".ico", "image/x-icon"},    {".ttf", "font/ttf"},
        {".woff", "font/woff"},        {".woff2", "font/woff2"},    {".wasm", "application/wasm"},
        {".map", "application/json"},  {".txt", "text/plain"},
    };
    // Only the last extension counts, so app.js.map is typed by ".map".
    std::string ext = file.extension().string();
    for (auto& [e, type] : kTypes)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace lurvik::desktop
