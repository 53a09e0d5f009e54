#pragma once
// The text side of hunk actions: reading a unified diff of one file, writing it back with
// a clean header, placing its hunks in a target text the way `git apply` finds them, and
// reversing it. Pure functions: no repository, no file system.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace lurvik {

enum class PatchLineKind : char { Context = ' ', Addition = '+', Deletion = '-' };

struct PatchLine {
    PatchLineKind kind = PatchLineKind::Context;
    std::string text;         // without its line feed (a carriage return before it stays)
    bool no_newline = false;  // followed by "\ No newline at end of file"
};

struct PatchHunk {
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
    std::string tail;  // everything after the closing "@@" (function context)
    std::vector<PatchLine> lines;
};

struct FilePatch {
    std::optional<std::string> old_path;  // none for /dev/null
    std::optional<std::string> new_path;  // none for /dev/null
    std::vector<std::string> mode_lines;  // "new file mode 100644", "old mode ...", ...
    std::vector<PatchHunk> hunks;
};

// Reads a unified diff that must change exactly the file `path`: both labels name `path`
// (or /dev/null on one side) and no second file follows. Hunk bodies are read by their
// line counts, so a body line that looks like a header stays a body line.
Result<FilePatch> parse_single_file_patch(std::string_view text, std::string_view path);

// Writes the patch with a canonical git header for `path` (quoted where git's reader needs it).
std::string format_patch(const FilePatch& patch, std::string_view path);

// A side's name ("a/…" or "b/…") as a patch header writes it: C-quoted, as git quotes it, where
// it holds a control character, a double quote or a backslash, so that a tab or a line feed stays
// part of the name; as it is otherwise.
std::string header_name(std::string_view prefixed);

// Whether the header lines before the first "@@" carry a "new file mode" line.
bool is_new_file_patch(std::string_view text);

// Refuses a patch whose header names a file other than `path` (or two files), also where the
// patch is only read for its "new file mode" line and the whole file is acted on.
VoidResult check_patch_names(std::string_view text, std::string_view path);

// The same change with its sides exchanged: the patch that takes B back to A.
FilePatch reversed_patch(const FilePatch& patch);

// Where `git apply` would place `hunk` in `target_lines` (each line with its line feed, the
// last one possibly without): the 0-based line of its first pre-image line, searching
// outward from `hint` and honouring the start and end anchoring; none when it fits nowhere
// at or after `min_line`.
std::optional<std::size_t> find_hunk_position(const std::vector<std::string_view>& target_lines, const PatchHunk& hunk,
                                              std::size_t hint, std::size_t min_line = 0);

// Rewrites every hunk's start lines to where it applies in `target` (libgit2 applies a
// hunk only at its stated line), searching from the line its old side states: a hunk sent
// without the hunks above it is placed as git's patch modes place it. When some hunk fits nowhere the patch is returned
// unchanged, so that the library reports the mismatch itself.
FilePatch place_hunks(FilePatch patch, std::string_view target);

// The text a placed patch (see place_hunks) makes of `target`: each hunk's lines at its old start,
// its context and removed lines as the target holds them; none when one does not match there.
std::optional<std::string> apply_placed(const FilePatch& placed, std::string_view target);

// Splits text into lines that keep their line feeds.
std::vector<std::string_view> lines_with_feeds(std::string_view text);

// The hunk's identity: SHA-256 of the path, a line feed and every added or removed line with
// its marker (lossy UTF-8, trailing carriage returns and line feeds removed) and a line feed.
std::string hunk_hash(std::string_view path, const PatchHunk& hunk);

}  // namespace lurvik
