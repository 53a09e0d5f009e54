#pragma once
// Which repository each registered workspace works on, by its git folder (the common one of
// all its worktrees): what a stuck request holds is the repository, whichever registration or
// worktree it came through. Kept in memory so that asking costs no file access.

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace lurvik {

class WorkspaceRepositories {
public:
    // Looks the workspace's repository up once (a few small reads); a folder outside any
    // repository stands for itself.
    void note(const std::string& workspace_id, const std::filesystem::path& root);
    void forget(const std::string& workspace_id);
    // The repository's key; for a workspace not noted, one of its own.
    std::string key_of(std::string_view workspace_id) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> keys_;
};

}  // namespace lurvik
