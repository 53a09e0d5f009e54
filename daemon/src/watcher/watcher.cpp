#include "watcher/watcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "base/disk_hash.h"
#include "base/git_readable.h"
#include "base/temp_names.h"
#include "base/text_units.h"
#include "base/text_utf8.h"

namespace lurvik::watcher {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Rules

namespace {

// Path relative to the root, or the whole path when it does not lie under the root.
std::string_view relative_text(std::string_view root, std::string_view path) {
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/')
        return path.substr(root.size() + 1);
    if (path == root) return {};
    return path;
}

// `path` relative to the folder `dir` when it lies inside it ("" for the folder itself).
std::optional<std::string_view> inside(std::string_view dir, std::string_view path) {
    if (dir.empty()) return std::nullopt;
    if (path == dir) return std::string_view();
    if (path.size() > dir.size() && path.starts_with(dir) && path[dir.size()] == '/')
        return path.substr(dir.size() + 1);
    return std::nullopt;
}

// Under the common git folder: "worktrees/<name>" and its HEAD, but nothing deeper.
bool is_worktree_record(std::string_view rel) {
    if (!rel.starts_with("worktrees/")) return false;
    rel.remove_prefix(10);
    const auto slash = rel.find('/');
    return !rel.empty() && (slash == std::string_view::npos || rel.substr(slash + 1) == "HEAD");
}

// The submodules' own git folders ("modules/<name>", nested ones below; a linked worktree has its
// own), whose HEAD, refs and index move what the superproject lists.
bool in_submodule_git_folders(std::string_view rel) { return rel == "modules" || rel.starts_with("modules/"); }

// A folder of a submodule's git folder that holds no state but its objects, logs or hooks: a folder
// so named beside a HEAD file.
bool is_submodule_bulk_folder(std::string_view dir) {
    const auto slash = dir.rfind('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view name = dir.substr(slash + 1);
    if (name != "objects" && name != "logs" && name != "hooks" && name != "lfs") return false;
    const std::string head = std::string(dir.substr(0, slash)) + "/HEAD";
    struct stat st {};
    return ::stat(head.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// Where a workspace's git state lies, as absolute folder names without a trailing '/'.
struct GitPlaces {
    std::string gitdir;  // HEAD, index, MERGE_HEAD, rebase-merge, config.worktree, modules
    std::string common;  // packed-refs, refs, worktrees, config, info/exclude, info/attributes, modules

    // Whether a change of `path` alters git state that routes answer from. git's lock files
    // come and go with its every write; only what is renamed into place is news.
    bool holds_state(std::string_view path) const {
        if (path.ends_with(".lock")) return false;
        if (auto rel = inside(gitdir, path)) {
            if (*rel == "HEAD" || *rel == "index" || *rel == "MERGE_HEAD" || *rel == "rebase-merge" ||
                rel->starts_with("rebase-merge/") || *rel == "config.worktree" || in_submodule_git_folders(*rel))
                return true;
        }
        if (auto rel = inside(common, path)) {
            // The configuration alone (an upstream set, an excludes file named, renames turned
            // off) changes what status and refs answer.
            if (*rel == "packed-refs" || *rel == "refs" || rel->starts_with("refs/") || *rel == "worktrees" ||
                is_worktree_record(*rel) || *rel == "config" || *rel == "config.worktree" || *rel == "info/exclude" ||
                *rel == "info/attributes" || in_submodule_git_folders(*rel))
                return true;
        }
        return false;
    }
    // Whether a folder inside a git folder is watched: those that can hold such state.
    std::optional<bool> worth_watching(std::string_view dir) const {
        std::optional<bool> answer;
        if (auto rel = inside(gitdir, dir))
            answer = rel->empty() || *rel == "rebase-merge" || rel->starts_with("rebase-merge/") ||
                     (in_submodule_git_folders(*rel) && !is_submodule_bulk_folder(dir));
        if (auto rel = inside(common, dir)) {
            const bool held = rel->empty() || *rel == "refs" || rel->starts_with("refs/") || *rel == "worktrees" ||
                              is_worktree_record(*rel) || *rel == "info" ||
                              (in_submodule_git_folders(*rel) && !is_submodule_bulk_folder(dir));
            answer = answer.value_or(false) || held;
        }
        return answer;
    }
};

namespace {

std::int64_t realtime_ns() {
    timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Changes older than the last clean read by less than this are still looked for in a rescan:
// file times come from a coarser clock than ours.
constexpr std::int64_t kRescanMarginNs = 1'000'000'000;

}  // namespace

bool should_ignore_watch_path(const std::string& root, const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string_view name =
        slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
    // The daemon's own file writes pass through these; only the renamed result is news.
    if (is_atomic_write_temp_name(name)) return true;
    const std::string rel = lossy_utf8(relative_text(root, path));
    if (rel == ".git") return true;
    // Git's lock files come and go with its every write, in a git folder (this repository's or a
    // nested one's). A working-tree file named so (Cargo.lock, yarn.lock) is a file like any other.
    if (name.ends_with(".lock") && (rel.starts_with(".git/") || rel.find("/.git/") != std::string::npos)) return true;
    if (rel.starts_with(".git/objects") || rel.starts_with(".git/logs") || rel.starts_with(".git/hooks")) return true;
    static constexpr std::string_view heavy[] = {"node_modules", "target",      "venv",
                                                 ".venv",        "__pycache__", ".pytest_cache"};
    std::string_view rest = rel;
    while (true) {
        const auto s = rest.find('/');
        const std::string_view comp = rest.substr(0, s);
        if (std::find(std::begin(heavy), std::end(heavy), comp) != std::end(heavy)) return true;
        if (s == std::string_view::npos) break;
        rest.remove_prefix(s + 1);
    }
    return false;
}

namespace {

void append_stat(std::string& out, const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        out += "-;";
        return;
    }
    out += std::to_string(st.st_ino) + ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) +
           '.' + std::to_string(st.st_mtim.tv_nsec) + ':' + std::to_string(st.st_ctim.tv_sec) + '.' +
           std::to_string(st.st_ctim.tv_nsec) + ';';
}

// The folders directly below `dir` (none when it cannot be listed), in name order; an entry whose
// kind the listing leaves out is looked at.
std::vector<std::string> sorted_subfolders(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (e->d_type == DT_DIR || (e->d_type == DT_UNKNOWN && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
            out.push_back(std::move(path));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The folders below `dir`, each once, at most `budget` of them (a ref is renamed into its folder,
// so a folder's times move with every ref written or removed in it).
void append_folders(std::string& out, const std::string& dir, int& budget) {
    append_stat(out, dir);
    for (const auto& sub : sorted_subfolders(dir)) {
        if (--budget < 0) return;
        append_folders(out, sub, budget);
    }
}

GitPlaces places_of(const GitFolders& git) {
    const auto text = [](const fs::path& p) {
        std::string t = p.lexically_normal().string();
        while (t.size() > 1 && t.back() == '/') t.pop_back();
        return t;
    };
    return GitPlaces{text(git.gitdir), text(git.common_dir)};
}

// The state of the submodules' git folders below `dir` (a "modules" folder): each one's HEAD,
// index, packed refs and folders of refs, and those of its own submodules.
void append_submodule_folders(std::string& out, const std::string& dir, int& budget) {
    for (const auto& sub : sorted_subfolders(dir)) {
        if (--budget < 0) return;
        struct stat st {};
        if (::stat((sub + "/HEAD").c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            // A name with slashes: its git folder lies further down.
            append_submodule_folders(out, sub, budget);
            continue;
        }
        out += sub;
        for (const char* name : {"/HEAD", "/index", "/packed-refs"}) append_stat(out, sub + name);
        append_folders(out, sub + "/refs", budget);
        append_submodule_folders(out, sub + "/modules", budget);
    }
}

}  // namespace

std::string git_meta_stamp(const GitFolders& git) {
    const GitPlaces places = places_of(git);
    std::string out;
    for (const char* name : {"HEAD", "index", "MERGE_HEAD", "config.worktree"})
        append_stat(out, places.gitdir + "/" + name);
    append_stat(out, places.common + "/packed-refs");
    for (const char* name : {"config", "info/exclude", "info/attributes"}) append_stat(out, places.common + "/" + name);
    append_stat(out, places.common + "/worktrees");
    int budget = 10'000;
    append_folders(out, places.common + "/refs", budget);
    append_submodule_folders(out, places.gitdir + "/modules", budget);
    if (places.common != places.gitdir) append_submodule_folders(out, places.common + "/modules", budget);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Manager

struct WatcherManager::Impl {
    struct Command {
        enum class Kind { Watch, Unwatch, Sync, Query, CatchUp } kind;
        std::string id;
        fs::path root;
        std::shared_ptr<std::promise<bool>> done;
        std::optional<GitFolders> git{};
        // Watch: entries changed from this time on (system clock) are handed to the answers
        // kept from the workspace, as the call vouched for them.
        std::int64_t since_ns = -1;
    };
    struct Workspace {
        std::string id;
        std::string root;
        std::unordered_map<std::string, int> dirs;  // watched folder -> watch descriptor
        GitPlaces git;
        GitPlaces registered_git;  // as the watch was asked for: what a ".git" removed from the root leaves
        // The git folders that lie outside the root (a linked worktree's, those above a folder
        // below the top), watched beside it.
        std::vector<std::string> outside_git;
        std::string stamp;
        bool degraded = false;
        // The root's watch died with the folder (deleted or moved away): it is looked for again
        // every degraded_poll, and watched anew once a folder is there.
        bool root_lost = false;
        std::size_t refused_watches = 0;
        MonotonicClock::time_point next_poll;
        std::int64_t poll_since_ns = 0;
        // The folder the root's watch is on. A root reached through a link (or below a folder
        // moved) can be put elsewhere without an event on that folder: its name is looked up again
        // every degraded_poll, and a root that now names another folder is watched anew.
        dev_t root_dev = 0;
        ino_t root_ino = 0;
        MonotonicClock::time_point next_root_check;
    };
    struct Owner {
        std::string ws;
        std::string dir;
    };
    struct Pending {
        std::string root;
        GitPlaces git;
        // A rescan looked: git's state is compared with its stamp, as no event may name it.
        bool recheck_git = false;
        std::unordered_set<std::string> paths;
        // Those of `paths` already given to the reports' paths_changed by a catch-up.
        std::unordered_set<std::string> handed_over;
    };

    std::shared_ptr<WatchReports> reports;
    std::unique_ptr<NotifyBackend> backend;
    WatcherOptions options;
    std::shared_ptr<const MonotonicClock> clock;

    std::mutex mu;
    std::vector<Command> queue;
    bool stopping = false;
    std::thread thread;

    // Owned by the watcher thread alone.
    std::unordered_map<std::string, Workspace> watched;
    std::unordered_map<int, std::vector<Owner>> owners;
    std::unordered_map<std::string, Pending> pending;
    std::int64_t clean_mark_ns = realtime_ns();
    bool overflow_logged = false;

    // Read from any thread: which workspaces have every change reported, and how many
    // overflows there were.
    mutable std::mutex epoch_mu;
    std::unordered_map<std::string, bool> fully_reported;
    std::uint64_t overflows = 1;

    // Read from any thread: per watched workspace, the ignore and attributes files git could
    // not be handed when last seen, and those that are links (absolute paths).
    mutable std::mutex rule_files_mu;
    std::unordered_map<std::string, std::set<std::string>> rule_files;
    // Workspaces from the call that watches them to the end of their first walk.
    std::unordered_set<std::string> first_walks;

    // Looks at a rule file (named `name` in the folder `dir_fd`, at `path`) as it is now.
    void note_rule_file(const std::string& id, int dir_fd, const char* name, const std::string& path) {
        struct stat st;
        bool doubtful = false;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
            doubtful = S_ISLNK(st.st_mode) || git_unreadable_reason(st, kGitTextFileLimit).has_value();
        std::lock_guard lock(rule_files_mu);
        auto it = rule_files.find(id);
        if (it == rule_files.end()) return;
        if (doubtful) it->second.insert(path);
        else it->second.erase(path);
    }

    // Forgets the rule files at and below `dir`.
    void forget_rule_files(const std::string& id, const std::string& dir) {
        std::lock_guard lock(rule_files_mu);
        auto it = rule_files.find(id);
        if (it == rule_files.end()) return;
        std::erase_if(it->second, [&](const std::string& p) { return p.starts_with(dir + "/"); });
    }

    void set_fully_reported(const std::string& id, std::optional<bool> value) {
        std::lock_guard lock(epoch_mu);
        if (value) fully_reported[id] = *value;
        else fully_reported.erase(id);
    }

    void post(Command c) {
        if (!backend) {
            if (c.done) c.done->set_value(false);
            return;
        }
        {
            std::lock_guard lock(mu);
            queue.push_back(std::move(c));
        }
        backend->wake();
    }

    // --- watches

    void add_dir_watch(Workspace& ws, const std::string& dir) {
        const int wd = backend->add_watch(dir);
        if (wd < 0) {
            if (wd == -ENOSPC) {
                ++ws.refused_watches;
                degrade(ws);
            }
            return;
        }
        if (auto old = ws.dirs.find(dir); old != ws.dirs.end() && old->second != wd) forget_owner(ws, dir, old->second);
        ws.dirs[dir] = wd;
        auto& list = owners[wd];
        const bool known =
            std::any_of(list.begin(), list.end(), [&](const Owner& o) { return o.ws == ws.id && o.dir == dir; });
        if (!known) list.push_back(Owner{ws.id, dir});
    }

    // The watch limit is reached: the workspace is rescanned every degraded_poll, and its answers
    // are not kept meanwhile.
    void degrade(Workspace& ws) {
        if (ws.degraded) return;
        ws.degraded = true;
        set_fully_reported(ws.id, false);
        ws.poll_since_ns = realtime_ns() - kRescanMarginNs;
        ws.next_poll = clock->now() + options.degraded_poll;
        spdlog::warn("watch limit reached while watching workspace {} ({}); rescanning it every {} ms instead", ws.id,
                     ws.root, options.degraded_poll.count());
    }

    // The root's watch is gone with its folder: every watch under it is dropped (those of a
    // folder moved away would report its new contents under the old names), and the root is
    // looked for again from now on.
    void lose_root(Workspace& ws) {
        if (ws.root_lost) return;
        drop_tree(ws, ws.root);
        forget_rule_files(ws.id, ws.root);
        ws.root_lost = true;
        set_fully_reported(ws.id, false);
        ws.next_poll = clock->now() + options.degraded_poll;
        // The flush compares git's state, now gone, with its stamp.
        pending_of(ws).recheck_git = true;
        spdlog::info("workspace {} ({}) is gone; watching for it to come back", ws.id, ws.root);
    }

    // Watches a root that came back (a folder cloned again at the same place) with everything in
    // it, each entry a change, and compares git's state with its stamp.
    void rearm_root(Workspace& ws) {
        struct stat st;
        if (::stat(ws.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ws.next_poll = clock->now() + options.degraded_poll;
            return;
        }
        ws.root_lost = false;
        ws.refused_watches = 0;
        note_root(ws, st);
        add_tree(ws, ws.root, /*report=*/true, -1);
        for (const auto& dir : ws.outside_git) add_tree(ws, dir, false, -1);
        if (ws.degraded && ws.refused_watches == 0) ws.degraded = false;
        set_fully_reported(ws.id, !ws.degraded);
        pending_of(ws).recheck_git = true;
        spdlog::info("workspace {} ({}) is back and watched again", ws.id, ws.root);
    }

    void note_root(Workspace& ws, const struct stat& st) {
        ws.root_dev = st.st_dev;
        ws.root_ino = st.st_ino;
        ws.next_root_check = clock->now() + options.degraded_poll;
    }

    // The root's name now leads to another folder (a link put in its place, or back) or to none:
    // the watches on the folder it named are dropped, and the root is watched again as it is now.
    void check_root(Workspace& ws) {
        if (ws.root_lost || clock->now() < ws.next_root_check) return;
        ws.next_root_check = clock->now() + options.degraded_poll;
        struct stat st;
        if (::stat(ws.root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == ws.root_dev &&
            st.st_ino == ws.root_ino)
            return;
        spdlog::info("workspace {} ({}) now names another folder", ws.id, ws.root);
        lose_root(ws);
        rearm_root(ws);
    }

    void forget_owner(const Workspace& ws, const std::string& dir, int wd) {
        auto it = owners.find(wd);
        if (it == owners.end()) return;
        std::erase_if(it->second, [&](const Owner& o) { return o.ws == ws.id && o.dir == dir; });
        if (it->second.empty()) {
            backend->remove_watch(wd);
            owners.erase(it);
        }
    }

    // Whether a change of `path` is never reported: inside git's folders outside the root only its
    // lock files; elsewhere as should_ignore_watch_path says.
    static bool ignored(const Workspace& ws, const std::string& path) {
        for (const auto& dir : ws.outside_git)
            if (inside(dir, path)) return path.ends_with(".lock");
        return should_ignore_watch_path(ws.root, path);
    }

    static bool outside_root(const Workspace& ws, std::string_view path) {
        return std::any_of(ws.outside_git.begin(), ws.outside_git.end(),
                           [&](const std::string& dir) { return inside(dir, path).has_value(); });
    }

    static bool is_dot_git(const Workspace& ws, std::string_view path) {
        return path.size() == ws.root.size() + 5 && path.starts_with(ws.root) && path.ends_with("/.git");
    }

    // Inside git's folders only those that can hold its state are watched (refs, rebase-merge, the
    // worktrees' records); a folder inside the root but not in git's is.
    static bool worth_watching(const Workspace& ws, const std::string& dir) {
        if (auto git = ws.git.worth_watching(dir)) return *git;
        const std::string_view rel = relative_text(ws.root, dir);
        if (!rel.starts_with(".git/")) return true;
        const std::string_view sub = rel.substr(5);
        return sub == "refs" || sub.starts_with("refs/") || sub == "rebase-merge" || sub.starts_with("rebase-merge/");
    }

    // Watches `dir` and the folders below it. `report`: every entry found is a change (a folder
    // that appeared may have been filled before its watch existed). `since_ns` >= 0: report the
    // entries whose status changed since then (a rescan): into `found` when given, else as pending
    // changes. `note_lookalikes`: files named like the temporary files of the daemon's writes are
    // said in the log when a workspace is first watched. They are left alone: the start removed
    // those its records prove its own, and the rest are the user's.
    void add_tree(Workspace& ws, const std::string& dir, bool report, std::int64_t since_ns,
                  std::vector<std::string>* found = nullptr, bool note_lookalikes = false) {
        add_dir_watch(ws, dir);
        DIR* d = ::opendir(dir.c_str());
        if (!d) return;
        std::vector<std::string> subdirs;
        while (dirent* e = ::readdir(d)) {
            const std::string_view name(e->d_name);
            if (name == "." || name == "..") continue;
            std::string path = dir + "/" + e->d_name;
            if (note_lookalikes && is_atomic_write_temp_name(name))
                spdlog::info(
                    "left {} alone: it is named like the temporary file of a write, but no record shows "
                    "this daemon made it",
                    path);
            const bool ignored = Impl::ignored(ws, path);
            if (ignored && !is_dot_git(ws, path)) continue;
            if (!ignored && is_git_rule_file_name(name) && !outside_root(ws, path))
                note_rule_file(ws.id, ::dirfd(d), e->d_name, path);
            bool is_dir = e->d_type == DT_DIR;
            if (since_ns >= 0 || e->d_type == DT_UNKNOWN) {
                struct stat st;
                // By name within the open folder: a whole tree's rescan otherwise walks every
                // entry's full path again.
                if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                is_dir = S_ISDIR(st.st_mode);
                const std::int64_t ctime =
                    static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
                if (!ignored && since_ns >= 0 && ctime >= since_ns) {
                    if (found) found->push_back(path);
                    else add_pending(ws, path);
                }
            }
            if (report && !ignored) add_pending(ws, path);
            if (is_dir && worth_watching(ws, path)) subdirs.push_back(std::move(path));
        }
        ::closedir(d);
        // Git's own folder is git's: nothing in it is the daemon's.
        for (const auto& s : subdirs)
            add_tree(ws, s, report, since_ns, found, note_lookalikes && !s.ends_with("/.git") && !outside_root(ws, s));
    }

    void drop_tree(Workspace& ws, const std::string& dir) {
        const std::string prefix = dir + "/";
        for (auto it = ws.dirs.begin(); it != ws.dirs.end();) {
            if (it->first == dir || it->first.starts_with(prefix)) {
                forget_owner(ws, it->first, it->second);
                it = ws.dirs.erase(it);
            } else {
                ++it;
            }
        }
    }

    Pending& pending_of(const Workspace& ws) {
        auto& p = pending[ws.id];
        if (p.root.empty()) {
            p.root = ws.root;
            p.git = ws.git;
        }
        return p;
    }

    // A repository made in the root (`git init` in a folder below another repository's top), or
    // its ".git" folder removed: git finds another repository from the root now, whose state is
    // watched from here on and compared with the stamp at the next flush.
    void follow_dot_git(Workspace& ws, bool made) {
        const GitPlaces now = made ? places_of(GitFolders{ws.root + "/.git", ws.root + "/.git"}) : ws.registered_git;
        if (now.gitdir == ws.git.gitdir && now.common == ws.git.common) return;
        ws.git = now;
        auto& p = pending_of(ws);
        p.git = now;
        p.recheck_git = true;
    }

    void add_pending(const Workspace& ws, std::string path) {
        auto& p = pending_of(ws);
        p.handed_over.erase(path);
        p.paths.insert(std::move(path));
    }

    // Looks over the whole workspace for entries changed since `since_ns`, and watches any folder
    // that lacks a watch. Deleted entries show up through their folder, whose time changed.
    void rescan(Workspace& ws, std::int64_t since_ns) {
        if (ws.root_lost) return;  // looked for by rearm_root
        struct stat st;
        if (::stat(ws.root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            // Gone while no watch of the root could tell (the watch limit was reached).
            lose_root(ws);
            return;
        }
        ws.refused_watches = 0;
        // Found again by the walk.
        forget_rule_files(ws.id, ws.root);
        add_tree(ws, ws.root, false, since_ns);
        for (const auto& dir : ws.outside_git) add_tree(ws, dir, false, since_ns);
        if (ws.degraded && ws.refused_watches == 0) {
            // Watches are available again: back to notifications alone.
            ws.degraded = false;
            set_fully_reported(ws.id, true);
            spdlog::info("workspace {} ({}) is fully watched again", ws.id, ws.root);
        }
        // Lets the flush compare the git stamp.
        pending_of(ws).recheck_git = true;
    }

    // --- commands

    void handle(Command& c) {
        switch (c.kind) {
            case Command::Kind::Watch: {
                if (auto known = watched.find(c.id); known != watched.end()) {
                    // Registered again: a root that came back is watched again now.
                    if (known->second.root_lost) rearm_root(known->second);
                    break;
                }
                std::string root = c.root.string();
                while (root.size() > 1 && root.back() == '/') root.pop_back();
                struct stat st;
                if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                    set_fully_reported(c.id, std::nullopt);
                    break;
                }
                Workspace ws;
                ws.id = c.id;
                ws.root = root;
                note_root(ws, st);
                const int wd = backend->add_watch(root);
                if (wd < 0 && wd != -ENOSPC) {
                    set_fully_reported(c.id, std::nullopt);
                    break;
                }
                const GitFolders git = c.git.value_or(GitFolders{root + "/.git", root + "/.git"});
                ws.git = places_of(git);
                ws.registered_git = ws.git;
                for (const std::string* dir : {&ws.git.gitdir, &ws.git.common}) {
                    // ".git" in the root is walked with it; folders that hold the root are not
                    // git's to walk whole.
                    if (*dir == root + "/.git" || inside(*dir, root) || inside(root, *dir)) continue;
                    if (std::find(ws.outside_git.begin(), ws.outside_git.end(), *dir) == ws.outside_git.end())
                        ws.outside_git.push_back(*dir);
                }
                ws.stamp = git_meta_stamp(git);
                auto& stored = watched.emplace(c.id, std::move(ws)).first->second;
                {
                    std::lock_guard lock(rule_files_mu);
                    rule_files[c.id].clear();
                }
                if (wd >= 0) {
                    stored.dirs[root] = wd;
                    owners[wd].push_back(Owner{stored.id, root});
                } else {
                    // Not even the root could be watched: the rescans look after it all.
                    degrade(stored);
                }
                // What changed while the folders were being watched, after the call vouched for
                // the workspace, is found by its change time. Answers computed since then take it
                // in; the page learns of the workspace's state by reading it, so nothing is reported.
                std::vector<std::string> found;
                add_tree(stored, root, false, c.since_ns, &found, /*note_lookalikes=*/true);
                for (const auto& dir : stored.outside_git) add_tree(stored, dir, false, c.since_ns, &found);
                set_fully_reported(stored.id, !stored.degraded);
                bool git_changed = false;
                std::vector<std::string> texts;
                for (auto& [text, abs] : changed_files(root, stored.git, found, git_changed))
                    texts.push_back(std::move(text));
                if (!texts.empty()) reports->paths_changed(stored.id, texts);
                break;
            }
            case Command::Kind::Unwatch: {
                end_first_walk(c.id);
                auto it = watched.find(c.id);
                if (it != watched.end()) {
                    for (auto& [dir, wd] : it->second.dirs) forget_owner(it->second, dir, wd);
                    watched.erase(it);
                }
                pending.erase(c.id);
                set_fully_reported(c.id, std::nullopt);
                {
                    std::lock_guard lock(rule_files_mu);
                    rule_files.erase(c.id);
                }
                break;
            }
            case Command::Kind::Sync: break;
            case Command::Kind::CatchUp:
                take_kernel_events(std::chrono::milliseconds(0));
                hand_over(c.id);
                break;
            case Command::Kind::Query:
                if (c.done) {
                    c.done->set_value(watched.contains(c.id));
                    c.done.reset();
                }
                break;
        }
        if (c.kind == Command::Kind::Watch) end_first_walk(c.id);
        if (c.done) c.done->set_value(true);
    }

    void end_first_walk(const std::string& id) {
        std::lock_guard lock(rule_files_mu);
        first_walks.erase(id);
    }

    // --- kernel events

    void handle_event(const NotifyEvent& e, bool& overflow) {
        if (e.mask & IN_Q_OVERFLOW) {
            overflow = true;
            return;
        }
        auto it = owners.find(e.wd);
        if (it == owners.end()) return;
        if (e.mask & IN_IGNORED) {
            // The kernel dropped the watch (folder deleted or moved away).
            const std::vector<Owner> list = it->second;
            owners.erase(it);
            for (const auto& o : list) {
                auto ws = watched.find(o.ws);
                if (ws == watched.end()) continue;
                if (auto d = ws->second.dirs.find(o.dir); d != ws->second.dirs.end() && d->second == e.wd)
                    ws->second.dirs.erase(d);
                if (o.dir == ws->second.root) lose_root(ws->second);
            }
            return;
        }
        if ((e.mask & IN_MOVE_SELF) && e.name.empty()) {
            // A root moved away keeps its watch, which would follow it under its old name.
            const std::vector<Owner> list = it->second;
            for (const auto& o : list) {
                auto ws = watched.find(o.ws);
                if (ws != watched.end() && o.dir == ws->second.root) lose_root(ws->second);
            }
            if (!owners.contains(e.wd)) return;
        }
        const std::vector<Owner> list = it->second;  // add_tree/drop_tree change the table
        for (const auto& o : list) {
            auto wsi = watched.find(o.ws);
            if (wsi == watched.end()) continue;
            Workspace& ws = wsi->second;
            std::string path = e.name.empty() ? o.dir : o.dir + "/" + e.name;
            const bool ignored = Impl::ignored(ws, path);
            if (!ignored) add_pending(ws, path);
            if (!ignored && is_git_rule_file_name(e.name) && !outside_root(ws, path))
                note_rule_file(ws.id, AT_FDCWD, path.c_str(), path);
            if ((e.mask & IN_ISDIR) && !e.name.empty() && is_dot_git(ws, path))
                follow_dot_git(ws, (e.mask & (IN_CREATE | IN_MOVED_TO)) != 0);
            // The .git folder's own events are not reported, but what it holds is watched.
            if ((e.mask & IN_ISDIR) && !e.name.empty() && (!ignored || is_dot_git(ws, path))) {
                if (e.mask & (IN_MOVED_FROM | IN_DELETE)) {
                    drop_tree(ws, path);
                    forget_rule_files(ws.id, path);
                }
                if ((e.mask & (IN_CREATE | IN_MOVED_TO)) && worth_watching(ws, path)) add_tree(ws, path, true, -1);
            }
        }
    }

    // --- flushing

    // The working-tree paths among `paths` as reports name them (relative, '/'-separated, sorted,
    // each once) with the absolute path each came from; `git_changed` tells whether git's own
    // metadata (HEAD, refs, index) was among them.
    using ChangedFiles = std::vector<std::pair<std::string, const std::string*>>;
    template <class Paths>
    static ChangedFiles changed_files(const std::string& root, const GitPlaces& git, const Paths& paths,
                                      bool& git_changed) {
        ChangedFiles files;
        for (const auto& path : paths) {
            const std::string_view rel_raw = relative_text(root, path);
            if (git.holds_state(path)) {
                git_changed = true;
                continue;
            }
            if (rel_raw.empty() || rel_raw.data() == path.data()) continue;  // the root, or not under it
            std::string text = lossy_utf8(rel_raw);
            if (text == ".git" || text.starts_with(".git/")) continue;
            files.emplace_back(std::move(text), &path);
        }
        std::stable_sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        files.erase(
            std::unique(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            files.end());
        return files;
    }

    // Gives the reports the workspace's pending paths it has not had yet.
    void hand_over(const std::string& id) {
        auto it = pending.find(id);
        if (it == pending.end()) return;
        Pending& p = it->second;
        std::vector<std::string> fresh;
        for (const auto& path : p.paths)
            if (!p.handed_over.contains(path)) fresh.push_back(path);
        if (fresh.empty()) return;
        bool git_changed = false;
        std::vector<std::string> texts;
        for (auto& [text, abs] : changed_files(p.root, p.git, fresh, git_changed)) texts.push_back(std::move(text));
        p.handed_over.insert(fresh.begin(), fresh.end());
        if (!texts.empty()) reports->paths_changed(id, texts);
    }

    void flush(const std::string& id, const Pending& batch) {
        const std::string& root = batch.root;
        bool git_changed = false;
        auto files = changed_files(root, batch.git, batch.paths, git_changed);
        if (git_changed || batch.recheck_git) {
            // A change seen is reported; a rescan's look only when the stamp moved.
            auto ws = watched.find(id);
            if (ws != watched.end()) {
                auto stamp = git_meta_stamp(GitFolders{ws->second.git.gitdir, ws->second.git.common});
                if (git_changed || stamp != ws->second.stamp) reports->git_state_changed(id);
                ws->second.stamp = std::move(stamp);
            }
        }
        if (files.empty()) return;
        std::vector<std::string> fresh;
        for (const auto& [text, abs] : files)
            if (!batch.handed_over.contains(*abs)) fresh.push_back(text);
        if (!fresh.empty()) reports->paths_changed(id, fresh);
        std::vector<ChangedFile> changed;
        changed.reserve(files.size());
        for (auto& [text, abs] : files) {
            ChangedFile file{std::move(text), std::nullopt};
            struct stat st;
            if (::stat(abs->c_str(), &st) == 0 && S_ISREG(st.st_mode))
                if (auto hash = sha256_file_hex(*abs)) file.disk_hash = std::move(*hash);
            changed.push_back(std::move(file));
        }
        reports->files_changed(id, changed);
    }

    void flush_all() {
        if (pending.empty()) return;
        auto batch = std::move(pending);
        pending.clear();
        for (const auto& [id, p] : batch) flush(id, p);
    }

    // Waits up to `timeout` for the kernel's events and takes in what came; after lost events
    // every workspace is rescanned.
    void take_kernel_events(std::chrono::milliseconds timeout) {
        const std::int64_t mark = realtime_ns();
        const auto events = backend->wait(timeout);
        bool overflow = false;
        for (const auto& e : events) handle_event(e, overflow);
        if (overflow) {
            if (!overflow_logged) {
                overflow_logged = true;
                spdlog::warn("file change queue overflowed; rescanning watched workspaces");
            }
            {
                std::lock_guard lock(epoch_mu);
                ++overflows;
            }
            const std::int64_t since = clean_mark_ns - kRescanMarginNs;
            for (auto& [id, ws] : watched) rescan(ws, since);
        } else {
            clean_mark_ns = mark;
        }
    }

    // --- loop

    void run() {
        auto next_tick = clock->now() + options.tick;
        while (true) {
            std::vector<Command> commands;
            {
                std::lock_guard lock(mu);
                if (stopping) break;
                commands.swap(queue);
            }
            for (auto& c : commands) handle(c);

            auto now = clock->now();
            if (now >= next_tick) {
                flush_all();
                next_tick += options.tick;
                // Missed ticks are not caught up.
                if (next_tick <= clock->now()) next_tick = clock->now() + options.tick;
            }
            for (auto& [id, ws] : watched) {
                check_root(ws);
                if (ws.root_lost) {
                    if (clock->now() >= ws.next_poll) rearm_root(ws);
                    continue;
                }
                if (!ws.degraded || clock->now() < ws.next_poll) continue;
                const std::int64_t since = ws.poll_since_ns;
                ws.poll_since_ns = realtime_ns() - kRescanMarginNs;
                rescan(ws, since);
                ws.next_poll = clock->now() + options.degraded_poll;
            }

            auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(next_tick - clock->now());
            {
                // A catch-up may have read the wake-up meant for a command queued since.
                std::lock_guard lock(mu);
                if (!queue.empty()) timeout = std::chrono::milliseconds(0);
            }
            take_kernel_events(std::max(timeout, std::chrono::milliseconds(0)));
        }
        // Nobody waits on commands after the stop.
        std::lock_guard lock(mu);
        for (auto& c : queue)
            if (c.done) c.done->set_value(false);
        queue.clear();
    }
};

WatcherManager::WatcherManager(std::shared_ptr<WatchReports> reports, std::unique_ptr<NotifyBackend> backend,
                               WatcherOptions options, std::shared_ptr<const MonotonicClock> clock)
    : impl_(std::make_unique<Impl>()) {
    impl_->clock = std::move(clock);
    impl_->reports = std::move(reports);
    impl_->backend = std::move(backend);
    impl_->options = options;
    if (impl_->backend) impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

WatcherManager::~WatcherManager() {
    if (impl_->thread.joinable()) {
        {
            std::lock_guard lock(impl_->mu);
            impl_->stopping = true;
        }
        impl_->backend->wake();
        impl_->thread.join();
    }
}

void WatcherManager::watch(std::string workspace_id, fs::path root, std::optional<GitFolders> git) {
    // Vouched for at once, so that answers computed while the folders are being watched are
    // kept: the changes made meanwhile are found by their change time (within the margin the
    // file system's coarse clock needs) and handed over before the watch counts as done.
    if (impl_->backend) {
        std::lock_guard lock(impl_->epoch_mu);
        impl_->fully_reported.try_emplace(workspace_id, true);
    }
    if (impl_->backend) {
        // A workspace walked before keeps its rule files until the command is handled.
        std::lock_guard lock(impl_->rule_files_mu);
        if (!impl_->rule_files.contains(workspace_id)) impl_->first_walks.insert(workspace_id);
    }
    impl_->post({Impl::Command::Kind::Watch, std::move(workspace_id), std::move(root), nullptr, std::move(git),
                 realtime_ns() - kRescanMarginNs});
}

void WatcherManager::unwatch(std::string workspace_id) {
    impl_->post({Impl::Command::Kind::Unwatch, std::move(workspace_id), {}, nullptr});
}

void WatcherManager::sync() {
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    impl_->post({Impl::Command::Kind::Sync, {}, {}, done});
    fut.wait();
}

std::uint64_t WatcherManager::change_epoch(const std::string& workspace_id) const {
    std::lock_guard lock(impl_->epoch_mu);
    auto it = impl_->fully_reported.find(workspace_id);
    return it != impl_->fully_reported.end() && it->second ? impl_->overflows : 0;
}

void WatcherManager::catch_up(const std::string& workspace_id) {
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    impl_->post({Impl::Command::Kind::CatchUp, workspace_id, {}, done});
    fut.wait();
}

std::optional<std::vector<fs::path>> WatcherManager::git_rule_files_to_check(const std::string& workspace_id) const {
    std::lock_guard lock(impl_->rule_files_mu);
    auto it = impl_->rule_files.find(workspace_id);
    if (it == impl_->rule_files.end()) return std::nullopt;
    return std::vector<fs::path>(it->second.begin(), it->second.end());
}

bool WatcherManager::first_walk_pending(const std::string& workspace_id) const {
    std::lock_guard lock(impl_->rule_files_mu);
    return impl_->first_walks.contains(workspace_id);
}

bool WatcherManager::is_watched(const std::string& workspace_id) {
    auto done = std::make_shared<std::promise<bool>>();
    auto fut = done->get_future();
    impl_->post({Impl::Command::Kind::Query, workspace_id, {}, done});
    return fut.get();
}

}  // namespace lurvik::watcher
