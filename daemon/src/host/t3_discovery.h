#pragma once
// Finding the projects and worktrees of the T3 application, read-only, so the user can
// register them as workspaces.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/environment.h"
#include "protocol/root.h"
#include "review/workspace_roots.h"

namespace lurvik {

inline constexpr int kT3ProjectRowLimit = 60;
inline constexpr std::size_t kT3WorktreeLimit = 40;
inline constexpr int kT3BusyTimeoutMs = 150;

// The branch HEAD names for a folder, none outside a repository.
using BranchLookup = std::function<std::optional<std::string>(const std::filesystem::path&)>;

// Modification time of what `p` names (following links) in ms since the epoch; 0 on
// any failure or for a time before the epoch.
std::int64_t dir_modified_ms(const std::filesystem::path& p);

// T3's projects (pinned first, then most recently updated, at most 60 rows read) then
// its worktrees (newest first, at most 40 considered), each folder offered once.
// Never fails: whatever cannot be read is left out. T3's folder comes from `environment`.
std::vector<proto::DiscoveredProject> discover_host_projects(const Environment& environment,
                                                             const WorkspaceRoots& workspaces,
                                                             const BranchLookup& branch_of);

// The same, with T3's data folder given instead of looked up.
std::vector<proto::DiscoveredProject> discover_t3_projects(const std::filesystem::path& t3_dir,
                                                           const WorkspaceRoots& workspaces,
                                                           const BranchLookup& branch_of);

}  // namespace lurvik
