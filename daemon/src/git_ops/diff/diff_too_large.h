#pragma once
// Diffs too large to show: a side above the file preview limit is neither sent nor cut into
// hunks (a 60 MB file's hunks weigh three times its size on the wire and stall the page). Its
// size is known without reading it; its lines are counted only where the side streams.

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "protocol/git.h"

namespace lurvik {

// Where one side of a file diff lies: a stored blob, a working-tree file, or nowhere.
struct DiffSideSource {
    git_repository* repo = nullptr;
    std::optional<git_oid> blob;
    std::optional<std::filesystem::path> file;  // resolved inside the workspace
};

// Each finds the side where the matching read_blob_from_* or read_workdir_text reads it.
DiffSideSource side_in_tree(git_repository* repo, git_tree* tree, std::string_view path);
DiffSideSource side_in_index(git_repository* repo, git_index* index, std::string_view path);
DiffSideSource side_in_workdir(const std::filesystem::path& root, std::string_view path);

struct TooLargeDiff {
    proto::git::DiffTooLarge sizes;
    bool binary = false;  // a NUL among a side's first bytes, as git probes
};

// None when both sides are within the preview limit; else their sizes, and the lines of each
// text side that can be read as a stream (a working-tree file, a loose object) and is not above
// `big_from` (which git diffs as binary, unread).
std::optional<TooLargeDiff> diff_too_large(const DiffSideSource& old_side, const DiffSideSource& new_side,
                                           std::uint64_t big_from);

}  // namespace lurvik
