#include "git_graph/git_commit_detail.h"

#include <fmt/format.h>

#include "git_graph/git_graph.h"
#include "git_ops/git_error.h"
#include "git_ops/git_ops.h"
#include "git_ops/git_repo.h"
#include "git_ops/staged_renames.h"

namespace lurvik {

namespace pg = proto::git;

Result<pg::CommitDetail> commit_detail(const std::filesystem::path& root, std::string_view sha) {
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return commit_detail(repo->get(), sha);
}

Result<pg::CommitDetail> commit_detail(git_repository* r, std::string_view sha) {
    git_oid oid;
    if (git_oid_fromstrn(&oid, sha.data(), sha.size()) != 0) {
        git_error_clear();
        return unexpected(DaemonError::bad_request(fmt::format("invalid commit sha: {}", sha)));
    }

    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, r, &oid) != 0) return unexpected(from_git_error());
    GitCommit commit(commit_raw);
    const RefBadgeMap badges = collect_ref_badges(r);

    git_tree* tree_raw = nullptr;
    if (git_commit_tree(&tree_raw, commit.get()) != 0) return unexpected(from_git_error());
    GitTree tree(tree_raw);

    GitTree old_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* parent_raw = nullptr;
        if (git_commit_parent(&parent_raw, commit.get(), 0) != 0) return unexpected(from_git_error());
        GitCommit parent(parent_raw);
        git_tree* parent_tree = nullptr;
        if (git_commit_tree(&parent_tree, parent.get()) != 0) return unexpected(from_git_error());
        old_tree.reset(parent_tree);
    }

    // Type changes whole, renames paired as `git show` pairs them.
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_tree(&diff_raw, r, old_tree.get(), tree.get(), &opts) != 0)
        return unexpected(from_git_error());
    GitDiff diff(diff_raw);
    const RenameEnds ends = rename_ends(diff.get());
    auto renames = find_renames(r, ends, diff_rename_limit(r));
    if (!renames) return unexpected(std::move(renames).error());

    auto files = changed_files_with_renames(r, diff.get(), false, ends, *renames);
    if (!files) return unexpected(std::move(files).error());

    pg::CommitDetail detail;
    detail.node = build_commit_node(commit.get(), 0, 0, {}, badges);
    detail.files = std::move(*files);
    return detail;
}

}  // namespace lurvik
