#pragma once
// The lines of the files new in full among a diff's deltas (untracked files, mostly), read on
// several threads before the rows are made: a first status over a folder of thousands of
// untracked files is mostly their reading, one file after another. Only those added_file reads
// as their bytes alone (added_file_is_plain) are read here; each is read below its folder,
// opened once (no link on the way) for the files that follow in it.

#include <git2.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "git_ops/diff/delta_patch.h"

namespace lurvik {

// What added_file and a count of its lines give for a file new in full.
struct AddedLines {
    bool binary = false;
    std::size_t lines = 0;
};

// For each delta of `diff`: its added lines when it is a plain added file that `listed` (when
// given) takes, read on new_side.reading_threads threads; none for the others, and for one that
// proved no regular file or failed to read otherwise than added_file reads it (added_file then
// decides).
std::vector<std::optional<AddedLines>> added_lines_ahead(git_diff* diff, const DiffNewSide& new_side,
                                                         const std::function<bool(const git_diff_delta*)>& listed = {});

}  // namespace lurvik
