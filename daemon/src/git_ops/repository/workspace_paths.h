#pragma once
// What a path means to a workspace's git routes. A workspace may be registered at a folder below
// the top of its repository: every path it names, and every path it is shown, is relative to its
// own folder, as its file routes' are. A path sent in becomes the path the index knows (the
// folder's prefix before it) only after the refusals git makes; a path the repository lists goes
// out without that prefix, and a path outside the workspace's folder does not go out at all.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "protocol/git.h"

namespace lurvik {

// Where the workspace lies inside the repository's work tree: the prefix ("" or "sub/dir/") that
// turns a workspace path into the path the index knows.
struct WorkspaceInRepo {
    std::filesystem::path workdir;
    std::string prefix;
};

// Fails when the repository has no work tree or the root lies outside it.
Result<WorkspaceInRepo> locate_workspace_in_repo(git_repository* repo, const std::filesystem::path& root);

// One entry a git route acts on.
struct GitPath {
    std::string index_path;                         // as the index knows it
    std::filesystem::path literal;                  // the entry itself, its folders confined (a link is the link)
    std::optional<std::filesystem::path> readable;  // the entry with links followed, where that stays inside the root
};

// The entry `text` (workspace-relative) names, or git's refusal of it, before anything is read or
// changed: the confinement's refusals (a NUL, "..", an absolute path, a link out of the root); a
// git folder anywhere in it; a folder on the way that is a symbolic link ("beyond a symbolic
// link"), a submodule or another repository's work tree (the path is that repository's, not this
// one's); a trailing "/" after anything but a folder on disk or in the index or HEAD.
// A restore (`git checkout -- <path>`) goes through a link on the way where the index or HEAD
// holds the path: the link is what stands in the way of the tracked entry, and goes.
enum class LinkOnTheWay { Refused, InTheWayOfTrackedEntry };
Result<GitPath> resolve_git_path(git_repository* repo, const WorkspaceInRepo& where, const std::filesystem::path& root,
                                 std::string_view text, LinkOnTheWay links = LinkOnTheWay::Refused);

// Whether `text` names the workspace's folder itself, as git's "." names the folder it runs in:
// "." alone, or with "/" and more "." after it ("./", "./."). Nothing else is read that way.
bool names_workspace_folder(std::string_view text);
// The workspace's folder as an entry: the index path of its folder ("" at the work tree's top).
GitPath workspace_folder_path(const WorkspaceInRepo& where, const std::filesystem::path& root);

// A repository path as the workspace names it; none when it lies outside the workspace's folder.
std::optional<std::string> workspace_path_of(const WorkspaceInRepo& where, std::string_view repo_path);

}  // namespace lurvik
