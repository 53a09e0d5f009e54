#pragma once
// The gitignore-aware walk behind the flat file list and the search: nested ".gitignore" and
// ".ignore" files, the repository's "info/exclude", the user's global excludes, and the ignore
// files of the folders above the root. Symbolic links are never followed.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs_ops/gitignore.h"
#include "os/environment.h"

namespace lurvik::fs_ops {

// Folders that are never worth walking: "node_modules", "target", "dist", "venv", ".venv",
// ".next", "__pycache__", ".pytest_cache".
bool is_heavy_vendor_name(std::string_view name);

struct WalkOptions {
    // Entries whose names begin with "." are walked.
    bool include_hidden = true;
    // ".gitignore" files, "info/exclude" and the global excludes file are honoured (inside a git
    // repository only). ".ignore" files always are.
    bool git_ignores = true;
    // The walk stops once this many files are collected.
    std::size_t max_files = 15000;
};

struct WalkedFile {
    std::string rel;   // workspace path text: "/"-joined, invalid UTF-8 replaced by U+FFFD
    std::string path;  // absolute path bytes
    std::string raw;   // path bytes relative to the root, for opening the file below it
};

// Regular files below `root`, in byte order of their paths. Unreadable folders are skipped; a
// missing root gives an empty list.
// The global excludes file is found through `environment` (XDG_CONFIG_HOME, HOME).
std::vector<WalkedFile> walk_workspace_files(const std::filesystem::path& root, const WalkOptions& options,
                                             const Environment& environment);

// The ignore rules in force at one place of a walk, folder by folder. Exposed for tests and for
// callers that need the walk's verdict on a single path.
class IgnoreStack {
public:
    // Reads the ignore files of the folders above `root` (and the repository's exclude and the
    // global excludes, found through `environment`, when `git_ignores`). `dot_ignores`: ".ignore"
    // files count too (the list and the search honour them; git does not).
    IgnoreStack(const std::filesystem::path& root, bool git_ignores, const Environment& environment,
                bool dot_ignores = true);
    ~IgnoreStack();
    IgnoreStack(const IgnoreStack&) = delete;
    IgnoreStack& operator=(const IgnoreStack&) = delete;

    // Enters folder `rel_dir` ("" for the root), open at `dir_fd`: reads its ignore files there,
    // never through a link. `has_git`: the folder holds a ".git" entry; a ".git" file (a linked
    // worktree) is followed by its path below `abs_dir` to the repository it names.
    void push(const std::string& rel_dir, int dir_fd, const std::filesystem::path& abs_dir, bool has_git);
    void pop();

    // Verdict for an entry of the innermost folder; `rel` is its path relative to the root.
    IgnoreMatch match(std::string_view rel, bool is_dir) const;

    struct Level;

private:
    bool git_ignores_;
    bool dot_ignores_;
    std::vector<std::unique_ptr<Level>> levels_;  // ancestors above the root first, then the walk
    GitignoreRules global_;
};

}  // namespace lurvik::fs_ops
