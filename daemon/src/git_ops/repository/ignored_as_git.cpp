#include "git_ops/repository/ignored_as_git.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "fs_ops/confined_entry.h"
#include "fs_ops/gitignore.h"
#include "fs_ops/user_excludes.h"
#include "git_ops/repository/case_aliases.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/nested_repos.h"
#include "os/environment.h"

namespace lurvik {

namespace {

using fs_ops::GitignoreRules;
using fs_ops::IgnoreMatch;

// The folder of a repository-relative path ("" at the top).
std::string_view parent_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

// Folders are looked up by the text of a path, without a copy.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

}  // namespace

struct IgnoredAsGit::State {
    struct Folder {
        GitignoreRules rules;          // its .gitignore
        bool reachable = false;        // a negation without wildcards here or above may reach below
        std::optional<bool> excluded;  // git ignores the folder or one above it
    };

    fs_ops::UniqueFd workdir;
    // Case-folding rules are left to libgit2, which knows them.
    bool judging = false;
    GitignoreRules exclude, global;
    std::unordered_map<std::string, Folder, TextHash, std::equal_to<>> folders;

    Folder& folder(std::string_view rel) {
        if (auto it = folders.find(rel); it != folders.end()) return it->second;
        Folder made;
        if (!rel.empty()) made.reachable = folder(parent_of(rel)).reachable;
        else made.reachable = exclude.has_plain_negation() || global.has_plain_negation();
        const std::string file = rel.empty() ? std::string(".gitignore") : std::string(rel) + "/.gitignore";
        made.rules.add_file_at(workdir.get(), file);
        made.reachable = made.reachable || made.rules.has_plain_negation();
        return folders.emplace(std::string(rel), std::move(made)).first->second;
    }

    // git's last word on the path, from the .gitignore files of the folders above it (the nearest
    // first), then info/exclude, then the user's excludes.
    IgnoreMatch verdict(std::string_view path, bool is_dir) {
        std::string_view at = parent_of(path);
        for (;;) {
            const std::string_view below = at.empty() ? path : path.substr(at.size() + 1);
            if (auto m = folder(at).rules.match(below, is_dir); m != IgnoreMatch::None) return m;
            if (at.empty()) break;
            at = parent_of(at);
        }
        if (auto m = exclude.match(path, is_dir); m != IgnoreMatch::None) return m;
        return global.match(path, is_dir);
    }

    // git never looks inside an ignored folder: nothing below it is taken back.
    bool excluded(std::string_view rel) {
        if (rel.empty()) return false;
        Folder& f = folder(rel);
        if (!f.excluded) f.excluded = excluded(parent_of(rel)) || verdict(rel, true) == IgnoreMatch::Ignore;
        return *f.excluded;
    }
};

IgnoredAsGit::IgnoredAsGit(git_repository* repo) : state_(std::make_unique<State>()) {
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return;
    state_->workdir = fs_ops::UniqueFd(::open(workdir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!state_->workdir.valid() || ignore_case_configured(repo)) return;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, repo) != 0) {
        git_error_clear();
        return;
    }
    const GitHandle<git_config, git_config_free> config(raw);
    state_->judging = true;
    state_->exclude.add_file(std::string(git_repository_commondir(repo)) + "info/exclude");
    if (const auto global = fs_ops::user_excludes_file(raw, ProcessEnvironment()); !global.empty())
        state_->global.add_file(global);
}

IgnoredAsGit::~IgnoredAsGit() = default;

bool IgnoredAsGit::ignores(std::string_view path, bool is_dir) {
    State& s = *state_;
    if (!s.judging) return true;
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return true;
    if (!s.folder(parent_of(path)).reachable) return true;
    if (s.excluded(parent_of(path))) return true;
    return s.verdict(path, is_dir) == IgnoreMatch::Ignore;
}

bool IgnoredAsGit::judging() const { return state_->judging; }

bool IgnoredAsGit::negation_outside_tree() const {
    return state_->exclude.has_plain_negation() || state_->global.has_plain_negation();
}

bool IgnoredAsGit::negation_in(std::string_view folder) {
    if (folder.ends_with('/')) folder.remove_suffix(1);
    return state_->folder(folder).rules.has_plain_negation();
}

namespace {

bool is_rule_file(std::string_view path) {
    const auto slash = path.rfind('/');
    return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == ".gitignore";
}

// The folder of a rule file as a literal pathspec: "" for the top, else ending in '/'.
std::string folder_of_rule_file(std::string_view file) {
    const auto slash = file.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(file.substr(0, slash + 1));
}

bool within(std::string_view folder, std::string_view path) { return folder.empty() || path.starts_with(folder); }

// The literal paths that cover both: each of `specs` inside one of `folders`, and each of
// `folders` inside one of `specs` (no specs: the whole tree).
std::vector<std::string> common_paths(const std::vector<std::string>& folders, const std::vector<std::string>& specs) {
    if (specs.empty()) return folders;
    std::vector<std::string> out;
    for (const auto& f : folders)
        for (const auto& s : specs) {
            if (within(f, s)) out.push_back(s);
            else if (f.starts_with(s.ends_with('/') ? s : s + "/")) out.push_back(f);
        }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The notify callback of a diff of an empty index to the working tree, made with ignored entries
// listed: keeps those git lists untracked (retyped so), notes the folders among them to be read
// through, and leaves out the rest.
struct TakeBack {
    IgnoredAsGit& judge;
    git_index* index;  // what is tracked
    std::string workdir;
    std::vector<std::string> folders;

    static int notify(const git_diff*, const git_diff_delta* delta, const char*, void* payload) {
        auto& self = *static_cast<TakeBack*>(payload);
        if (delta->status != GIT_DELTA_IGNORED || delta->new_file.path == nullptr) return 1;
        std::string path = delta->new_file.path;
        const bool is_dir = delta->new_file.mode == GIT_FILEMODE_TREE;
        std::size_t pos = 0;
        const std::string entry = is_dir && path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        if (git_index_find(&pos, self.index, entry.c_str()) == 0 || self.judge.ignores(path, is_dir)) return 1;
        git_error_clear();
        if (is_dir && !holds_repository(self.workdir + path)) {
            self.folders.push_back(std::move(path));
            return 1;
        }
        // The delta is the diff's own, as libgit2 retypes one it has listed.
        const_cast<git_diff_delta*>(delta)->status = GIT_DELTA_UNTRACKED;
        return 0;
    }
};

// The entries of `paths` (literal; none for the whole tree) libgit2 takes for ignored and git lists
// untracked, as untracked deltas of a diff made like `like`; ignored folders are read through
// when `through`, else those git lists are added to `folders`. An empty index is diffed, so no
// tracked file is compared.
Result<GitDiff> taken_back(git_repository* repo, IgnoredAsGit& judge, git_index* tracked, git_diff_options like,
                           const std::vector<std::string>& paths, bool through, std::vector<std::string>* folders) {
    git_index* raw_empty = nullptr;
    if (git_index_new(&raw_empty) != 0) return unexpected(from_git_error());
    const GitIndex empty(raw_empty);
    TakeBack take{judge, tracked, git_repository_workdir(repo), {}};
    git_diff_options opts = like;
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_IGNORED |
                  GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    if (through) opts.flags |= GIT_DIFF_RECURSE_IGNORED_DIRS;
    // An empty path stands for the whole tree.
    std::vector<char*> specs;
    if (std::none_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); }))
        for (const auto& p : paths) specs.push_back(const_cast<char*>(p.c_str()));
    opts.pathspec = {specs.data(), specs.size()};
    opts.notify_cb = &TakeBack::notify;
    opts.payload = &take;
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repo, raw_empty, &opts) != 0) return unexpected(from_git_error());
    if (folders != nullptr) *folders = std::move(take.folders);
    return GitDiff(raw);
}

// Both passes: the ignored entries of `paths`, then the folders among them read through.
Result<std::vector<GitDiff>> taken_back_all(git_repository* repo, IgnoredAsGit& judge, git_index* tracked,
                                            const git_diff_options& like, const std::vector<std::string>& paths) {
    std::vector<GitDiff> out;
    std::vector<std::string> folders;
    auto entries = taken_back(repo, judge, tracked, like, paths, false, &folders);
    if (!entries) return unexpected(std::move(entries).error());
    out.push_back(std::move(*entries));
    if (!folders.empty()) {
        auto below = taken_back(repo, judge, tracked, like, folders, true, nullptr);
        if (!below) return unexpected(std::move(below).error());
        out.push_back(std::move(*below));
    }
    return out;
}

struct IndexOf {
    GitIndex owned;
    git_index* index = nullptr;
};

Result<IndexOf> index_or_own(git_repository* repo, git_index* index) {
    IndexOf out;
    out.index = index;
    if (index != nullptr) return out;
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo) != 0) return unexpected(from_git_error());
    out.owned.reset(raw);
    out.index = raw;
    return out;
}

}  // namespace

void IgnoredTakenBack::offered(const git_diff_delta* delta) {
    if (delta->status == GIT_DELTA_UNTRACKED && delta->new_file.path != nullptr && is_rule_file(delta->new_file.path))
        untracked_rule_files_.emplace_back(delta->new_file.path);
}

VoidResult IgnoredTakenBack::add_to(git_repository* repo, git_index* index, git_diff* diff,
                                    const git_diff_options& opts) const {
    if (git_repository_workdir(repo) == nullptr || (opts.flags & GIT_DIFF_INCLUDE_UNTRACKED) == 0 ||
        (opts.flags & GIT_DIFF_INCLUDE_IGNORED) != 0)
        return Ok{};
    IgnoredAsGit judge(repo);
    if (!judge.judging()) return Ok{};
    std::vector<std::string> specs;
    for (std::size_t i = 0; i < opts.pathspec.count; ++i) specs.emplace_back(opts.pathspec.strings[i]);
    // The folders whose rules could take something back: the whole tree for the rules outside
    // it; else those of the .gitignore files above each path and below it, tracked or listed.
    auto held = index_or_own(repo, index);
    if (!held) return unexpected(std::move(held).error());
    std::vector<std::string> folders;
    if (judge.negation_outside_tree()) {
        folders.emplace_back();
    } else {
        std::vector<std::string> candidates{""};
        for (const auto& s : specs)
            for (auto slash = s.find('/'); slash != std::string::npos && slash + 1 < s.size();
                 slash = s.find('/', slash + 1))
                candidates.push_back(s.substr(0, slash + 1));
        // The index's entries below each path lie together.
        const auto tracked_below = [&](const std::string& prefix) {
            std::size_t pos = 0;
            if (!prefix.empty() && git_index_find_prefix(&pos, held->index, prefix.c_str()) != 0) {
                git_error_clear();
                return;
            }
            for (const git_index_entry* e = nullptr; (e = git_index_get_byindex(held->index, pos)) != nullptr; ++pos) {
                if (!std::string_view(e->path).starts_with(prefix)) break;
                if (GIT_INDEX_ENTRY_STAGE(e) == 0 && is_rule_file(e->path))
                    candidates.push_back(folder_of_rule_file(e->path));
            }
        };
        if (specs.empty()) tracked_below("");
        for (const auto& s : specs) tracked_below(s.ends_with('/') ? s : s + "/");
        for (const auto& file : untracked_rule_files_) candidates.push_back(folder_of_rule_file(file));
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
        for (auto& c : candidates)
            if (judge.negation_in(c)) folders.push_back(std::move(c));
    }
    if (folders.empty()) return Ok{};
    const auto paths = common_paths(folders, specs);
    if (paths.empty()) return Ok{};
    auto parts = taken_back_all(repo, judge, held->index, opts, paths);
    if (!parts) return unexpected(std::move(parts).error());
    for (auto& part : *parts)
        if (git_diff_num_deltas(part.get()) != 0 && git_diff_merge(diff, part.get()) != 0)
            return unexpected(from_git_error());
    return Ok{};
}

Result<std::vector<std::string>> untracked_among_ignored(git_repository* repo, git_status_list* list) {
    std::vector<std::string> out;
    const char* workdir = git_repository_workdir(repo);
    if (workdir == nullptr) return out;
    IgnoredAsGit judge(repo);
    if (!judge.judging()) return out;
    // Entry by entry only where an ignore file the list or the index names holds such a negation.
    auto held = index_or_own(repo, nullptr);
    if (!held) return unexpected(std::move(held).error());
    bool reachable = judge.negation_outside_tree();
    for (std::size_t i = 0, n = git_index_entrycount(held->index); i < n && !reachable; ++i)
        if (const git_index_entry* e = git_index_get_byindex(held->index, i); is_rule_file(e->path))
            reachable = judge.negation_in(folder_of_rule_file(e->path));
    for (std::size_t i = 0, n = git_status_list_entrycount(list); i < n && !reachable; ++i)
        if (const git_diff_delta* d = git_status_byindex(list, i)->index_to_workdir;
            d != nullptr && d->new_file.path != nullptr && is_rule_file(d->new_file.path))
            reachable = judge.negation_in(folder_of_rule_file(d->new_file.path));
    if (!reachable) return out;
    std::vector<std::string> folders;
    for (std::size_t i = 0, n = git_status_list_entrycount(list); i < n; ++i) {
        const git_status_entry* e = git_status_byindex(list, i);
        const git_diff_delta* d = e->index_to_workdir;
        if (e->status != GIT_STATUS_IGNORED || d == nullptr || d->new_file.path == nullptr) continue;
        const bool is_dir = d->new_file.mode == GIT_FILEMODE_TREE;
        if (judge.ignores(d->new_file.path, is_dir)) continue;
        if (!is_dir) out.emplace_back(d->new_file.path);
        else if (!holds_repository(workdir + std::string(d->new_file.path))) folders.emplace_back(d->new_file.path);
    }
    if (folders.empty()) return out;
    git_diff_options like = GIT_DIFF_OPTIONS_INIT;
    auto below = taken_back(repo, judge, held->index, like, folders, true, nullptr);
    if (!below) return unexpected(std::move(below).error());
    for (std::size_t i = 0, n = git_diff_num_deltas(below->get()); i < n; ++i)
        out.emplace_back(git_diff_get_delta(below->get(), i)->new_file.path);
    return out;
}

bool git_ignores_path(git_repository* repo, const std::string& path) {
    int ignored = 0;
    if (git_ignore_path_is_ignored(&ignored, repo, path.c_str()) != 0) {
        git_error_clear();
        return true;
    }
    if (ignored == 0) return false;
    const char* workdir = git_repository_workdir(repo);
    struct stat st {};
    const bool is_dir = path.ends_with('/') ||
                        (workdir != nullptr && ::lstat((workdir + path).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    return IgnoredAsGit(repo).ignores(path, is_dir);
}

}  // namespace lurvik
