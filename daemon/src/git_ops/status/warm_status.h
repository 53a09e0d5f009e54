#pragma once
// Git answers kept warm per workspace: the last staged/unstaged rows, the last status map and the
// last review changes per baseline are kept and given again while nothing changed. The daemon's
// own writes and the watcher's reports without paths or of ignore-rule files drop them; a report
// of working-tree paths has the rows and the review changes read again for those paths alone
// (the status map too while they are files modified, clean or untracked: staged renames pair paths
// across the tree, so other changes have it computed whole). A workspace below the repository's top is
// brought up to date so too, its review changes only for changed contents (a path added or
// deleted there may pair with one outside it, which the watcher does not see). Each answer is
// also tied to the index file's stat data, HEAD and the repository's exclude file (and a
// baseline's tree for review changes), so changes the watcher does not report there are seen too.
// Requests that arrive while a computation runs wait for it and share its answer, while their
// work is still wanted (base/still_wanted.h) and for a bound: the computation may be stuck. Answers are
// kept only while the watcher vouches for the workspace (watched, not polling, no overflow since
// the answer was computed) and the index holds no path the watcher never reports; untracked such
// paths (a `node_modules` folder) are kept with their stat data, looked at on every request
// (unreported_stamp.h). Review changes read whole against HEAD also give the status map: one
// reading of the working tree serves the overview, the tree's git columns and the list's count.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/repo_cache.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/status/review_changes.h"

namespace lurvik {

struct WarmStatusHooks {
    // A number that stays the same while every change in the workspace is reported; 0 when
    // changes may go unreported (not watched, watch limit reached). Changes after an overflow.
    std::function<std::uint64_t(const std::string& workspace_id)> watch_epoch;
    // Whether changes of this repository-relative path are never reported by the watcher.
    std::function<bool(std::string_view relative_path)> unreported;
    // Called before a kept answer is looked at: hands every change made before the request to
    // changed() (the watcher otherwise does so at its next tick).
    std::function<void(const std::string& workspace_id)> catch_up;
};

class WarmStatus {
public:
    // `split` says how a large working tree is read on several threads; a request not given a
    // `wait_until` waits `computation_wait` at most for a computation running for another (then
    // the busy error; nobody_waits_error once its work is no longer wanted).
    WarmStatus(std::shared_ptr<RepoCache> repos, WarmStatusHooks hooks, WorkdirDiffOptions split = {},
               std::chrono::milliseconds computation_wait = kComputationWait);

    // The same bound as a wait for the repository itself.
    static constexpr std::chrono::milliseconds kComputationWait = RepoCache::kUseWait;

    // The status of the workspace's repository (the empty summary when there is none), shared with
    // the answer kept.
    Result<std::shared_ptr<const proto::git::GitStatusSummary>> status(const std::string& workspace_id,
                                                                       const std::filesystem::path& root);
    // Path to status, as collect_status_map gives it.
    StatusMap status_map(const std::string& workspace_id, const std::filesystem::path& root);
    // How many files the status lists (a staged rename is one), counted from the same map. With
    // `wait_until`, one still being computed for another request then is the busy error. With
    // `asked_at`, when the request began: a map read since then is counted as it is, with no
    // catch-up (the watch of a workspace being registered may still be set up).
    Result<std::uint64_t> listed_files(const std::string& workspace_id, const std::filesystem::path& root,
                                       std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt,
                                       std::optional<std::chrono::steady_clock::time_point> asked_at = std::nullopt);
    // The changes against the baseline, as collect_review_changes gives them (none when there is
    // no repository). Kept for a few baselines per workspace.
    // With `wait_until`, one still being computed for another request then is the busy error.
    Result<std::shared_ptr<const ReviewChanges>> review_changes(
        const std::string& workspace_id, const std::filesystem::path& root, std::string_view baseline,
        std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);
    // Repository flag and branch, from the open repository (with `wait_until`, a repository still
    // in use then is named from its files alone).
    RepoMeta repo_meta(const std::filesystem::path& root,
                       std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt);
    // The open repositories these answers come from (file diffs and index writes use them too).
    const std::shared_ptr<RepoCache>& repos() const { return repos_; }

    // Something in the workspace changed (the watcher's paths; empty for "anything").
    void changed(const std::string& workspace_id, const std::vector<std::string>& paths = {});
    // Every workspace may have changed (a write by the daemon itself).
    void changed_everywhere();
    // The workspace is gone: its answers and its open repository are dropped.
    void forget(const std::string& workspace_id);

    // How many times status rows, a status map or review changes were computed from the
    // repository, and how many of those only read the paths reported since the kept answer.
    std::uint64_t computations() const;
    std::uint64_t path_updates() const;

    struct Slot;
    struct Serving;

private:
    std::shared_ptr<Slot> slot(const std::string& workspace_id);
    Serving serving(const std::string& workspace_id, const std::filesystem::path& root,
                    std::optional<std::chrono::steady_clock::time_point> wait_until = std::nullopt,
                    std::optional<std::chrono::steady_clock::time_point> asked_at = std::nullopt);

    std::shared_ptr<RepoCache> repos_;
    WarmStatusHooks hooks_;
    WorkdirDiffOptions split_;
    std::chrono::milliseconds computation_wait_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<Slot>> slots_;
    std::shared_ptr<std::uint64_t> computations_;
    std::shared_ptr<std::uint64_t> path_updates_;
};

}  // namespace lurvik
