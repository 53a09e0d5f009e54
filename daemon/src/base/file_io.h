#pragma once
// Whole-file reads and writes with errors as values; descriptors are close-on-exec.

#include <filesystem>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "error/error.h"
#include "base/text_utf8.h"

namespace lurvik {

// The whole file, or the operating-system error (a directory is EISDIR).
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Creates or truncates, then writes everything.
VoidResult write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// Writes to a new temporary file beside `path`, then renames it over `path`: readers see
// the old content or the new, never a part. The file is created with `mode` (narrowed by
// the umask); with `exact_mode` the bits are then set to exactly `mode`.
VoidResult write_file_atomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                                 bool exact_mode = false);

}  // namespace lurvik
