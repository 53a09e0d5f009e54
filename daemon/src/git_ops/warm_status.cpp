/*
 * Answers status, status map and review requests for a workspace from kept results as long as
 * nothing they depend on has changed. These requests go through `serve`, which admits one
 * computation per slot at a time and compares a key of generation, watch epoch, repository stamp
 * and an extra string. Change notices do not touch the kept answers; they raise the slot's
 * generation, so an older key no longer matches. `mutex_` guards the table of slots, a slot's own
 * mutex guards its bookkeeping, and the `computing` flag gives one thread the kept answers while
 * that mutex is released during the git work.
 */
#include "git_ops/warm_status.h"

#include <sys/stat.h>

#include <atomic>
#include <map>
#include <tuple>

#include "review/review_store.h"

namespace lurvik {

namespace {

// Identifies a file's state without reading it. The inode catches a file replaced by rename, even
// if size and modification time agree. Two absent files compare equal.
struct FileStamp {
    bool present = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// An empty name and a failed stat both give the default stamp, with `present` false.
FileStamp stamp_of(const std::string& file) {
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return {};
    // Seconds and nanoseconds are joined into one number, so 2 s and 5 ns become 2000000005 and
    // two writes within a second can still differ.
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// What a kept answer depends on besides the working tree the watcher reports on.
struct RepoStamp {
    FileStamp index;
    FileStamp exclude;
    std::string head_target;  // symbolic target of HEAD, or empty when detached
    std::string head_oid;     // empty while unborn
    bool operator==(const RepoStamp&) const = default;
};

// The path is asked of libgit2 rather than built by hand, because a linked worktree has its own
// index. An index without a file gives the absent stamp.
FileStamp index_stamp(git_repository* repo) {
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return {};
    }
    GitIndex owned(index);
    const char* file = git_index_path(index);
    return stamp_of(file ? file : "");
}

// HEAD is recorded both by name and by commit: switching between two branches on the same commit
// changes only the name, while a commit on the current branch changes only the id.
RepoStamp read_repo_stamp(git_repository* repo) {
    RepoStamp out;
    out.index = index_stamp(repo);
    out.exclude = stamp_of(std::string(git_repository_path(repo)) + "info/exclude");
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") == 0) {
        GitReference owned(head);
        if (const char* target = git_reference_symbolic_target(head)) out.head_target = target;
    }
    // The lookup fails on an unborn branch, which leaves the id empty; the error is then cleared,
    // as this is a normal state.
    git_oid oid;
    if (git_reference_name_to_id(&oid, repo, "HEAD") == 0) out.head_oid = oid_hex(&oid);
    git_error_clear();
    return out;
}

// Looks at the last path component only, so `src/.gitignore` matches and `.gitignore.bak` does
// not. Attribute files count as well.
bool is_ignore_rule_file(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == ".gitignore" || name == ".gitattributes";
}

// Review changes are kept for this many baselines per workspace (the least recently asked go).
constexpr std::size_t kKeptBaselines = 4;

}  // namespace

// What is kept for one workspace. Requests hold it by shared pointer, so it outlives its removal
// from the table while one is still running.
struct WarmStatus::Slot {
    // An answer is reused only if all four parts equal those of the current request.
    struct Key {
        std::uint64_t generation = 0;
        std::uint64_t epoch = 0;
        RepoStamp stamp;
        std::string extra;  // what else the answer depends on (a baseline's tree)
    };
    // `last_used` is written under the slot's mutex; `key` and `changes` belong to the thread that
    // set `computing`.
    struct KeptChanges {
        std::optional<Key> key;
        std::shared_ptr<const ReviewChanges> changes;
        std::uint64_t last_used = 0;
    };

    std::mutex mutex;
    std::condition_variable idle;
    bool computing = false;
    // Raised under the mutex for every reported change, also while a computation is running.
    std::uint64_t generation = 0;
    // The folder of the latest request, empty until the first one; `changed` and `forget` need it
    // to drop the open repository.
    std::filesystem::path root;

    // Touched only by the thread that set `computing`.
    std::optional<Key> rows_key;
    proto::git::GitStatusSummary rows;
    std::optional<Key> map_key;
    StatusMap map;
    // By baseline text; entries are shared so one dropped from the map stays valid for its user.
    std::map<std::string, std::shared_ptr<KeptChanges>, std::less<>> changes;
    // A counter rather than a clock: a higher number means asked for more recently, and no two
    // requests tie.
    std::uint64_t uses = 0;
    // Whether the index holds paths the watcher never reports, for the index file seen last.
    std::optional<FileStamp> scanned_index;
    bool index_unreported = false;
};

WarmStatus::WarmStatus(std::shared_ptr<RepoCache> repos, WarmStatusHooks hooks)
    : repos_(std::move(repos)), hooks_(std::move(hooks)), computations_(std::make_shared<std::uint64_t>(0)) {}

// Creates the slot on first use, so callers never get null.
std::shared_ptr<WarmStatus::Slot> WarmStatus::slot(const std::string& workspace_id) {
    std::lock_guard lock(mutex_);
    auto& s = slots_[workspace_id];
    if (!s) s = std::make_shared<Slot>();
    return s;
}

namespace {

// Runs one request against a slot: waits for a running computation, then gives the kept answer
// when its key still holds, else computes (through `compute`) and keeps the result when allowed.
// `finish` runs on every answer with the repository still held.
// `extra` gives what else the answer depends on, read from the repository on every request.
template <class Answer, class Compute, class Unreported, class Finish, class Extra>
std::optional<Answer> serve(WarmStatus::Slot& s, std::optional<WarmStatus::Slot::Key>& key, Answer& kept,
                            RepoCache& repos, const WarmStatusHooks& hooks, const std::string& id,
                            const std::filesystem::path& root, std::atomic_ref<std::uint64_t> computations,
                            Compute compute, Unreported unreported, Finish finish, Extra extra) {
    std::unique_lock lock(s.mutex);
    s.root = root;
    // Requests for the same slot queue here. Once a computation ends, the next one checks the key
    // afresh and can often take the answer just kept.
    s.idle.wait(lock, [&] { return !s.computing; });
    s.computing = true;
    // Taken before the work starts, so a change during it is not lost: if 7 is read here and
    // `changed` makes it 8, the result is stored under 7 and the next request, seeing 8, computes
    // again.
    const std::uint64_t generation = s.generation;
    // Git work can be slow; without the mutex held, `changed` can raise the generation meanwhile.
    lock.unlock();

    // Epoch 0, also used when there is no hook, turns keeping off: such an answer is neither
    // reused nor stored.
    const std::uint64_t epoch = hooks.watch_epoch ? hooks.watch_epoch(id) : 0;
    std::optional<Answer> answer;
    bool keep = false, reused = false;
    RepoStamp stamp;
    std::string extra_key;
    repos.with_repo(root, [&](git_repository* repo) {
        // Read ahead of the computation, so an index or HEAD that moves during it leaves an
        // outdated stamp in the key and not one that hides the move.
        stamp = read_repo_stamp(repo);
        extra_key = extra(repo);
        if (epoch != 0 && key && key->generation == generation && key->epoch == epoch && key->stamp == stamp &&
            key->extra == extra_key) {
            answer = kept;
            reused = true;
        } else {
            computations.fetch_add(1);
            answer = compute(repo);
            if (answer && epoch != 0) {
                // Walking the index is costly, so the result is remembered until the index file's
                // stamp differs.
                if (!s.scanned_index || *s.scanned_index != stamp.index) {
                    s.index_unreported = false;
                    git_index* index = nullptr;
                    if (hooks.unreported && git_repository_index(&index, repo) == 0) {
                        GitIndex owned(index);
                        const std::size_t n = git_index_entrycount(index);
                        // The answer lists changed paths only. A tracked path that is clean now
                        // could be edited later without a report, so the whole index is checked,
                        // up to the first such path.
                        for (std::size_t i = 0; i < n && !s.index_unreported; ++i)
                            s.index_unreported = hooks.unreported(git_index_get_byindex(index, i)->path);
                    }
                    git_error_clear();
                    s.scanned_index = stamp.index;
                }
                keep = !s.index_unreported && !unreported(*answer);
            }
        }
        // Runs for reused answers too, on the copy about to be returned.
        if (answer) finish(repo, *answer);
    });

    lock.lock();
    if (keep) {
        // Stored together under the mutex, with the generation and stamp from before the
        // computation.
        key = WarmStatus::Slot::Key{generation, epoch, stamp, std::move(extra_key)};
        kept = *answer;
    } else if (!reused) {
        // Without its key the old answer can no longer match. This also covers a failed
        // computation and a repository callback that did not run.
        key.reset();
    }
    s.computing = false;
    lock.unlock();
    // All waiters wake, but the first to get the mutex sets `computing` again and the others go
    // back to waiting.
    s.idle.notify_all();
    return answer;
}

}  // namespace

Result<proto::git::GitStatusSummary> WarmStatus::status(const std::string& workspace_id,
                                                        const std::filesystem::path& root) {
    auto s = slot(workspace_id);
    std::optional<DaemonError> failure;
    // Both paths of a rename are checked, since a later change at either one would alter the row.
    const auto unreported = [&](const proto::git::GitStatusSummary& rows) {
        if (!hooks_.unreported) return false;
        for (const auto* list : {&rows.staged, &rows.unstaged})
            for (const auto& row : *list)
                if (hooks_.unreported(row.path) || (row.old_path && hooks_.unreported(*row.old_path))) return true;
        return false;
    };
    auto answer = serve(
        *s, s->rows_key, s->rows, *repos_, hooks_, workspace_id, root, std::atomic_ref<std::uint64_t>(*computations_),
        [&](git_repository* repo) -> std::optional<proto::git::GitStatusSummary> {
            proto::git::GitStatusSummary rows;
            if (auto r = read_status_changes(repo, rows); !r) {
                // The error leaves the callback through this captured variable, because `serve`
                // only reports that there is no answer.
                failure = std::move(r).error();
                return std::nullopt;
            }
            return rows;
        },
        unreported,
        [](git_repository* repo, proto::git::GitStatusSummary& out) {
            // HEAD's facts are quick to read and depend on refs the watcher does not report.
            proto::git::GitStatusSummary head;
            read_status_head(repo, head);
            // Only HEAD's fields are copied over, which leaves the rows of a kept answer as they
            // are.
            out.is_repo = head.is_repo;
            out.branch = std::move(head.branch);
            out.head_sha = std::move(head.head_sha);
            out.ahead = head.ahead;
            out.behind = head.behind;
        },
        [](git_repository*) { return std::string(); });
    if (failure) return unexpected(std::move(*failure));
    // No failure and no answer means the computation did not run; the caller gets a default
    // summary instead of an error.
    if (!answer) return proto::git::GitStatusSummary{};
    return std::move(*answer);
}

// Has no error channel: when there is no answer the result is an empty map, which looks the same
// as a tree without changes.
StatusMap WarmStatus::status_map(const std::string& workspace_id, const std::filesystem::path& root) {
    auto s = slot(workspace_id);
    auto answer = serve(
        *s, s->map_key, s->map, *repos_, hooks_, workspace_id, root, std::atomic_ref<std::uint64_t>(*computations_),
        [](git_repository* repo) -> std::optional<StatusMap> { return collect_status_map(repo); },
        [&](const StatusMap& map) {
            if (!hooks_.unreported) return false;
            for (const auto& [path, status] : map)
                if (hooks_.unreported(path)) return true;
            return false;
        },
        [](git_repository*, StatusMap&) {}, [](git_repository*) { return std::string(); });
    return answer ? std::move(*answer) : StatusMap{};
}

Result<std::shared_ptr<const ReviewChanges>> WarmStatus::review_changes(const std::string& workspace_id,
                                                                        const std::filesystem::path& root,
                                                                        std::string_view baseline) {
    auto s = slot(workspace_id);
    std::shared_ptr<Slot::KeptChanges> kept;
    {
        std::lock_guard lock(s->mutex);
        auto it = s->changes.find(baseline);
        // The lookup works on the string_view directly; a string is built only when the baseline
        // is new.
        if (it == s->changes.end()) it = s->changes.emplace(std::string(baseline), std::make_shared<Slot::KeptChanges>()).first;
        kept = it->second;
        // Marked as used before the eviction below, so the entry being asked for has the highest
        // number and cannot be the one removed.
        kept->last_used = ++s->uses;
        // A call adds at most one entry, so removing one is enough: a fifth baseline pushes out
        // the one with the lowest `last_used`.
        if (s->changes.size() > kKeptBaselines) {
            auto oldest = s->changes.begin();
            for (auto i = s->changes.begin(); i != s->changes.end(); ++i)
                if (i->second->last_used < oldest->second->last_used) oldest = i;
            s->changes.erase(oldest);
        }
    }
    using Answer = std::shared_ptr<const ReviewChanges>;
    std::optional<DaemonError> failure;
    auto answer = serve(
        *s, kept->key, kept->changes, *repos_, hooks_, workspace_id, root, std::atomic_ref<std::uint64_t>(*computations_),
        [&](git_repository* repo) -> std::optional<Answer> {
            auto changes = collect_review_changes(repo, root, baseline);
            if (!changes) {
                failure = std::move(changes).error();
                return std::nullopt;
            }
            // The list is shared and const, so keeping it and handing it out copies a pointer and
            // not the changes.
            return std::make_shared<const ReviewChanges>(std::move(*changes));
        },
        [&](const Answer& changes) {
            if (!hooks_.unreported) return false;
            for (const auto& c : *changes)
                if (hooks_.unreported(c.path)) return true;
            return false;
        },
        [](git_repository*, Answer&) {},
        [&](git_repository* repo) {
            // The baseline's tree: a branch or tag may move without the watcher noticing.
            auto tree = resolve_baseline_tree(repo, baseline);
            git_error_clear();
            // The marker cannot equal a hex id or the empty string used when the baseline resolves
            // to no tree, so these three states never share a key.
            if (!tree) return std::string("?");
            return *tree ? oid_hex(git_tree_id(tree->value().get())) : std::string();
        });
    if (failure) return unexpected(std::move(*failure));
    // An empty list rather than a null pointer, because callers such as review_overview
    // dereference the result.
    if (!answer) return std::make_shared<const ReviewChanges>();
    return std::move(*answer);
}

// Only the changes come from the kept answers; the overview itself is worked out from the store on
// each call.
Result<proto::review::ReviewOverview> WarmStatus::review_overview(const ReviewStore& store,
                                                                  const std::string& workspace_id,
                                                                  const std::filesystem::path& root,
                                                                  std::string_view baseline) {
    auto changes = review_changes(workspace_id, root, baseline);
    if (!changes) return unexpected(std::move(changes).error());
    return review_overview_of(store, workspace_id, baseline, **changes);
}

// Goes past the slots and reads the repository on each call. If the callback does not run, the
// default RepoMeta is returned.
RepoMeta WarmStatus::repo_meta(const std::filesystem::path& root) {
    RepoMeta meta;
    repos_->with_repo(root, [&](git_repository* repo) {
        meta.is_repo = true;
        meta.branch = resolve_branch_name(repo);
    });
    return meta;
}

// The generation rises whatever the paths are, even for an empty list; they only decide whether
// the repository is reopened.
void WarmStatus::changed(const std::string& workspace_id, const std::vector<std::string>& paths) {
    auto s = slot(workspace_id);
    std::filesystem::path root;
    {
        std::lock_guard lock(s->mutex);
        ++s->generation;
        // Copied out so that the repository cache is called after the slot's mutex is released.
        root = s->root;
    }
    // Ignore rules are cached inside the repository by file time and size, which a quick
    // rewrite can leave unchanged: reopen it.
    for (const auto& p : paths)
        if (is_ignore_rule_file(p)) {
            if (!root.empty()) repos_->forget(root);
            // One reopening serves the whole batch.
            break;
        }
}

void WarmStatus::changed_everywhere() {
    std::vector<std::shared_ptr<Slot>> all;
    {
        std::lock_guard lock(mutex_);
        // The pointers are copied first, so the table's lock is not held while waiting for a
        // slot's mutex.
        for (auto& [id, s] : slots_) all.push_back(s);
    }
    for (auto& s : all) {
        std::lock_guard lock(s->mutex);
        ++s->generation;
    }
}

void WarmStatus::forget(const std::string& workspace_id) {
    std::shared_ptr<Slot> s;
    {
        std::lock_guard lock(mutex_);
        auto it = slots_.find(workspace_id);
        if (it == slots_.end()) return;
        s = it->second;
        slots_.erase(it);
    }
    // A request that fetched the slot earlier may still be running. Raising the generation keeps
    // its result from matching for another request that also still holds this slot.
    std::lock_guard lock(s->mutex);
    ++s->generation;
    if (!s->root.empty()) repos_->forget(s->root);
}

// Counts computations started, failed ones included, and not answers that were reused. The atomic
// access is needed because slots compute in parallel.
std::uint64_t WarmStatus::computations() const {
    return std::atomic_ref<std::uint64_t>(*computations_).load();
}

}  // namespace lurvik
