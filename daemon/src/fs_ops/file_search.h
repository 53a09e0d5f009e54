#pragma once
// Workspace search: a literal text or a regular expression over the workspace's files, at most
// one hit per line, grouped by file.

#include <filesystem>
#include <string>
#include <string_view>

#include "error/error.h"
#include "os/environment.h"
#include "protocol/fs.h"

namespace lurvik::fs_ops {

inline constexpr std::uint64_t kSearchMaxResults = 1000;
inline constexpr std::size_t kSearchMaxFiles = 15000;
inline constexpr std::uint64_t kSearchMaxFileBytes = 2 * 1024 * 1024;
// A query is matched within one line, and lines above 300 bytes are shown cut already: 1 KiB holds
// any line a person would paste, or a long alternation of names.
inline constexpr std::size_t kSearchMaxQueryBytes = 1024;

struct WorkspaceSearch {
    proto::fs::SearchResp found;
    // The workspace holds more candidate files than are searched; the first ones in byte order
    // were.
    bool candidates_truncated = false;
};

// Fails only with BadRequest: "search query too long: {n} bytes, at most 1024" or "invalid search
// regex: {error}". A few searches run at once in the process; one more waits for one of them to end.
// The global excludes file is found through `environment`.
Result<WorkspaceSearch> search_workspace(const std::filesystem::path& root, const proto::fs::SearchReq& req,
                                         const Environment& environment);

// The pattern with "\d", "\w", "\s" (and their negations) widened to their Unicode meaning;
// the regex engine alone gives them ASCII meaning.
std::string widen_perl_classes(std::string_view pattern);

}  // namespace lurvik::fs_ops
