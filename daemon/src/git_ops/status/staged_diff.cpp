// The staged changes as one diff.
#include "git_ops/status/staged_diff.h"

#include <cstdint>

#include "git_ops/repository/git_error.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/status/intent_to_add.h"

namespace lurvik {

Result<GitDiff> staged_diff(git_repository* repo, const std::vector<std::string>* paths) {
    auto tree = head_tree(repo);
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags &= ~static_cast<std::uint32_t>(GIT_DIFF_INCLUDE_UNTRACKED);
    opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    std::vector<char*> specs;
    if (paths != nullptr) {
        for (const auto& p : *paths) specs.push_back(const_cast<char*>(p.c_str()));
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec = {specs.data(), specs.size()};
    }
    // The index as loaded (the repository's user brought it up to date): while a working-tree
    // diff runs on other threads over it, it is not read again.
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    GitIndex held(index);
    // What `git add -N` marked is not staged.
    auto staged = index_without_intents(index);
    if (!staged) return unexpected(std::move(staged).error());
    git_diff* diff = nullptr;
    if (git_diff_tree_to_index(&diff, repo, tree ? tree->get() : nullptr, *staged ? (*staged)->get() : index, &opts) !=
        0)
        return unexpected(from_git_error());
    return GitDiff(diff);
}

}  // namespace lurvik
