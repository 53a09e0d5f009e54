#pragma once
// The browser front end served from a folder, with the single-page fallback: any path
// that names no file inside the folder answers index.html with status 404. A file is sent
// precompressed ("x.br", "x.gz" beside it) when the client accepts that coding; fingerprinted
// assets may be kept for a year, everything else is revalidated by its ETag.

#include <filesystem>

#include "server/http/http_message.h"

namespace lurvik {

// The page's own policy (as its meta tag states it) and, only possible as a header, that no
// other page may frame it.
inline constexpr std::string_view kStaticContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "font-src 'self' data:; worker-src 'self' blob:; connect-src 'self' http: https: ws: wss:; object-src 'none'; "
    "base-uri 'none'; frame-src 'none'; frame-ancestors 'none'";

// Whether an Accept-Encoding value admits `coding` (a q of 0 refuses it; "*" stands for
// codings not named).
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

// The regular file inside `root` that a raw URL path names, or nullopt. Never leaves
// the folder: ".." segments are refused and symbolic links must resolve inside it.
// Sets `is_dir` when the path names a folder (its index.html is then returned).
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view raw_path,
                                                         bool& is_dir);

// GET and HEAD (a matching If-None-Match answers 304); other methods get 405. Every
// answer carries the page's security headers.
Response serve_static(const std::filesystem::path& root, const Request& req);

}  // namespace lurvik
