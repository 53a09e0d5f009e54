#pragma once
// core.ignoreCase on a file system that tells case apart, as git 2.39 acts there: a tracked path
// is looked up by its own name (a file or folder whose name differs only in case does not stand
// for it: the entry is deleted), and a file whose path matches a tracked path but for case is
// never untracked (git takes it for the tracked one: it is neither listed nor added). libgit2
// instead pairs the two names and compares the file found under the other case.

#include <git2.h>

#include <string>
#include <string_view>
#include <unordered_set>

namespace lurvik {

// Whether core.ignoreCase is set true.
bool ignore_case_configured(git_repository* repo);

// Makes libgit2 look `index`'s entries up by their exact names (the repository's own index takes
// core.ignoreCase when loaded). Changes the index in memory: never while another thread reads it.
void look_up_entries_by_exact_name(git_repository* repo, git_index* index);

// The tracked paths an untracked file's path may match but for case.
class CaseAliases {
public:
    CaseAliases() = default;
    // Empty unless core.ignoreCase is set.
    static CaseAliases of(git_repository* repo, git_index* index);
    // Whether git takes the file at `path` (not itself tracked) for a tracked path.
    bool hides(std::string_view path) const;

private:
    std::unordered_set<std::string> folded_;  // the stage-0 and conflict entries' paths, lower case
};

}  // namespace lurvik
