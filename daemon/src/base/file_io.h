#pragma once
// Whole-file reads and writes with errors as values; descriptors are close-on-exec.

#include <sys/stat.h>
#include <sys/types.h>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/text_utf8.h"
#include "error/error.h"

namespace lurvik {

// What a whole-file read of a small file (settings, tokens, the kernel's tables) takes at most.
inline constexpr std::size_t kWholeFileReadLimit = 64u << 20;

// The whole regular file (links followed), or the operating-system error: a directory is
// EISDIR, any other kind of entry EINVAL (a FIFO or a device is never opened, so the read never
// blocks), one longer than `limit` EFBIG.
Result<std::string> read_whole_file(const std::filesystem::path& path, std::size_t limit = kWholeFileReadLimit);

// The same for a file already open as `fd` (left open): a regular file only, EFBIG past `limit`.
Result<std::string> read_whole_open_file(int fd, std::size_t limit = kWholeFileReadLimit);

// What is left to read of the open file `fd`, to its end but never more than `limit` bytes: a
// file that keeps growing while it is read is cut there. Memory is taken as bytes arrive,
// never ahead for what the file's size claims.
Result<std::string> read_to_end(int fd, std::size_t limit);

// Opens `path` for reading when it is a regular file (links followed), and nothing else: its
// kind is looked at before the open, so a FIFO, a socket or a device is never opened; the open
// does not block, and the open file is checked again. -1 with errno on failure (EISDIR for a
// folder, EINVAL for an entry of another kind).
int open_regular_file(const std::filesystem::path& path);

// Opens `path` (below `dir_fd`, or absolute) for reading when it is a regular file, and
// nothing else: its kind is looked at before the open, so a FIFO, a socket or a device is
// never opened; the open neither blocks nor follows a last link, and the open file is checked
// again. -1 with errno on failure (EINVAL for an entry of another kind).
int open_regular_file_at(int dir_fd, const char* path);

// Whether the open descriptor `fd` is a regular file (EINVAL in errno when not).
bool is_open_regular_file(int fd, struct stat& st);

// Creates or truncates, then writes everything.
VoidResult write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes to a new temporary file beside `path`, then renames it over `path`: readers see
// the old content or the new, never a part. The file is created with `mode` (narrowed by
// the umask); with `exact_mode` the bits are then set to exactly `mode`.
VoidResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                 bool exact_mode = false);

// Creates `dir` owner-only (0700) with its missing parents (those with the default mode). An
// existing folder of this user that already holds one of `own_files` loses its group and
// other bits; any other existing folder is left as it is.
VoidResult create_private_directory(const std::filesystem::path& dir,
                                    std::initializer_list<std::string_view> own_files = {});

// Makes sure `path` exists as a regular file with exactly mode 0600, without touching its
// content; an existing file of this user is narrowed to 0600.
VoidResult ensure_private_file(const std::filesystem::path& path);

}  // namespace lurvik
