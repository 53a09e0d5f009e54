#include "git_ops/status/workspace_scope.h"

#include <utility>
#include <vector>

namespace lurvik {

void scope_to_workspace(const WorkspaceInRepo& where, proto::git::GitStatusSummary& rows) {
    if (where.prefix.empty()) return;
    for (auto* list : {&rows.staged, &rows.unstaged}) {
        std::vector<proto::git::GitChangedFile> kept;
        for (auto& row : *list) {
            auto path = workspace_path_of(where, row.path);
            if (!path) continue;
            row.path = std::move(*path);
            if (row.old_path) row.old_path = workspace_path_of(where, *row.old_path);
            kept.push_back(std::move(row));
        }
        *list = std::move(kept);
    }
}

void scope_to_workspace(const WorkspaceInRepo& where, StatusMap& map) {
    if (where.prefix.empty()) return;
    StatusMap scoped;
    for (auto& [path, status] : map)
        if (auto inside = workspace_path_of(where, path)) scoped.emplace(std::move(*inside), status);
    for (auto& [path, entries] : map.listed_apart)
        if (auto inside = workspace_path_of(where, path)) scoped.listed_apart.emplace(std::move(*inside), entries);
    map = std::move(scoped);
}

void scope_to_workspace(const WorkspaceInRepo& where, ReviewChanges& changes) {
    if (where.prefix.empty()) return;
    ReviewChanges kept;
    for (auto& change : changes) {
        auto path = workspace_path_of(where, change.path);
        if (!path) continue;
        change.path = std::move(*path);
        kept.push_back(std::move(change));
    }
    changes = std::move(kept);
}

}  // namespace lurvik
