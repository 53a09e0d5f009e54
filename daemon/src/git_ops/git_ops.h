#pragma once
// The git engine's face: what the routes call. Repository status, the status map, quick
// repository facts, and file diffs cut into hunks with their identities, from the folders below.
// Calls given a workspace root open the repository anew and release it before returning; others
// use the open repository given.

#include <filesystem>

#include "error/error.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/git_contents.h"
#include "git_ops/diff/git_hunks.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/status/git_file_diff.h"
#include "git_ops/status/git_status.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// No repository gives the empty summary (is_repo false), not an error.
Result<proto::git::GitStatusSummary> git_status(const std::filesystem::path& root);

// The status map (see status_map.h); never fails. From a root below the repository's top, the
// root's own files named from it (workspace_paths.h).
StatusMap collect_status_map(const std::filesystem::path& root);

}  // namespace lurvik
