/*
 * Gives each workspace a text key for the repository it works in, so worktrees with one common git
 * folder get equal keys. The prefixes keep repository, folder and workspace keys apart.
 */
#include "state/workspace_repositories.h"

#include "fs_ops/git_read_files.h"

namespace lurvik {

namespace fs = std::filesystem;

namespace {

std::string canonical_text(const fs::path& p) {
    std::error_code ec;
    fs::path canonical = fs::weakly_canonical(p, ec);
    return (ec ? p : canonical).lexically_normal().string();
}

}  // namespace

void WorkspaceRepositories::note(const std::string& workspace_id, const fs::path& root) {
    {
        std::lock_guard lock(mutex_);
        if (keys_.contains(workspace_id)) return;
    }
    const auto layout = fs_ops::find_git_layout(root);
    std::string key = layout ? "repository " + canonical_text(layout->common_dir) : "folder " + canonical_text(root);
    // The lookup above reads files, so it runs with the mutex released; if another call noted the
    // same id meanwhile, emplace keeps that first key.
    std::lock_guard lock(mutex_);
    keys_.emplace(workspace_id, std::move(key));
}

void WorkspaceRepositories::forget(const std::string& workspace_id) {
    std::lock_guard lock(mutex_);
    keys_.erase(workspace_id);
}

std::string WorkspaceRepositories::key_of(std::string_view workspace_id) const {
    std::lock_guard lock(mutex_);
    if (auto it = keys_.find(workspace_id); it != keys_.end()) return it->second;
    return "workspace " + std::string(workspace_id);
}

}  // namespace lurvik
