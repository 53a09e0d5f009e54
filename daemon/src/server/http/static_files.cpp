/*
 * Answers requests for front-end files from one root folder. serve_static wraps serve_static_file,
 * which maps the URL path to a file through resolve_static_path, redirects folder URLs that lack a
 * final slash, looks for a precompressed twin and then decides between 304 and 200. Size,
 * modification time and ETag come from stat on each request, with nothing cached between calls.
 * Responses carry the file's path and size; the contents are not read here. When no file is found,
 * index.html goes out with status 404.
 */
#include "server/http/static_files.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <cctype>

#include "base/file_io.h"
#include "base/path_text.h"
#include "base/percent_decoding.h"

namespace lurvik {

namespace {

struct FileFacts {
    std::uint64_t size = 0;
    std::uint64_t mtime_ns = 0;
    std::string etag;  // from size, modification time and inode
};

// stat follows symbolic links, so the facts are those of the link's target. Folders, sockets and
// devices give nullopt, as does a failed stat.
std::optional<FileFacts> regular_file(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const auto mtime_ns =
        static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    // The quotes are part of the ETag, and the numbers are in hex: a size of 16 bytes starts it
    // with "10-. The inode tells apart a replacement file that has the same size and time.
    return FileFacts{static_cast<std::uint64_t>(st.st_size), mtime_ns,
                     fmt::format("\"{:x}-{:x}-{:x}\"", st.st_size, mtime_ns, st.st_ino)};
}

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Vite names what it fingerprints "<name>-<hash>.<ext>" under assets/ (the hash 8 of
// [A-Za-z0-9_-]); such a file never changes under its name.
bool is_hashed_asset(std::string_view raw_path) {
    constexpr std::string_view kAssets = "/assets/";
    constexpr std::size_t kHash = 8;
    if (raw_path.substr(0, kAssets.size()) != kAssets) return false;
    const std::string_view name = raw_path.substr(kAssets.size());
    if (name.find('/') != std::string_view::npos) return false;
    auto hash_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
    // Every dot is tried as the end of the hash, because a name may hold several:
    // "app.min-AbCd1234.js" fails at its first dot and matches at the second.
    for (auto dot = name.find('.'); dot != std::string_view::npos; dot = name.find('.', dot + 1)) {
        // The hash, its '-' and at least one name character need 10 characters before the dot: in
        // "a-AbCd1234.js" the dot is at 10 and the '-' at 1. The length test must come first, or
        // the unsigned index would wrap around for an early dot.
        if (dot < kHash + 2 || name[dot - kHash - 1] != '-') continue;
        const std::string_view hash = name.substr(dot - kHash, kHash);
        if (std::all_of(hash.begin(), hash.end(), hash_char)) return true;
    }
    return false;
}

// Splitting at commas suits the ETags built here, which contain none. The match is on the whole
// quoted tag.
bool etag_matches(std::string_view if_none_match, std::string_view etag) {
    while (!if_none_match.empty()) {
        const auto comma = if_none_match.find(',');
        std::string_view tag = trim_ows(if_none_match.substr(0, comma));
        if_none_match = comma == std::string_view::npos ? std::string_view{} : if_none_match.substr(comma + 1);
        if (tag == "*") return true;
        // A cache on the way may have marked the tag as weak; for If-None-Match the weak and
        // strong forms count as equal.
        if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
        if (tag == etag) return true;
    }
    return false;
}

void add_security_headers(Response& r) {
    r.set_header("Content-Security-Policy", std::string(kStaticContentSecurityPolicy));
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("Referrer-Policy", "no-referrer");
}

Response file_response(unsigned status, const std::filesystem::path& file, const FileFacts& facts) {
    Response r = Response::empty(status);
    r.file = file;
    r.file_size = facts.size;
    r.set_header("Content-Type", std::string(content_type_for(file)));
    return r;
}

// The precompressed sibling ("x.js.br", "x.js.gz") the client accepts, best first.
struct Encoded {
    std::filesystem::path file;
    FileFacts facts;
    std::string_view coding;
};

std::optional<Encoded> precompressed_variant(const std::filesystem::path& canon_root, const std::filesystem::path& file,
                                             const FileFacts& plain, std::optional<std::string_view> accept_encoding) {
    if (!accept_encoding) return std::nullopt;
    static constexpr std::pair<std::string_view, std::string_view> kCodings[] = {{"br", ".br"}, {"gzip", ".gz"}};
    // The order of kCodings decides, not the client's q ranking: with "gzip, br" the ".br" twin is
    // still tried first.
    for (const auto& [coding, suffix] : kCodings) {
        if (!accepts_encoding(*accept_encoding, coding)) continue;
        std::filesystem::path sibling = file;
        // += extends the file name, "x.js" to "x.js.br", where /= would add a path component.
        sibling += std::string(suffix);
        std::error_code ec;
        auto canon = std::filesystem::canonical(sibling, ec);
        // The twin may itself be a link, so it is resolved and held to the root just like the
        // plain file. A twin that does not exist fails in canonical and the next coding is tried.
        if (ec || !path_within(canon_root.native(), canon.native())) continue;
        // A twin older than its file was left from an earlier build: never sent.
        if (auto facts = regular_file(canon); facts && facts->mtime_ns >= plain.mtime_ns)
            return Encoded{canon, std::move(*facts), coding};
    }
    return std::nullopt;
}

}  // namespace

std::string_view content_type_for(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    // Lowercasing makes "LOGO.PNG" match ".png".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html"},       {".htm", "text/html"},
        {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},         {".json", "application/json"},
        {".map", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},      {".gif", "image/gif"},
        {".webp", "image/webp"},      {".ico", "image/x-icon"},
        {".woff", "font/woff"},       {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},         {".otf", "font/otf"},
        {".txt", "text/plain"},       {".wasm", "application/wasm"},
        {".xml", "text/xml"},         {".webmanifest", "application/manifest+json"},
    };
    for (const auto& [e, t] : kTypes)
        if (ext == e) return t;
    // With the nosniff header browsers do not guess a type, so a new kind of script or style file
    // needs its entry in the table.
    return "application/octet-stream";
}

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
    // The two are kept apart until the end so that a named coding beats "*" in either order: with
    // "*, br;q=0", br is refused while gzip is accepted.
    std::optional<bool> named, any;
    while (!accept_encoding.empty()) {
        const auto comma = accept_encoding.find(',');
        std::string_view item = accept_encoding.substr(0, comma);
        accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
        const auto semi = item.find(';');
        const std::string_view name = trim_ows(item.substr(0, semi));
        bool acceptable = true;  // q=0 (with any number of zeros) refuses the coding
        if (semi != std::string_view::npos) {
            std::string_view param = trim_ows(item.substr(semi + 1));
            if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                param = trim_ows(param.substr(2));
                // A weight made only of zeros and dots is zero: "0.000" leaves nothing to find and
                // refuses, while in "0.5" the '5' is found and accepts.
                acceptable = param.find_first_not_of("0.") != std::string_view::npos;
            }
        }
        if (boost::beast::iequals(name, coding)) named = acceptable;
        else if (name == "*") any = acceptable;
    }
    return named.value_or(any.value_or(false));
}

std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view raw_path,
                                                         bool& is_dir) {
    is_dir = false;
    // Decoding comes before the split, so "%2e%2e" meets the ".." test below and "%2F" divides
    // segments. A '+' stays a plus sign, as this is a path and not form data.
    std::string decoded = percent_decode(raw_path, false);
    // A NUL would end the name early in the system calls, which would then open another file than
    // the one checked.
    if (!is_valid_utf8(decoded) || decoded.find('\0') != std::string::npos) return std::nullopt;
    std::filesystem::path joined = root;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        auto seg = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        // Skipping empty segments drops leading and doubled slashes. An empty path or "/"
        // therefore leaves the root folder itself.
        if (seg.empty() || seg == ".") continue;
        if (seg == ".." || seg.find('\\') != std::string_view::npos) return std::nullopt;
        joined /= std::string(seg);
    }
    std::error_code ec;
    auto canon_root = std::filesystem::canonical(root, ec);
    if (ec) return std::nullopt;
    // canonical resolves the links and fails for a path that does not exist. Both sides must be
    // canonical, or a root reached through a link would not compare as a prefix.
    auto target = std::filesystem::canonical(joined, ec);
    if (ec || !path_within(canon_root.native(), target.native())) return std::nullopt;
    if (std::filesystem::is_directory(target, ec)) {
        is_dir = true;
        // index.html can be a link of its own, so the result is checked against the root a second
        // time.
        target = std::filesystem::canonical(target / "index.html", ec);
        if (ec || !path_within(canon_root.native(), target.native())) return std::nullopt;
    }
    if (!regular_file(target)) return std::nullopt;
    return target;
}

namespace {

Response serve_static_file(const std::filesystem::path& root, const Request& req) {
    if (req.method != http::verb::get && req.method != http::verb::head) return Response::empty(405);
    bool is_dir = false;
    auto file = resolve_static_path(root, req.path, is_dir);
    // Browsers resolve relative links against the last slash of the URL, so a folder's page must
    // be shown under a URL ending in one. The query is carried over: "/docs?x=1" leads to
    // "/docs/?x=1".
    if (file && is_dir && (req.path.empty() || req.path.back() != '/')) {
        Response r = Response::empty(307);
        r.set_header("Location", req.path + "/" + (req.query.empty() ? "" : "?" + req.query));
        return r;
    }
    if (file) {
        // If the file has vanished since it was resolved, control falls through to the index.html
        // fallback.
        if (auto facts = regular_file(*file)) {
            std::error_code ec;
            auto encoded = precompressed_variant(std::filesystem::canonical(root, ec), *file, *facts,
                                                 req.header("Accept-Encoding"));
            // Each coding needs an ETag of its own, as the bytes differ. The closing quote is cut
            // off and put back after the coding: "10-5-7" becomes "10-5-7-br", built from the
            // twin's facts.
            const std::string etag = encoded ? encoded->facts.etag.substr(0, encoded->facts.etag.size() - 1) + "-" +
                                                   std::string(encoded->coding) + "\""
                                             : facts->etag;
            // The answer starts as 304 and is replaced by a 200 with the file when there is no
            // If-None-Match or none of its tags match. The headers set below go on both.
            Response r = Response::empty(304);
            if (auto inm = req.header("If-None-Match"); !inm || !etag_matches(*inm, etag)) {
                r = encoded ? file_response(200, encoded->file, encoded->facts) : file_response(200, *file, *facts);
                if (encoded) {
                    // file_response judged by the ".br" or ".gz" name, which gives
                    // application/octet-stream, so the type is set again from the plain file.
                    r.set_header("Content-Type", std::string(content_type_for(*file)));
                    r.set_header("Content-Encoding", std::string(encoded->coding));
                }
            }
            r.set_header("ETag", etag);
            // Sent with the plain file too, so that a shared cache does not hand one client's
            // coding to another.
            r.set_header("Vary", "Accept-Encoding");
            r.set_header("Cache-Control",
                         is_hashed_asset(req.path) ? "public, max-age=31536000, immutable" : "no-cache");
            return r;
        }
    }
    // The single-page fallback is never kept: the next start may name a new script.
    auto index = root / "index.html";
    // Paths that belong to the page's own router end here as well, so the page still loads despite
    // the 404. Without an index.html the 404 is empty.
    if (auto facts = regular_file(index)) {
        Response r = file_response(404, index, *facts);
        r.set_header("Cache-Control", "no-cache");
        return r;
    }
    return Response::empty(404);
}

}  // namespace

// Adding the headers outside serve_static_file covers each of its returns, the 405 and the
// redirect included.
Response serve_static(const std::filesystem::path& root, const Request& req) {
    Response r = serve_static_file(root, req);
    add_security_headers(r);
    return r;
}

}  // namespace lurvik
