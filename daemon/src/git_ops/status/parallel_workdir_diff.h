#pragma once
// The working-tree half of a status (index to working tree, untracked files recursed) on
// several threads. libgit2 walks the tree and reads changed files on one thread; on a large
// index that walk is most of a cold status, and it spreads well: the tree is cut into
// groups of paths, each diffed on its own with a literal path list.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "protocol/git.h"

namespace lurvik {

// The index-to-working-tree diff a status reads its unstaged rows from; a type change is one row,
// as git lists it.
inline constexpr std::uint32_t kStatusWorkdirDiffFlags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                                                         GIT_DIFF_SHOW_UNTRACKED_CONTENT | GIT_DIFF_INCLUDE_TYPECHANGE;

struct WorkdirDiffOptions {
    // An index with fewer entries is diffed in one go: there the threads cost more than they save.
    // Above it a split pays even with few changes, and a change to thousands of files (a
    // codemod), whose reading and counting is most of the time, is spread over the threads.
    std::size_t split_from_entries = 2000;
    // Threads diffing at once, the calling one included; 0 takes the hardware's concurrency, at most 4
    // (each reads an index of its own: more threads cost more memory than they save time).
    unsigned threads = 0;
};

// Repository-relative paths that cover `repo`'s working tree and `index` exactly once (no
// path is another's folder), in at most `groups` non-empty lists of about equal index weight.
// Top-level entries stand for themselves; a folder holding a large share of the index is
// replaced by its own entries (its listing joined with the index paths directly under it,
// as deleted tracked files exist only in the index), and so on down.
std::vector<std::vector<std::string>> workdir_partitions(git_repository* repo, git_index* index, std::size_t groups);

// The unstaged rows of `repo`, exactly as changed_files_from_diff gives them for the whole
// index-to-working-tree diff and in that diff's order. A large index is diffed in groups on
// several threads, each with a repository of its own. `alongside`, when given, runs on the
// calling thread while the other threads diff (it may use `repo`).
Result<std::vector<proto::git::GitChangedFile>> workdir_changed_files(git_repository* repo,
                                                                      const WorkdirDiffOptions& options,
                                                                      const std::function<void()>& alongside = {});

// The diff of `tree` to the working tree through the index, as git_diff_tree_to_workdir_with_index
// gives it with `opts`. Without a pathspec and on a large index, the working-tree half is diffed in
// groups on several threads, each with a repository of its own, and merged into the tree's diff
// against the index (read meanwhile on the calling thread). `alongside`, when given, runs on the
// calling thread while the working tree is read (it may use `repo`). `index_half`, when given, is
// handed the tree's diff against the index on the calling thread before the working tree's half
// is merged into it (only when the diff is split). `halves`, when given, is handed both halves of
// the diff returned, on the calling thread before they are merged, or nulls when it was not split.
// `repositories`, when given, gets the untracked folders holding a repository that git lists and
// the diff left out (nested_repos.h), in path order, before `halves` is handed a split diff.
// `unstaged_rows`, when given, gets the rows workdir_changed_files gives, read on each thread from
// the working-tree half it diffed (so the status needs no reading of its own), when `opts` are
// those of a status's diff but for type changes and the diff was split with none among them and
// no row failed to read; none otherwise.
using DiffHalves = std::function<void(git_diff* index_half, const std::vector<GitDiff>* workdir_parts)>;
Result<GitDiff> tree_to_workdir_diff(git_repository* repo, git_tree* tree, const git_diff_options& opts,
                                     const WorkdirDiffOptions& options = {},
                                     const std::function<void()>& alongside = {},
                                     const std::function<void(git_diff*)>& index_half = {},
                                     const DiffHalves& halves = {}, std::vector<std::string>* repositories = nullptr,
                                     std::optional<std::vector<proto::git::GitChangedFile>>* unstaged_rows = nullptr);

}  // namespace lurvik
