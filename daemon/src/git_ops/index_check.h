#pragma once
// Whether an index file holds what git would read from it, entry for entry. git reads much that
// it then misreads (a NUL inside a path's length, entries out of order, an extension running past
// the end, a mode it cannot compare): such an index is refused as a whole, never used or written
// back, so the daemon never stages into a staging area git sees otherwise.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

// The format's offsets are 32 bits wide: no index file git writes is larger.
inline constexpr std::size_t kIndexFileLimit = std::numeric_limits<std::uint32_t>::max();

// What is wrong with `file` (an index file's bytes), or none when it is sound.
std::optional<std::string> index_file_damage(std::string_view file);

// The one error every route answers for a damaged index.
DaemonError damaged_index_error();

// Reads the index file at `path` and checks it: the damaged-index error when it is damaged, an
// I/O error when it cannot be read. A missing file is sound (an empty index).
VoidResult check_index_file(const std::filesystem::path& path);

}  // namespace lurvik
