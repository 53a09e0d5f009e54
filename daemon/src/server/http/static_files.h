#pragma once
// The browser front end served from a folder, with the single-page fallback: any path
// that names no file inside the folder answers index.html with status 404.

#include <filesystem>

#include "server/http/http_message.h"

namespace lurvik {

// Content type by file extension.
std::string_view content_type_for(const std::filesystem::path& file);

// The regular file inside `root` that a raw URL path names, or nullopt. Never leaves
// the folder: ".." segments are refused and symbolic links must resolve inside it.
// Sets `is_dir` when the path names a folder (its index.html is then returned).
std::optional<std::filesystem::path> resolve_static_path(const std::filesystem::path& root, std::string_view raw_path,
                                                         bool& is_dir);

// GET and HEAD; other methods get 405.
Response serve_static(const std::filesystem::path& root, const Request& req);

}  // namespace lurvik
