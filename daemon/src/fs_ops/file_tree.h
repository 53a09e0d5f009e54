#pragma once
// The two views of a workspace's files: the explorer tree (with git status and unreviewed hunk
// counts) and the flat, sorted file list of the quick-open picker. Both are rebuilt from disk on
// every call and stop at 15,000 entries, saying so.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "fs_ops/gitignore.h"
#include "os/environment.h"
#include "protocol/fs.h"

namespace lurvik::fs_ops {

inline constexpr std::size_t kTreeNodeBudget = 15000;
inline constexpr std::size_t kFlatFileLimit = 15000;

// Workspace path -> git status of the file; workspace path -> its unreviewed hunks (the types
// the git engine's status map and the review overview's hunk map come in).
using StatusMap = std::unordered_map<std::string, proto::git::GitFileStatus>;
using UnreviewedHunkMap = std::unordered_map<std::string, std::uint64_t>;

// "node_modules", "target", "dist", "venv", ".venv", ".next", "__pycache__", ".pytest_cache".
bool is_heavy_vendor_dir(std::string_view name);

struct FileTreeListing {
    std::vector<proto::fs::FileTreeNode> nodes;
    // The entry budget ran out before every entry was listed.
    bool truncated = false;
};

struct FlatFileListing {
    std::vector<std::string> paths;
    // More files than the limit exist; `paths` holds the first ones in byte order.
    bool truncated = false;
};

// The root's entries as nodes. An entry is ignored as git ignores it: by the .gitignore of every
// folder from the repository's top down to it, info/exclude and the global excludes (found
// through `environment`), and below an ignored folder. Hidden and ignored entries are listed
// (marked `ignored`) only with `include_hidden`. A folder gone (or no folder any more) by the
// time the walk opens it is left out; one that cannot be read fails the whole call with its I/O
// error.
Result<FileTreeListing> build_file_tree(const std::filesystem::path& root, bool include_hidden,
                                        const StatusMap& statuses, const UnreviewedHunkMap& unreviewed,
                                        const Environment& environment);

// Relative paths of the regular files under the root in byte order, honouring every ignore
// source; never fails (unreadable folders are left out).
FlatFileListing list_flat_files(const std::filesystem::path& root, const Environment& environment);

}  // namespace lurvik::fs_ops
