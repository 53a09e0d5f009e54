#pragma once
// Owning handles over libgit2 objects, and opening a repository from a workspace root.
// Every git operation opens its repository anew and drops it before returning.

#include <git2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "error/error.h"

namespace lurvik {

// Frees a libgit2 object with the library's own function for it.
template <class T, void (*Free)(T*)>
struct GitFree {
    void operator()(T* p) const {
        if (p) Free(p);
    }
};

template <class T, void (*Free)(T*)>
using GitHandle = std::unique_ptr<T, GitFree<T, Free>>;

// Frees a repository with what was kept for it alone (the private index of its last index write).
void free_git_repo(git_repository* repo);

using GitRepo = GitHandle<git_repository, free_git_repo>;
using GitIndex = GitHandle<git_index, git_index_free>;
using GitTree = GitHandle<git_tree, git_tree_free>;
using GitCommit = GitHandle<git_commit, git_commit_free>;
using GitObject = GitHandle<git_object, git_object_free>;
using GitReference = GitHandle<git_reference, git_reference_free>;
using GitDiff = GitHandle<git_diff, git_diff_free>;
using GitPatch = GitHandle<git_patch, git_patch_free>;
using GitBlob = GitHandle<git_blob, git_blob_free>;
using GitStatusList = GitHandle<git_status_list, git_status_list_free>;
using GitTreeEntry = GitHandle<git_tree_entry, git_tree_entry_free>;

// Initialises libgit2 once per process; every entry point of the engine calls it.
void ensure_git_initialized();

// Owns a libgit2 buffer for the duration of a scope.
struct GitBuf {
    git_buf buf = GIT_BUF_INIT;
    GitBuf() = default;
    GitBuf(const GitBuf&) = delete;
    GitBuf& operator=(const GitBuf&) = delete;
    ~GitBuf() { git_buf_dispose(&buf); }
};

// Finds the repository holding `root` (walking up through parent folders, across file
// systems) and opens it; none when there is no repository.
std::optional<GitRepo> discover_repo(const std::filesystem::path& root);

// Where discovery from `root` lands, as a text that changes whenever it would land elsewhere: the
// folder `root` is now (a link replaced for it leads elsewhere) and the first ".git" above it (one
// made by `git init` below the repository it was in, one removed, one rewritten to name another
// git folder). A few stats, no git files read but a ".git" file's first line.
std::string discovery_stamp(const std::filesystem::path& root);

// As above, but a repository found that cannot be opened (an extension libgit2 does not know) is
// BadRequest naming libgit2's reason rather than none.
Result<std::optional<GitRepo>> find_repo(const std::filesystem::path& root);

// As above, but a missing repository is BadRequest "not a git repository at '{root}': {message}".
Result<GitRepo> open_repo(const std::filesystem::path& root);

// The repository folder (HEAD, objects, refs) that holds `root`, found as git looks upwards, from
// the entries alone: git is not asked, for it would open the repository's own files, a named pipe
// among them. A bare repository, or a work tree's ".git" folder entered; none when a work tree's
// ".git" comes first, or nothing.
std::optional<std::filesystem::path> git_folder_holding(const std::filesystem::path& root);

// The message of the last libgit2 failure on this thread.
std::string last_git_message();

// Object id as 40 lower-case hexadecimal characters.
std::string oid_hex(const git_oid* oid);

}  // namespace lurvik
