#pragma once
// What git ignores, where libgit2 says otherwise. libgit2 1.5 drops a negation without wildcards
// that undoes no rule of its own ignore file ("!x.log" in sub/.gitignore under a top "*.log", or
// in a .gitignore over info/exclude), so it takes for ignored files and folders git lists as
// untracked. Entries libgit2 takes for ignored are judged again here, by git's rules, wherever
// such a negation could reach them; elsewhere libgit2's verdict stands.

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"

namespace lurvik {

class IgnoredAsGit {
public:
    // Reads the repository's info/exclude and the user's excludes file (core.excludesFile or
    // git/ignore in the XDG configuration folder); the .gitignore files as they are needed.
    explicit IgnoredAsGit(git_repository* repo);
    ~IgnoredAsGit();
    IgnoredAsGit(const IgnoredAsGit&) = delete;
    IgnoredAsGit& operator=(const IgnoredAsGit&) = delete;

    // Whether git ignores `path` (repository-relative; a folder's may end in '/'), an entry
    // libgit2 takes for ignored: a rule of git's last says so, or a folder above it is ignored.
    bool ignores(std::string_view path, bool is_dir);
    // Whether libgit2's verdicts are judged again at all (not where case is folded).
    bool judging() const;
    // Whether info/exclude or the user's excludes hold a negation without wildcards.
    bool negation_outside_tree() const;
    // Whether the .gitignore of `folder` ("" for the top) holds a negation without wildcards.
    bool negation_in(std::string_view folder);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// What a diff of the working tree (untracked files listed, ignored ones not) left out as ignored
// and git lists untracked. Only where an ignore file that could reach the diff's paths holds a
// negation without wildcards is the tree read again for it: the folders of such files, or the
// whole tree for info/exclude and the user's excludes. Lives as long as the diff; one diff.
class IgnoredTakenBack {
public:
    // For the diff's notify callback: notes the untracked ignore files the diff lists (those the
    // index holds are read from it).
    void offered(const git_diff_delta* delta);
    // Adds to `diff`, made against `index` (the repository's own when null) with `opts`, those
    // files and folders holding a repository, as untracked deltas in path order.
    VoidResult add_to(git_repository* repo, git_index* index, git_diff* diff, const git_diff_options& opts) const;

private:
    std::vector<std::string> untracked_rule_files_;
};

// Among the entries a status list (read with GIT_STATUS_OPT_INCLUDE_IGNORED) gives as ignored,
// the files git lists untracked, and below each such folder the files git lists; folders holding
// a repository are left to nested_repositories_in (nested_repos.h).
Result<std::vector<std::string>> untracked_among_ignored(git_repository* repo, git_status_list* list);

// git_ignore_path_is_ignored as git judges the path (a folder when one is on disk there); a path
// libgit2 cannot judge counts as ignored.
bool git_ignores_path(git_repository* repo, const std::string& path);

}  // namespace lurvik
