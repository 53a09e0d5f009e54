#pragma once
// Brings a loaded index up to an index file another git wrote by changing only the entries
// that differ. libgit2 reads a changed file whole and hashes all of it to check its trailing
// checksum first (git checks it only on demand); beside a large, mostly unchanged index that
// costs more than the change being made.

#include <git2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lurvik {

// What tells one index file from another without reading it: where it lies, its size and
// modification time, and the checksum it ends with (git never rewrites an index in place).
struct IndexFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtime_seconds = 0;
    std::int64_t mtime_nanoseconds = 0;
    std::array<unsigned char, 20> checksum{};
    bool operator==(const IndexFileIdentity&) const = default;
};

// The identity of the open file `fd`; none when it cannot be read or is too short to be an index.
std::optional<IndexFileIdentity> index_file_identity(int fd);

// True when `index` now holds exactly the entries of `file` (an index file's bytes) and keeps
// its cached trees only where no entry below them changed. False when the file or the index
// holds something this leaves to a whole read: another format than versions 2 and 3 as the
// index has it, a damaged file, conflicts, resolve-undo or conflict-name data, a mandatory
// extension (split or sparse index), case-insensitive order, more changed entries than a whole
// read costs, or an entry libgit2 refuses. `index` may then be partly changed: read it afresh.
bool update_index_from_file(git_index* index, std::string_view file);

}  // namespace lurvik
