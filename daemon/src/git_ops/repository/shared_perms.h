#pragma once
// The modes git gives what it writes in a repository shared by a group (core.sharedRepository:
// `group`, `all`, or an octal mode such as 0660): after each write it applies its rule
// (adjust_shared_perm) to the file and to each folder it made, so that the others of the group
// can go on writing. libgit2 leaves the process's umask alone, so the daemon applies the rule to
// the index, refs, logs and objects it writes.

#include <git2.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace lurvik {

// core.sharedRepository as git reads it (git_config_perm): 0 when not shared, 0660 for
// `group`/`true`, 0664 for `all`, minus the mode for an octal value.
int shared_repository_perm(git_repository* repo);

// git's calc_shared_perm and adjust_shared_perm for one entry (a folder also gets its read bits
// as search bits and the set-group-id bit).
void adjust_shared_perm(const std::filesystem::path& entry, int shared);

// The folders a write of `file` may make on its way, nearest first: those from the file's own up to
// `git_dir` (given with or without a trailing slash), which ends the list; for a file outside it,
// up to a folder named ".git" or the root.
std::vector<std::filesystem::path> folders_on_the_way(const std::filesystem::path& file,
                                                      const std::filesystem::path& git_dir);

// Notes, before a write, what is there; after it, gives git's modes to the files named, the
// folders made on their way, the new object folders and the objects written since.
class SharedPerms {
public:
    // `files`: what the write will put in place (paths in the git folder).
    static SharedPerms before_writes(git_repository* repo, std::vector<std::filesystem::path> files);
    void after_writes() const;
    // When the write was refused or failed: git, which put none of the files in place, leaves their
    // modes alone; only the objects written on the way get theirs.
    void after_objects_written() const;

private:
    int shared_ = 0;
    std::filesystem::path git_dir_;
    std::filesystem::path objects_;
    std::vector<std::filesystem::path> files_;
    std::set<std::filesystem::path> present_;  // folders there before
    struct timespec since_ {};
};

}  // namespace lurvik
