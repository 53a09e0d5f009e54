#pragma once
// The status and review answers as a workspace below the repository's top names them
// (workspace_paths.h).

#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/review_changes.h"
#include "git_ops/status/status_map.h"
#include "protocol/git.h"

namespace lurvik {

// A staged rename out of the workspace's folder is, seen from the folder, its file deleted, as
// `git status -- .` there lists it (and as the workspace's commit records it): the row becomes that
// deletion, HEAD's lines counted. Before the rows are scoped.
void list_renames_out_as_deletions(git_repository* repo, const WorkspaceInRepo& where,
                                   proto::git::GitStatusSummary& rows);

// The answers with their paths as the workspace names them, the rows and entries outside its
// folder left out (a rename from outside keeps no old path; one out of it is, in the map too, its
// file deleted). Nothing changes at the top folder.
void scope_to_workspace(const WorkspaceInRepo& where, proto::git::GitStatusSummary& rows);
void scope_to_workspace(const WorkspaceInRepo& where, StatusMap& map);
void scope_to_workspace(const WorkspaceInRepo& where, ReviewChanges& changes);

}  // namespace lurvik
