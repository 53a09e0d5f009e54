#pragma once
// Files too big to diff, as git decides it: above the repository's core.bigFileThreshold
// (512 MiB unless it says otherwise) a file is binary for every diff, known by its size and
// never read whole. Working-tree files below it are read once, no further than their size
// when opened (a file that keeps growing is cut there).

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lurvik {

inline constexpr std::uint64_t kDefaultBigFileThreshold = 512ull << 20;

// The repository's core.bigFileThreshold, else git's default.
std::uint64_t big_file_threshold(git_repository* repo);

// The size of the stored blob `id`, read from its header alone; none when it is not stored.
std::optional<std::uint64_t> stored_blob_size(git_repository* repo, const git_oid* id);

// A working-tree file as a diff reads it.
struct WorkingFile {
    enum class Kind {
        Bytes,       // read: `bytes`
        Big,         // a regular file above the threshold: left unread, `size` only
        Gone,        // not there (or a folder on its way is not)
        NotAFile,    // a folder, a link, a FIFO, a socket or a device
        Unreadable,  // a regular file that cannot be opened or read
    } kind = Kind::Gone;
    std::string bytes;
    std::uint64_t size = 0;
};

// Reads `relative` below the folder `dir_fd` (no link followed), a regular file only and never
// blocking, unless it is larger than `threshold` bytes.
WorkingFile read_working_file(int dir_fd, std::string_view relative, std::uint64_t threshold);

// The same for the file at `path`: links in its folders are followed, the entry itself is not.
WorkingFile read_working_file(const std::filesystem::path& path, std::uint64_t threshold);

}  // namespace lurvik
