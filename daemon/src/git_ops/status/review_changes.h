#pragma once
// What changed in a workspace since a baseline, as review sees it: each changed file with its
// hunks' identities and line counts. The review marks are applied above git (review_overview/).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/status/parallel_workdir_diff.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// One changed file as git gives it to the overview: everything but the review marks.
struct ReviewChange {
    std::string path;
    proto::git::GitFileStatus status = proto::git::GitFileStatus::Modified;
    bool staged = false;
    std::int64_t modified_ms = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    // The hunks' identities; a binary or deleted file without hunks, or one whose content is not
    // present, has one status hash.
    std::vector<std::string> hunk_hashes;
    // Why a side's content could not be read (promised_objects.h): the counts are unknown then.
    std::optional<std::string> not_present = std::nullopt;
    bool operator==(const ReviewChange&) const = default;
};
// In diff order.
using ReviewChanges = std::vector<ReviewChange>;

// The same from `head_to_index`, HEAD's tree against the index without renames looked for (a
// review diff against HEAD starts from it): only its added and deleted paths are diffed again, to
// pair renames, and only when there are both, with the paths marked with `git add -N` (the index
// holds them as staged empty files, which git does not stage). The pairs found (old path, new
// path) go to `renames` when given.
VoidResult staged_paths_from(git_repository* repo, git_diff* head_to_index, std::unordered_set<std::string>& out,
                             std::vector<std::pair<std::string, std::string>>* renames = nullptr);

// With the staged paths already known, and optionally only `paths` (repository-relative, no
// patterns; a folder stands for everything below it).
struct ReviewScope {
    const std::vector<std::string>* paths;  // null: every path
    const std::unordered_set<std::string>& staged;
};

// The baseline tree against the working tree with the index, untracked files included, from an
// open repository (a large working tree read on several threads, as `split` says). An
// unresolvable baseline is an error (see resolve_baseline_tree). Without a scope the staged paths
// are read too, into `staged_read` when given. `status_map`, when given, gets the status map
// read_status_map would give, where the same reading of the working tree gives it (against HEAD's
// own tree, read on several threads), and none elsewhere. Without a scope, the paths of both are
// the workspace's (workspace_paths.h): a root below the repository's top sees its own files only.
// `unstaged_rows`, when given, gets the repository's unstaged rows workdir_changed_files would
// give, where the same reading of the working tree gives them (tree_to_workdir_diff), and none
// elsewhere; they are the whole repository's, whatever the root.
Result<ReviewChanges> collect_review_changes(
    git_repository* repo, const std::filesystem::path& root, std::string_view baseline,
    const ReviewScope* scope = nullptr, const WorkdirDiffOptions& split = {},
    std::unordered_set<std::string>* staged_read = nullptr, std::optional<StatusMap>* status_map = nullptr,
    std::optional<std::vector<proto::git::GitChangedFile>>* unstaged_rows = nullptr);
// The same from a freshly opened repository; no repository gives no changes.
Result<ReviewChanges> collect_review_changes(const std::filesystem::path& root, std::string_view baseline);

}  // namespace lurvik
