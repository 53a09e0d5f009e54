#pragma once
// Confines a client-named, workspace-relative path to the workspace's real root folder.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/path_text.h"
#include "error/error.h"

namespace lurvik::fs_ops {

// Turns `path_text` (relative to `root`, "/"-separated) into an absolute path that lies
// inside the canonical root, or refuses it. With `must_exist` the named entry itself must
// exist; without it the entry may be created by the caller. Symbolic links are walked one
// component at a time and never followed out of the root: every link's target, dangling or
// not, must itself resolve inside the root. An absolute path is refused (Forbidden), never taken
// as relative. Reads the file system, changes nothing.
Result<std::filesystem::path> resolve_safe_path(const std::filesystem::path& root, std::string_view path_text,
                                                bool must_exist);

// The entry `path_text` names, itself: its parent folders confined as above (they need not
// exist), its last component taken as it is, so a symbolic link is the link, wherever it
// points. For callers that store, restore or remove the entry, never read through it.
Result<std::filesystem::path> resolve_safe_entry_path(const std::filesystem::path& root, std::string_view path_text);

// The confinement's checks of the text alone (a NUL, "..", emptiness, an absolute path), for a
// caller that names entries outside the working tree (a commit's files).
VoidResult check_path_text(std::string_view path_text);

// Whether the text ends with "/" after a name: it then names a folder, never a file ("f.txt/"
// is not "f.txt").
bool names_a_folder_only(std::string_view path_text);

// Refuses components that name a git folder (".git" in any case): a repository's own folder, a
// linked worktree's or a submodule's ".git" file are never a workspace entry to change.
VoidResult refuse_git_folder(std::string_view path_text, const std::vector<std::string>& components);

// A client's path text read as the confinement reads it (an absolute one is refused there): leading "/" dropped, "."
// and empty components left out, every other byte kept (white space at either end too). Checks nothing ("..", NUL and
// emptiness are the confinement's to refuse).
std::vector<std::string> path_text_components(std::string_view path_text);
// Those components joined by "/": the workspace-relative path the confinement checked, for
// whoever acts on the same entry by name (the index).
std::string normalise_path_text(std::string_view path_text);

// The non-empty "/"-separated parts of a path, in order ("a//b/" gives "a", "b").
std::vector<std::string> split_components(std::string_view text);

}  // namespace lurvik::fs_ops
