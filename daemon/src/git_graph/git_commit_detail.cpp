#include "git_graph/git_commit_detail.h"

#include <fmt/format.h>

#include <algorithm>

#include "git_graph/git_graph.h"
#include "git_ops/git_ops.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/shallow_roots.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/staged_renames.h"

namespace lurvik {

namespace pg = proto::git;

Result<pg::CommitDetail> commit_detail(const std::filesystem::path& root, std::string_view sha) {
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return commit_detail(repo->get(), root, sha);
}

namespace {

// The lines of one side of a type change, as git counts them: the side deleted or added whole
// (none for a submodule, or a side taken for binary).
Result<std::size_t> type_change_side_lines(git_repository* r, const git_diff_file& side, bool old_side) {
    if (side.mode != GIT_FILEMODE_BLOB && side.mode != GIT_FILEMODE_BLOB_EXECUTABLE && side.mode != GIT_FILEMODE_LINK)
        return std::size_t{0};
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, r, &side.id) != 0) return unexpected(from_git_error());
    const GitBlob blob(raw);
    git_patch* patch_raw = nullptr;
    const int made = old_side ? git_patch_from_blobs(&patch_raw, raw, side.path, nullptr, side.path, nullptr)
                              : git_patch_from_blobs(&patch_raw, nullptr, side.path, raw, side.path, nullptr);
    if (made != 0) return unexpected(from_git_error());
    const GitPatch patch(patch_raw);
    std::size_t context = 0, additions = 0, deletions = 0;
    if (git_patch_line_stats(&context, &additions, &deletions, patch_raw) != 0) return unexpected(from_git_error());
    return old_side ? deletions : additions;
}

}  // namespace

Result<pg::CommitDetail> commit_detail(git_repository* r, const std::filesystem::path& root, std::string_view sha) {
    auto where = locate_workspace_in_repo(r, root);
    if (!where) return unexpected(std::move(where).error());
    git_oid oid;
    if (git_oid_fromstrn(&oid, sha.data(), sha.size()) != 0) {
        git_error_clear();
        return unexpected(DaemonError::bad_request(fmt::format("invalid commit sha: {}", sha)));
    }

    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, r, &oid) != 0) return unexpected(from_git_error());
    GitCommit commit(commit_raw);
    auto collected = collect_ref_badges(r);
    if (!collected) return unexpected(std::move(collected).error());
    const RefBadgeMap& badges = *collected;

    git_tree* tree_raw = nullptr;
    if (git_commit_tree(&tree_raw, commit.get()) != 0) return unexpected(from_git_error());
    GitTree tree(tree_raw);

    // Against the first parent; a shallow clone's boundary commit, like a root, against nothing.
    const ShallowRoots shallow = ShallowRoots::of(r);
    GitTree old_tree;
    if (shallow.parent_count(commit.get()) > 0) {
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
    // A workspace below the top sees the commit as `git show --relative` there does: only its
    // folder's files, limited before renames are paired (one across its edge is an addition or a
    // deletion), named from the folder.
    std::string folder = where->prefix;
    char* folder_spec = folder.data();
    if (!folder.empty()) {
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec = {&folder_spec, 1};
    }
    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_tree(&diff_raw, r, old_tree.get(), tree.get(), &opts) != 0)
        return unexpected(from_git_error());
    GitDiff diff(diff_raw);
    const RenameEnds ends = rename_ends(diff.get());
    auto renames =
        diff_pairs_renames(r) ? find_renames(r, ends, diff_rename_limit(r)) : Result<StagedRenames>(StagedRenames{});
    if (!renames) return unexpected(std::move(renames).error());

    auto files = changed_files_with_renames(r, diff.get(), false, ends, *renames);
    if (!files) return unexpected(std::move(files).error());
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
        if (d->status != GIT_DELTA_TYPECHANGE || d->new_file.path == nullptr) continue;
        auto row = std::ranges::find_if(*files, [&](const auto& f) { return f.path == d->new_file.path; });
        if (row == files->end()) continue;
        auto deleted = type_change_side_lines(r, d->old_file, true);
        auto added = deleted ? type_change_side_lines(r, d->new_file, false) : Result<std::size_t>(0);
        if (!deleted || !added) {
            // git show fails on a side it cannot read: its lines are unknown, not none.
            if (auto reason = not_present_reason(r, d, true)) {
                row->additions = row->deletions = std::nullopt;
                row->not_present = std::move(reason);
                continue;
            }
            return unexpected(!deleted ? std::move(deleted).error() : std::move(added).error());
        }
        row->deletions = *deleted;
        row->additions = *added;
    }

    pg::CommitDetail detail;
    detail.node = build_commit_node(commit.get(), 0, 0, {}, badges, shallow);
    for (auto& f : *files) {
        f.path = workspace_path_of(*where, f.path).value_or(f.path);
        if (f.old_path) f.old_path = workspace_path_of(*where, *f.old_path);
    }
    detail.files = std::move(*files);
    return detail;
}

}  // namespace lurvik
