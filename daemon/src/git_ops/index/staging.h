#pragma once
// Staging, unstaging and discarding whole files and single hunks of a workspace's repository.
// Calls given a workspace root open the repository anew and release it before returning; the
// others work on the open repository given (its index is read again on its next use). Whole paths
// and folders are acted on in staging.cpp, single hunks in hunk_actions.cpp.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git_ops/repository/git_repo.h"
#include "os/process_runner.h"
#include "os/trash.h"
#include "protocol/git.h"

namespace lurvik {

// Adds each path's current content to the index, as `git add` stores it (clean filters
// applied), or removes it from the index when nothing is on disk. A symbolic link is staged
// as the link, wherever it points; only the folders above it are confined to the root. A path
// that neither the disk, the index nor HEAD knows is NotFound. The index is written once, and
// not at all when any path fails. New files below a folder that the sparse patterns leave out
// are passed over, as `git add` passes over them: the rest is written, and the error names them.
// `processes` runs the outside clean filters.
VoidResult stage_files(const std::filesystem::path& root, const std::vector<std::string>& paths,
                       ProcessRunner& processes);
VoidResult stage_files(git_repository* repo, const std::filesystem::path& root, const std::vector<std::string>& paths,
                       ProcessRunner& processes);

// Resets the index entries each path names (the entry, or a folder and what lies below it; never
// a pattern) to the HEAD commit; without a HEAD commit removes them from the index. The working
// tree is never touched. A path that nothing on disk, in the index or in HEAD knows is NotFound;
// a path the reset left staged is an error, and the index is then left as it was.
VoidResult unstage_files(const std::filesystem::path& root, const std::vector<std::string>& paths);
VoidResult unstage_files(git_repository* repo, const std::filesystem::path& root,
                         const std::vector<std::string>& paths);

// How far a discard went. Paths are acted on in order: the first `discarded` were discarded;
// `stopped_by`, when set, is the failure at the next path, which (with every path after it) was
// left as it was. Its message names the paths already discarded.
struct DiscardProgress {
    std::size_t discarded = 0;
    std::optional<DaemonError> stopped_by;
};

// Per path in order, stopping at the first failure: an untracked file goes to the Trash; any
// other path is restored from the index, the changed entry kept aside until the restored one is
// whole and put back when its write fails (a full disk). Paths are literal names (no patterns); the entry itself is
// acted on (a link as the link) and its folders are confined to the root. A path that neither the disk, the index nor
// HEAD knows is NotFound. Every path is checked before the first is acted on, and an error means nothing changed.
Result<DiscardProgress> discard_files(const std::filesystem::path& root, const std::vector<std::string>& paths,
                                      Trash& trash);
Result<DiscardProgress> discard_files(git_repository* repo, const std::filesystem::path& root,
                                      const std::vector<std::string>& paths, Trash& trash);

// Applies one file's hunk patch: Stage to the index, Unstage reversed to the index, Discard
// reversed to the working tree (a copy of the file kept aside and put back when the write fails);
// a new or untracked file is handled whole (a discarded one goes to the Trash). `processes` runs the outside clean
// filters.
Result<proto::git::HunkActionResp> apply_hunk_action(const std::filesystem::path& root,
                                                     const proto::git::HunkActionReq& request, ProcessRunner& processes,
                                                     Trash& trash);
Result<proto::git::HunkActionResp> apply_hunk_action(git_repository* repo, const std::filesystem::path& root,
                                                     const proto::git::HunkActionReq& request, ProcessRunner& processes,
                                                     Trash& trash);

}  // namespace lurvik
