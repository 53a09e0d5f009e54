#pragma once
// A file's diff with each hunk's reviewed flag from the marks stored under (workspace id,
// baseline, path).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git_ops/git_ops.h"
#include "protocol/git.h"

namespace lurvik {

class ReviewStore;

// As git_ops' file_diff, from a freshly opened repository.
Result<proto::git::FileDiffPayload> reviewed_file_diff(const ReviewStore& store, std::string_view workspace_id,
                                                       const std::filesystem::path& root, std::string_view path,
                                                       DiffMode mode, std::string_view baseline,
                                                       const std::optional<std::string>& commit_sha);
// The same from an open repository holding `root`.
Result<proto::git::FileDiffPayload> reviewed_file_diff(const ReviewStore& store, std::string_view workspace_id,
                                                       git_repository* repo, const std::filesystem::path& root,
                                                       std::string_view path, DiffMode mode, std::string_view baseline,
                                                       const std::optional<std::string>& commit_sha);

}  // namespace lurvik
