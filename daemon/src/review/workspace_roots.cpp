/*
 * Maps canonical root folders to workspace ids; lookups are exact, so a folder inside a root does
 * not match.
 */
#include "review/workspace_roots.h"

namespace lurvik {

std::filesystem::path canonical_or_self(const std::filesystem::path& p) {
    std::error_code ec;
    // The error_code overload keeps a missing path from throwing.
    auto c = std::filesystem::canonical(p, ec);
    return ec ? p : c;
}

WorkspaceRoots::WorkspaceRoots(const std::vector<RegisteredWorkspace>& workspaces) {
    for (const auto& w : workspaces) by_root_[canonical_or_self(w.root_path)] = w.id;
}

std::optional<std::string> WorkspaceRoots::id_for(const std::filesystem::path& canonical_path) const {
    auto it = by_root_.find(canonical_path);
    if (it == by_root_.end()) return std::nullopt;
    return it->second;
}

}  // namespace lurvik
