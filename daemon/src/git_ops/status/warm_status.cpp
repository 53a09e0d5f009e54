#include "git_ops/status/warm_status.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <tuple>

#include "base/path_text.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/git_contents.h"
#include "git_ops/diff/unhashed_files.h"
#include "git_ops/repository/ignored_as_git.h"
#include "git_ops/repository/nested_repos.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/repository/repo_settings_stamp.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/submodule_ignore.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/git_status.h"
#include "git_ops/status/intent_to_add.h"
#include "git_ops/status/unreported_stamp.h"
#include "git_ops/status/untracked_listing.h"
#include "git_ops/status/workspace_scope.h"

namespace lurvik {

namespace {

struct FileStamp {
    bool present = false;
    std::uint64_t dev = 0, ino = 0, size = 0;
    std::int64_t mtime_ns = 0, ctime_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

FileStamp stamp_of(const std::string& file) {
    struct stat st;
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return {};
    return {true,
            static_cast<std::uint64_t>(st.st_dev),
            static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

// What a kept answer depends on besides the working tree the watcher reports on.
struct RepoStamp {
    std::string gitdir;  // another repository found from the root answers anew
    FileStamp index;
    FileStamp exclude;
    std::string settings;     // repo_settings_stamp
    std::string head_target;  // symbolic target of HEAD, or empty when detached
    std::string head_oid;     // empty while unborn
    std::string submodules;   // submodules_stamp
    bool operator==(const RepoStamp&) const = default;
};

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

// The commit and the index file of each submodule the index holds: their git folders lie outside
// the working tree the watcher reports on (a commit inside one moves what the superproject lists).
std::string submodules_stamp(git_repository* repo) {
    std::string out;
    const char* workdir = git_repository_workdir(repo);
    git_index* raw = nullptr;
    if (workdir == nullptr || git_repository_index(&raw, repo) != 0) {
        git_error_clear();
        return out;
    }
    const GitIndex index(raw);
    if (git_index_read(raw, 0) != 0) git_error_clear();
    for (std::size_t i = 0, n = git_index_entrycount(raw); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(raw, i);
        if (e->mode != GIT_FILEMODE_COMMIT) continue;
        out += e->path;
        git_repository* inner = nullptr;
        const std::string folder = std::string(workdir) + e->path;
        if (git_repository_open_ext(&inner, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) {
            git_error_clear();
            out += ":-;";
            continue;
        }
        const GitRepo owned(inner);
        git_oid oid;
        if (git_reference_name_to_id(&oid, inner, "HEAD") == 0) out += ":" + oid_hex(&oid);
        git_error_clear();
        const FileStamp file = stamp_of(std::string(git_repository_path(inner)) + "index");
        out += fmt::format(":{}:{}:{}:{}:{};", file.present, file.ino, file.size, file.mtime_ns, file.ctime_ns);
    }
    return out;
}

RepoStamp read_repo_stamp(git_repository* repo) {
    RepoStamp out;
    out.gitdir = git_repository_path(repo);
    out.submodules = submodules_stamp(repo);
    out.index = index_stamp(repo);
    out.exclude = stamp_of(std::string(git_repository_path(repo)) + "info/exclude");
    out.settings = repo_settings_stamp(repo);
    git_reference* head = nullptr;
    if (git_reference_lookup(&head, repo, "HEAD") == 0) {
        GitReference owned(head);
        if (const char* target = git_reference_symbolic_target(head)) out.head_target = target;
    }
    git_oid oid;
    if (git_reference_name_to_id(&oid, repo, "HEAD") == 0) out.head_oid = oid_hex(&oid);
    git_error_clear();
    return out;
}

bool is_ignore_rule_file(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name == ".gitignore" || name == ".gitattributes";
}

// Review changes are kept for this many baselines per workspace (the least recently asked go).
constexpr std::size_t kKeptBaselines = 4;
// More changed paths than this since an answer was computed: it is computed whole again.
constexpr std::size_t kMaxChangedPaths = 256;

// Paths reported changed since an answer was computed.
struct ChangedPaths {
    bool all = false;
    std::set<std::string> paths;
    void add(const std::vector<std::string>& more) {
        if (all) return;
        paths.insert(more.begin(), more.end());
        if (paths.size() > kMaxChangedPaths) {
            all = true;
            paths.clear();
        }
    }
    bool empty() const { return !all && paths.empty(); }
    void add(const ChangedPaths& more) {
        if (more.all) {
            all = true;
            paths.clear();
        } else {
            add(std::vector<std::string>(more.paths.begin(), more.paths.end()));
        }
    }
};

// The untracked folder holding a `.git` that `path` lies in, else `path`: libgit2 never looks inside
// such a folder, and git lists it as one entry by what it holds, so it is read again whole.
std::string listed_with(const std::filesystem::path& root, git_index* index, const std::string& path) {
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        struct stat st;
        if (::lstat((root / folder / ".git").c_str(), &st) != 0) continue;
        std::size_t pos = 0;
        const bool tracked = git_index_get_bypath(index, folder.c_str(), 0) != nullptr ||
                             git_index_find_prefix(&pos, index, (folder + "/").c_str()) == 0;
        git_error_clear();
        if (!tracked) return folder;
    }
    return path;
}

// Reported paths (the workspace's) as the repository names them, and as the workspace does.
struct UpdatablePaths {
    WorkspaceInRepo where;
    std::vector<std::string> in_repo;       // for the pathspec
    std::vector<std::string> in_workspace;  // the same paths, for the kept answer's rows
};

// The reported paths, when answers can be brought up to date for them alone: no path is a lossy
// name or lies in a submodule, the index has no conflicts or paths marked to be added, and every
// path either exists or is one git knew (in the index or in the kept answer), so a name the report
// could have spelt differently is never trusted. A path inside an untracked folder holding a
// `.git` is read as that folder. They are handed to libgit2 literally: as patterns it would cut a
// name at a line feed and trim its trailing blanks.
std::optional<UpdatablePaths> updatable_paths(git_repository* repo, const std::filesystem::path& root,
                                              const std::set<std::string>& changed,
                                              const std::function<bool(const std::string&)>& kept_lists) {
    auto where = locate_workspace_in_repo(repo, root);
    if (!where) {
        git_error_clear();
        return std::nullopt;
    }
    const std::filesystem::path& top = where->workdir;
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    GitIndex index(raw);
    // A path marked with `git add -N` is listed otherwise than libgit2 reads it, and a move onto
    // it pairs paths across the tree.
    if (git_index_has_conflicts(raw) || has_intent_to_add(raw)) return std::nullopt;
    // A submodule whose `ignore` the configuration sets is judged apart from libgit2's reading.
    const bool configured_submodules = SubmoduleIgnores::of(repo).any();
    UpdatablePaths out{*where, {}, {}};
    for (const auto& in_workspace : changed) {
        if (in_workspace.empty() || in_workspace.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;
        const std::string reported = where->prefix + in_workspace;
        if (const git_index_entry* e = git_index_get_bypath(raw, reported.c_str(), 0);
            configured_submodules && e != nullptr && e->mode == GIT_FILEMODE_COMMIT)
            return std::nullopt;
        // A change inside a submodule changes how git lists the submodule itself.
        for (auto slash = reported.find('/'); slash != std::string::npos; slash = reported.find('/', slash + 1)) {
            const git_index_entry* e = git_index_get_bypath(raw, reported.substr(0, slash).c_str(), 0);
            if (e != nullptr && e->mode == GIT_FILEMODE_COMMIT) return std::nullopt;
        }
        const std::string p = listed_with(top, raw, reported);
        const auto named = workspace_path_of(*where, p);
        if (!named) return std::nullopt;
        struct stat st;
        if (::lstat((top / p).c_str(), &st) != 0) {
            std::size_t pos = 0;
            const bool in_index = git_index_get_bypath(raw, p.c_str(), 0) != nullptr ||
                                  git_index_find_prefix(&pos, raw, (p + "/").c_str()) == 0;
            git_error_clear();
            if (!in_index && !kept_lists(*named)) return std::nullopt;
        }
        if (std::find(out.in_repo.begin(), out.in_repo.end(), p) == out.in_repo.end()) {
            out.in_repo.push_back(p);
            out.in_workspace.push_back(*named);
        }
    }
    return out;
}

// `kept` without the rows of `paths`, with `fresh` (the rows of those paths now) merged in, in
// path order as git lists them.
template <class Row, class PathOf>
std::vector<Row> merge_rows(const std::vector<Row>& kept, std::vector<Row> fresh, const std::vector<std::string>& paths,
                            PathOf path_of) {
    std::vector<Row> out;
    out.reserve(kept.size() + fresh.size());
    for (const auto& row : kept) {
        const auto& p = path_of(row);
        if (std::none_of(paths.begin(), paths.end(), [&](const std::string& c) { return path_within(c, p); }))
            out.push_back(row);
    }
    for (auto& row : fresh) out.push_back(std::move(row));
    std::stable_sort(out.begin(), out.end(), [&](const Row& a, const Row& b) { return path_of(a) < path_of(b); });
    return out;
}

// `kept` brought up to date for the changed paths alone, when that gives the cold answer. A rename
// pairs a file that left with one that came anywhere in the tree, which a read of some paths cannot
// see, so only tracked files that were modified or clean and still are can be read on their own:
// such a file is never one side of a rename, and what it is never depends on another path.
std::optional<StatusMap> status_map_for_paths(git_repository* repo, const std::filesystem::path& root,
                                              const StatusMap& kept, const std::set<std::string>& changed) {
    auto paths = updatable_paths(repo, root, changed, [&](const std::string& p) {
        return std::any_of(kept.begin(), kept.end(), [&](const auto& entry) { return path_within(p, entry.first); });
    });
    if (!paths) return std::nullopt;
    const auto within_changed = [&](const std::string& p) {
        return std::any_of(paths->in_workspace.begin(), paths->in_workspace.end(),
                           [&](const std::string& c) { return path_within(c, p); });
    };
    // Modified and untracked files stand alone; staged and deleted ones may be paired with others.
    for (const auto& [path, status] : kept)
        if (status != proto::git::GitFileStatus::Modified && status != proto::git::GitFileStatus::Untracked &&
            within_changed(path))
            return std::nullopt;
    for (const auto& [path, entries] : kept.listed_apart)
        if (within_changed(path)) return std::nullopt;
    std::vector<char*> specs;
    for (const auto& p : paths->in_repo) specs.push_back(const_cast<char*>(p.c_str()));
    git_status_options opts = GIT_STATUS_OPTIONS_INIT;
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    opts.flags = kStatusMapFlags | GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH;
    opts.pathspec = {specs.data(), specs.size()};
    compare_present_entries(repo);
    git_status_list* list = nullptr;
    if (UnhashedFiles(repo).run(nullptr, [&] { return git_status_list_new(&list, repo, &opts); }) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    GitStatusList owned(list);
    // A folder holding a repository is untracked, and so is what git takes back from ignored.
    if (!nested_repositories_in(repo, list).empty()) return std::nullopt;
    if (auto taken_back = untracked_among_ignored(repo, list); !taken_back || !taken_back->empty()) {
        git_error_clear();
        return std::nullopt;
    }
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return std::nullopt;
    }
    const GitIndex index_owned(index);
    const UntrackedListing listing = UntrackedListing::of(repo, index);
    StatusMap out = kept;
    std::erase_if(out, [&](const auto& entry) { return within_changed(entry.first); });
    const std::size_t n = git_status_list_entrycount(list);
    for (std::size_t i = 0; i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list, i);
        if (e->status == GIT_STATUS_IGNORED) continue;
        const bool untracked = e->status == GIT_STATUS_WT_NEW;
        if (!untracked && (e->status & ~static_cast<unsigned>(GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_WT_MODIFIED)))
            return std::nullopt;
        const git_diff_delta* delta = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
        if (delta == nullptr || delta->old_file.path == nullptr || !is_valid_utf8(delta->old_file.path))
            return std::nullopt;
        const auto named = workspace_path_of(paths->where, delta->old_file.path);
        if (!named) return std::nullopt;
        if (untracked && !listing.lists(delta->old_file.path)) continue;
        out[*named] = untracked ? proto::git::GitFileStatus::Untracked : proto::git::GitFileStatus::Modified;
    }
    return out;
}

// What a kept answer was computed under: it is given again only while all of it still holds.
struct AnswerKey {
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;
    RepoStamp stamp;
    std::string dependency;  // what else the kind of answer depends on (a baseline's tree)
    // The untracked paths it names that the watcher never reports, as they stood when read.
    std::shared_ptr<const UnreportedStamp> unreported;
};

// One kept answer and the paths reported changed since it was computed.
template <class Answer>
struct KeptAnswer {
    std::optional<AnswerKey> key;  // touched only by the thread computing the slot's answers
    // Shared with the requests it is given to: tens of thousands of rows are not copied for each.
    std::shared_ptr<const Answer> answer;
    ChangedPaths changed;  // guarded by the slot's mutex
    std::uint64_t last_used = 0;
    // Every change made before this moment is in the answer (with `key`, under the slot's mutex).
    std::chrono::steady_clock::time_point holds_changes_before{};
};

// The folders (or files) holding the paths the answer names that the watcher never reports.
template <class Policy>
std::vector<std::string> unreported_roots_of(const Policy& policy, const typename Policy::Answer& answer,
                                             const WarmStatusHooks& hooks) {
    if (!hooks.unreported) return {};
    return unreported_roots(
        [&](const std::function<void(std::string_view)>& visit) { policy.for_each_path(answer, visit); },
        hooks.unreported);
}

std::int64_t realtime_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// A file changed less than this before a reading began may change again unseen within the same
// file time (file times come from a coarser clock than ours): it is read again next time.
constexpr std::int64_t kRacyMarginNs = 1'000'000'000;

// A kind of answer is a policy: what it computes (`compute`, which may set the request's
// failure), what else a kept one depends on (`dependency`, read on every request), how a kept
// one is brought up to date for reported paths alone (`update`, none when it cannot), the paths
// it names (`for_each_path`: one the watcher never reports keeps it from being kept), and what is
// read fresh on every answer, kept or not (`refresh`).

// The staged and unstaged rows with HEAD's facts.
struct StatusRowsPolicy {
    using Answer = proto::git::GitStatusSummary;
    static constexpr bool kGivesStatusMap = false;
    const std::filesystem::path& root;
    const WorkdirDiffOptions& split;

    std::optional<Answer> compute(git_repository* repo, std::optional<DaemonError>& failure) const {
        Answer rows;
        if (auto r = read_status_changes(repo, rows, split); !r) {
            failure = std::move(r).error();
            return std::nullopt;
        }
        return scoped(repo, std::move(rows), failure);
    }
    // The repository's rows as the workspace's status lists them.
    std::optional<Answer> scoped(git_repository* repo, Answer rows, std::optional<DaemonError>& failure) const {
        // A workspace no work tree holds gets no answer: git there reads another folder.
        auto where = locate_workspace_in_repo(repo, root);
        if (!where) {
            failure = std::move(where).error();
            return std::nullopt;
        }
        list_renames_out_as_deletions(repo, *where, rows);
        scope_to_workspace(*where, rows);
        return rows;
    }
    std::string dependency(git_repository*) const { return {}; }
    std::optional<Answer> update(git_repository* repo, const Answer& kept, const std::set<std::string>& changed) const {
        // Only the working tree changed: the staged rows stand; the unstaged rows of the
        // changed paths are read again.
        auto paths = updatable_paths(repo, root, changed, [&](const std::string& p) {
            return std::any_of(kept.unstaged.begin(), kept.unstaged.end(),
                               [&](const auto& row) { return path_within(p, row.path); });
        });
        if (!paths) return std::nullopt;
        std::vector<char*> specs;
        for (const auto& p : paths->in_repo) specs.push_back(const_cast<char*>(p.c_str()));
        git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
        opts.flags = kStatusWorkdirDiffFlags | GIT_DIFF_DISABLE_PATHSPEC_MATCH;
        opts.pathspec = {specs.data(), specs.size()};
        const SkippedEntries skipped(repo, nullptr);
        skipped.apply(opts);
        git_diff* diff = nullptr;
        if (UnhashedFiles(repo).run(nullptr, [&] { return git_diff_index_to_workdir(&diff, repo, nullptr, &opts); }) !=
            0) {
            git_error_clear();
            return std::nullopt;
        }
        GitDiff owned(diff);
        if (!skipped.add_taken_back(repo, diff, opts)) {
            git_error_clear();
            return std::nullopt;
        }
        auto fresh = changed_files_from_diff(repo, diff, false, DiffNewSide::working_tree(repo, opts));
        if (!fresh) return std::nullopt;
        for (const auto& folder : skipped.left_out_repositories(repo, diff))
            fresh->push_back(
                {*decode_delta_path(folder.c_str()), std::nullopt, proto::git::GitFileStatus::Untracked, 0, 0, false});
        if (!status_lists_untracked(repo)) leave_out_untracked(*fresh);
        Answer scoped;
        scoped.unstaged = std::move(*fresh);
        scope_to_workspace(paths->where, scoped);
        Answer out = kept;
        out.unstaged = merge_rows(kept.unstaged, std::move(scoped.unstaged), paths->in_workspace,
                                  [](const proto::git::GitChangedFile& row) -> const std::string& { return row.path; });
        return out;
    }
    template <class Visit>
    void for_each_path(const Answer& rows, Visit visit) const {
        for (const auto* list : {&rows.staged, &rows.unstaged})
            for (const auto& row : *list) {
                visit(row.path);
                if (row.old_path) visit(*row.old_path);
            }
    }
    std::shared_ptr<const Answer> refresh(git_repository* repo, std::shared_ptr<const Answer> rows) const {
        // HEAD's facts are quick to read and depend on refs the watcher does not report.
        Answer head;
        read_status_head(repo, head);
        if (head.is_repo == rows->is_repo && head.branch == rows->branch && head.head_sha == rows->head_sha &&
            head.ahead == rows->ahead && head.behind == rows->behind)
            return rows;
        auto out = std::make_shared<Answer>(*rows);
        out->is_repo = head.is_repo;
        out->branch = std::move(head.branch);
        out->head_sha = std::move(head.head_sha);
        out->ahead = head.ahead;
        out->behind = head.behind;
        return out;
    }
};

// Path to status for the tree's git columns.
struct StatusMapPolicy {
    using Answer = StatusMap;
    static constexpr bool kGivesStatusMap = false;
    const std::filesystem::path& root;

    std::optional<Answer> compute(git_repository* repo, std::optional<DaemonError>& failure) const {
        auto map = read_status_map(repo);
        if (!map) {
            failure = std::move(map).error();
            return std::nullopt;
        }
        auto where = locate_workspace_in_repo(repo, root);
        if (!where) {
            failure = std::move(where).error();
            return std::nullopt;
        }
        scope_to_workspace(*where, *map);
        return std::move(*map);
    }
    std::string dependency(git_repository*) const { return {}; }
    std::optional<Answer> update(git_repository* repo, const Answer& kept, const std::set<std::string>& changed) const {
        return status_map_for_paths(repo, root, kept, changed);
    }
    template <class Visit>
    void for_each_path(const Answer& map, Visit visit) const {
        for (const auto& [path, status] : map) visit(path);
    }
    std::shared_ptr<const Answer> refresh(git_repository*, std::shared_ptr<const Answer> answer) const {
        return answer;
    }
};

// The changes review looks at against one baseline, with the staged paths they were read with.
// Read whole, they also give the status map and the status rows the same reading of the working
// tree gives, kept as those answers (so the tree, the list's count and the status need no walk of
// their own).
struct ReviewChangesPolicy {
    struct Answer {
        std::shared_ptr<const ReviewChanges> changes;
        std::shared_ptr<const std::unordered_set<std::string>> staged;
        // From a computation only; not kept here.
        std::optional<StatusMap> status_map;
        std::optional<StatusRowsPolicy::Answer> status_rows;
    };
    static constexpr bool kGivesStatusMap = true;
    const std::filesystem::path& root;
    std::string_view baseline;
    const WorkdirDiffOptions& split;

    std::optional<Answer> compute(git_repository* repo, std::optional<DaemonError>& failure) const {
        auto staged = std::make_shared<std::unordered_set<std::string>>();
        std::optional<StatusMap> map;
        std::optional<std::vector<proto::git::GitChangedFile>> unstaged;
        auto changes = collect_review_changes(repo, root, baseline, nullptr, split, staged.get(), &map, &unstaged);
        if (!changes) {
            failure = std::move(changes).error();
            return std::nullopt;
        }
        std::shared_ptr<const std::unordered_set<std::string>> shared_staged = std::move(staged);
        return Answer{std::make_shared<const ReviewChanges>(std::move(*changes)), std::move(shared_staged),
                      std::move(map), status_rows(repo, std::move(unstaged))};
    }
    // The status from the working tree's rows the review's reading gave; none where it gave none
    // or the rest of the status cannot be read (the status then reads it all itself).
    std::optional<StatusRowsPolicy::Answer> status_rows(
        git_repository* repo, std::optional<std::vector<proto::git::GitChangedFile>> unstaged) const {
        if (!unstaged) return std::nullopt;
        StatusRowsPolicy::Answer rows;
        std::optional<DaemonError> failure;
        if (!read_status_changes_from(repo, rows, std::move(*unstaged))) {
            git_error_clear();
            return std::nullopt;
        }
        auto out = StatusRowsPolicy{root, split}.scoped(repo, std::move(rows), failure);
        git_error_clear();
        return out;
    }
    std::string dependency(git_repository* repo) const {
        // The baseline's tree: a branch or tag may move without the watcher noticing.
        auto tree = resolve_baseline_tree(repo, baseline);
        git_error_clear();
        if (!tree) return std::string("?");
        return *tree ? oid_hex(git_tree_id(tree->value().get())) : std::string();
    }
    std::optional<Answer> update(git_repository* repo, const Answer& kept, const std::set<std::string>& changed) const {
        // Only the working tree changed: the staged paths stand; the changed paths are
        // collected again.
        const auto& rows = *kept.changes;
        auto paths = updatable_paths(repo, root, changed, [&](const std::string& p) {
            return std::any_of(rows.begin(), rows.end(), [&](const ReviewChange& c) { return path_within(p, c.path); });
        });
        if (!paths) return std::nullopt;
        const ReviewScope scope{&paths->in_repo, *kept.staged};
        // Read as the repository names the paths, from its top.
        auto fresh = collect_review_changes(repo, paths->where.workdir, baseline, &scope, split);
        if (!fresh) {
            git_error_clear();
            return std::nullopt;
        }
        // Below the top, a path added or deleted may pair with one outside the workspace, which
        // the watcher does not report on: only changed contents are brought up to date there.
        if (!paths->where.prefix.empty()) {
            const auto modified = [](const ReviewChange& c) { return c.status == proto::git::GitFileStatus::Modified; };
            if (!std::all_of(fresh->begin(), fresh->end(), modified)) return std::nullopt;
            for (const auto& c : rows)
                if (!modified(c) && std::any_of(paths->in_workspace.begin(), paths->in_workspace.end(),
                                                [&](const std::string& p) { return path_within(p, c.path); }))
                    return std::nullopt;
        }
        scope_to_workspace(paths->where, *fresh);
        auto merged = merge_rows(rows, std::move(*fresh), paths->in_workspace,
                                 [](const ReviewChange& c) -> const std::string& { return c.path; });
        return Answer{std::make_shared<const ReviewChanges>(std::move(merged)), kept.staged, std::nullopt,
                      std::nullopt};
    }
    template <class Visit>
    void for_each_path(const Answer& a, Visit visit) const {
        for (const auto& c : *a.changes) visit(c.path);
    }
    std::shared_ptr<const Answer> refresh(git_repository*, std::shared_ptr<const Answer> answer) const {
        return answer;
    }
};

}  // namespace

struct WarmStatus::Slot {
    std::mutex mutex;
    std::condition_variable idle;
    bool computing = false;
    std::uint64_t generation = 0;  // moved on by changes that are not a list of paths
    std::filesystem::path root;

    KeptAnswer<StatusRowsPolicy::Answer> rows;
    KeptAnswer<StatusMapPolicy::Answer> map;
    // By baseline text; entries are shared so one dropped from the map stays valid for its user.
    std::map<std::string, std::shared_ptr<KeptAnswer<ReviewChangesPolicy::Answer>>, std::less<>> changes;
    std::uint64_t uses = 0;
    // Whether the index holds paths the watcher never reports, for the index file seen last;
    // touched only by the computing thread.
    std::optional<FileStamp> scanned_index;
    bool index_unreported = false;

    // Every kept answer learns of the reported paths (under the mutex).
    void paths_changed(const std::vector<std::string>& paths) {
        rows.changed.add(paths);
        map.changed.add(paths);
        for (auto& [baseline, kept] : changes) kept->changed.add(paths);
    }
};

WarmStatus::WarmStatus(std::shared_ptr<RepoCache> repos, WarmStatusHooks hooks, WorkdirDiffOptions split,
                       std::chrono::milliseconds computation_wait)
    : repos_(std::move(repos)),
      hooks_(std::move(hooks)),
      split_(split),
      computation_wait_(computation_wait),
      computations_(std::make_shared<std::uint64_t>(0)),
      path_updates_(std::make_shared<std::uint64_t>(0)) {}

std::shared_ptr<WarmStatus::Slot> WarmStatus::slot(const std::string& workspace_id) {
    std::lock_guard lock(mutex_);
    auto& s = slots_[workspace_id];
    if (!s) s = std::make_shared<Slot>();
    return s;
}

// What every request needs besides its kind of answer.
struct WarmStatus::Serving {
    RepoCache& repos;
    const WarmStatusHooks& hooks;
    std::atomic_ref<std::uint64_t> computations;
    std::atomic_ref<std::uint64_t> path_updates;
    const std::string& id;
    const std::filesystem::path& root;
    // When set, a computation still running for another request then is not waited for.
    std::optional<std::chrono::steady_clock::time_point> wait_until;
    // When the request began, if earlier than now: an answer read since then is given as it is.
    std::optional<std::chrono::steady_clock::time_point> asked_at;
    // Without `wait_until`, how long a computation running for another request is waited for.
    std::chrono::milliseconds computation_wait;
};

namespace {

// Runs one request against a slot: waits for a running computation, then gives the kept answer
// when its key still holds, brings it up to date when only reported paths changed, else computes
// it whole, and keeps the result when allowed. A repository whose index cannot be used sets
// `failure` and gives no answer.
template <class Policy>
std::shared_ptr<const typename Policy::Answer> serve(WarmStatus::Slot& s, KeptAnswer<typename Policy::Answer>& kept,
                                                     const Policy& policy, const WarmStatus::Serving& serving,
                                                     std::optional<DaemonError>& failure) {
    using Answer = typename Policy::Answer;
    const WarmStatusHooks& hooks = serving.hooks;
    const std::string& id = serving.id;
    const std::filesystem::path& root = serving.root;
    std::unique_lock lock(s.mutex);
    s.root = root;
    // The computation in flight may be stuck in a system call: its waiters leave when nobody
    // waits for them any more, and after a bound.
    const auto until = serving.wait_until.value_or(std::chrono::steady_clock::now() + serving.computation_wait);
    switch (wait_while_wanted(
        lock, s.idle, [&] { return !s.computing; }, until)) {
        case WaitEnd::Ready: break;
        case WaitEnd::Unwanted: failure = nobody_waits_error(); return nullptr;
        case WaitEnd::TimedOut: failure = repository_busy_error(); return nullptr;
    }
    s.computing = true;
    // Changes made before the request reach the kept answer first. With none kept there is
    // nothing to bring up to date, and a workspace whose watch is still being set up is not
    // waited for: its answer is computed meanwhile.
    // An answer read since the request began holds every change made before it: nothing to
    // catch up on (which would also wait for a watch still being set up).
    const bool read_since_asked = serving.asked_at && kept.holds_changes_before >= *serving.asked_at;
    const bool caught_up = kept.key && hooks.catch_up && !read_since_asked;
    if (caught_up) {
        lock.unlock();
        hooks.catch_up(id);
        lock.lock();
    }
    const auto reading_from = std::chrono::steady_clock::now();
    const std::uint64_t generation = s.generation;
    // Taken before the working tree is read: a path reported from now on is looked at next time.
    ChangedPaths since = std::exchange(kept.changed, ChangedPaths{});
    // The same for the status map and rows, which this reading may give too (else they are handed
    // back).
    ChangedPaths map_since, rows_since;
    if constexpr (Policy::kGivesStatusMap) {
        map_since = std::exchange(s.map.changed, ChangedPaths{});
        rows_since = std::exchange(s.rows.changed, ChangedPaths{});
    }
    lock.unlock();

    const std::uint64_t epoch = hooks.watch_epoch ? hooks.watch_epoch(id) : 0;
    // Untracked paths the watcher never reports are looked at here: what changed there since the
    // kept answer is read again as reported paths are.
    const std::int64_t racy_from = realtime_ns() - kRacyMarginNs;
    std::shared_ptr<const UnreportedStamp> walked;
    if (epoch != 0 && kept.key && kept.key->unreported) {
        walked = std::make_shared<const UnreportedStamp>(
            UnreportedStamp::take(root, kept.key->unreported->roots(), racy_from));
        const auto moved = kept.key->unreported->changed_in(*walked, kMaxChangedPaths);
        if (moved.all || moved.rules) since.add(ChangedPaths{.all = true, .paths = {}});
        else since.add(moved.paths);
        // As for reported ignore rules: the repository caches them by file time and size.
        if (moved.rules) serving.repos.forget(root);
    }
    // The stamp an answer naming such paths is kept with; none when it names none.
    const auto unreported_stamp = [&](std::vector<std::string> roots) -> std::shared_ptr<const UnreportedStamp> {
        if (roots.empty()) return nullptr;
        if (walked && walked->roots() == roots) return walked;
        return std::make_shared<const UnreportedStamp>(UnreportedStamp::take(root, std::move(roots), racy_from));
    };
    std::shared_ptr<const UnreportedStamp> answer_unreported, map_unreported, rows_unreported;
    std::shared_ptr<const Answer> answer;
    std::optional<StatusMap> side_map;
    std::optional<StatusRowsPolicy::Answer> side_rows;
    bool keep = false, reused = false, whole = false;
    RepoStamp stamp;
    std::string dependency;
    auto ran = serving.repos.with_repo(
        root,
        [&](git_repository* repo) {
            stamp = read_repo_stamp(repo);
            dependency = policy.dependency(repo);
            const auto& key = kept.key;
            const bool key_holds = epoch != 0 && key && key->generation == generation && key->epoch == epoch &&
                                   key->stamp == stamp && key->dependency == dependency;
            std::optional<Answer> updated;
            // A file written while it is read fails the read; another try soon reads it whole.
            const auto update_soon = [&] {
                for (int attempt = 0; attempt < 3 && !updated; ++attempt)
                    updated = policy.update(repo, *kept.answer, since.paths);
                return updated.has_value();
            };
            if (key_holds && since.empty()) {
                answer = kept.answer;
                reused = true;
            } else if (key_holds && !since.all && update_soon()) {
                serving.computations.fetch_add(1);
                serving.path_updates.fetch_add(1);
                if constexpr (Policy::kGivesStatusMap) {
                    updated->status_map.reset();
                    updated->status_rows.reset();
                }
                answer = std::make_shared<const Answer>(std::move(*updated));
                keep = !s.index_unreported;
                if (keep) answer_unreported = unreported_stamp(unreported_roots_of(policy, *answer, hooks));
            } else {
                serving.computations.fetch_add(1);
                whole = true;
                auto computed = policy.compute(repo, failure);
                if (computed && epoch != 0) {
                    if (!s.scanned_index || *s.scanned_index != stamp.index) {
                        s.index_unreported = false;
                        git_index* index = nullptr;
                        // The watcher names paths from the workspace's folder; those outside it
                        // are none of its answers' business.
                        const auto where = locate_workspace_in_repo(repo, root);
                        if (hooks.unreported && where && git_repository_index(&index, repo) == 0) {
                            GitIndex owned(index);
                            const std::size_t n = git_index_entrycount(index);
                            for (std::size_t i = 0; i < n && !s.index_unreported; ++i) {
                                const auto path = workspace_path_of(*where, git_index_get_byindex(index, i)->path);
                                s.index_unreported = path && hooks.unreported(*path);
                            }
                        }
                        git_error_clear();
                        s.scanned_index = stamp.index;
                    }
                    keep = !s.index_unreported;
                    if (keep) answer_unreported = unreported_stamp(unreported_roots_of(policy, *computed, hooks));
                }
                if constexpr (Policy::kGivesStatusMap) {
                    if (computed && computed->status_map && epoch != 0 && !s.index_unreported) {
                        map_unreported =
                            unreported_stamp(unreported_roots_of(StatusMapPolicy{root}, *computed->status_map, hooks));
                        side_map = std::move(computed->status_map);
                    }
                    if (computed && computed->status_rows && epoch != 0 && !s.index_unreported) {
                        rows_unreported = unreported_stamp(
                            unreported_roots_of(StatusRowsPolicy{root, policy.split}, *computed->status_rows, hooks));
                        side_rows = std::move(computed->status_rows);
                    }
                    if (computed) {
                        computed->status_map.reset();
                        computed->status_rows.reset();
                    }
                }
                if (computed) answer = std::make_shared<const Answer>(std::move(*computed));
            }
            if (answer) answer = policy.refresh(repo, std::move(answer));
        },
        serving.wait_until);
    if (!ran) failure = std::move(ran).error();

    lock.lock();
    if (keep) {
        kept.key = AnswerKey{generation, epoch, stamp, std::move(dependency), std::move(answer_unreported)};
        kept.answer = answer;
        // Brought up to date for reported paths alone, it holds what came before only when
        // every change was reported first.
        if (whole || caught_up) kept.holds_changes_before = reading_from;
    } else if (!reused) {
        kept.key.reset();
    }
    if constexpr (Policy::kGivesStatusMap) {
        if (side_map) {
            s.map.key = AnswerKey{generation, epoch, stamp, std::string(), std::move(map_unreported)};
            s.map.answer = std::make_shared<const StatusMap>(std::move(*side_map));
            s.map.holds_changes_before = reading_from;
        } else {
            s.map.changed.add(map_since);
        }
        if (side_rows) {
            s.rows.key = AnswerKey{generation, epoch, stamp, std::string(), std::move(rows_unreported)};
            s.rows.answer = std::make_shared<const StatusRowsPolicy::Answer>(std::move(*side_rows));
            s.rows.holds_changes_before = reading_from;
        } else {
            s.rows.changed.add(rows_since);
        }
    }
    s.computing = false;
    lock.unlock();
    s.idle.notify_all();
    return answer;
}

}  // namespace

WarmStatus::Serving WarmStatus::serving(const std::string& workspace_id, const std::filesystem::path& root,
                                        std::optional<std::chrono::steady_clock::time_point> wait_until,
                                        std::optional<std::chrono::steady_clock::time_point> asked_at) {
    return {*repos_,
            hooks_,
            std::atomic_ref<std::uint64_t>(*computations_),
            std::atomic_ref<std::uint64_t>(*path_updates_),
            workspace_id,
            root,
            wait_until,
            asked_at,
            computation_wait_};
}

Result<std::shared_ptr<const proto::git::GitStatusSummary>> WarmStatus::status(const std::string& workspace_id,
                                                                               const std::filesystem::path& root) {
    auto s = slot(workspace_id);
    std::optional<DaemonError> failure;
    auto answer = serve(*s, s->rows, StatusRowsPolicy{root, split_}, serving(workspace_id, root), failure);
    if (failure) return unexpected(std::move(*failure));
    if (!answer) return std::make_shared<const proto::git::GitStatusSummary>();
    return answer;
}

StatusMap WarmStatus::status_map(const std::string& workspace_id, const std::filesystem::path& root) {
    auto s = slot(workspace_id);
    // The map only annotates a tree: a repository it cannot be read from annotates nothing.
    std::optional<DaemonError> failure;
    auto answer = serve(*s, s->map, StatusMapPolicy{root}, serving(workspace_id, root), failure);
    return answer ? *answer : StatusMap{};
}

Result<std::uint64_t> WarmStatus::listed_files(const std::string& workspace_id, const std::filesystem::path& root,
                                               std::optional<std::chrono::steady_clock::time_point> wait_until,
                                               std::optional<std::chrono::steady_clock::time_point> asked_at) {
    auto s = slot(workspace_id);
    std::optional<DaemonError> failure;
    auto answer = serve(*s, s->map, StatusMapPolicy{root}, serving(workspace_id, root, wait_until, asked_at), failure);
    if (failure) return unexpected(std::move(*failure));
    return answer ? answer->listed_entries() : 0;
}

Result<std::shared_ptr<const ReviewChanges>> WarmStatus::review_changes(
    const std::string& workspace_id, const std::filesystem::path& root, std::string_view baseline,
    std::optional<std::chrono::steady_clock::time_point> wait_until) {
    auto s = slot(workspace_id);
    std::shared_ptr<KeptAnswer<ReviewChangesPolicy::Answer>> kept;
    {
        std::lock_guard lock(s->mutex);
        auto it = s->changes.find(baseline);
        if (it == s->changes.end())
            it = s->changes.emplace(std::string(baseline), std::make_shared<KeptAnswer<ReviewChangesPolicy::Answer>>())
                     .first;
        kept = it->second;
        kept->last_used = ++s->uses;
        if (s->changes.size() > kKeptBaselines) {
            auto oldest = s->changes.begin();
            for (auto i = s->changes.begin(); i != s->changes.end(); ++i)
                if (i->second->last_used < oldest->second->last_used) oldest = i;
            s->changes.erase(oldest);
        }
    }
    std::optional<DaemonError> failure;
    auto answer =
        serve(*s, *kept, ReviewChangesPolicy{root, baseline, split_}, serving(workspace_id, root, wait_until), failure);
    if (failure) return unexpected(std::move(*failure));
    if (!answer) return std::make_shared<const ReviewChanges>();
    return answer->changes;
}

RepoMeta WarmStatus::repo_meta(const std::filesystem::path& root,
                               std::optional<std::chrono::steady_clock::time_point> wait_until) {
    RepoMeta meta;
    auto ran = repos_->with_repo(
        root,
        [&](git_repository* repo) {
            meta.is_repo = true;
            meta.branch = resolve_branch_name(repo);
        },
        wait_until);
    // The branch needs no index: a damaged one leaves it readable from a repository of its own.
    if (!ran) return quick_repo_meta(root);
    return meta;
}

void WarmStatus::changed(const std::string& workspace_id, const std::vector<std::string>& paths) {
    auto s = slot(workspace_id);
    const bool rules =
        std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return is_ignore_rule_file(p); });
    std::filesystem::path root;
    {
        std::lock_guard lock(s->mutex);
        if (paths.empty() || rules) ++s->generation;
        else s->paths_changed(paths);
        root = s->root;
    }
    // Ignore rules are cached inside the repository by file time and size, which a quick
    // rewrite can leave unchanged: reopen it.
    if (rules && !root.empty()) repos_->forget(root);
}

void WarmStatus::changed_everywhere() {
    std::vector<std::shared_ptr<Slot>> all;
    {
        std::lock_guard lock(mutex_);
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
    std::lock_guard lock(s->mutex);
    ++s->generation;
    if (!s->root.empty()) repos_->forget(s->root);
}

std::uint64_t WarmStatus::computations() const { return std::atomic_ref<std::uint64_t>(*computations_).load(); }

std::uint64_t WarmStatus::path_updates() const { return std::atomic_ref<std::uint64_t>(*path_updates_).load(); }

}  // namespace lurvik
