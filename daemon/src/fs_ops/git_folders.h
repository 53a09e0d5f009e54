#pragma once
// The git folders a workspace holds under any name: a repository made with
// `--separate-git-dir` keeps its HEAD, config and hooks in a folder of the work tree named as
// the user chose ("meta"), which git takes for that repository's own, as ".git" is. The file
// routes refuse to reach into such a folder as they refuse ".git": a hook written there runs at
// the next commit, and the folder deleted is the history gone.

#include <filesystem>
#include <string>
#include <vector>

namespace lurvik::fs_ops {

// The git folders of the repository holding the workspace (its own folder and the common one of
// a linked worktree), as the kernel names them, that lie inside `canonical_root` and are not
// the ".git" folder a walk passes over by its name anyway. Usually none.
std::vector<std::filesystem::path> git_folders_inside(const std::filesystem::path& canonical_root);

// Whether `where` (absolute, links resolved, as the confinement found it; it need not exist)
// lies in a git folder of the workspace at `canonical_root`: those above, and the one a
// ".git" file of a folder on the way names (a submodule's, a nested repository's).
bool lies_in_git_folder(const std::filesystem::path& canonical_root, const std::filesystem::path& where);

}  // namespace lurvik::fs_ops
