#pragma once
// The folder picker: sub-folders of one host folder, plus shortcut folders.

#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"
#include "os/environment.h"
#include "protocol/host.h"
#include "review/workspace_roots.h"

namespace lurvik {

inline constexpr std::size_t kBrowseEntryLimit = 500;

struct BrowseOptions {
    // Where mounted volumes appear; none are offered when this folder is missing.
    std::filesystem::path volumes_dir = "/Volumes";
};

// `path`: none, blank or "~" is the home folder, "~/x" lies inside it, anything else is
// used unchanged. Names beginning with "." are listed only with `include_hidden`. The home
// and T3 folders come from `environment` (see resolve_home_dir, resolve_t3_dir).
Result<proto::fs::BrowseDirResp> browse_host_directory(const Environment& environment, const WorkspaceRoots& workspaces,
                                                       const std::optional<std::string>& path, bool include_hidden,
                                                       const BrowseOptions& options = {});

}  // namespace lurvik
