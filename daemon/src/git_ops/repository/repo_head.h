#pragma once
// What HEAD names: its tree and its branch, and the quick facts a workspace list shows.

#include <filesystem>
#include <optional>
#include <string>

#include "git_ops/repository/git_repo.h"

namespace lurvik {

// Tree of the commit HEAD resolves to; none when HEAD is unborn or unreadable.
std::optional<GitTree> head_tree(git_repository* repo);
// Short branch name, "detached@{7 hex}", "main (unborn)", or none.
std::optional<std::string> resolve_branch_name(git_repository* repo);

struct RepoMeta {
    bool is_repo = false;
    std::optional<std::string> branch;
};
// Never fails: no repository gives {false, none}.
RepoMeta quick_repo_meta(const std::filesystem::path& path);

}  // namespace lurvik
