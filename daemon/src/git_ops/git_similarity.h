#pragma once
// How alike two files are, scored as git scores a rename: libgit2's own measure calls a small
// file twice the size of another a rename of it, where git lists a deletion and an addition.

#include <git2.h>

namespace lurvik {

// For git_diff_find_options::metric: the bytes of the pieces (lines, or 64 bytes where lines are
// longer) the two files have in common, in percent of the larger file.
const git_diff_similarity_metric& git_similarity_metric();

}  // namespace lurvik
