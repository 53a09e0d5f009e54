// Staging, unstaging and discarding whole paths and folders as git does.
#include "git_ops/index/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <git2/sys/index.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>

#include "base/disk_hash.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "fs_ops/confined_entry.h"
#include "fs_ops/safe_path.h"
#include "git_ops/diff/big_files.h"
#include "git_ops/diff/delta_entries.h"
#include "git_ops/diff/delta_patch.h"
#include "git_ops/diff/hunk_patch.h"
#include "git_ops/index/clean_filter.h"
#include "git_ops/index/set_aside_entry.h"
#include "git_ops/index/staging_steps.h"
#include "git_ops/repository/case_aliases.h"
#include "git_ops/repository/filter_drivers.h"
#include "git_ops/repository/filter_process_scope.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/ignored_as_git.h"
#include "git_ops/repository/index_lock.h"
#include "git_ops/repository/promised_objects.h"
#include "git_ops/repository/repo_head.h"
#include "git_ops/repository/skip_worktree.h"
#include "git_ops/repository/sparse_patterns.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/staged_diff.h"
#include "git_ops/status/staged_renames.h"

namespace lurvik {
namespace fs = std::filesystem;
using proto::git::HunkActionKind;
using proto::git::HunkActionReq;
using proto::git::HunkActionResp;

namespace staging {

Result<Worktree> locate_worktree(git_repository* repo, const fs::path& root) {
    return locate_workspace_in_repo(repo, root);
}

// Git stores, restores or removes the entry itself, never what a link leads to: only the
// entry's folders must lie inside the root, and a link pointing out is still the link. What git
// refuses (a folder on the way that is a link or another repository's) is refused first.
Result<Target> confine(git_repository* repo, const Worktree& wt, const fs::path& root, std::string_view text,
                       LinkOnTheWay links) {
    return resolve_git_path(repo, wt, root, text, links);
}

// A path to stage or unstage: "." names the workspace's folder, as `git add .` and `git reset -- .`
// read it.
Result<Target> confine_folder_too(git_repository* repo, const Worktree& wt, const fs::path& root,
                                  std::string_view text) {
    if (names_workspace_folder(text)) return workspace_folder_path(wt, root);
    return confine(repo, wt, root, text);
}

bool entry_exists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

DaemonError not_a_file(std::string_view text) { return DaemonError::bad_request(fmt::format("not a file: {}", text)); }

namespace {

// Work over many paths looks, between them, whether its client still waits (base/still_wanted.h),
// at most every few milliseconds (each look asks the system); once it has gone the work stops
// before the index is written.
class ClientPresence {
public:
    bool gone() {
        const auto now = std::chrono::steady_clock::now();
        if (now < next_) return false;
        next_ = now + std::chrono::milliseconds(20);
        return !still_wanted();
    }

private:
    std::chrono::steady_clock::time_point next_{};
};

DaemonError client_gone() {
    return DaemonError::conflict(
        "nobody waits for this request any more: it was given up before the index was written");
}

}  // namespace

DaemonError path_not_found(std::string_view text) {
    return DaemonError::not_found(fmt::format("path not found: {}", text));
}

// A regular file's bytes (links followed), no further than its size when opened; none for
// anything else or above the repository's big-file threshold.
std::optional<std::string> read_whole(git_repository* repo, const fs::path& p) {
    auto file = read_working_file(p, big_file_threshold(repo));
    if (file.kind != WorkingFile::Kind::Bytes) return std::nullopt;
    return std::move(file.bytes);
}

// The bytes git reads for the entry: a file's content, a link's target text (never followed).
std::optional<std::string> entry_bytes(git_repository* repo, const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
    if (!S_ISLNK(st.st_mode)) return read_whole(repo, p);
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096), '\0');
    const ssize_t n = ::readlink(p.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    target.resize(static_cast<std::size_t>(n));
    return target;
}

Result<GitIndex> repo_index(git_repository* repo) {
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) return unexpected(from_git_error());
    // As git reads it: what is written back carries the marks git would write.
    compare_present_entries(repo, index);
    return GitIndex(index);
}

std::optional<std::string> blob_text(git_repository* repo, const git_oid* id) {
    if (auto size = stored_blob_size(repo, id); size && *size > big_file_threshold(repo)) return std::nullopt;
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, id) != 0) return std::nullopt;
    GitBlob owned(blob);
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob));
    return std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob)));
}

std::optional<std::string> index_content(git_repository* repo, git_index* index, const std::string& path) {
    const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
    if (e == nullptr) return std::nullopt;
    return blob_text(repo, &e->id);
}

// The HEAD tree's entry at `path`; none without a HEAD commit or such an entry.
std::optional<GitTreeEntry> head_entry(git_repository* repo, const std::string& path) {
    auto tree = head_tree(repo);
    if (!tree) return std::nullopt;
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree->get(), path.c_str()) != 0) return std::nullopt;
    return GitTreeEntry(entry);
}

std::optional<std::string> head_content(git_repository* repo, const std::string& path) {
    auto entry = head_entry(repo, path);
    if (!entry) return std::nullopt;
    return blob_text(repo, git_tree_entry_id(entry->get()));
}

// The object store's error when the blob an entry names is missing: a patch applied to an empty
// text in its place would write a file that was never shown.
VoidResult blob_present(git_repository* repo, const git_oid* id, std::uint32_t mode) {
    if (mode == GIT_FILEMODE_COMMIT) return Ok{};
    git_blob* blob = nullptr;
    if (git_blob_lookup(&blob, repo, id) != 0) return unexpected(from_git_error());
    git_blob_free(blob);
    return Ok{};
}

// Whether the blobs an action on `path` reads are present: the index's, and HEAD's for Unstage.
VoidResult sides_present(git_repository* repo, git_index* index, const std::string& path, bool head_too) {
    if (const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0)) {
        if (auto present = blob_present(repo, &e->id, e->mode); !present) return present;
    }
    if (!head_too) return Ok{};
    auto entry = head_entry(repo, path);
    if (!entry) return Ok{};
    return blob_present(repo, git_tree_entry_id(entry->get()),
                        static_cast<std::uint32_t>(git_tree_entry_filemode(entry->get())));
}

std::optional<std::uint32_t> head_mode(git_repository* repo, const std::string& path) {
    auto entry = head_entry(repo, path);
    if (!entry) return std::nullopt;
    return static_cast<std::uint32_t>(git_tree_entry_filemode(entry->get()));
}

// Whether the disk, the index (an entry, or a folder of entries) or HEAD's tree knows the path.
bool known_anywhere(git_repository* repo, git_index* index, const std::string& index_path, const fs::path& on_disk) {
    if (entry_exists(on_disk)) return true;
    std::size_t pos = 0;
    if (git_index_find(&pos, index, index_path.c_str()) == 0) return true;
    if (git_index_find_prefix(&pos, index, (index_path + "/").c_str()) == 0) return true;
    return head_entry(repo, index_path).has_value();
}

// A path as a pathspec that matches it alone, for the libgit2 calls that read patterns and have
// no flag to read them literally (checkout has one, but still unescapes a backslash): git's
// pattern characters, white space (libgit2 ends a pattern at a line feed) and a leading "!" or
// "#" escaped. A carriage return at the end is dropped even when escaped; a bracket keeps it.
std::string literal_pathspec(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c == '\r' && i + 1 == path.size()) {
            out += "[\r]";
            break;
        }
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
        const bool pattern = c == '*' || c == '?' || c == '[' || c == '\\';
        if (blank || pattern || (i == 0 && (c == '!' || c == '#'))) out += '\\';
        out += c;
    }
    return out;
}

// The pathspecs that name `path` and, for a folder, what lies below it: an escaped name that
// libgit2 reads as a pattern matches that name alone, never a folder's contents.
void add_literal_pathspecs(std::vector<std::string>& specs, std::string_view path, bool folder) {
    specs.push_back(literal_pathspec(path));
    if (folder) specs.push_back(literal_pathspec(path) + "/*");
}

// Whether the index holds entries below `path`, or (with `head_too`) HEAD's tree a folder there.
bool names_a_folder(git_repository* repo, git_index* index, const std::string& path, bool head_too) {
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, (path + "/").c_str()) == 0) return true;
    if (!head_too) return false;
    auto entry = head_entry(repo, path);
    return entry && git_tree_entry_type(entry->get()) == GIT_OBJECT_TREE;
}

// The old paths of the staged renames whose new path a path names (the path or a folder above it).
// A rename is one change to its user: resetting its new path alone would leave the deletion of the
// old one staged, and the next commit would lose the file. Only a path that may name a file new in
// the index can name a rename's new path; the others skip the whole staged diff.
Result<std::vector<std::string>> staged_rename_sources(git_repository* repo, git_index* index,
                                                       const std::vector<std::string>& paths) {
    std::vector<std::string> named;
    for (const auto& path : paths) {
        const git_index_entry* e = git_index_get_bypath(index, path.c_str(), 0);
        if (e == nullptr || !head_entry(repo, path)) named.push_back(path);
    }
    std::vector<std::string> sources;
    if (named.empty()) return sources;
    auto diff = staged_diff(repo);
    if (!diff) return unexpected(std::move(diff).error());
    auto renames = find_staged_renames(repo, rename_ends(diff->get()));
    if (!renames) return unexpected(std::move(renames).error());
    const auto names = [&](std::string_view new_path) {
        return std::ranges::any_of(named, [&](const std::string& n) {
            return n.empty() || new_path == n || (new_path.starts_with(n) && new_path[n.size()] == '/');
        });
    };
    for (const auto& [from, to] : renames->pairs)
        if (names(to)) sources.push_back(from);
    return sources;
}

// The files below a folder (repository-relative; the whole tree for "") that differ from the
// index, with whether each is gone: changed, deleted, unmerged and untracked ones, not ignored ones.
Result<std::vector<std::pair<std::string, bool>>> changed_below(git_repository* repo, git_index* index,
                                                                const fs::path& workdir, const std::string& folder) {
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_INCLUDE_TYPECHANGE |
                 GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    std::string spec = folder;
    char* spec_ptr = spec.data();
    if (!folder.empty()) opts.pathspec = {&spec_ptr, 1};
    const SkippedEntries skipped(repo, index);
    skipped.apply(opts);
    git_diff* raw = nullptr;
    if (git_diff_index_to_workdir(&raw, repo, index, &opts) != 0) return unexpected(from_git_error());
    const GitDiff diff(raw);
    if (auto taken = skipped.add_taken_back(repo, raw, opts); !taken) return unexpected(std::move(taken).error());
    std::vector<std::pair<std::string, bool>> out;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
        const char* path = d->status == GIT_DELTA_DELETED ? d->old_file.path : d->new_file.path;
        if (path == nullptr) continue;
        // An unmerged path is listed as conflicted whether its file is there or not.
        const bool gone =
            d->status == GIT_DELTA_DELETED || (d->status == GIT_DELTA_CONFLICTED && !entry_exists(workdir / path));
        out.emplace_back(path, gone);
    }
    return out;
}

// Adds the entry's current content as `git add` stores it: libgit2 applies the filters it
// knows and the drivers run within it (git_ops/repository/filter_drivers.h, one process for the
// operation); a file whose filter is an outside program not run there is stored through `git`,
// with the file's metadata taken before it is read (a change while it is read shows as a change
// later).
VoidResult add_to_index(git_repository* repo, git_index* index, const Target& t, ProcessRunner& processes) {
    // Git stores files, links and folders only; libgit2 would open a FIFO to store it, and block.
    if (is_special_entry(t.literal)) return unexpected(not_a_file(t.index_path));
    struct stat st {};
    if (::lstat(t.literal.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !outside_filter_driver(repo, t.index_path) ||
        filter_driver_runs(repo, t.index_path, GIT_FILTER_TO_ODB)) {
        if (git_index_add_bypath(index, t.index_path.c_str()) != 0) return unexpected(from_git_error());
        return Ok{};
    }
    // Where the file system has no links (core.symlinks=false), a link's entry stays a link when
    // its plain file is staged, as git keeps it (libgit2 does so itself for the files it adds).
    const git_index_entry* held = git_index_get_bypath(index, t.index_path.c_str(), 0);
    const bool kept_link = held != nullptr && held->mode == GIT_FILEMODE_LINK &&
                           (git_index_caps(index) & GIT_INDEX_CAPABILITY_NO_SYMLINKS) != 0;
    auto id = clean_blob_of_file(repo, t.index_path, t.literal, processes);
    if (!id) return unexpected(std::move(id).error());
    git_index_entry e{};
    e.ctime.seconds = static_cast<std::int32_t>(st.st_ctim.tv_sec);
    e.ctime.nanoseconds = static_cast<std::uint32_t>(st.st_ctim.tv_nsec);
    e.mtime.seconds = static_cast<std::int32_t>(st.st_mtim.tv_sec);
    e.mtime.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    e.dev = static_cast<std::uint32_t>(st.st_dev);
    e.ino = static_cast<std::uint32_t>(st.st_ino);
    e.mode = kept_link ? GIT_FILEMODE_LINK : (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
    // Where file modes are not trusted (core.filemode=false) a file keeps the mode its entry has.
    if (!kept_link && (git_index_caps(index) & GIT_INDEX_CAPABILITY_NO_FILEMODE) != 0) {
        const bool file =
            held != nullptr && (held->mode == GIT_FILEMODE_BLOB || held->mode == GIT_FILEMODE_BLOB_EXECUTABLE);
        e.mode = file ? held->mode : static_cast<std::uint32_t>(GIT_FILEMODE_BLOB);
    }
    e.uid = st.st_uid;
    e.gid = st.st_gid;
    e.file_size = static_cast<std::uint32_t>(st.st_size);
    e.id = *id;
    e.path = t.index_path.c_str();
    if (git_index_add(index, &e) != 0) return unexpected(from_git_error());
    return Ok{};
}

// A hunk of a file whose filter is a `process` driver comes from a diff libgit2 made without that
// filter; the staged result is stored as `git add` would store those bytes. The other drivers
// run within libgit2 (git_ops/repository/filter_drivers.h): their hunks are already of the stored form.
VoidResult clean_staged_hunk(git_repository* repo, const Target& t, ProcessRunner& processes) {
    if (!outside_filter_driver(repo, t.index_path) || filter_driver_runs(repo, t.index_path, GIT_FILTER_TO_ODB))
        return Ok{};
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    const git_index_entry* staged = git_index_get_bypath(index->get(), t.index_path.c_str(), 0);
    if (staged == nullptr || (staged->mode != GIT_FILEMODE_BLOB && staged->mode != GIT_FILEMODE_BLOB_EXECUTABLE))
        return Ok{};
    auto bytes = blob_text(repo, &staged->id);
    if (!bytes) return unexpected(from_git_error());
    auto id = clean_blob_of_bytes(repo, t.index_path, *bytes, processes);
    if (!id) return unexpected(std::move(id).error());
    if (git_oid_equal(&*id, &staged->id)) return Ok{};
    git_index_entry cleaned = *staged;
    cleaned.id = *id;
    if (git_index_add(index->get(), &cleaned) != 0 || git_index_write(index->get()) != 0)
        return unexpected(from_git_error());
    return Ok{};
}

// A file git keeps in another encoding (`working-tree-encoding`) is converted by git to UTF-8 when
// stored and back when written; libgit2 converts neither way, so staging would store the working
// file's bytes and a restore would write UTF-8 over it. Such a file is refused.
VoidResult encoding_kept_alike(git_repository* repo, const std::string& index_path, std::string_view text) {
    const char* value = nullptr;
    if (git_attr_get(&value, repo, GIT_ATTR_CHECK_FILE_THEN_INDEX, index_path.c_str(), "working-tree-encoding") != 0) {
        git_error_clear();
        return Ok{};
    }
    if (!GIT_ATTR_HAS_VALUE(value)) return Ok{};
    std::string encoding(value);
    std::transform(encoding.begin(), encoding.end(), encoding.begin(), [](unsigned char c) { return std::tolower(c); });
    if (encoding == "utf-8" || encoding == "utf8") return Ok{};
    return unexpected(DaemonError::bad_request(
        fmt::format("'{}' is kept in {} (working-tree-encoding), which git converts to and from UTF-8 and the daemon "
                    "cannot: stage or discard it with git",
                    text, value)));
}

// Whether git takes the entry as its index holds it, whatever the working tree holds: marked
// skip-worktree (git clears the mark of a file present in a sparse checkout), or assume-unchanged
// while its file is there.
bool git_leaves_alone(git_repository* repo, const git_index_entry* entry, const fs::path& on_disk) {
    if (entry == nullptr) return false;
    if (entry->flags & GIT_INDEX_ENTRY_VALID) return entry_exists(on_disk);
    if (!skips_worktree(entry)) return false;
    if (!entry_exists(on_disk)) return true;
    return !sparse_checkout_on(repo);
}

// Whether the index holds entries below `folder` that git compares with the working tree.
bool folder_holds_compared(git_repository* repo, git_index* index, const Worktree& wt, const std::string& folder) {
    const std::string below = folder + "/";
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, below.c_str()) != 0) return false;
    for (const git_index_entry* e = nullptr; (e = git_index_get_byindex(index, pos)) != nullptr; ++pos) {
        if (!std::string_view(e->path).starts_with(below)) break;
        if (!skips_worktree(e) || !git_leaves_alone(repo, e, wt.workdir / e->path)) return true;
    }
    return false;
}

DaemonError outside_sparse_patterns(std::string_view text) {
    return DaemonError::from_git_message(
        fmt::format("'{}' lies outside the sparse checkout's patterns: git does not update it in the index", text));
}

DaemonError outside_sparse_checkout(std::string_view text) {
    return DaemonError::from_git_message(fmt::format(
        "'{}' is marked skip-worktree (outside the sparse checkout): git neither updates its index entry nor its file",
        text));
}

bool is_folder_entry(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A nested repository that is not a submodule, named with its trailing slash: `git add` records
// the commit checked out in it, and refuses one with no commit yet.
VoidResult add_nested_repository(git_index* index, const Worktree& wt, const std::string& listed) {
    const std::string path = listed.substr(0, listed.size() - 1);
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, (wt.workdir / path).c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0)
        return unexpected(from_git_error());
    const GitRepo nested(raw);
    git_oid head{};
    if (git_reference_name_to_id(&head, raw, "HEAD") != 0) {
        git_error_clear();
        return unexpected(
            DaemonError::from_git_message(fmt::format("'{}' does not have a commit checked out", listed)));
    }
    git_index_entry e{};
    e.mode = GIT_FILEMODE_COMMIT;
    e.id = head;
    e.path = path.c_str();
    if (git_index_add(index, &e) != 0) return unexpected(from_git_error());
    return Ok{};
}

// Whether the sparse patterns leave out the path and, for a folder (on disk, or of entries in the
// index where nothing is on disk), every entry the index holds below it: git refuses the path
// only then.
bool left_out_whole(git_index* index, const Target& t, const SparsePatterns& sparse) {
    const std::string below = t.index_path + "/";
    std::size_t pos = 0;
    const bool entries_below = git_index_find_prefix(&pos, index, below.c_str()) == 0;
    const bool folder = entry_exists(t.literal) ? is_folder_entry(t.literal) : entries_below;
    if (!sparse.leave_out(t.index_path, folder)) return false;
    if (!folder || !entries_below) return true;
    for (const git_index_entry* e = nullptr; (e = git_index_get_byindex(index, pos)) != nullptr; ++pos) {
        if (!std::string_view(e->path).starts_with(below)) break;
        if (!sparse.leave_out(e->path, false)) return false;
    }
    return true;
}

// Stages one path as `git add` does: a folder's changed, new and deleted files below it, where
// the index holds no entry of the folder's own name (a submodule). The new files below it that the
// sparse patterns leave out are passed over and listed in `passed_over`, as git names them.
VoidResult stage_path(git_repository* repo, git_index* index, const Worktree& wt, const Target& t,
                      std::string_view text, const SparsePatterns& sparse, ProcessRunner& processes,
                      std::vector<std::string>* passed_over) {
    // The work tree's top (the workspace's "." there) is never left out.
    if (!t.index_path.empty() && left_out_whole(index, t, sparse)) return unexpected(outside_sparse_patterns(text));
    const git_index_entry* held = git_index_get_bypath(index, t.index_path.c_str(), 0);
    if (skips_worktree(held) && git_leaves_alone(repo, held, t.literal))
        return unexpected(outside_sparse_checkout(text));
    // An entry git takes as unchanged is left as it is, as `git add` leaves it.
    if (git_leaves_alone(repo, held, t.literal)) return Ok{};
    if (auto alike = encoding_kept_alike(repo, t.index_path, text); !alike) return alike;
    struct stat st {};
    const bool on_disk = ::lstat(t.literal.c_str(), &st) == 0;
    // A folder standing where the index holds a file or a link: `git add -A` stages the entry's
    // removal and the files the folder holds.
    if (on_disk && S_ISDIR(st.st_mode) && held != nullptr && held->mode != GIT_FILEMODE_COMMIT) {
        if (git_index_remove(index, t.index_path.c_str(), 0) != 0) return unexpected(from_git_error());
        held = nullptr;
    }
    if (held == nullptr && (on_disk ? S_ISDIR(st.st_mode) : names_a_folder(repo, index, t.index_path, false))) {
        // A folder gone whose entries a sparse checkout leaves out is git's refusal too.
        if (!on_disk && !folder_holds_compared(repo, index, wt, t.index_path))
            return unexpected(outside_sparse_checkout(text));
        auto changed = changed_below(repo, index, wt.workdir, t.index_path);
        if (!changed) return unexpected(std::move(changed).error());
        ClientPresence client;
        for (const auto& [path, deleted] : *changed) {
            if (client.gone()) return unexpected(client_gone());
            // A repository of its own below (listed with a slash) is added as git adds it: its
            // checked-out commit, as a submodule's.
            if (path.ends_with('/')) {
                if (auto added = add_nested_repository(index, wt, path); !added) return added;
                continue;
            }
            const Target below{path, wt.workdir / path, std::nullopt};
            if (git_leaves_alone(repo, git_index_get_bypath(index, path.c_str(), 0), below.literal)) continue;
            // `git add -A` passes over what the patterns leave out, and names the new files.
            if (sparse.leave_out(path, false)) {
                if (passed_over && git_index_get_bypath(index, path.c_str(), 0) == nullptr)
                    passed_over->push_back(path.substr(wt.prefix.size()));
                continue;
            }
            if (deleted) {
                if (git_index_remove_bypath(index, path.c_str()) != 0) return unexpected(from_git_error());
                continue;
            }
            if (auto alike = encoding_kept_alike(repo, path, path); !alike) return alike;
            if (auto added = add_to_index(repo, index, below, processes); !added) return added;
        }
        return Ok{};
    }
    // lstat, not stat: a tracked link whose target is gone is still a link to stage.
    if (entry_exists(t.literal)) {
        // A file or link in a tracked folder's place: the folder's entries go, as with git add
        // (libgit2 misses them when an entry sorts before the path).
        if (git_index_remove_directory(index, t.index_path.c_str(), 0) != 0) return unexpected(from_git_error());
        return add_to_index(repo, index, t, processes);
    }
    if (git_index_remove_bypath(index, t.index_path.c_str()) != 0) return unexpected(from_git_error());
    return Ok{};
}

std::string ignored_paths_text(std::string_view listed) {
    return fmt::format(
        "the following paths are ignored by one of your .gitignore files, and git adds them only when forced: {}",
        listed);
}

// Whether `git add` (without force) refuses the path as ignored: nothing of it is tracked, and the
// ignore rules cover it.
bool ignored_untracked(git_repository* repo, git_index* index, const Target& t) {
    if (t.index_path.empty()) return false;
    std::size_t pos = 0;
    if (git_index_find(&pos, index, t.index_path.c_str()) == 0 ||
        git_index_find_prefix(&pos, index, (t.index_path + "/").c_str()) == 0)
        return false;
    // The misses leave libgit2's "not found" behind, which a later failure would report.
    git_error_clear();
    return git_ignores_path(repo, t.index_path);
}

namespace {

// Every entry of the index with what its file holds of it (stat data, the flags kept on disk, the
// stage), one string to compare: whether an add changed anything. Not the device, which git never
// compares (and libgit2 records as 0).
std::string index_entries_text(git_index* index) {
    std::string out;
    for (std::size_t i = 0, n = git_index_entrycount(index); i < n; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        const std::uint32_t fields[] = {
            static_cast<std::uint32_t>(e->ctime.seconds),
            e->ctime.nanoseconds,
            static_cast<std::uint32_t>(e->mtime.seconds),
            e->mtime.nanoseconds,
            e->ino,
            e->mode,
            e->uid,
            e->gid,
            e->file_size,
            static_cast<std::uint32_t>(e->flags & (GIT_INDEX_ENTRY_VALID | GIT_INDEX_ENTRY_STAGEMASK)),
            static_cast<std::uint32_t>(e->flags_extended & GIT_INDEX_ENTRY_EXTENDED_FLAGS)};
        out.append(e->path).push_back('\0');
        out.append(reinterpret_cast<const char*>(e->id.id), GIT_OID_RAWSZ);
        out.append(reinterpret_cast<const char*>(fields), sizeof fields);
    }
    return out;
}

}  // namespace

VoidResult stage_in(git_repository* repo, const fs::path& root, const std::vector<std::string>& paths,
                    ProcessRunner& processes, std::vector<std::string>* passed_over,
                    std::vector<std::string>* ignored) {
    auto wt = locate_worktree(repo, root);
    if (!wt) return unexpected(std::move(wt).error());
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    auto patterns = SparsePatterns::of(repo);
    if (!patterns) return unexpected(std::move(patterns).error());
    const SparsePatterns& sparse = *patterns;
    ClientPresence client;
    const CaseAliases aliases = CaseAliases::of(repo, index->get());
    const std::string before = index_entries_text(index->get());
    for (const auto& p : paths) {
        if (client.gone()) return unexpected(client_gone());
        auto t = confine_folder_too(repo, *wt, root, p);
        if (!t) return unexpected(std::move(t).error());
        // With core.ignoreCase git takes the file for the tracked path of another case, whose own
        // file it reads: `git add` of this name changes nothing. With no such file the name
        // matches nothing, as any other.
        if (git_index_get_bypath(index->get(), t->index_path.c_str(), 0) == nullptr && aliases.hides(t->index_path) &&
            entry_exists(t->literal))
            continue;
        if (!known_anywhere(repo, index->get(), t->index_path, t->literal)) return unexpected(path_not_found(p));
        // Left out, and named after the rest is staged, as `git add` does.
        if (ignored_untracked(repo, index->get(), *t)) {
            if (ignored == nullptr) return unexpected(DaemonError::from_git_message(ignored_paths_text(p)));
            ignored->push_back(p);
            continue;
        }
        if (auto staged = stage_path(repo, index->get(), *wt, *t, p, sparse, processes, passed_over); !staged)
            return staged;
    }
    // As git's add, an index nothing changed in is not written.
    if (index_entries_text(index->get()) == before) return Ok{};
    if (git_index_write(index->get()) != 0) return unexpected(from_git_error());
    return Ok{};
}

// The named paths where the index still differs from HEAD (read literally): none after a reset.
Result<std::vector<std::string>> still_staged(git_repository* repo, const std::vector<std::string>& paths) {
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    std::vector<std::string> owned = paths;
    std::vector<char*> ptrs;
    for (auto& p : owned) ptrs.push_back(p.data());
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags |= GIT_DIFF_DISABLE_PATHSPEC_MATCH;
    opts.pathspec = {ptrs.data(), ptrs.size()};
    auto tree = head_tree(repo);
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree ? tree->get() : nullptr, index->get(), &opts) != 0)
        return unexpected(from_git_error());
    GitDiff diff(raw);
    std::vector<std::string> left;
    for (const auto& path : paths) {
        for (std::size_t d = 0; d < git_diff_num_deltas(diff.get()); ++d) {
            const git_diff_delta* delta = git_diff_get_delta(diff.get(), d);
            const std::string_view changed = delta->new_file.path ? delta->new_file.path : delta->old_file.path;
            if (path.empty() || changed == path || (changed.starts_with(path) && changed[path.size()] == '/')) {
                left.push_back(path);
                break;
            }
        }
    }
    return left;
}

// What a conflict was, kept as git keeps it when the conflict's stages leave the index (its
// resolve-undo record): `git checkout -m` makes the conflict again from it. A stage the conflict
// lacks keeps what an earlier record held, as git's does.
VoidResult keep_resolve_undo(git_index* index, const char* path) {
    const git_index_entry* stages[3] = {nullptr, nullptr, nullptr};
    if (git_index_conflict_get(&stages[0], &stages[1], &stages[2], index, path) != 0) {
        git_error_clear();
        return Ok{};
    }
    int modes[3] = {0, 0, 0};
    git_oid ids[3]{};
    if (const git_index_reuc_entry* kept = git_index_reuc_get_bypath(index, path))
        for (int i = 0; i < 3; ++i) modes[i] = static_cast<int>(kept->mode[i]), ids[i] = kept->oid[i];
    for (int i = 0; i < 3; ++i)
        if (stages[i] != nullptr) modes[i] = static_cast<int>(stages[i]->mode), ids[i] = stages[i]->id;
    const auto id = [&](int i) { return modes[i] != 0 ? &ids[i] : nullptr; };
    if (git_index_reuc_add(index, path, modes[0], id(0), modes[1], id(1), modes[2], id(2)) != 0)
        return unexpected(from_git_error());
    return Ok{};
}

// The index entries the specs match set to HEAD's (none while HEAD is unborn), as `git reset --`
// sets them: whatever kind each entry is on either side (a file, a link, a submodule, a folder
// of entries in a file's place), its conflict stages gone. Every entry leaves before HEAD's come
// back, so a path that is a file on one side and a folder on the other is never both at once.
VoidResult reset_index_entries(git_repository* repo, std::vector<std::string>& specs, bool everything) {
    auto tree = head_tree(repo);
    // No path is no pathspec, which would match every entry: only what is asked for.
    if (specs.empty() && !everything) {
        if (tree) return unexpected(DaemonError::from_git_message("no paths to unstage"));
        return Ok{};
    }
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    std::vector<char*> ptrs;
    for (auto& s : specs) ptrs.push_back(s.data());
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.pathspec = {ptrs.data(), ptrs.size()};
    git_diff* raw = nullptr;
    if (git_diff_tree_to_index(&raw, repo, tree ? tree->get() : nullptr, index->get(), &opts) != 0)
        return unexpected(from_git_error());
    const GitDiff diff(raw);
    std::vector<git_index_entry> from_head;
    auto patterns = SparsePatterns::of(repo);
    if (!patterns) return unexpected(std::move(patterns).error());
    const SparsePatterns& sparse = *patterns;
    const std::size_t n = git_diff_num_deltas(diff.get());
    ClientPresence client;
    for (std::size_t i = 0; i < n; ++i) {
        if (client.gone()) return unexpected(client_gone());
        const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
        // git's reset keeps an entry's skip-worktree mark: its file stays out of the working tree.
        // An entry the index lacked gets the mark where the sparse patterns leave it out.
        const bool skipped =
            d->old_file.path != nullptr && (d->new_file.mode == 0 ? sparse.leave_out(d->old_file.path, false)
                                                                  : skips_worktree(index->get(), d->old_file.path));
        for (const char* path : {d->old_file.path, d->new_file.path}) {
            if (path == nullptr) continue;
            if (auto kept = keep_resolve_undo(index->get(), path); !kept) return kept;
            if (git_index_conflict_remove(index->get(), path) != 0) git_error_clear();
            if (git_index_remove(index->get(), path, 0) != 0) git_error_clear();
        }
        if (d->old_file.mode == 0) continue;  // not in HEAD
        git_index_entry entry{};
        entry.mode = d->old_file.mode;
        entry.id = d->old_file.id;
        entry.path = d->old_file.path;
        if (skipped) entry.flags_extended = GIT_INDEX_ENTRY_SKIP_WORKTREE;
        from_head.push_back(entry);
    }
    std::vector<git_oid> blobs;
    for (const auto& entry : from_head)
        if (entry.mode != GIT_FILEMODE_COMMIT) blobs.push_back(entry.id);
    // As git's reset: the entries come back without their blobs read (a partial clone may lack them).
    const BlobsTakenFromTrees taken(std::move(blobs));
    for (const auto& entry : from_head)
        if (git_index_add(index->get(), &entry) != 0) return unexpected(from_git_error());
    if (git_index_write(index->get()) != 0) return unexpected(from_git_error());
    return Ok{};
}

VoidResult unstage_in(git_repository* repo, const fs::path& root, const std::vector<std::string>& paths) {
    auto wt = locate_worktree(repo, root);
    if (!wt) return unexpected(std::move(wt).error());
    // Each path names its entry (or folder) literally: as pathspecs, git's pattern characters are
    // escaped, so "*.txt" is the file of that name.
    std::vector<std::string> named;
    std::vector<std::string> specs;
    bool everything = false;  // the work tree's top named
    {
        auto index = repo_index(repo);
        if (!index) return unexpected(std::move(index).error());
        for (const auto& p : paths) {
            auto t = confine_folder_too(repo, *wt, root, p);
            if (!t) return unexpected(std::move(t).error());
            if (!known_anywhere(repo, index->get(), t->index_path, t->literal)) return unexpected(path_not_found(p));
            everything = everything || t->index_path.empty();
            named.push_back(std::move(t->index_path));
        }
        auto sources = staged_rename_sources(repo, index->get(), named);
        if (!sources) return unexpected(std::move(sources).error());
        std::vector<std::string> all = named;
        all.insert(all.end(), sources->begin(), sources->end());
        for (const auto& path : all)
            add_literal_pathspecs(specs, path, names_a_folder(repo, index->get(), path, /*head_too=*/true));
    }
    if (everything) specs.clear();
    if (auto reset = reset_index_entries(repo, specs, everything); !reset) return reset;
    // A path the reset did not reach is said, never answered as done.
    auto left = still_staged(repo, named);
    if (!left) return unexpected(std::move(left).error());
    if (!left->empty()) {
        std::string list;
        for (const auto& path : *left) list += (list.empty() ? "" : ", ") + path.substr(wt->prefix.size());
        return unexpected(DaemonError::internal(fmt::format("nothing was unstaged: still staged: {}", list)));
    }
    return Ok{};
}

// The two status facts the actions branch on, read straight from the index, the HEAD tree and
// the ignore rules: a full status query walks far more of a large repository than one path.
// GIT_STATUS_WT_NEW: no index entry at any stage, a non-folder entry on disk, not ignored.
// GIT_STATUS_INDEX_NEW: a stage-0 index entry that the HEAD tree does not hold as a file.
unsigned status_of(git_repository* repo, git_index* index, const Target& t) {
    unsigned flags = 0;
    const git_index_entry* staged = git_index_get_bypath(index, t.index_path.c_str(), 0);
    std::size_t pos = 0;
    if (staged == nullptr && git_index_find(&pos, index, t.index_path.c_str()) != 0) {
        struct stat st {};
        if (::lstat(t.literal.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !git_ignores_path(repo, t.index_path))
            flags |= GIT_STATUS_WT_NEW;
    }
    if (staged != nullptr) {
        auto entry = head_entry(repo, t.index_path);
        const bool in_head = entry && git_tree_entry_type(entry->get()) != GIT_OBJECT_TREE;
        if (!in_head) flags |= GIT_STATUS_INDEX_NEW;
    }
    return flags;
}

// Whether the index holds entries at `path` or below it that git restores (not those marked
// skip-worktree); a conflicted one is refused, as `git checkout` refuses it: its restore would
// write conflict markers over the work.
Result<bool> index_holds(git_repository* repo, git_index* index, const Worktree& wt, const std::string& path) {
    bool held = false;
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, path.c_str()) != 0) return false;
    for (const git_index_entry* e = nullptr; (e = git_index_get_byindex(index, pos)) != nullptr; ++pos) {
        const std::string_view entry = e->path;
        if (!entry.starts_with(path)) break;
        if (!path.empty() && entry.size() != path.size() && entry[path.size()] != '/') continue;
        if (!skips_worktree(e) || !git_leaves_alone(repo, e, wt.workdir / std::string(entry))) held = true;
        if (GIT_INDEX_ENTRY_STAGE(e) > 0)
            return unexpected(DaemonError::from_git_message(
                fmt::format("path '{}' is unmerged", entry.substr(std::min(wt.prefix.size(), entry.size())))));
    }
    return held;
}

// The pathspecs a restore of `path` writes: the path and, for a folder, what lies below it; where
// a sparse checkout leaves some of the folder's entries out, each entry git restores by its name
// instead (libgit2 would write the others and drop their skip-worktree marks).
std::vector<std::string> restore_specs(git_repository* repo, git_index* index, const Worktree& wt,
                                       const std::string& path, bool folder) {
    std::vector<std::string> specs;
    add_literal_pathspecs(specs, path, folder);
    if (!folder) return specs;
    const std::string below = path + "/";
    std::vector<std::string> restored;
    bool left_out = false;
    std::size_t pos = 0;
    if (git_index_find_prefix(&pos, index, below.c_str()) != 0) return specs;
    for (const git_index_entry* e = nullptr; (e = git_index_get_byindex(index, pos)) != nullptr; ++pos) {
        if (!std::string_view(e->path).starts_with(below)) break;
        if (skips_worktree(e) && git_leaves_alone(repo, e, wt.workdir / e->path)) left_out = true;
        else restored.push_back(literal_pathspec(e->path));
    }
    if (!left_out) return specs;
    // Never no pathspec, which would match every entry.
    if (restored.empty()) restored.push_back(literal_pathspec(path));
    return restored;
}

// The marks git keeps on an entry it restores: assume-unchanged, and intent-to-add (the path
// stays out of what is staged and committed).
struct EntryMarks {
    bool assume_unchanged = false;
    bool intent_to_add = false;
    bool any() const { return assume_unchanged || intent_to_add; }
};

EntryMarks marks_of(const git_index_entry* e) {
    if (e == nullptr) return {};
    return {(e->flags & GIT_INDEX_ENTRY_VALID) != 0, (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0};
}

// The marked entries a restore of `path` writes: the path's own, or those of the folder it names.
std::vector<std::pair<std::string, EntryMarks>> marks_under(git_index* index, std::string_view path) {
    std::vector<std::pair<std::string, EntryMarks>> out;
    const std::size_t count = git_index_entrycount(index);
    for (std::size_t i = 0; i < count; ++i) {
        const git_index_entry* e = git_index_get_byindex(index, i);
        const std::string_view name(e->path);
        const bool covered = path.empty() || name == path ||
                             (name.size() > path.size() && name.starts_with(path) && name[path.size()] == '/');
        if (covered && git_index_entry_stage(e) == 0 && marks_of(e).any())
            out.emplace_back(std::string(name), marks_of(e));
    }
    return out;
}

VoidResult put_marks_back(git_repository* repo, const std::vector<std::pair<std::string, EntryMarks>>& marks) {
    if (marks.empty()) return Ok{};
    auto index = repo_index(repo);
    if (!index) return unexpected(std::move(index).error());
    bool changed = false;
    for (const auto& [path, wanted] : marks) {
        const git_index_entry* e = git_index_get_bypath(index->get(), path.c_str(), 0);
        if (e == nullptr) continue;
        git_index_entry marked = *e;
        if (wanted.assume_unchanged) marked.flags |= GIT_INDEX_ENTRY_VALID;
        if (wanted.intent_to_add) marked.flags_extended |= GIT_INDEX_ENTRY_INTENT_TO_ADD;
        if (marked.flags == e->flags && marked.flags_extended == e->flags_extended) continue;
        if (git_index_add(index->get(), &marked) != 0) return unexpected(from_git_error());
        changed = true;
    }
    if (changed && git_index_write(index->get()) != 0) return unexpected(from_git_error());
    return Ok{};
}

// What `git checkout -- <path>` refuses: a conflicted path, and a path the index holds nothing of
// that is no untracked file (an ignored file, an untracked folder, a deletion staged), which a
// restore leaves as it is.
VoidResult checkout_takes(git_repository* repo, git_index* index, const Worktree& wt, const Target& t, unsigned status,
                          std::string_view text) {
    auto held = index_holds(repo, index, wt, t.index_path);
    if (!held) return unexpected(std::move(held).error());
    if (*held || (status & GIT_STATUS_WT_NEW)) return Ok{};
    return unexpected(
        DaemonError::from_git_message(fmt::format("pathspec '{}' did not match any file(s) known to git", text)));
}

// Git removes what stands where it restores an entry: a file or link where one of the entry's
// folders belongs, a folder in the place of a tracked file or link. Those are the user's, and go
// to the Trash instead.
// True when an entry on the way went.
Result<bool> trash_what_stands_in_the_way(const Worktree& wt, const fs::path& root, const Target& t,
                                          const git_index_entry* held, Trash& trash) {
    // The path as named, never through a link: the link itself is what stands in the way.
    fs::path at = root;
    const fs::path rel(std::string_view(t.index_path).substr(wt.prefix.size()));
    for (auto part = rel.begin(); part != rel.end() && std::next(part) != rel.end(); ++part) {
        at /= *part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return false;
        if (S_ISDIR(st.st_mode)) continue;
        if (auto gone = delete_path_with_trash(at, /*use_trash=*/true, trash); !gone)
            return unexpected(std::move(gone).error());
        return true;
    }
    if (held != nullptr && held->mode != GIT_FILEMODE_COMMIT && is_folder_entry(t.literal)) {
        if (auto gone = delete_path_with_trash(t.literal, /*use_trash=*/true, trash); !gone)
            return unexpected(std::move(gone).error());
    }
    return false;
}

}  // namespace staging

using namespace staging;

VoidResult stage_files(const fs::path& root, const std::vector<std::string>& paths, ProcessRunner& processes) {
    const FilterProcessScope filters;
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return stage_files(repo->get(), root, paths, processes);
}

VoidResult stage_files(git_repository* repo, const fs::path& root, const std::vector<std::string>& paths,
                       ProcessRunner& processes) {
    auto lock = IndexLock::acquire(repo);
    if (!lock) return unexpected(std::move(lock).error());
    std::vector<std::string> passed_over;
    std::vector<std::string> ignored;
    if (auto staged = commit_index(*lock, stage_in(repo, root, paths, processes, &passed_over, &ignored),
                                   IndexLock::Unchanged::LeftAlone);
        !staged)
        return staged;
    // The rest is staged, and git's refusal of these is said.
    if (passed_over.empty() && ignored.empty()) return Ok{};
    const auto listed = [](const std::vector<std::string>& paths) {
        std::string list;
        for (const auto& path : paths) list += (list.empty() ? "" : ", ") + path;
        return list;
    };
    std::string message;
    if (!ignored.empty()) message = ignored_paths_text(listed(ignored));
    if (!passed_over.empty())
        message += fmt::format(
            "{}these paths lie outside the sparse checkout's patterns, so git does not update them in the index: {}",
            message.empty() ? "" : "; ", listed(passed_over));
    const std::size_t named = ignored.size() + passed_over.size();
    return unexpected(DaemonError::from_git_message(
        fmt::format("{} ({})", message,
                    named == paths.size() && passed_over.empty() ? "nothing was staged" : "the rest was staged")));
}

VoidResult unstage_files(const fs::path& root, const std::vector<std::string>& paths) {
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return unstage_files(repo->get(), root, paths);
}

VoidResult unstage_files(git_repository* repo, const fs::path& root, const std::vector<std::string>& paths) {
    auto lock = IndexLock::acquire(repo);
    if (!lock) return unexpected(std::move(lock).error());
    return commit_index(*lock, unstage_in(repo, root, paths));
}

Result<DiscardProgress> discard_files(const fs::path& root, const std::vector<std::string>& paths, Trash& trash) {
    const FilterProcessScope filters;
    auto repo = open_repo(root);
    if (!repo) return unexpected(std::move(repo).error());
    return discard_files(repo->get(), root, paths, trash);
}

Result<DiscardProgress> discard_files(git_repository* repo, const fs::path& root, const std::vector<std::string>& paths,
                                      Trash& trash) {
    auto lock = IndexLock::acquire(repo);
    if (!lock) return unexpected(std::move(lock).error());
    auto wt = locate_worktree(repo, root);
    if (!wt) return unexpected(std::move(wt).error());
    // Every path is looked at before any is acted on: a path refused changes nothing.
    std::vector<Target> targets;
    {
        auto index = repo_index(repo);
        if (!index) return unexpected(std::move(index).error());
        const CaseAliases aliases = CaseAliases::of(repo, index->get());
        for (const auto& p : paths) {
            auto t = confine(repo, *wt, root, p, LinkOnTheWay::InTheWayOfTrackedEntry);
            if (!t) return unexpected(std::move(t).error());
            if (!known_anywhere(repo, index->get(), t->index_path, t->literal)) return unexpected(path_not_found(p));
            // A file git takes for the tracked path of another case is no untracked file to remove:
            // git restores nothing of this name.
            if (git_index_get_bypath(index->get(), t->index_path.c_str(), 0) == nullptr && aliases.hides(t->index_path))
                return unexpected(path_not_found(p));
            const unsigned status = status_of(repo, index->get(), *t);
            if (auto takes = checkout_takes(repo, index->get(), *wt, *t, status, p); !takes)
                return unexpected(std::move(takes).error());
            // An untracked file goes to the Trash whole, whatever its encoding.
            if (!(status & GIT_STATUS_WT_NEW))
                if (auto alike = encoding_kept_alike(repo, t->index_path, p); !alike)
                    return unexpected(std::move(alike).error());
            targets.push_back(std::move(*t));
        }
    }
    DiscardProgress progress;
    auto stopped = [&](DaemonError why) -> Result<DiscardProgress> {
        if (progress.discarded == 0) return unexpected(std::move(why));
        std::string done;
        for (std::size_t i = 0; i < progress.discarded; ++i) done += (i == 0 ? "" : ", ") + paths[i];
        progress.stopped_by = DaemonError(why.kind(), fmt::format("{} (already discarded: {})", why.message(), done));
        return progress;
    };
    // Removing untracked files alone writes no index, as git's clean writes none.
    bool restored = false;
    for (auto& t : targets) {
        auto index = repo_index(repo);
        if (!index) return stopped(std::move(index).error());
        // Untracked: the entry itself goes, a link as the link.
        if (status_of(repo, index.value().get(), t) & GIT_STATUS_WT_NEW) {
            if (auto r = delete_path_with_trash(t.literal, /*use_trash=*/true, trash); !r)
                return stopped(std::move(r).error());
            ++progress.discarded;
            continue;
        }
        const git_index_entry* held = git_index_get_bypath(index.value().get(), t.index_path.c_str(), 0);
        const bool restores_a_folder = names_a_folder(repo, index.value().get(), t.index_path, false);
        if (held != nullptr || restores_a_folder) {
            auto cleared = trash_what_stands_in_the_way(*wt, root, t, held, trash);
            if (!cleared) return stopped(std::move(cleared).error());
            // A link on the way is gone: the path no longer leads through it.
            if (*cleared) {
                auto again = confine(repo, *wt, root, std::string_view(t.index_path).substr(wt->prefix.size()));
                if (!again) return stopped(std::move(again).error());
                t = std::move(*again);
            }
        }
        // The changed entry is kept aside until git's restore is whole. A FIFO, socket or device
        // in a tracked file's place goes too, as git removes it: libgit2 would open it to write
        // the file and block on a FIFO.
        auto kept = SetAsideEntry::move(t.literal);
        if (!kept) return stopped(std::move(kept).error());
        restored = true;
        // Literal names: "*.md" is the file of that name, not a pattern.
        const bool must_be_written = held != nullptr && held->mode != GIT_FILEMODE_COMMIT;
        const auto marks = marks_under(index.value().get(), t.index_path);
        std::vector<std::string> specs = restore_specs(repo, index.value().get(), *wt, t.index_path, restores_a_folder);
        std::vector<char*> ptrs;
        for (auto& s : specs) ptrs.push_back(s.data());
        git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
        opts.checkout_strategy = GIT_CHECKOUT_FORCE;
        opts.paths = {ptrs.data(), ptrs.size()};
        // Against HEAD's tree libgit2 writes no file that the index holds where HEAD holds a folder
        // and the disk nothing; git's restore writes the index's entries whatever HEAD holds.
        opts.baseline_index = index.value().get();
        if (git_checkout_index(repo, nullptr, &opts) != 0) {
            DaemonError why = from_git_error();
            if (auto back = kept->put_back(); !back) return stopped(std::move(back).error());
            return stopped(std::move(why));
        }
        // Git writes nothing for a path its index does not hold (an ignored file): it stays. A file
        // the index holds that was not written is said, never answered as discarded.
        if (entry_exists(t.literal)) {
            kept->drop();
            // libgit2's restore writes the entry anew; git keeps its marks: an intent-to-add path
            // gets the empty file its entry holds, and is still left out of the next commit.
            if (auto put = put_marks_back(repo, marks); !put) return stopped(std::move(put).error());
        } else {
            if (auto back = kept->put_back(); !back) return stopped(std::move(back).error());
            if (must_be_written)
                return stopped(
                    DaemonError::internal(fmt::format("nothing was discarded: {} was not restored from the index",
                                                      std::string_view(t.index_path).substr(wt->prefix.size()))));
        }
        ++progress.discarded;
    }
    if (auto put = lock->commit(restored ? IndexLock::Unchanged::Rewritten : IndexLock::Unchanged::LeftAlone); !put)
        return stopped(std::move(put).error());
    return progress;
}

}  // namespace lurvik
