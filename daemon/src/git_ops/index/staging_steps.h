/*
 * Offers the building blocks for changing index entries, from finding a path to putting the
 * finished index in place. A caller first gets a Worktree from locate_worktree, since confine
 * needs it to turn a path's text into the Target that clean_staged_hunk and status_of take.
 * Functions with a git_index parameter work on the index their caller holds, while the HEAD
 * lookups need only the repository. commit_index ends a change, and reaches the lock's commit only
 * with a successful result.
 */
#pragma once
// The steps staging a whole path and acting on a single hunk share (staging.cpp, hunk_actions.cpp):
// reading an entry on disk, in the index and in HEAD, and staging, unstaging or restoring it as git does.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/workspace_paths.h"
#include "os/process_runner.h"

namespace lurvik::staging {

using Worktree = WorkspaceInRepo;
using Target = GitPath;

Result<Worktree> locate_worktree(git_repository* repo, const std::filesystem::path& root);
// Links on the way are refused by default, so a caller that accepts them must say so.
Result<Target> confine(git_repository* repo, const Worktree& wt, const std::filesystem::path& root,
                       std::string_view text, LinkOnTheWay links = LinkOnTheWay::Refused);
bool entry_exists(const std::filesystem::path& p);
DaemonError not_a_file(std::string_view text);
// An empty optional differs from an empty string, which is the content of an empty file.
std::optional<std::string> read_whole(git_repository* repo, const std::filesystem::path& p);
std::optional<std::string> entry_bytes(git_repository* repo, const std::filesystem::path& p);
Result<GitIndex> repo_index(git_repository* repo);
std::optional<std::string> index_content(git_repository* repo, git_index* index, const std::string& path);
std::optional<GitTreeEntry> head_entry(git_repository* repo, const std::string& path);
std::optional<std::string> head_content(git_repository* repo, const std::string& path);
VoidResult sides_present(git_repository* repo, git_index* index, const std::string& path, bool head_too);
std::optional<std::uint32_t> head_mode(git_repository* repo, const std::string& path);
void add_literal_pathspecs(std::vector<std::string>& specs, std::string_view path, bool folder);
VoidResult clean_staged_hunk(git_repository* repo, const Target& t, ProcessRunner& processes);
VoidResult encoding_kept_alike(git_repository* repo, const std::string& index_path, std::string_view text);
bool git_leaves_alone(git_repository* repo, const git_index_entry* entry, const std::filesystem::path& on_disk);
DaemonError outside_sparse_checkout(std::string_view text);
VoidResult stage_in(git_repository* repo, const std::filesystem::path& root, const std::vector<std::string>& paths,
                    ProcessRunner& processes, std::vector<std::string>* passed_over = nullptr,
                    std::vector<std::string>* ignored = nullptr);
VoidResult unstage_in(git_repository* repo, const std::filesystem::path& root, const std::vector<std::string>& paths);
unsigned status_of(git_repository* repo, git_index* index, const Target& t);
// Test the Result before its value: a Result holding false still converts to true.
Result<bool> index_holds(git_repository* repo, git_index* index, const Worktree& wt, const std::string& path);

// Puts the index that a successful action left in place; the lock goes either way.
template <class T>
Result<T> commit_index(IndexLock& lock, Result<T> result,
                       IndexLock::Unchanged unchanged = IndexLock::Unchanged::Rewritten) {
    // A failed action returns before the commit, so its partial index changes are not put in place
    // here.
    if (!result) return result;
    // A failed commit replaces a successful result with its own error, so success means both steps
    // worked.
    if (auto put = lock.commit(unchanged); !put) return unexpected(std::move(put).error());
    return result;
}

}  // namespace lurvik::staging
