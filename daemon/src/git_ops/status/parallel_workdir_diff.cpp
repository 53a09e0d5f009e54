#include "git_ops/status/parallel_workdir_diff.h"
#include "git_ops/repository/filter_process_scope.h"

#include <dirent.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/unhashed_files.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/status/git_status.h"

namespace lurvik {

using proto::git::GitChangedFile;

namespace {

// Groups handed out per thread: enough that a slow group does not hold the others up, few
// enough that each group's fixed cost (walking the whole index for its paths) stays small.
constexpr std::size_t kGroupsPerThread = 3;
// Folders nest deeper than this only in odd trees; below it a folder stays one piece.
constexpr int kMaxSplitDepth = 16;

struct Piece {
    std::string path;
    std::size_t weight = 0;
};

// Cuts the tree into pieces no larger than `limit` index entries where folders allow.
class Partitioner {
public:
    Partitioner(std::string workdir, std::vector<std::string_view> paths, std::size_t limit)
        : workdir_(std::move(workdir)), paths_(std::move(paths)), limit_(limit) {}

    // The entries below `prefix` ("" or "folder/"), whose index paths are [lo, hi), as
    // pieces; false (and nothing added) when the folder cannot be listed.
    bool split(const std::string& prefix, std::size_t lo, std::size_t hi, int depth) {
        auto listed = list_folder(prefix);
        if (!listed) return false;
        std::vector<Child> children = index_children(prefix, lo, hi);
        // Join the listing to the index's children by name; both are sorted.
        std::size_t at = 0;
        const std::size_t from_index = children.size();
        for (auto& [name, is_dir] : *listed) {
            while (at < from_index && children[at].name < name) ++at;
            if (at < from_index && children[at].name == name) children[at].is_dir = is_dir;
            else children.push_back({std::move(name), 0, 0, 0, is_dir});
        }
        std::inplace_merge(children.begin(), children.begin() + static_cast<std::ptrdiff_t>(from_index), children.end(),
                           [](const Child& a, const Child& b) { return a.name < b.name; });
        for (auto& c : children) {
            std::string path = prefix + c.name;
            const std::size_t below = c.below_hi - c.below_lo;
            // Only a folder on both sides whose index paths all lie below it is split: a
            // file of the same name in the index, or a file or link in its place in the
            // working tree, would otherwise be left out.
            if (c.is_dir && below == c.weight && below > limit_ && depth < kMaxSplitDepth &&
                split(path + "/", c.below_lo, c.below_hi, depth + 1))
                continue;
            // A folder the index does not know may hold any number of untracked files;
            // it is weighed as half a large folder.
            const std::size_t weight = c.is_dir && c.weight == 0 ? std::max<std::size_t>(1, limit_ / 2) : c.weight + 1;
            pieces.push_back({std::move(path), weight});
        }
        return true;
    }

    std::vector<Piece> pieces;

private:
    struct Child {
        std::string name;
        std::size_t weight = 0;                  // index paths at or below it
        std::size_t below_lo = 0, below_hi = 0;  // index paths below it as a folder
        bool is_dir = false;                     // a folder (not a link to one) in the working tree
    };

    // The names directly below `prefix` in the index, sorted and each once.
    std::vector<Child> index_children(const std::string& prefix, std::size_t lo, std::size_t hi) const {
        std::vector<Child> children;
        for (std::size_t i = lo; i < hi;) {
            const std::string_view rest = paths_[i].substr(prefix.size());
            const auto slash = rest.find('/');
            if (slash == std::string_view::npos) {
                children.push_back({std::string(rest), 1});
                ++i;
                continue;
            }
            // Paths below one folder are adjacent in the byte-ordered index.
            const std::string_view folder = paths_[i].substr(0, prefix.size() + slash + 1);
            std::size_t j = i + 1;
            while (j < hi && paths_[j].starts_with(folder)) ++j;
            children.push_back({std::string(rest.substr(0, slash)), j - i, i, j});
            i = j;
        }
        // "a.txt" sorts before "a/b" in the index but after "a" by name; a name can occur
        // twice (a file and a folder of that name, or a conflict's stages).
        std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) { return a.name < b.name; });
        std::vector<Child> merged;
        for (auto& c : children) {
            if (!merged.empty() && merged.back().name == c.name) {
                merged.back().weight += c.weight;
                if (c.below_hi > c.below_lo) {
                    merged.back().below_lo = c.below_lo;
                    merged.back().below_hi = c.below_hi;
                }
            } else {
                merged.push_back(std::move(c));
            }
        }
        return merged;
    }

    // The working tree's names directly below `prefix`, sorted, each with whether it is a
    // folder (a link to one is not); none when it cannot be listed.
    std::optional<std::vector<std::pair<std::string, bool>>> list_folder(const std::string& prefix) const {
        const std::string folder = workdir_ + prefix;
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) return std::nullopt;
        std::vector<std::pair<std::string, bool>> names;
        for (;;) {
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (e == nullptr) break;
            const std::string_view name = e->d_name;
            // ".git" is never part of a working tree's diff.
            if (name == "." || name == ".." || name == ".git") continue;
            bool is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                is_dir = ::lstat((folder + e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
            }
            names.emplace_back(name, is_dir);
        }
        const int err = errno;
        ::closedir(dir);
        if (err != 0) return std::nullopt;
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string workdir_;
    std::vector<std::string_view> paths_;
    std::size_t limit_;
};

// A group's literal paths as a pathspec (each taken with all below it). libgit2 walks the index
// and the sorted list side by side, and passes for good over a name that sorts before the path at
// hand: "a" sorts before "a-b/1", whose index entries come before "a/x" (index order is that of
// whole paths), so "a/x" would be missed. Each path is also given as "a/", which sorts where its
// entries do and matches only what lies below it; "a" alone still matches a file of that name.
struct GroupSpec {
    explicit GroupSpec(const std::vector<std::string>& paths) {
        names.reserve(paths.size() * 2);
        for (const auto& p : paths) {
            names.push_back(p);
            names.push_back(p + "/");
        }
        for (auto& n : names) specs.push_back(n.data());
    }
    GroupSpec(const GroupSpec&) = delete;
    GroupSpec& operator=(const GroupSpec&) = delete;
    void apply(git_diff_options& opts) {
        opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec = {specs.data(), specs.size()};
    }
    std::vector<std::string> names;
    std::vector<char*> specs;
};

// Rows of one diff, each with the raw path libgit2 orders its deltas by.
struct KeyedRows {
    std::vector<std::string> keys;
    std::vector<GitChangedFile> rows;
};

// The unstaged rows of `diff` (made by `repo` with `opts`), keyed when `keyed` (always when
// `repositories`, the untracked folders holding a repository it left out, are given).
Result<KeyedRows> rows_of_diff(git_repository* repo, git_diff* diff, const git_diff_options& opts, bool keyed,
                               const std::vector<std::string>& repositories, unsigned reading_threads = 1) {
    const SubmoduleIgnores submodules = SubmoduleIgnores::of(repo);
    const auto listed = [&](const git_diff_delta* d) { return !submodules.hides(repo, d); };
    auto rows = changed_files_from_diff(repo, diff, false, DiffNewSide::working_tree(repo, opts, reading_threads),
                                        submodules.any() ? DeltaFilter(listed) : DeltaFilter());
    if (!rows) return unexpected(std::move(rows).error());
    KeyedRows out;
    if (keyed || !repositories.empty()) {
        out.keys.reserve(rows->size() + repositories.size());
        for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i)
            if (const git_diff_delta* d = git_diff_get_delta(diff, i); !submodules.any() || listed(d))
                out.keys.emplace_back(d->old_file.path);
    }
    out.rows = std::move(*rows);
    // Each where the diff would have listed it, in path order.
    for (const auto& folder : repositories) {
        const auto at = std::lower_bound(out.keys.begin(), out.keys.end(), folder) - out.keys.begin();
        out.keys.insert(out.keys.begin() + at, folder);
        out.rows.insert(out.rows.begin() + at, GitChangedFile{*decode_delta_path(folder.c_str()), std::nullopt,
                                                              proto::git::GitFileStatus::Untracked, 0, 0, false});
    }
    return out;
}

// The working-tree diff of `paths` (literal, each taken with all below it), or of the whole
// tree when none are given; its files new in full are read on `reading_threads` threads.
// `index`, when given, is diffed as it is (not read again from its file).
Result<KeyedRows> diff_rows(git_repository* repo, UnhashedFiles& unhashed, const std::vector<std::string>* paths,
                            git_index* index = nullptr, unsigned reading_threads = 1) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags = kStatusWorkdirDiffFlags;
    SubmoduleIgnores::of(repo).widen(opts);
    std::optional<GroupSpec> spec;
    if (paths != nullptr) spec.emplace(*paths).apply(opts);
    // A given index is shared by the split's threads, and was prepared before them.
    const SkippedEntries skipped(repo, index, /*prepared=*/index != nullptr);
    skipped.apply(opts);
    git_diff* diff = nullptr;
    if (unhashed.watched([&] { return git_diff_index_to_workdir(&diff, repo, index, &opts); }) != 0)
        return unexpected(from_git_error());
    GitDiff owned(diff);
    if (auto taken = skipped.add_taken_back(repo, diff, opts); !taken) return unexpected(std::move(taken).error());
    return rows_of_diff(repo, diff, opts, paths != nullptr, skipped.left_out_repositories(repo, diff), reading_threads);
}

// The rows of a review's working-tree part as diff_rows gives them for its group, or none where
// they differ: asked for no type changes, the part gives one as two deltas of the same path.
std::optional<KeyedRows> part_rows(git_repository* repo, git_diff* diff, const git_diff_options& opts,
                                   const std::vector<std::string>& repositories) {
    const std::size_t n = git_diff_num_deltas(diff);
    for (std::size_t i = 1; i < n; ++i)
        if (std::string_view(git_diff_get_delta(diff, i - 1)->old_file.path) ==
            git_diff_get_delta(diff, i)->old_file.path)
            return std::nullopt;
    auto rows = rows_of_diff(repo, diff, opts, true, repositories);
    if (!rows) {
        git_error_clear();
        return std::nullopt;
    }
    return std::move(*rows);
}

// Rows of several groups in the single diff's order: byte order of the path (groups never share
// one).
std::vector<GitChangedFile> merged_rows(std::vector<KeyedRows>& parts) {
    std::vector<std::pair<std::string_view, GitChangedFile*>> merged;
    for (auto& part : parts)
        for (std::size_t i = 0; i < part.rows.size(); ++i) merged.emplace_back(part.keys[i], &part.rows[i]);
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<GitChangedFile> rows;
    rows.reserve(merged.size());
    for (auto& [key, row] : merged) rows.push_back(std::move(*row));
    return rows;
}

// A repository over the same git folder and working tree.
Result<GitRepo> open_alike(const std::string& gitdir, const std::string& workdir) {
    GitRepo repo;
    git_repository* raw = nullptr;
    // Opened from the working tree when that finds the same git folder: setting the working
    // tree afterwards leaks a few bytes in this libgit2, on every call.
    if (git_repository_open_ext(&raw, workdir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
        repo.reset(raw);
        const char* found = git_repository_workdir(raw);
        if (gitdir != git_repository_path(raw) || found == nullptr || workdir != found) repo.reset();
    }
    git_error_clear();
    if (!repo) {
        if (git_repository_open(&raw, gitdir.c_str()) != 0) return unexpected(from_git_error());
        repo.reset(raw);
        if (git_repository_set_workdir(raw, workdir.c_str(), /*update_gitlink=*/0) != 0)
            return unexpected(from_git_error());
    }
    read_promised_objects(repo.get());
    return repo;
}

// The workers' repositories, all over the calling repository's index as loaded: an index of
// 100,000 entries takes about 20 MB, and a copy per worker (or one shared copy read again from
// the file) made a cold status of a large tree the daemon's peak of memory, and reading it again
// was a tenth of the time. No worker changes the index, and each diffs it as given, so none
// reads it again; the repositories hold it too, so that attributes looked up in the index during
// a diff find it instead of reading a copy of their own. They are made and freed on one thread,
// as giving a repository its index is not safe from several at once.
struct WorkerRepos {
    WorkerRepos(git_repository* owner, GitIndex index) : owner(owner), index(std::move(index)) {}
    WorkerRepos(const WorkerRepos&) = delete;
    WorkerRepos& operator=(const WorkerRepos&) = delete;
    ~WorkerRepos() {
        if (!index) return;
        repos.clear();
        // Each worker that let go of the index left it without an owning repository, which
        // staging and tree writes need: the calling repository takes it back.
        if (git_index_owner(index.get()) == owner) return;
        git_index* held = nullptr;
        if (git_repository_index(&held, owner) != 0) {
            git_error_clear();
            return;
        }
        GitIndex current(held);
        if (held != index.get()) return;
        git_repository_set_index(owner, nullptr);
        git_repository_set_index(owner, held);
    }
    git_repository* owner;
    GitIndex index;
    std::vector<GitRepo> repos;
};

// `workers` already holds the index; its repositories are opened here.
VoidResult open_workers(WorkerRepos& workers, const std::string& gitdir, const std::string& workdir, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        auto repo = open_alike(gitdir, workdir);
        if (!repo) return unexpected(std::move(repo).error());
        if (git_repository_set_index(repo->get(), workers.index.get()) != 0) return unexpected(from_git_error());
        workers.repos.push_back(std::move(*repo));
    }
    return Ok{};
}

unsigned thread_count(const WorkdirDiffOptions& options) {
    if (options.threads != 0) return options.threads;
    return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

// The index to cut the tree by, or none when one diff is the better (or only sound) choice.
std::optional<GitIndex> index_worth_splitting(git_repository* repo, const WorkdirDiffOptions& options,
                                              unsigned threads) {
    if (threads < 2 || git_repository_workdir(repo) == nullptr) return std::nullopt;
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    GitIndex index(raw);
    // The diff reloads a changed index file itself; the groups are cut from the same one.
    if (git_index_read(raw, /*force=*/0) != 0) git_error_clear();
    // A case-insensitive index orders paths (and deltas) otherwise than bytes.
    if ((git_index_caps(raw) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0) return std::nullopt;
    if (git_index_entrycount(raw) < options.split_from_entries) return std::nullopt;
    // Before the threads share it: they only read it.
    compare_present_entries(repo, raw);
    return index;
}

Result<std::vector<GitChangedFile>> whole_diff_rows(git_repository* repo, UnhashedFiles& unhashed,
                                                    const std::function<void()>& alongside, unsigned threads) {
    if (alongside) alongside();
    // Not split: the new files, of a folder no index entry weighs, may be many.
    auto whole = diff_rows(repo, unhashed, nullptr, nullptr, threads);
    if (!whole) return unexpected(std::move(whole).error());
    return std::move(whole->rows);
}

}  // namespace

std::vector<std::vector<std::string>> workdir_partitions(git_repository* repo, git_index* index, std::size_t groups) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr || groups == 0) return {};
    const std::size_t n = git_index_entrycount(index);
    std::vector<std::string_view> paths;
    paths.reserve(n);
    for (std::size_t i = 0; i < n; ++i) paths.emplace_back(git_index_get_byindex(index, i)->path);
    Partitioner partitioner(workdir, std::move(paths), std::max<std::size_t>(1, n / (groups * 2)));
    if (!partitioner.split("", 0, n, 0)) return {};

    std::size_t total = 0;
    for (const auto& piece : partitioner.pieces) total += piece.weight;
    std::vector<std::pair<std::size_t, std::vector<std::string>>> weighed;
    std::size_t before = 0, current = groups;
    for (auto& piece : partitioner.pieces) {
        const std::size_t group = std::min(groups - 1, before * groups / total);
        if (group != current) weighed.emplace_back();
        current = group;
        before += piece.weight;
        weighed.back().first += piece.weight;
        weighed.back().second.push_back(std::move(piece.path));
    }
    // Heaviest first, so no large group is left to start last.
    std::stable_sort(weighed.begin(), weighed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::vector<std::string>> out;
    out.reserve(weighed.size());
    for (auto& [weight, paths_of_group] : weighed) out.push_back(std::move(paths_of_group));
    return out;
}

namespace {

// Runs `diff_group` on every group of a split working-tree diff, on several threads each with a
// repository of its own (the calling one included), and `alongside` on the calling thread
// meanwhile; then `finish` on the calling thread with the groups' results in group order, while
// the workers' repositories are still open. None, with nothing run, when the index is not worth
// splitting or the tree cannot be listed: one diff of the whole tree is then the answer.
template <class Part>
std::optional<VoidResult> run_split(
    git_repository* repo, const WorkdirDiffOptions& options,
    const std::function<Result<Part>(git_repository*, git_index*, const std::vector<std::string>&)>& diff_group,
    const std::function<void()>& alongside, const std::function<VoidResult(std::vector<Part>&)>& finish) {
    const unsigned threads = thread_count(options);
    auto index = index_worth_splitting(repo, options, threads);
    if (!index) return std::nullopt;

    const std::string gitdir = git_repository_path(repo);
    const std::string workdir = git_repository_workdir(repo);
    // Written before the workers start.
    std::vector<std::vector<std::string>> groups;
    std::vector<std::optional<Result<Part>>> results;
    // The index the groups are cut from and every thread diffs, the calling one included.
    WorkerRepos workers(repo, std::move(*index));
    git_index* shared = workers.index.get();
    std::optional<VoidResult> opened;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    // Groups are taken from a shared counter, so a slow one does not hold the rest.
    const auto drain = [&](git_repository* own, git_index* own_index) {
        while (!failed.load(std::memory_order_relaxed)) {
            const std::size_t i = next.fetch_add(1);
            if (i >= groups.size()) return;
            results[i] = diff_group(own, own_index, groups[i]);
            if (!*results[i]) failed = true;
        }
    };
    // The workers' repositories are opened on one thread while the groups are cut.
    std::thread opener;
    try {
        opener = std::thread([&] { opened = open_workers(workers, gitdir, workdir, threads - 1); });
    } catch (const std::system_error&) {
        opened = open_workers(workers, gitdir, workdir, threads - 1);
    }
    groups = workdir_partitions(repo, shared, std::size_t{threads} * kGroupsPerThread);
    results.resize(groups.size());
    if (opener.joinable()) opener.join();
    if (groups.empty()) return std::nullopt;
    if (!*opened) return unexpected(std::move(*opened).error());
    std::vector<std::thread> pool;
    try {
        for (auto& own : workers.repos)
            pool.emplace_back([&, own = own.get()] {
                // Each thread's filter processes serve its groups (the calling thread's are its caller's).
                const FilterProcessScope filters;
                drain(own, shared);
            });
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the calling one takes what is left.
    }
    if (alongside) alongside();
    drain(repo, shared);
    for (auto& t : pool) t.join();

    std::vector<Part> parts;
    parts.reserve(results.size());
    for (auto& r : results) {
        if (r && !*r) return unexpected(std::move(*r).error());
        // Nothing failed, so every group was diffed.
        parts.push_back(std::move(**r));
    }
    results.clear();
    return finish(parts);
}

// One attempt at workdir_changed_files.
Result<std::vector<GitChangedFile>> split_changed_files(git_repository* repo, UnhashedFiles& unhashed,
                                                        const WorkdirDiffOptions& options,
                                                        const std::function<void()>& alongside) {
    std::vector<GitChangedFile> rows;
    auto split = run_split<KeyedRows>(
        repo, options,
        [&](git_repository* own, git_index* index, const std::vector<std::string>& group) {
            return diff_rows(own, unhashed, &group, index);
        },
        alongside,
        [&](std::vector<KeyedRows>& parts) -> VoidResult {
            rows = merged_rows(parts);
            return Ok{};
        });
    if (!split) return whole_diff_rows(repo, unhashed, alongside, thread_count(options));
    if (!*split) return unexpected(std::move(*split).error());
    return rows;
}

// A review's working-tree part, with the status rows read from it when they were asked for.
struct TreePart {
    GitDiff diff;
    std::optional<KeyedRows> rows;
};

// One attempt at tree_to_workdir_diff.
Result<GitDiff> split_tree_to_workdir_diff(git_repository* repo, UnhashedFiles& unhashed, git_tree* tree,
                                           const git_diff_options& opts, const WorkdirDiffOptions& options,
                                           const std::function<void()>& alongside,
                                           const std::function<void(git_diff*)>& index_half, const DiffHalves& halves,
                                           std::vector<std::string>& repositories,
                                           std::optional<std::vector<GitChangedFile>>* unstaged_rows) {
    repositories.clear();
    if (unstaged_rows) unstaged_rows->reset();
    const auto whole = [&]() -> Result<GitDiff> {
        repositories.clear();
        if (unstaged_rows) unstaged_rows->reset();
        if (halves) halves(nullptr, nullptr);
        if (alongside) alongside();
        git_diff_options whole_opts = opts;
        const SkippedEntries skipped(repo, nullptr);
        skipped.apply(whole_opts);
        git_diff* diff = nullptr;
        if (unhashed.watched([&] { return git_diff_tree_to_workdir_with_index(&diff, repo, tree, &whole_opts); }) != 0)
            return unexpected(from_git_error());
        GitDiff owned(diff);
        if (auto taken = skipped.add_taken_back(repo, diff, whole_opts); !taken)
            return unexpected(std::move(taken).error());
        repositories = skipped.left_out_repositories(repo, diff);
        return owned;
    };
    if (opts.pathspec.count != 0) return whole();
    const bool rows_wanted =
        unstaged_rows != nullptr && (opts.flags | GIT_DIFF_INCLUDE_TYPECHANGE) == kStatusWorkdirDiffFlags;
    // As libgit2 builds it: the tree against the index, merged with the index against the
    // working tree; the second half is the one that reads the whole working tree.
    GitDiff onto;
    std::optional<DaemonError> onto_failure;
    std::mutex repositories_mutex;
    auto split = run_split<TreePart>(
        repo, options,
        [&](git_repository* own, git_index* index, const std::vector<std::string>& group) -> Result<TreePart> {
            git_diff_options group_opts = opts;
            GroupSpec spec(group);
            spec.apply(group_opts);
            const SkippedEntries skipped(own, index, /*prepared=*/true);
            skipped.apply(group_opts);
            git_diff* diff = nullptr;
            if (unhashed.watched([&] { return git_diff_index_to_workdir(&diff, own, index, &group_opts); }) != 0)
                return unexpected(from_git_error());
            GitDiff owned(diff);
            if (auto taken = skipped.add_taken_back(own, diff, group_opts); !taken)
                return unexpected(std::move(taken).error());
            auto left_out = skipped.left_out_repositories(own, diff);
            // On this thread, while the diff's repository is open: the status reads the same.
            TreePart part{std::move(owned), std::nullopt};
            if (rows_wanted) part.rows = part_rows(own, diff, group_opts, left_out);
            const std::lock_guard lock(repositories_mutex);
            repositories.insert(repositories.end(), left_out.begin(), left_out.end());
            return part;
        },
        [&] {
            // The index as loaded, which the other threads diff too: a diff given none would
            // read the file again when it changed, under their feet.
            git_index* index = nullptr;
            git_diff* diff = nullptr;
            if (git_repository_index(&index, repo) != 0) {
                onto_failure = from_git_error();
            } else {
                GitIndex held(index);
                if (git_diff_tree_to_index(&diff, repo, tree, index, &opts) != 0) onto_failure = from_git_error();
                else onto.reset(diff);
            }
            if (onto && index_half) index_half(onto.get());
            if (alongside) alongside();
        },
        [&](std::vector<TreePart>& parts) -> VoidResult {
            if (onto_failure) return unexpected(std::move(*onto_failure));
            std::sort(repositories.begin(), repositories.end());
            std::vector<GitDiff> diffs;
            std::vector<KeyedRows> rows;
            diffs.reserve(parts.size());
            for (auto& part : parts) {
                diffs.push_back(std::move(part.diff));
                if (part.rows) rows.push_back(std::move(*part.rows));
            }
            if (rows_wanted && rows.size() == parts.size()) *unstaged_rows = merged_rows(rows);
            if (halves) halves(onto.get(), &diffs);
            // Merged while the parts' repositories are open: the merged deltas are copies.
            for (auto& diff : diffs)
                if (git_diff_merge(onto.get(), diff.get()) != 0) return unexpected(from_git_error());
            return Ok{};
        });
    if (!split) return whole();
    if (!*split) return unexpected(std::move(*split).error());
    return onto;
}

// `alongside` to be run once, however many times the diff is made.
std::function<void()> run_once(const std::function<void()>& alongside, bool& ran) {
    if (!alongside) return {};
    return [&alongside, &ran] {
        if (!std::exchange(ran, true)) alongside();
    };
}

}  // namespace

Result<std::vector<GitChangedFile>> workdir_changed_files(git_repository* repo, const WorkdirDiffOptions& options,
                                                          const std::function<void()>& alongside) {
    UnhashedFiles unhashed(repo);
    bool ran = false;
    const auto alongside_once = run_once(alongside, ran);
    Result<std::vector<GitChangedFile>> rows = std::vector<GitChangedFile>();
    unhashed.retried(nullptr, [&] {
        rows = split_changed_files(repo, unhashed, options, alongside_once);
        return rows.has_value();
    });
    return rows;
}

Result<GitDiff> tree_to_workdir_diff(git_repository* repo, git_tree* tree, const git_diff_options& opts,
                                     const WorkdirDiffOptions& options, const std::function<void()>& alongside,
                                     const std::function<void(git_diff*)>& index_half, const DiffHalves& halves,
                                     std::vector<std::string>* repositories,
                                     std::optional<std::vector<GitChangedFile>>* unstaged_rows) {
    UnhashedFiles unhashed(repo);
    bool ran = false;
    const auto alongside_once = run_once(alongside, ran);
    Result<GitDiff> diff = GitDiff();
    std::vector<std::string> left_out;
    std::vector<std::string>& found = repositories != nullptr ? *repositories : left_out;
    unhashed.retried(nullptr, [&] {
        diff = split_tree_to_workdir_diff(repo, unhashed, tree, opts, options, alongside_once, index_half, halves,
                                          found, unstaged_rows);
        return diff.has_value();
    });
    return diff;
}

}  // namespace lurvik
