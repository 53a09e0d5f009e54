#pragma once
// Which host folders are registered workspaces, compared by canonical path so a folder
// reached through a symbolic link still finds its workspace.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lurvik {

// A registered workspace as the host services need it (id and stored root).
struct RegisteredWorkspace {
    std::string id;
    std::filesystem::path root_path;
};

class WorkspaceRoots {
public:
    WorkspaceRoots() = default;
    // Roots are made canonical (a vanished root is kept as stored); a later workspace
    // with the same root replaces an earlier one.
    explicit WorkspaceRoots(const std::vector<RegisteredWorkspace>& workspaces);

    // `canonical_path` must already be canonical.
    std::optional<std::string> id_for(const std::filesystem::path& canonical_path) const;

private:
    std::map<std::filesystem::path, std::string> by_root_;
};

// The canonical form of `p`, or `p` unchanged when it cannot be resolved.
std::filesystem::path canonical_or_self(const std::filesystem::path& p);

}  // namespace lurvik
