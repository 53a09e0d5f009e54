// The diff of one file in each mode, and of one file in a commit.
#include "git_ops/status/git_file_diff.h"
#include "git_ops/repository/filter_process_scope.h"

#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/git_contents.h"
#include "git_ops/diff/git_hunks.h"
#include "git_ops/repository/repo_head.h"

#include <fmt/format.h>

#include <functional>

#include "base/path_text.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/diff_too_large.h"
#include "git_ops/diff/unhashed_files.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/shallow_roots.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/paired_rename.h"
#include "git_ops/status/untracked_listing.h"

namespace lurvik {

using proto::git::FileDiffPayload;

// ------------------------------------------------------------------ file diff

namespace {

// The path literally: as a pattern libgit2 would cut it at a line feed and trim trailing blanks.
// With `renamed_from`, that path too (a rename's other end).
git_diff_options path_diff_options(const std::string& path, char** pathspec_storage, bool untracked,
                                   const std::optional<std::string>& renamed_from = std::nullopt) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    pathspec_storage[0] = const_cast<char*>(path.c_str());
    opts.pathspec.strings = pathspec_storage;
    opts.pathspec.count = 1;
    if (renamed_from) {
        pathspec_storage[1] = const_cast<char*>(renamed_from->c_str());
        opts.pathspec.count = 2;
    }
    if (untracked)
        opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    return opts;
}

// The old path of the delta a diff of `path` shows as a rename, as extract_hunks_from_diff
// gives it.
std::optional<std::string> renamed_from(git_diff* diff, std::string_view path) {
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta->status != GIT_DELTA_RENAMED) continue;
        if (decode_delta_path(delta->new_file.path) == path || decode_delta_path(delta->old_file.path) == path)
            return decode_delta_path(delta->old_file.path);
    }
    return std::nullopt;
}

// Whether the delta of `path` has a submodule's commit on either side.
bool names_submodule(git_diff* diff, std::string_view path) {
    for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (decode_delta_path(d->new_file.path) != path && decode_delta_path(d->old_file.path) != path) continue;
        if (d->old_file.mode == GIT_FILEMODE_COMMIT || d->new_file.mode == GIT_FILEMODE_COMMIT) return true;
    }
    return false;
}

// Where each side of the payload is read from, and how.
struct PayloadSides {
    std::function<DiffSideSource(std::string_view)> locate_old;
    std::function<DiffSideSource()> locate_new;
    std::function<std::pair<std::string, bool>(std::string_view)> read_old;
    std::function<std::pair<std::string, bool>()> read_new;
};

// Shared tail of every payload builder. A side above the preview limit is measured, never read
// nor cut into hunks. The hunks' patches name the file `shown`, as the client names it.
Result<FileDiffPayload> build_payload(git_repository* repo, git_diff* diff, const DiffNewSide& new_side,
                                      std::string_view path, std::string_view shown, const ReviewedSet& reviewed,
                                      const PayloadSides& sides, bool synthesize_new_files) {
    FileDiffPayload payload;
    payload.path = std::string(path);
    // A side whose content is not present (a partial clone's remote out of reach) is said to be,
    // as git's diff fails on it, rather than read as empty.
    const bool new_side_stored = new_side.working_tree_of == nullptr;
    fetch_promised_blobs(repo, diff, new_side_stored);
    for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (decode_delta_path(d->new_file.path) != path && decode_delta_path(d->old_file.path) != path) continue;
        if (auto reason = not_present_reason(repo, d, new_side_stored)) {
            payload.old_path = renamed_from(diff, path);
            payload.not_present = std::move(reason);
            return payload;
        }
    }
    if (auto old_path = renamed_from(diff, path);
        auto too_large = diff_too_large(sides.locate_old(old_path ? std::string_view(*old_path) : path),
                                        sides.locate_new(), big_file_threshold(repo))) {
        payload.old_path = std::move(old_path);
        payload.is_binary = too_large->binary;
        payload.too_large = too_large->sizes;
        return payload;
    }
    // git's diff leaves out a submodule its configured `ignore` hides, and one whose only change is
    // untracked files.
    const SubmoduleIgnores submodules = SubmoduleIgnores::of(repo);
    for (std::size_t i = 0, n = git_diff_num_deltas(diff); i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (decode_delta_path(d->new_file.path) == path &&
            (submodules.hides(repo, d) || diff_leaves_out_untracked_only(repo, d)))
            return payload;
    }
    auto extracted = extract_hunks_from_diff(diff, path, reviewed, new_side, shown);
    if (!extracted) return unexpected(std::move(extracted).error());
    if (names_submodule(diff, path)) {
        // A pointer's sides are the lines git's diff writes for it, "Subproject commit <sha>" (with
        // "-dirty" for changes inside it), as its hunks hold them.
        payload.is_submodule = true;
        for (const auto& h : extracted->hunks)
            for (const auto& l : h.lines) {
                if (l.kind != proto::git::DiffLineKind::Addition) payload.old_content += l.content + "\n";
                if (l.kind != proto::git::DiffLineKind::Deletion) payload.new_content += l.content + "\n";
            }
        payload.hunks = std::move(extracted->hunks);
        return payload;
    }
    payload.old_path = extracted->old_path;
    auto [old_text, old_binary] = sides.read_old(extracted->old_path ? std::string_view(*extracted->old_path) : path);
    auto [new_text, new_binary] = sides.read_new();
    payload.hunks = std::move(extracted->hunks);
    if (synthesize_new_files && payload.hunks.empty() && !extracted->is_binary && !old_binary && !new_binary &&
        !new_text.empty() && old_text.empty())
        payload.hunks = synthesize_untracked_hunk(path, new_text, reviewed, shown);
    payload.is_binary = extracted->is_binary || old_binary || new_binary;
    payload.old_content = std::move(old_text);
    payload.new_content = std::move(new_text);
    return payload;
}

}  // namespace

namespace {

// What every way of diffing one file needs.
struct FileDiffTarget {
    git_repository* repo;
    const std::filesystem::path& root;
    std::string_view path;
    const ReviewedSet& reviewed;
    std::string_view shown;  // the path as the workspace names it: what the hunks' patches name
};

// The file as one commit changed it, against its first parent (or nothing), seen from the
// workspace's `folder` (empty at the top).
Result<FileDiffPayload> commit_file_diff(const FileDiffTarget& t, std::string folder, const std::string& commit_sha) {
    git_repository* repo = t.repo;
    const std::string path_text(t.path);
    char* pathspec[2];
    git_oid oid;
    if (git_oid_fromstrn(&oid, commit_sha.data(), commit_sha.size()) != 0)
        return unexpected(DaemonError::bad_request(fmt::format("invalid commit sha: {}", commit_sha)));
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &oid) != 0) return unexpected(from_git_error());
    GitCommit commit_owned(commit);
    git_tree* new_tree = nullptr;
    if (git_commit_tree(&new_tree, commit) != 0) return unexpected(from_git_error());
    GitTree new_tree_owned(new_tree);
    GitTree old_tree_owned;
    // A shallow clone's boundary commit, like a root, against nothing.
    if (ShallowRoots::of(repo).parent_count(commit) > 0) {
        git_commit* parent = nullptr;
        if (git_commit_parent(&parent, commit, 0) != 0) return unexpected(from_git_error());
        GitCommit parent_owned(parent);
        git_tree* old_tree = nullptr;
        if (git_commit_tree(&old_tree, parent) != 0) return unexpected(from_git_error());
        old_tree_owned.reset(old_tree);
    }
    // A path `git show` pairs as a rename is shown against its old path, as the commit lists it;
    // from a folder, as `git show --relative` there pairs them: only the folder's files, limited
    // before renames are paired (one across its edge is an addition or a deletion).
    git_diff_options whole_opts = GIT_DIFF_OPTIONS_INIT;
    whole_opts.flags |= GIT_DIFF_INCLUDE_TYPECHANGE;
    char* folder_spec = folder.data();
    if (!folder.empty()) {
        whole_opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        whole_opts.pathspec = {&folder_spec, 1};
    }
    git_diff* whole = nullptr;
    if (git_diff_tree_to_tree(&whole, repo, old_tree_owned.get(), new_tree, &whole_opts) != 0)
        return unexpected(from_git_error());
    const GitDiff whole_owned(whole);
    auto from = rename_source_of(repo, whole, t.path);
    if (!from) return unexpected(std::move(from).error());
    auto opts = path_diff_options(path_text, pathspec, false, *from);
    git_diff* diff = nullptr;
    if (git_diff_tree_to_tree(&diff, repo, old_tree_owned.get(), new_tree, &opts) != 0)
        return unexpected(from_git_error());
    GitDiff diff_owned(diff);
    if (*from)
        if (auto paired = pair_as_rename(diff, **from, path_text); !paired)
            return unexpected(std::move(paired).error());
    const PayloadSides sides{
        [&](std::string_view p) { return side_in_tree(repo, old_tree_owned.get(), p); },
        [&] { return side_in_tree(repo, new_tree, t.path); },
        [&](std::string_view p) { return read_blob_from_tree(repo, old_tree_owned.get(), p); },
        [&] { return read_blob_from_tree(repo, new_tree, t.path); },
    };
    return build_payload(repo, diff, DiffNewSide::stored(repo), t.path, t.shown, t.reviewed, sides, false);
}

// The working copy against the index.
Result<FileDiffPayload> workdir_file_diff(const FileDiffTarget& t) {
    git_repository* repo = t.repo;
    const std::string path_text(t.path);
    char* pathspec[1];
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    GitIndex index_owned(index);
    auto opts = path_diff_options(path_text, pathspec, true);
    const SkippedEntries skipped(repo, index);
    skipped.apply(opts);
    SubmoduleIgnores::of(repo).widen(opts);  // judged by the configured levels when the payload is built
    git_diff* diff = nullptr;
    if (UnhashedFiles(repo).run(index, [&] { return git_diff_index_to_workdir(&diff, repo, index, &opts); }) != 0)
        return unexpected(from_git_error());
    GitDiff diff_owned(diff);
    if (auto taken = skipped.add_taken_back(repo, diff, opts); !taken) return unexpected(std::move(taken).error());
    // A file git does not read (assume-unchanged, skip-worktree) is its index entry to git.
    const bool entry_is_file = index_stands_for_file(repo, path_text.c_str());
    const PayloadSides sides{
        [&](std::string_view p) { return side_in_index(repo, index, p); },
        [&] { return entry_is_file ? side_in_index(repo, index, t.path) : side_in_workdir(t.root, t.path); },
        [&](std::string_view p) { return read_blob_from_index(repo, index, p); },
        [&] {
            return entry_is_file ? read_blob_from_index(repo, index, t.path) : read_workdir_text(repo, t.root, t.path);
        },
    };
    return build_payload(repo, diff, DiffNewSide::working_tree(repo, opts), t.path, t.shown, t.reviewed, sides, true);
}

// The index against HEAD (nothing when HEAD is unborn).
Result<FileDiffPayload> staged_file_diff(const FileDiffTarget& t) {
    git_repository* repo = t.repo;
    const std::string path_text(t.path);
    char* pathspec[1];
    auto tree = head_tree(repo);
    git_tree* tree_ptr = tree ? tree->get() : nullptr;
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    GitIndex index_owned(index);
    auto opts = path_diff_options(path_text, pathspec, false);
    git_diff* diff = nullptr;
    if (git_diff_tree_to_index(&diff, repo, tree_ptr, index, &opts) != 0) return unexpected(from_git_error());
    GitDiff diff_owned(diff);
    const PayloadSides sides{
        [&](std::string_view p) { return side_in_tree(repo, tree_ptr, p); },
        [&] { return side_in_index(repo, index, t.path); },
        [&](std::string_view p) { return read_blob_from_tree(repo, tree_ptr, p); },
        [&] { return read_blob_from_index(repo, index, t.path); },
    };
    return build_payload(repo, diff, DiffNewSide::stored(repo), t.path, t.shown, t.reviewed, sides, false);
}

// The working copy (through the index) against the baseline's tree.
Result<FileDiffPayload> baseline_file_diff(const FileDiffTarget& t, std::string_view baseline) {
    git_repository* repo = t.repo;
    const std::string path_text(t.path);
    char* pathspec[1];
    auto resolved = resolve_baseline_tree(repo, baseline);
    if (!resolved) return unexpected(std::move(resolved).error());
    const auto& tree = *resolved;
    git_tree* tree_ptr = tree ? tree->get() : nullptr;
    auto opts = path_diff_options(path_text, pathspec, true);
    const SkippedEntries skipped(repo, nullptr);
    skipped.apply(opts);
    SubmoduleIgnores::of(repo).widen(opts);
    git_diff* diff = nullptr;
    if (UnhashedFiles(repo).run(nullptr,
                                [&] { return git_diff_tree_to_workdir_with_index(&diff, repo, tree_ptr, &opts); }) != 0)
        return unexpected(from_git_error());
    GitDiff diff_owned(diff);
    if (auto taken = skipped.add_taken_back(repo, diff, opts); !taken) return unexpected(std::move(taken).error());
    // A file git does not read (assume-unchanged, skip-worktree) is its index entry to git.
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    GitIndex index_owned(index);
    const bool entry_is_file = index_stands_for_file(repo, path_text.c_str());
    const PayloadSides sides{
        [&](std::string_view p) { return side_in_tree(repo, tree_ptr, p); },
        [&] { return entry_is_file ? side_in_index(repo, index, t.path) : side_in_workdir(t.root, t.path); },
        [&](std::string_view p) { return read_blob_from_tree(repo, tree_ptr, p); },
        [&] {
            return entry_is_file ? read_blob_from_index(repo, index, t.path) : read_workdir_text(repo, t.root, t.path);
        },
    };
    auto payload =
        build_payload(repo, diff, DiffNewSide::working_tree(repo, opts), t.path, t.shown, t.reviewed, sides, true);
    // A file taken from the index but kept: its deletion, then the untracked file in full, as the
    // review lists it (unless no untracked file is listed).
    if (payload && !payload->is_binary && !payload->too_large && git_diff_num_deltas(diff) == 1 &&
        untracked_beside_deletion(repo, git_diff_get_delta(diff, 0)) && status_lists_untracked(repo))
        for (auto& h : synthesize_untracked_hunk(t.path, payload->new_content, t.reviewed, t.shown))
            payload->hunks.push_back(std::move(h));
    return payload;
}

}  // namespace

DiffMode diff_mode_for_query(const std::optional<std::string>& scope, std::optional<bool> staged, bool baseline_given) {
    if (scope == "head") return DiffMode::Head;
    if (scope == "staged") return DiffMode::Staged;
    if (scope == "workdir") return DiffMode::Workdir;
    if (staged) return *staged ? DiffMode::Staged : DiffMode::Workdir;
    return baseline_given ? DiffMode::Head : DiffMode::Workdir;
}

Result<FileDiffPayload> file_diff(const ReviewedSet& reviewed, const std::filesystem::path& root, std::string_view path,
                                  DiffMode mode, std::string_view baseline,
                                  const std::optional<std::string>& commit_sha) {
    if (auto nul = refuse_nul_in_path(path); !nul) return unexpected(std::move(nul).error());
    const FilterProcessScope filters;
    auto opened = open_repo(root);
    if (!opened) return unexpected(std::move(opened).error());
    return file_diff(reviewed, opened->get(), root, path, mode, baseline, commit_sha);
}

Result<FileDiffPayload> file_diff(const ReviewedSet& reviewed, git_repository* repo, const std::filesystem::path& root,
                                  std::string_view path, DiffMode mode, std::string_view baseline,
                                  const std::optional<std::string>& commit_sha) {
    if (auto nul = refuse_nul_in_path(path); !nul) return unexpected(std::move(nul).error());
    auto where = locate_workspace_in_repo(repo, root);
    if (!where) return unexpected(std::move(where).error());
    // A commit's file as the commit's detail lists it: named from the workspace's folder, whether
    // or not the work tree holds it now.
    if (commit_sha) {
        if (auto checked = fs_ops::check_path_text(path); !checked) return unexpected(std::move(checked).error());
        const std::string in_repo = where->prefix + std::string(path);
        auto diff = commit_file_diff(FileDiffTarget{repo, root, in_repo, reviewed, path}, where->prefix, *commit_sha);
        if (!diff) return diff;
        diff->path = std::string(path);
        if (diff->old_path) diff->old_path = workspace_path_of(*where, *diff->old_path);
        return diff;
    }
    // The path as the workspace names it, refused where git refuses it; the diff is git's of the
    // index path, read from the work tree's top.
    auto named = resolve_git_path(repo, *where, root, path);
    if (!named) return unexpected(std::move(named).error());
    // The hunks' patches name the file as the workspace does: what a hunk action takes back.
    const std::string shown = named->index_path.substr(where->prefix.size());
    const FileDiffTarget target{repo, where->workdir, named->index_path, reviewed, shown};
    Result<FileDiffPayload> diff = [&] {
        switch (mode) {
            case DiffMode::Workdir: return workdir_file_diff(target);
            case DiffMode::Staged: return staged_file_diff(target);
            case DiffMode::Head:
            default: return baseline_file_diff(target, baseline);
        }
    }();
    if (!diff) return diff;
    diff->path = std::string(path);
    if (diff->old_path) diff->old_path = workspace_path_of(*where, *diff->old_path);
    return diff;
}

}  // namespace lurvik
