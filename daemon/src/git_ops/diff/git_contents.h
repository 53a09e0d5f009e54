#pragma once
// A file's contents on each side of a diff: from a tree, the index or the working copy, and the
// tree a baseline names.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"

namespace lurvik {

// Each gives (text, binary) by the text rule; any failure gives ("", false).
std::pair<std::string, bool> read_blob_from_tree(git_repository* repo, git_tree* tree, std::string_view path);
std::pair<std::string, bool> read_blob_from_index(git_repository* repo, git_index* index, std::string_view path);
// A working-tree file above the repository's big-file threshold is binary, unread.
std::pair<std::string, bool> read_workdir_text(git_repository* repo, const std::filesystem::path& root,
                                               std::string_view path);

// "" or "HEAD" gives HEAD's tree (none while HEAD is unborn); other text is parsed as a
// revision and must resolve to something with a tree: a misspelt baseline would otherwise
// show every file as new, and a hunk action on such a "new file" would act on the whole file.
Result<std::optional<GitTree>> resolve_baseline_tree(git_repository* repo, std::string_view baseline);

}  // namespace lurvik
