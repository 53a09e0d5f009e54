#pragma once
// Operations on single entries of a workspace: reading a file for the editor, writing it back
// with detection of changes made on disk meanwhile, creating, renaming and deleting entries.
// Every client path is confined to the workspace root first, and every later step is taken in
// the folder that was confined, through its descriptor: a folder swapped for a link meanwhile
// leads nowhere outside.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/disk_hash.h"
#include "error/error.h"
#include "fs_ops/in_place_writes.h"
#include "os/trash.h"
#include "protocol/fs.h"

namespace lurvik::fs_ops {

inline constexpr std::uint64_t kPreviewLimitBytes = 12'582'912;

Result<proto::fs::FileDocument> read_file(const std::filesystem::path& root, const std::string& path);

// Writes atomically: a temporary file in the same folder, synced, given the old file's mode,
// then renamed over the target; a failed write leaves the old content, and no folder it made for
// the file. A file this process may not write is Forbidden; a file with more than one hard link,
// or in a folder that takes no new entry, is written in place instead, through `in_place` (so a
// crash never leaves it part written). Answers the new disk hash.
Result<std::string> write_file(const std::filesystem::path& root, const proto::fs::WriteFileReq& req,
                               const InPlaceWrites& in_place);

VoidResult create_entry(const std::filesystem::path& root, const proto::fs::CreateEntryReq& req);

// A symbolic link is renamed or deleted itself, never its target.
VoidResult rename_entry(const std::filesystem::path& root, const proto::fs::RenameEntryReq& req);
// Deletes through lurvik::delete_path_with_trash: to the Trash when `use_trash` is wished,
// else for good.
VoidResult delete_entry(const std::filesystem::path& root, const proto::fs::DeleteEntryReq& req, Trash& trash);

// Refuses a review note's line beyond the end of the file the path names (its lines as an editor
// counts them, at least one). A path that names no readable file of the workspace (a file deleted
// since, a link, a folder) has no end to check, and any line is taken.
VoidResult note_line_within_file(const std::filesystem::path& root, std::string_view path, std::uint32_t line);

// Editor language id for a path ("plaintext" when none fits).
std::string detect_language(std::string_view path);

}  // namespace lurvik::fs_ops
