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

struct WorkspaceSearch {
    proto::fs::SearchResp found;
    // The workspace holds more candidate files than are searched; the first ones in byte order
    // were.
    bool candidates_truncated = false;
};

// Only an invalid pattern fails: BadRequest "invalid search regex: {error}".
// The global excludes file is found through `environment`.
Result<WorkspaceSearch> search_workspace(const std::filesystem::path& root, const proto::fs::SearchReq& req,
                                         const Environment& environment);

// The pattern with "\d", "\w", "\s" (and their negations) widened to their Unicode meaning;
// the regex engine alone gives them ASCII meaning.
std::string widen_perl_classes(std::string_view pattern);

}  // namespace lurvik::fs_ops
