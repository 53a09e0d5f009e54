/*
 * Builds the detail of one commit: its node and the files it changed against its first parent. The
 * commit id is parsed and looked up, the two trees are compared, renames are paired, and each
 * remaining delta becomes one row. Raw libgit2 pointers go into owning wrappers right after the
 * call that fills them, so the early returns release them. Any failing libgit2 call here ends the
 * request with an error, except the rename search.
 */
#include "git_commit_detail.h"

#include <fmt/format.h>

#include <algorithm>

#include "git_graph.h"
#include "git_repo.h"
#include "text_util.h"

namespace lurvik {

namespace pg = proto::git;

namespace {

// The result can differ from the stored bytes: invalid UTF-8 is replaced and each backslash
// becomes a slash. A null path gives an empty text.
std::string diff_path_text(const char* path) {
    std::string text = textutil::lossy_utf8(path ? path : "");
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

pg::GitFileStatus status_of(git_delta_t kind) {
    switch (kind) {
        case GIT_DELTA_ADDED: return pg::GitFileStatus::Added;
        case GIT_DELTA_DELETED: return pg::GitFileStatus::Deleted;
        case GIT_DELTA_RENAMED: return pg::GitFileStatus::Renamed;
        case GIT_DELTA_UNTRACKED: return pg::GitFileStatus::Untracked;
        case GIT_DELTA_CONFLICTED: return pg::GitFileStatus::Conflicted;
        // Takes the remaining kinds too, so a copy or a change of file type is shown as modified.
        default: return pg::GitFileStatus::Modified;
    }
}

// One row per delta, with the line counts of its patch (a binary file counts 0 and 0).
Result<std::vector<pg::GitChangedFile>> changed_files(git_diff* diff) {
    std::vector<pg::GitChangedFile> rows;
    const std::size_t n = git_diff_num_deltas(diff);
    rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        pg::GitChangedFile row;
        // The new side names the row; the old path stands in when the new side has none.
        const char* path = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
        row.path = diff_path_text(path);
        // The old path is filled in only where it tells something new; for other kinds it stays
        // unset.
        if (delta->status == GIT_DELTA_RENAMED || delta->status == GIT_DELTA_COPIED)
            if (delta->old_file.path) row.old_path = diff_path_text(delta->old_file.path);
        row.status = status_of(delta->status);
        git_patch* patch_raw = nullptr;
        if (git_patch_from_diff(&patch_raw, diff, i) != 0) return unexpected(DaemonError::from_git_error());
        GitPatch patch(patch_raw);
        // libgit2 can succeed without giving a patch, as for a binary file; the counts then keep
        // their initial values.
        if (patch) {
            std::size_t context = 0, additions = 0, deletions = 0;
            if (git_patch_line_stats(&context, &additions, &deletions, patch.get()) != 0)
                return unexpected(DaemonError::from_git_error());
            row.additions = additions;
            row.deletions = deletions;
        }
        row.staged = false;
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace

Result<pg::CommitDetail> commit_detail(const std::filesystem::path& root, std::string_view sha) {
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    git_repository* r = repo->get();

    git_oid oid;
    // The length is passed because a string_view need not end in NUL. An abbreviated id is not
    // expanded: libgit2 fills the missing digits with zeros, so the lookup below needs the full
    // id.
    if (git_oid_fromstrn(&oid, sha.data(), sha.size()) != 0) {
        // The reply carries its own message, so libgit2's stored error is dropped and cannot be
        // taken for that of a later call.
        git_error_clear();
        return unexpected(DaemonError::bad_request(fmt::format("invalid commit sha: {}", sha)));
    }

    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, r, &oid) != 0) return unexpected(DaemonError::from_git_error());
    GitCommit commit(commit_raw);
    const RefBadgeMap badges = collect_ref_badges(r);

    git_tree* tree_raw = nullptr;
    if (git_commit_tree(&tree_raw, commit.get()) != 0) return unexpected(DaemonError::from_git_error());
    GitTree tree(tree_raw);

    // Stays null for a commit without parents. libgit2 reads a null tree as an empty one, so each
    // file of a root commit appears as added.
    GitTree old_tree;
    if (git_commit_parentcount(commit.get()) > 0) {
        git_commit* parent_raw = nullptr;
        // Only the first parent is compared, so a merge shows what it brought into the branch it
        // was made on.
        if (git_commit_parent(&parent_raw, commit.get(), 0) != 0) return unexpected(DaemonError::from_git_error());
        GitCommit parent(parent_raw);
        git_tree* parent_tree = nullptr;
        if (git_commit_tree(&parent_tree, parent.get()) != 0) return unexpected(DaemonError::from_git_error());
        // The tree is an object of its own and stays valid after the parent is released at the end
        // of this block.
        old_tree.reset(parent_tree);
    }

    git_diff* diff_raw = nullptr;
    if (git_diff_tree_to_tree(&diff_raw, r, old_tree.get(), tree.get(), nullptr) != 0)
        return unexpected(DaemonError::from_git_error());
    GitDiff diff(diff_raw);
    // The search changes the diff in place, so it must run before the rows are built: "a.txt"
    // deleted and "b.txt" added with the same content become one renamed row instead of two.
    git_diff_find_options find = GIT_DIFF_FIND_OPTIONS_INIT;
    find.flags = GIT_DIFF_FIND_RENAMES;
    if (git_diff_find_similar(diff.get(), &find) != 0) git_error_clear();  // no renames then

    auto files = changed_files(diff.get());
    if (!files) return unexpected(std::move(files).error());

    pg::CommitDetail detail;
    detail.node = build_commit_node(commit.get(), 0, 0, {}, badges);
    detail.files = std::move(*files);
    return detail;
}

}  // namespace lurvik
