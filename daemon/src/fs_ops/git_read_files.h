#pragma once
// The files git opens by name for a workspace, found without asking git (which would open
// them), and the first of them git must not be handed (base/git_readable.h says which).
// Covered: the repository's own files (HEAD, index, config, gitdir and commondir pointers,
// packed-refs, loose refs, info/exclude and info/attributes, the pack and commit-graph
// files, the worktrees' records, and along the chain of alternate object folders each one's
// alternates file and packs), those a commit or a change of the index writes by name (the
// reflogs of HEAD and of each ref HEAD leads to, and the lock files git creates beside the
// index and HEAD), the user's and the system's configuration with the files it
// names (includes, core.excludesFile, core.attributesFile, and their defaults), the ignore and
// attributes files of the folders from the work tree's top down to the workspace, and the
// ".git" files of the work tree and of the submodules its .gitmodules places (git refuses one
// over 1 MiB: "too large to be a .git file"). The rule files inside the workspace's own folders
// are not looked for here: the watcher keeps those. Loose objects, named by their hash in 256
// folders, are not looked at.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "os/environment.h"

namespace lurvik::fs_ops {

// What an alternates file may hold, comment lines too: a few folders, one a line, in any real
// repository. A larger one is refused rather than read whole at every look.
inline constexpr std::uint64_t kAlternatesFileLimit = 1ull << 20;

// Where git keeps a work tree's repository.
struct GitLayout {
    std::filesystem::path top;         // the work tree's top folder, which holds ".git"
    std::filesystem::path gitdir;      // this work tree's repository folder (HEAD, index)
    std::filesystem::path common_dir;  // config, refs and objects (the gitdir but in a linked worktree)
};

// The layout a ".git" entry leads to: the folder itself, or the one a ".git" file names
// ("gitdir: ..."), with its common dir from its "commondir" file. None for anything else (a
// ".git" that is neither a folder nor a regular file is passed over by git too).
std::optional<GitLayout> layout_of_dot_git(const std::filesystem::path& dot_git);

// The layout of the repository holding `root`, looked for upwards as git looks for it.
std::optional<GitLayout> find_git_layout(const std::filesystem::path& root);

// A file git opens by name that it must not be handed, and why.
struct UnreadableGitFile {
    std::filesystem::path path;
    std::string reason;    // as git_unreadable_reason gives it
    bool written = false;  // git writes to it (a reflog, a lock file) rather than reads it
};

// Conflict "{file} is a named pipe; git cannot read it" (or "...write to it"): a state of the
// workspace's files that the request cannot change, like a damaged index. The file is named
// relative to `root` when it lies inside it.
DaemonError unreadable_git_file_error(const UnreadableGitFile& file, const std::filesystem::path& root);

// A file a git configuration names that git reads too.
struct ConfigNamedFile {
    std::filesystem::path path;
    bool is_config = false;  // an included configuration (read for what it names in turn)
};

// What the configuration text of `config_file` names: [include] and [includeIf] paths
// (relative ones from the file's folder), core.excludesFile and core.attributesFile; "~/" is
// `home`. Paths that cannot be placed (relative excludes, "~user/") are left out.
std::vector<ConfigNamedFile> files_named_in_config(std::string_view text, const std::filesystem::path& config_file,
                                                   const std::optional<std::string>& home);

// The first file git opens by name for the workspace at `root` that it must not be handed
// (see above for which are looked at). Each alternate object folder is looked at once, however
// often the chain names it. Once the thread's work is no longer wanted (base/still_wanted.h),
// the folders of the chain not yet looked at give the first of them as not looked at.
std::optional<UnreadableGitFile> find_unreadable_git_file(const std::filesystem::path& root,
                                                          const Environment& environment);

}  // namespace lurvik::fs_ops
