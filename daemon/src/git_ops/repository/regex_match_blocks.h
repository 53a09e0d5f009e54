#pragma once
// libgit2 1.5 matches its regular expressions with a PCRE2 match block that it frees only when
// the string matched: every string that does not match leaves its block behind, with the
// frames PCRE2 gave it (about 20 KB). Configuration globs (one match per entry) and the
// submodule names libgit2 loads from .gitmodules for every diff of a working tree (two per
// submodule) do so on every answer, so the daemon grew with every request after an edit. This
// program defines PCRE2's match entry points before the library's and frees such a block once
// the thread that left it makes its next one, or ends: at most one a thread is ever held.

#include <cstddef>

namespace lurvik {

// Looks up PCRE2's own entry points; called before libgit2 is first used (ensure_git_initialized).
void reclaim_regex_match_blocks();

// Blocks libgit2 left behind that were freed for it, since the start.
std::size_t reclaimed_regex_match_blocks();

}  // namespace lurvik
