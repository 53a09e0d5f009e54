// What a diff's delta names, and the working-tree entries git reads otherwise than libgit2.
#include "git_ops/diff/delta_entries.h"

#include <sys/stat.h>

#include "base/text_utf8.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/ignored_as_git.h"

namespace lurvik {

using proto::git::GitFileStatus;

std::optional<std::string> decode_delta_path(const char* raw) {
    if (raw == nullptr) return std::nullopt;
    return lossy_utf8(raw);
}

// Kinds without a case of their own, such as GIT_DELTA_COPIED or GIT_DELTA_TYPECHANGE, come out as
// Modified.
GitFileStatus status_from_delta(git_delta_t kind) {
    switch (kind) {
        case GIT_DELTA_ADDED: return GitFileStatus::Added;
        case GIT_DELTA_DELETED: return GitFileStatus::Deleted;
        case GIT_DELTA_RENAMED: return GitFileStatus::Renamed;
        case GIT_DELTA_UNTRACKED: return GitFileStatus::Untracked;
        case GIT_DELTA_CONFLICTED: return GitFileStatus::Conflicted;
        default: return GitFileStatus::Modified;
    }
}

bool is_special_entry(const std::filesystem::path& path) {
    struct stat st {};
    // A failed lstat, as for a missing path, gives false, so a plain deletion is not taken for a
    // special entry.
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool special_entry_in_workdir(git_repository* repo, const git_diff_delta* delta) {
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no working directory, so there is nothing on disk to look at.
    if (delta->status != GIT_DELTA_DELETED || workdir == nullptr || delta->old_file.path == nullptr) return false;
    return is_special_entry(std::filesystem::path(workdir) / delta->old_file.path);
}

bool untracked_beside_deletion(git_repository* repo, const git_diff_delta* delta) {
    const char* workdir = git_repository_workdir(repo);
    if (delta->status != GIT_DELTA_DELETED || workdir == nullptr || delta->old_file.path == nullptr) return false;
    struct stat st {};
    // With lstat a dangling link still counts as present; a directory now at the path does not.
    if (::lstat((std::filesystem::path(workdir) / delta->old_file.path).c_str(), &st) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
        return false;
    git_index* index = nullptr;
    if (git_repository_index(&index, repo) != 0) {
        git_error_clear();
        return false;
    }
    // Owns the index reference from here, so both returns below release it.
    GitIndex held(index);
    // Stage 0 is the normal entry: when it exists the path is still tracked, so its file is not
    // untracked. A path with only conflict stages (1 to 3) is not found here and goes on to the
    // ignore check.
    if (git_index_get_bypath(index, delta->old_file.path, 0) != nullptr) return false;
    return !git_ignores_path(repo, delta->old_file.path);
}

}  // namespace lurvik
