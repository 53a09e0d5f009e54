#pragma once
// The status summary and the status map of an open repository, and the changed-file rows of a
// diff as git's status lists them.

#include <git2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "error/error.h"
#include "git_ops/diff/delta_patch.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/status/parallel_workdir_diff.h"
#include "git_ops/status/staged_renames.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// The status summary of an open repository.
Result<proto::git::GitStatusSummary> git_status(git_repository* repo);
// The two halves of a status: the quick facts about HEAD (branch, commit, ahead/behind) and
// the staged and unstaged rows (the unstaged ones on several threads for a large index).
void read_status_head(git_repository* repo, proto::git::GitStatusSummary& out);
VoidResult read_status_changes(git_repository* repo, proto::git::GitStatusSummary& out,
                               const WorkdirDiffOptions& options = {});
// The same with the working tree's rows already read, as workdir_changed_files gives them.
VoidResult read_status_changes_from(git_repository* repo, proto::git::GitStatusSummary& out,
                                    std::vector<proto::git::GitChangedFile> unstaged);

// The status map (see status_map.h); never fails.
StatusMap collect_status_map(git_repository* repo);
// The same, or the error that kept git from listing the status.
Result<StatusMap> read_status_map(git_repository* repo);
// The status list the map is read from: index and working tree, untracked files recursed; the
// map pairs staged renames as git does (staged_renames.h). A file moved in the working tree alone
// is a deleted one and an untracked one, as git shows it (pairing them would also hash every
// untracked file whole). Ignored entries are listed (ignored folders not recursed) only for the
// untracked folders holding a repository that libgit2 takes for ignored (nested_repos.h).
inline constexpr unsigned kStatusMapFlags =
    GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS | GIT_STATUS_OPT_INCLUDE_IGNORED;
// The one status the map gives a path with these git status flags (none for a clean one).
std::optional<proto::git::GitFileStatus> status_by_priority(unsigned flags);

// Puts a path's status flags (renames already paired) into `map` as git lists them.
void list_in_status_map(StatusMap& map, const std::string& path, unsigned flags);

// One row per delta (each `listed` takes, when given), in delta order, with line counts from each
// delta's patch. A delta whose stored side names an object `repo` lacks is listed as git lists it,
// without counts.
using DeltaFilter = std::function<bool(const git_diff_delta*)>;
Result<std::vector<proto::git::GitChangedFile>> changed_files_from_diff(git_repository* repo, git_diff* diff,
                                                                        bool staged, const DiffNewSide& new_source,
                                                                        const DeltaFilter& listed = {});

// changed_files_from_diff with the renames found among the diff's added and deleted deltas: a
// rename's two ends as one row, listed by path.
Result<std::vector<proto::git::GitChangedFile>> changed_files_with_renames(git_repository* repo, git_diff* diff,
                                                                           bool staged, const RenameEnds& ends,
                                                                           const StagedRenames& renames);

}  // namespace lurvik
