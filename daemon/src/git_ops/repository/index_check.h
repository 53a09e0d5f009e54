#pragma once
// Whether an index file holds what git would read from it, entry for entry. git reads much that
// it then misreads (a NUL inside a path's length, entries out of order, an extension running past
// the end, a mode it cannot compare): such an index is refused as a whole, never used or written
// back, so the daemon never stages into a staging area git sees otherwise. An index file is
// read only as far as its check goes: its header first, and nothing past its first damage.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

// The format's offsets are 32 bits wide: no index file git writes is larger, and a larger one is
// refused unread.
inline constexpr std::uint64_t kIndexFileLimit = std::numeric_limits<std::uint32_t>::max();

// What is wrong with `file` (an index file's bytes), or none when it is sound.
std::optional<std::string> index_file_damage(std::string_view file);

// The one error every route answers for a damaged index.
DaemonError damaged_index_error();

// The index file at `path`, opened as any other file the daemon reads: a regular file only
// (links followed), the open never blocking. A descriptor the caller closes, or -1 when there is
// no file; the damaged-index error for an entry of another kind (a device, a FIFO, a folder),
// which git reads as no index either; the system's error when it cannot be opened.
Result<int> open_index_file(const std::filesystem::path& path);

// Checks the index file open as `fd`: the damaged-index error when it is damaged, an I/O error
// when it cannot be read. Only a window of it is held in memory at a time.
VoidResult check_open_index_file(int fd);

// The same, then the whole file when it is sound.
Result<std::string> read_sound_index_file(int fd);

// Opens the index file at `path` and checks it. A missing file is sound (an empty index).
VoidResult check_index_file(const std::filesystem::path& path);

}  // namespace lurvik
