/*
 * Builds and recognises URLs of the application's origin, and picks the embedded file and content
 * type for a request. The type comes from the candidate that matched, not from the request, so
 * "/about" answered by about.html is sent as text/html.
 */
#include "page/app_scheme.h"

#include <vector>

#include "base/percent_decoding.h"
#include "base/text_utf8.h"

namespace lurvik::desktop {

std::string app_url(std::string_view page) { return std::string(kAppOrigin) + "/" + std::string(page); }

bool is_app_page(std::string_view uri) {
    std::string prefix = std::string(kAppOrigin) + "/";
    return uri.substr(0, prefix.size()) == prefix || uri == kAppOrigin;
}

std::optional<AssetHit> resolve_asset(const AssetTable& assets, std::string_view request_path) {
    // Cut before decoding, so an encoded "%3F" stays part of the file name instead of starting a
    // query.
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
        if (auto bytes = assets.lookup(candidate)) return AssetHit{std::move(*bytes), content_type_for(candidate)};
    return std::nullopt;
}

std::string content_type_for(std::string_view path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html"},       {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},         {".svg", "image/svg+xml"},  {".json", "application/json"},
        {".png", "image/png"},        {".ico", "image/x-icon"},   {".ttf", "font/ttf"},
        {".woff", "font/woff"},       {".woff2", "font/woff2"},   {".wasm", "application/wasm"},
        {".map", "application/json"}, {".txt", "text/plain"},
    };
    // Without a slash, npos + 1 wraps to 0 and the whole path is the name. Looking only at the
    // last segment keeps a dot in a folder from counting as an extension.
    std::string_view name = path.substr(path.find_last_of('/') + 1);
    auto dot = name.find_last_of('.');
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
    for (auto& [e, type] : kTypes)
        if (ext == e) return type;
    return "application/octet-stream";
}

}  // namespace lurvik::desktop
