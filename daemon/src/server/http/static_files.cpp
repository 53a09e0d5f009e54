#include "server/http/static_files.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/file_io.h"
#include "base/percent_decoding.h"

namespace lurvik {

namespace {

bool is_within(const std::filesystem::path& inner, const std::filesystem::path& root) {
    auto r = root.begin(), i = inner.begin();
    for (; r != root.end(); ++r, ++i)
        if (i == inner.end() || *r != *i) return false;
    return true;
}

std::optional<std::uint64_t> regular_file_size(const std::filesystem::path& p) {
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

Response file_response(unsigned status, const std::filesystem::path& file, std::uint64_t size) {
    Response r = Response::empty(status);
    r.file = file;
    r.file_size = size;
    r.set_header("Content-Type", std::string(content_type_for(file)));
    return r;
}

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},         {".htm", "text/html"},         {".js", "text/javascript"},
        {".mjs", "text/javascript"},    {".css", "text/css"},          {".json", "application/json"},
        {".map", "application/json"},   {".svg", "image/svg+xml"},     {".png", "image/png"},
        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
        {".webp", "image/webp"},        {".ico", "image/x-icon"},      {".woff", "font/woff"},
        {".woff2", "font/woff2"},       {".ttf", "font/ttf"},          {".otf", "font/otf"},
        {".txt", "text/plain"},         {".wasm", "application/wasm"}, {".xml", "text/xml"},
        {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [e, t] : kTypes)
        if (ext == e) return t;
    return "application/octet-stream";
}

std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view raw_path,
                                                         bool& is_dir) {
    is_dir = false;
    std::string decoded = percent_decode(raw_path, false);
    if (!is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path joined = root;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (seg.empty() || seg == ".") continue;
        if (seg == ".." || seg.find('\\') != std::string_view::npos) return std::nullopt;
        joined /= std::string(seg);
    }
    std::error_code ec;
    auto canon_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    auto target = std::filesystem::canonical(joined, ec);
    if (ec || !is_within(target, canon_root)) return std::nullopt;
    if (std::filesystem::is_directory(target, ec)) {
        is_dir = true;
        target = std::filesystem::canonical(target / "index.html", ec);
        if (ec || !is_within(target, canon_root)) return std::nullopt;
    }
    if (!regular_file_size(target)) return std::nullopt;
    return target;
}

Response serve_static(const std::filesystem::path& root, const Request& req) {
    if (req.method != http::verb::get && req.method != http::verb::head) return Response::empty(405);
    bool is_dir = false;
    auto file = resolve_static_path(root, req.path, is_dir);
    if (file && is_dir && (req.path.empty() || req.path.back() != '/')) {
        Response r = Response::empty(307);
        r.set_header("Location", req.path + "/" + (req.query.empty() ? "" : "?" + req.query));
        return r;
    }
    if (file) {
        if (auto size = regular_file_size(*file)) return file_response(200, *file, *size);
    }
    auto index = root / "index.html";
    if (auto size = regular_file_size(index)) return file_response(404, index, *size);
    return Response::empty(404);
}

}  // namespace lurvik
