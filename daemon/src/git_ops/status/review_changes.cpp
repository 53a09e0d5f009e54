#include "git_ops/status/review_changes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/git_contents.h"
#include "git_ops/diff/git_hunks.h"
#include "git_ops/repository/filter_process_scope.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/intent_to_add.h"
#include "git_ops/status/parallel_workdir_diff.h"
#include "git_ops/status/staged_diff.h"
#include "git_ops/status/staged_renames.h"
#include "git_ops/status/status_map_from_halves.h"
#include "git_ops/status/untracked_listing.h"
#include "git_ops/status/workspace_scope.h"

namespace lurvik {

using proto::git::GitFileStatus;

namespace {

std::int64_t modified_ms_of(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The modification times of the changed files, 0 for one missing or out of the root. Each is read
// by name within its folder, opened once for the files that follow in it without a link on the
// way: such a file is where its path names it. A link, or a path that cannot be read so, is
// resolved as the path's confinement resolves it (resolving every path so cost a dozen system
// calls a file, most of a first overview of many untracked files).
class ModifiedTimes {
public:
    explicit ModifiedTimes(const std::filesystem::path& root)
        : root_(root), top_(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

    std::int64_t of(const std::string& path) {
        struct stat st {};
        if (by_folder(path, st)) return modified_ms_of(st);
        auto resolved = fs_ops::resolve_safe_path(root_, path, true);
        if (!resolved || ::stat(resolved->c_str(), &st) != 0) return 0;
        return modified_ms_of(st);
    }

private:
    bool by_folder(const std::string& path, struct stat& st) {
        if (!top_.valid() || path.empty() || path.front() == '/') return false;
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        if (name.empty() || name == "." || name == "..") return false;
        const int folder = folders_.folder_of(path);
        return folder >= 0 && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISLNK(st.st_mode);
    }

    const std::filesystem::path& root_;
    fs_ops::UniqueFd top_;
    fs_ops::KeptFolder folders_{top_.get()};
};

// Whether the `diff` attribute makes the regular file at `path` binary; git reads it for regular
// files alone.
bool regular_file_binary_by_attributes(git_repository* repo, const std::filesystem::path& root,
                                       const std::string& path) {
    struct stat st {};
    if (::lstat((root / path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const char* value = nullptr;
    if (git_attr_get(&value, repo, 0, path.c_str(), "diff") != 0) {
        git_error_clear();
        return false;
    }
    return GIT_ATTR_IS_FALSE(value);
}

// The size of the regular file at the repository path `path` in the work tree; none for another kind.
std::optional<std::uint64_t> working_regular_size(git_repository* repo, const char* path) {
    const char* workdir = git_repository_workdir(repo);
    struct stat st {};
    if (workdir == nullptr || ::lstat((std::string(workdir) + path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

// A file the diff takes for modified by its stat data (its size), whose content read through its
// filters is the baseline's all the same (a checkout's line ends, say): git's status lists it
// modified, but git's diff shows nothing of it, and so neither does review.
bool stat_change_alone(git_repository* repo, const git_diff_delta* d, const TalliedHunks& file) {
    const auto plain = [](std::uint32_t mode) {
        return mode == GIT_FILEMODE_BLOB || mode == GIT_FILEMODE_BLOB_EXECUTABLE || mode == GIT_FILEMODE_LINK;
    };
    if (d->status != GIT_DELTA_MODIFIED || d->old_file.mode != d->new_file.mode || !plain(d->old_file.mode))
        return false;
    // A change staged and undone in the working tree stays listed: the index holds it.
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return false;
    }
    const GitIndex held(index);
    const git_index_entry* entry = git_index_get_bypath(index, d->old_file.path, 0);
    if (entry == nullptr || git_oid_equal(&entry->id, &d->old_file.id) == 0) return false;
    if (!file.is_binary) return file.hunks.empty();
    // A binary file has no hunks to tell: its content as it would be stored is compared, unless
    // a side is above the big-file threshold, which git takes as changed by its stat data, unread.
    if ((d->old_file.flags & GIT_DIFF_FLAG_VALID_ID) == 0 || d->old_file.mode == GIT_FILEMODE_LINK) return false;
    git_oid stored = d->new_file.id;
    if ((d->new_file.flags & GIT_DIFF_FLAG_VALID_ID) == 0) {
        const std::uint64_t threshold = big_file_threshold(repo);
        // The delta's new size may be the index's, which keeps 32 bits of one: the file's own is asked.
        const auto size = working_regular_size(repo, d->new_file.path);
        if (d->old_file.size > threshold || !size || *size > threshold) return false;
        if (git_repository_hashfile(&stored, repo, d->new_file.path, GIT_OBJECT_BLOB, nullptr) != 0) {
            git_error_clear();
            return false;
        }
    }
    return git_oid_equal(&d->old_file.id, &stored) != 0;
}

}  // namespace

namespace {

void insert_staged_path(const git_diff_delta* d, std::unordered_set<std::string>& out) {
    auto p = decode_delta_path(d->new_file.path);
    if (!p) p = decode_delta_path(d->old_file.path);
    out.insert(p.value_or(std::string()));
}

// Read from the deltas alone: only the paths are needed, not the line counts.
VoidResult read_staged_paths_of(git_repository* repo, const std::vector<std::string>* paths,
                                std::unordered_set<std::string>& out,
                                std::vector<std::pair<std::string, std::string>>* renames = nullptr) {
    auto staged = staged_diff(repo, paths);
    if (!staged) return unexpected(std::move(staged).error());
    git_diff* diff = staged->get();
    auto found = find_staged_renames(repo, rename_ends(diff));
    if (!found) return unexpected(std::move(found).error());
    // A rename's old path is no longer a staged change of its own.
    std::unordered_set<std::string> sources;
    for (const auto& [from, to] : found->pairs) sources.insert(from);
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff, i);
        if (d->status == GIT_DELTA_DELETED && d->old_file.path != nullptr && sources.contains(d->old_file.path))
            continue;
        insert_staged_path(d, out);
    }
    if (renames) renames->insert(renames->end(), found->pairs.begin(), found->pairs.end());
    return Ok{};
}

// Paths of the staged changes (HEAD tree against the index, renames detected), into `out`.
VoidResult read_staged_paths(git_repository* repo, std::unordered_set<std::string>& out) {
    return read_staged_paths_of(repo, nullptr, out);
}

}  // namespace

VoidResult staged_paths_from(git_repository* repo, git_diff* head_to_index, std::unordered_set<std::string>& out,
                             std::vector<std::pair<std::string, std::string>>* renames) {
    // Renames pair a deleted path with an added one, and nothing else: every other delta is
    // the staged diff's own, and the pairs come out the same from the two lists alone.
    // A marked path is read again too: the index's half takes it for a staged empty file, where
    // the staged diff holds HEAD's file deleted or nothing.
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    const GitIndex held(index);
    const auto marked = intent_to_add_paths(index);
    std::vector<std::string> added_or_deleted(marked.begin(), marked.end());
    bool added = false, deleted = false;
    const std::size_t n = git_diff_num_deltas(head_to_index);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(head_to_index, i);
        if (d->new_file.path != nullptr && marked.contains(d->new_file.path)) continue;
        if (d->status == GIT_DELTA_ADDED && d->new_file.path != nullptr) {
            added = true;
            added_or_deleted.emplace_back(d->new_file.path);
        } else if (d->status == GIT_DELTA_DELETED && d->old_file.path != nullptr) {
            deleted = true;
            added_or_deleted.emplace_back(d->old_file.path);
        } else {
            insert_staged_path(d, out);
        }
    }
    if ((added && deleted) || !marked.empty()) return read_staged_paths_of(repo, &added_or_deleted, out, renames);
    for (std::size_t i = 0; i < n; ++i) {
        const git_diff_delta* d = git_diff_get_delta(head_to_index, i);
        if (d->status == GIT_DELTA_ADDED || d->status == GIT_DELTA_DELETED) insert_staged_path(d, out);
    }
    return Ok{};
}

Result<ReviewChanges> collect_review_changes(git_repository* repo, const std::filesystem::path& root,
                                             std::string_view baseline, const ReviewScope* scope,
                                             const WorkdirDiffOptions& split,
                                             std::unordered_set<std::string>* staged_read,
                                             std::optional<StatusMap>* status_map,
                                             std::optional<std::vector<proto::git::GitChangedFile>>* unstaged_rows) {
    if (status_map) status_map->reset();
    if (unstaged_rows) unstaged_rows->reset();
    if (scope && scope->paths && scope->paths->empty()) return ReviewChanges{};  // an empty pathspec matches all
    // A workspace below the repository's top: the repository's changes read from its top, then
    // named as the workspace names them.
    if (!scope) {
        auto where = locate_workspace_in_repo(repo, root);
        if (!where) return unexpected(std::move(where).error());
        if (!where->prefix.empty()) {
            auto changes = collect_review_changes(repo, where->workdir, baseline, nullptr, split, staged_read,
                                                  status_map, unstaged_rows);
            if (!changes) return changes;
            scope_to_workspace(*where, *changes);
            if (status_map && *status_map) scope_to_workspace(*where, **status_map);
            return changes;
        }
    }
    auto resolved = resolve_baseline_tree(repo, baseline);
    if (!resolved) return unexpected(std::move(resolved).error());
    const auto& tree = *resolved;
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.context_lines = 3;
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    const SubmoduleIgnores submodules = SubmoduleIgnores::of(repo);
    submodules.widen(opts);
    std::vector<char*> specs;
    if (scope && scope->paths) {
        for (const auto& p : *scope->paths) specs.push_back(const_cast<char*>(p.c_str()));
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec = {specs.data(), specs.size()};
    }
    // Without a scope the staged paths are read while the working tree is; against HEAD's own
    // tree they come from the tree's diff against the index the review diff starts from, which
    // spares walking HEAD's tree a second time.
    std::unordered_set<std::string> staged_here;
    std::unordered_set<std::string>& staged_paths = staged_read ? *staged_read : staged_here;
    bool from_index_half = false;
    if (!scope && tree) {
        auto head = head_tree(repo);
        from_index_half = head && git_oid_equal(git_tree_id(head->get()), git_tree_id(tree->get()));
    }
    std::optional<VoidResult> staged_done;
    // The staged renames, found beside the working tree's reading, for the status map.
    std::vector<std::pair<std::string, std::string>> staged_renames;
    std::vector<std::string> repositories;  // nested_repos.h
    auto whole = tree_to_workdir_diff(
        repo, tree ? tree->get() : nullptr, opts, split,
        [&] {
            if (!scope && !from_index_half) staged_done = read_staged_paths(repo, staged_paths);
        },
        [&](git_diff* head_to_index) {
            if (!from_index_half) return;
            staged_renames.clear();
            staged_done = staged_paths_from(repo, head_to_index, staged_paths, &staged_renames);
        },
        [&](git_diff* head_to_index, const std::vector<GitDiff>* workdir_parts) {
            if (!status_map) return;
            if (from_index_half && head_to_index && workdir_parts && staged_done && *staged_done)
                *status_map = status_map_from_halves(repo, head_to_index, *workdir_parts, staged_renames, repositories);
            else status_map->reset();
            if (!*status_map) return;
            std::unordered_set<std::string> sources;
            for (const auto& [from, to] : staged_renames) sources.insert(from);
            list_intents_in_map(repo, **status_map, sources);
        },
        &repositories, unstaged_rows);
    if (!whole) return unexpected(std::move(whole).error());
    GitDiff diff = std::move(*whole);
    git_diff* raw_diff = diff.get();
    const auto working_tree = DiffNewSide::working_tree(repo, opts);
    fetch_promised_blobs(repo, raw_diff, false);

    if (!scope && !staged_done) staged_done = read_staged_paths(repo, staged_paths);
    if (staged_done && !*staged_done) return unexpected(std::move(*staged_done).error());
    // The index's half takes what `git add -N` marked for a staged file; nothing of it is staged.
    if (from_index_half) {
        git_index* index = nullptr;
        if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
        GitIndex held(index);
        const auto marked = intent_to_add_paths(index);
        const auto in_head = intents_in_tree(tree->get(), marked);
        for (const auto& path : marked)
            if (!in_head.contains(path)) staged_paths.erase(lossy_utf8(path));  // as the deltas name it
    }
    const auto* staged = scope ? &scope->staged : &staged_paths;

    // Which deltas name each path (new side, and old side when it differs): a file's
    // hunks are found here instead of by scanning every delta for every file.
    const std::size_t num_deltas = git_diff_num_deltas(raw_diff);
    std::unordered_map<std::string, std::vector<std::size_t>> deltas_by_path;
    deltas_by_path.reserve(num_deltas * 2);
    std::vector<std::string> entry_paths(num_deltas);
    for (std::size_t i = 0; i < num_deltas; ++i) {
        const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
        if (submodules.hides(repo, d)) continue;  // left out by the submodule's `ignore`
        if (diff_leaves_out_untracked_only(repo, d)) continue;
        auto new_side = decode_delta_path(d->new_file.path);
        auto old_side = decode_delta_path(d->old_file.path);
        if (new_side) deltas_by_path[*new_side].push_back(i);
        if (old_side && old_side != new_side) deltas_by_path[*old_side].push_back(i);
        entry_paths[i] = new_side ? *new_side : old_side.value_or(std::string());
    }

    // A file taken from the index but kept is listed as git lists it, deleted and untracked under
    // one path (as a type change is), both with the counts of the two; the diffs give its deletion
    // alone. Where no untracked file is listed (status.showUntrackedFiles), the deletion alone.
    std::unordered_map<std::string, std::string> kept_untracked;  // listed path to the name on disk
    const bool lists_untracked = status_lists_untracked(repo);
    for (std::size_t i = 0; i < num_deltas && lists_untracked; ++i) {
        const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
        if (!entry_paths[i].empty() && deltas_by_path[entry_paths[i]].size() == 1 && untracked_beside_deletion(repo, d))
            kept_untracked.emplace(entry_paths[i], d->old_file.path);
    }

    // Only each file's hunk identities and counts are kept: its lines go as soon as they are
    // counted, so the work holds one file's lines at a time however many files changed. A path
    // named by two deltas is read once.
    std::unordered_map<std::string, TalliedHunks> tallies_by_path;
    std::unordered_map<std::string, std::string> not_present;  // path to why its content is not
    ModifiedTimes modified_times(root);
    ReviewChanges out;
    out.reserve(num_deltas);
    for (std::size_t i = 0; i < num_deltas; ++i) {
        const std::string& path = entry_paths[i];
        if (path.empty()) continue;
        const git_diff_delta* d = git_diff_get_delta(raw_diff, i);
        // git lists a tracked file a FIFO, a socket or a device replaced as modified (with no lines).
        const bool special = special_entry_in_workdir(repo, d);
        const GitFileStatus status = special ? GitFileStatus::Modified : status_from_delta(d->status);

        auto cached = tallies_by_path.find(path);
        if (cached == tallies_by_path.end()) {
            TalliedHunks tallied;
            for (std::size_t j : deltas_by_path[path]) {
                if (auto r = tally_delta_hunks(raw_diff, j, path, working_tree, tallied); !r) {
                    auto reason = not_present_reason(repo, git_diff_get_delta(raw_diff, j), false);
                    if (!reason) return unexpected(std::move(r).error());
                    git_error_clear();
                    not_present.emplace(path, std::move(*reason));
                    tallied = {};
                    break;
                }
                // A type change with a binary side has no lines, as git counts the pair.
                if (tallied.is_binary) {
                    tallied.hunks.clear();
                    break;
                }
            }
            // The untracked file kept adds its lines whatever its deletion was (a link kept where a
            // binary file was, or a text where a file with a NUL byte was).
            if (auto kept = kept_untracked.find(path); kept != kept_untracked.end()) {
                auto [text, binary] = read_workdir_text(repo, root, kept->second);
                if (binary || regular_file_binary_by_attributes(repo, root, kept->second)) tallied.is_binary = true;
                else if (auto added = tally_untracked_text(path, text)) tallied.hunks.push_back(std::move(*added));
            }
            cached = tallies_by_path.emplace(path, std::move(tallied)).first;
        }
        const TalliedHunks& file = cached->second;
        // Content not present tells nothing of whether the change is its stat data alone.
        if (!special && !not_present.contains(path) && stat_change_alone(repo, d, file) &&
            deltas_by_path[path].size() == 1 && !kept_untracked.contains(path))
            continue;
        std::optional<HunkTally> synthesized;
        if (file.hunks.empty() && !file.is_binary && status == GitFileStatus::Untracked) {
            auto [text, binary] = read_workdir_text(repo, root, path);
            if (!binary) synthesized = tally_untracked_text(path, text);
        }
        ReviewChange change;
        change.path = path;
        change.status = status;
        change.staged = staged->contains(path);
        change.modified_ms = modified_times.of(path);
        const auto add = [&](const HunkTally& h) {
            change.hunk_hashes.push_back(h.hunk_hash);
            change.additions += h.additions;
            change.deletions += h.deletions;
        };
        if (synthesized) add(*synthesized);
        else
            for (const auto& h : file.hunks) add(h);
        if (auto unread = not_present.find(path); unread != not_present.end()) change.not_present = unread->second;
        if (change.hunk_hashes.empty() && (file.is_binary || change.not_present || status == GitFileStatus::Deleted))
            change.hunk_hashes.push_back(compute_hunk_hash(path, proto::git::status_text(status)));
        if (kept_untracked.contains(path)) {
            ReviewChange untracked = change;
            untracked.status = GitFileStatus::Untracked;
            untracked.staged = false;
            out.push_back(std::move(change));
            out.push_back(std::move(untracked));
            continue;
        }
        out.push_back(std::move(change));
    }
    // Each where the diff would have listed it, with no lines, as an untracked folder is listed.
    for (const auto& folder : repositories) {
        ReviewChange change;
        change.path = *decode_delta_path(folder.c_str());
        change.status = GitFileStatus::Untracked;
        change.staged = staged->contains(change.path);
        change.modified_ms = modified_times.of(change.path);
        const auto at =
            std::find_if(out.begin(), out.end(), [&](const ReviewChange& c) { return c.path > change.path; });
        out.insert(at, std::move(change));
    }
    if (!lists_untracked) leave_out_untracked(out);
    return out;
}

Result<ReviewChanges> collect_review_changes(const std::filesystem::path& root, std::string_view baseline) {
    const FilterProcessScope filters;
    auto opened = discover_repo(root);
    if (!opened) return ReviewChanges{};
    return collect_review_changes(opened->get(), root, baseline);
}

}  // namespace lurvik
