#pragma once
// The diff of one file in each mode, and of one file in a commit.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git_ops/diff/git_hunks.h"
#include "git_ops/repository/git_repo.h"
#include "protocol/git.h"

namespace lurvik {

enum class DiffMode : int { Workdir = 0, Staged = 1, Head = 2 };

// The diff route's choice: `scope` "workdir"/"staged"/"head" (exact) wins, then the
// `staged` flag, then a given baseline (even empty) selects Head; else Workdir.
DiffMode diff_mode_for_query(const std::optional<std::string>& scope, std::optional<bool> staged, bool baseline_given);

// The diff of one file: in `mode`, or for `commit_sha` against its first parent when given.
// A hunk is flagged reviewed when its identity is in `reviewed`. A side above the file preview
// limit is not sent: the payload then holds the sides' sizes (`too_large`) and no hunks.
Result<proto::git::FileDiffPayload> file_diff(const ReviewedSet& reviewed, const std::filesystem::path& root,
                                              std::string_view path, DiffMode mode, std::string_view baseline,
                                              const std::optional<std::string>& commit_sha);
// The same from an open repository holding `root`.
Result<proto::git::FileDiffPayload> file_diff(const ReviewedSet& reviewed, git_repository* repo,
                                              const std::filesystem::path& root, std::string_view path, DiffMode mode,
                                              std::string_view baseline, const std::optional<std::string>& commit_sha);

}  // namespace lurvik
