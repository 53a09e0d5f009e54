#pragma once
// Untracked folders holding a repository of their own. git lists such a folder as one untracked
// entry, whatever it holds, and never looks inside. libgit2 never looks inside a folder holding a
// `.git` either, but lists it only when it finds an untracked file there: one holding nothing but
// its `.git`, or only ignored files, is left out of its diffs and status lists.

#include <git2.h>

#include <string>
#include <vector>

namespace lurvik {

// Whether git takes the folder (absolute) for a repository of its own: its `.git` is a git folder
// (a valid HEAD, objects and refs) or a `gitdir:` file naming one.
bool holds_repository(const std::string& folder);

// Whether git lists `folder` (repository-relative, ending in '/'), an untracked folder of `repo`'s
// working tree, as one untracked entry: it holds a repository and is not ignored.
bool lists_as_nested_repository(git_repository* repo, const std::string& folder);

// The untracked folders a diff of the working tree was offered (through its notify callback) as
// one delta each, which libgit2 does only for a folder holding a `.git`.
class OfferedFolders {
public:
    void offered(const git_diff_delta* delta);
    // Those `diff` left out that git lists (lists_as_nested_repository), in path order.
    std::vector<std::string> left_out_of(git_repository* repo, git_diff* diff) const;

private:
    std::vector<std::string> folders_;
};

// The same from a status list read with GIT_STATUS_OPT_INCLUDE_IGNORED, where libgit2 lists such a
// folder ignored; none of its ignored entries is otherwise an untracked one.
std::vector<std::string> nested_repositories_in(git_repository* repo, git_status_list* list);

}  // namespace lurvik
