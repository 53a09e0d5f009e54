// The calls given a workspace root: the repository opened anew for each.
#include "git_ops/git_ops.h"

#include "git_ops/repository/filter_process_scope.h"
#include "git_ops/repository/git_repo.h"
#include "git_ops/repository/workspace_paths.h"
#include "git_ops/status/workspace_scope.h"

namespace lurvik {

using proto::git::GitStatusSummary;

Result<GitStatusSummary> git_status(const std::filesystem::path& root) {
    const FilterProcessScope filters;
    auto opened = discover_repo(root);
    if (!opened) return GitStatusSummary{};
    return git_status(opened->get());
}

StatusMap collect_status_map(const std::filesystem::path& root) {
    const FilterProcessScope filters;
    auto repo = discover_repo(root);
    if (!repo) return {};
    // Nothing for a workspace no work tree holds: git there lists another folder's files.
    auto where = locate_workspace_in_repo(repo->get(), root);
    if (!where) return {};
    StatusMap map = collect_status_map(repo->get());
    scope_to_workspace(*where, map);
    return map;
}

}  // namespace lurvik
