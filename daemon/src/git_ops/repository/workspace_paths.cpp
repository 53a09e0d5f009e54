/*
 * Places a workspace folder inside its repository's work tree and translates paths between the
 * two. `locate_workspace_in_repo` comes first: its prefix, empty or ending in "/", is what the
 * other functions add or strip. On the way in, `resolve_git_path` puts the prefix before the text
 * while it checks the folders on the way, in the index and on disk; on the way out,
 * `workspace_path_of` cuts the prefix off again. Index and tree lookups that may miss clear
 * libgit2's error, so that a miss leaves no stale message behind.
 */
#include "git_ops/repository/workspace_paths.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "fs_ops/safe_path.h"
#include "git_ops/repository/config_values.h"
#include "git_ops/repository/git_error.h"
#include "git_ops/repository/repo_head.h"

namespace lurvik {

namespace fs = std::filesystem;

namespace {

// The work tree the repository's configuration names, when it names one.
std::optional<std::string> configured_work_tree(git_repository* repo) {
    return repo_config_string(repo, "core.worktree");
}

}  // namespace

// Both sides are made canonical before they are compared, so a root reached through a symbolic
// link still matches the work tree that libgit2 reports.
Result<WorkspaceInRepo> locate_workspace_in_repo(git_repository* repo, const fs::path& root) {
    std::error_code ec;
    const fs::path canon_root = fs::canonical(root, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    // A folder in the repository's git folder, or in a bare repository, is in no work tree.
    const auto in_git_folder = [&](const char* folder) {
        if (folder == nullptr) return false;
        std::error_code failed;
        const fs::path canon = fs::canonical(folder, failed);
        // A folder that cannot be resolved counts as not holding the root; the work tree checks
        // below still apply.
        return !failed && path_within(canon.string(), canon_root.string());
    };
    const char* wd = git_repository_workdir(repo);
    if (wd == nullptr || in_git_folder(git_repository_path(repo)) || in_git_folder(git_repository_commondir(repo)))
        return unexpected(DaemonError::bad_request(
            fmt::format("'{}' is not in a work tree: this operation must be run in a work tree", path_text(root))));
    const fs::path workdir = fs::canonical(wd, ec);
    if (ec) return unexpected(DaemonError::from_error_code(ec));
    if (!path_within(workdir.string(), canon_root.string())) {
        // git there acts on the other folder's files, which the workspace's routes do not show.
        const auto configured = configured_work_tree(repo);
        return unexpected(DaemonError::bad_request(fmt::format(
            "the work tree of the repository '{}' is '{}'{}, which does not hold the workspace '{}'",
            path_text(fs::path(git_repository_path(repo)).parent_path()), path_text(workdir),
            configured ? fmt::format(" (core.worktree = {})", *configured) : std::string(), path_text(root))));
    }
    std::string prefix;
    // With the work tree at /r and the root at /r/sub/dir the prefix is "sub/dir/". Equal paths
    // are left out because their relative path is ".", which would give "./", a form no index path
    // starts with.
    if (canon_root != workdir) prefix = canon_root.lexically_relative(workdir).generic_string() + "/";
    return WorkspaceInRepo{workdir, std::move(prefix)};
}

namespace {

DaemonError beyond_link(std::string_view text) {
    return DaemonError::bad_request(fmt::format("pathspec '{}' is beyond a symbolic link", text));
}

DaemonError in_other_repository(std::string_view text, std::string_view folder, bool submodule) {
    return DaemonError::bad_request(
        fmt::format("pathspec '{}' is in {} '{}'", text, submodule ? "submodule" : "another repository", folder));
}

bool is_gitlink(git_index* index, const std::string& index_path) {
    if (index == nullptr) return false;
    // Stage 0 is the merged entry: a path in conflict has none and is not taken for a submodule
    // here.
    const git_index_entry* e = git_index_get_bypath(index, index_path.c_str(), 0);
    return e != nullptr && e->mode == GIT_FILEMODE_COMMIT;
}

// Whether the index holds entries below `index_path`, or HEAD's tree a folder there.
bool folder_known(git_repository* repo, git_index* index, const std::string& index_path) {
    std::size_t pos = 0;
    // The "/" keeps siblings out: "src/" finds "src/a.cpp" but not "src2/a.cpp".
    if (index != nullptr && git_index_find_prefix(&pos, index, (index_path + "/").c_str()) == 0) return true;
    git_error_clear();
    auto tree = head_tree(repo);
    if (!tree) return false;
    git_tree_entry* entry = nullptr;
    if (git_tree_entry_bypath(&entry, tree->get(), index_path.c_str()) != 0) {
        git_error_clear();
        return false;
    }
    GitTreeEntry entry_owned(entry);
    return git_tree_entry_type(entry) == GIT_OBJECT_TREE;
}

// Whether the index or HEAD holds the path of these components, as an entry or a folder.
bool tracked(git_repository* repo, git_index* index, const std::string& prefix,
             const std::vector<std::string>& components) {
    std::string path = prefix;
    // The prefix already ends in "/" or is empty, so the first component takes no separator:
    // "sub/" with {"a", "b"} gives "sub/a/b".
    for (std::size_t i = 0; i < components.size(); ++i) path += (i > 0 ? "/" : "") + components[i];
    if (index != nullptr && git_index_get_bypath(index, path.c_str(), 0) != nullptr) return true;
    if (auto tree = head_tree(repo)) {
        git_tree_entry* entry = nullptr;
        if (git_tree_entry_bypath(&entry, tree->get(), path.c_str()) == 0) {
            git_tree_entry_free(entry);
            return true;
        }
        git_error_clear();
    }
    return folder_known(repo, index, path);
}

}  // namespace

// The confinement and git-folder refusals run first, on the text. The loop then builds the index
// path and checks each folder before the last component; the last one is the entry itself, so a
// link or a submodule may be named there.
Result<GitPath> resolve_git_path(git_repository* repo, const WorkspaceInRepo& where, const fs::path& root,
                                 std::string_view text, LinkOnTheWay links) {
    auto literal = fs_ops::resolve_safe_entry_path(root, text);
    if (!literal) return unexpected(std::move(literal).error());
    const auto components = fs_ops::path_text_components(text);
    if (auto git = fs_ops::refuse_git_folder(text, components); !git) return unexpected(std::move(git).error());
    git_index* index = nullptr;
    // An index that cannot be opened is no failure here: the helpers take a null index as one
    // without entries.
    if (git_repository_index(&index, repo) != 0) git_error_clear();
    const GitIndex index_owned(index);

    GitPath out;
    out.index_path = where.prefix;
    // Each folder on the way is this repository's own: git neither follows a link there nor
    // reaches into another repository's work tree.
    fs::path on_disk = root;
    // Turns false once the way on disk ends in something missing, a link or a non-folder. Disk
    // checks stop there, but the submodule check goes on, since the index can hold a submodule
    // whose folder is gone.
    bool present = true;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) out.index_path += '/';
        out.index_path += components[i];
        if (i + 1 == components.size()) break;
        if (is_gitlink(index, out.index_path)) return unexpected(in_other_repository(text, out.index_path, true));
        if (!present) continue;
        on_disk /= components[i];
        struct stat st {};
        if (::lstat(on_disk.c_str(), &st) != 0) {
            present = false;
            continue;
        }
        if (S_ISLNK(st.st_mode)) {
            // Asks about the full path, not the link: the link at "a" is passed for "a/b" only if
            // "a/b" is in the index or HEAD. What lies behind the link is then not looked at.
            if (links == LinkOnTheWay::Refused || !tracked(repo, index, where.prefix, components))
                return unexpected(beyond_link(text));
            present = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode)) {
            present = false;
            continue;
        }
        // Either a `.git` folder or a `.git` file marks another repository. The root's own is not
        // met, as the first component is already appended.
        if (struct stat git{}; ::lstat((on_disk / ".git").c_str(), &git) == 0)
            return unexpected(in_other_repository(text, out.index_path, false));
    }
    if (fs_ops::names_a_folder_only(text)) {
        struct stat st {};
        // `lstat` looks at the entry without following it, and a folder deleted on disk still
        // passes when the index or HEAD knows it.
        const bool folder_on_disk = ::lstat(literal->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!folder_on_disk && !folder_known(repo, index, out.index_path))
            return unexpected(DaemonError::bad_request(fmt::format("pathspec '{}' did not match any files", text)));
    }
    out.literal = std::move(*literal);
    // Failure here is not an error: `readable` stays empty, and the caller still has the entry
    // itself in `literal`.
    if (auto followed = fs_ops::resolve_safe_path(root, text, /*must_exist=*/false))
        out.readable = std::move(*followed);
    return out;
}

// Goes piece by piece between slashes and lets empty pieces pass: "./." and ".//" are true, while
// ".." and "./a" are false. Empty text fails the first test.
bool names_workspace_folder(std::string_view text) {
    if (!text.starts_with('.')) return false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        if (text.substr(at, end - at) != "." && end != at) return false;
        at = end + 1;
    }
    return true;
}

GitPath workspace_folder_path(const WorkspaceInRepo& where, const fs::path& root) {
    GitPath out;
    // Drops the closing slash, "sub/dir/" to "sub/dir", since the index path of a folder carries
    // none.
    out.index_path = where.prefix.empty() ? std::string() : where.prefix.substr(0, where.prefix.size() - 1);
    out.literal = root;
    out.readable = root;
    return out;
}

std::optional<std::string> workspace_path_of(const WorkspaceInRepo& where, std::string_view repo_path) {
    if (where.prefix.empty()) return std::string(repo_path);
    // The slash in the prefix keeps siblings out: with "sub/", "sub/a.txt" becomes "a.txt" and
    // "sub2/a.txt" gives none. The bare prefix gives none too, as nothing would be left to name.
    if (!repo_path.starts_with(where.prefix) || repo_path.size() == where.prefix.size()) return std::nullopt;
    return std::string(repo_path.substr(where.prefix.size()));
}

}  // namespace lurvik
