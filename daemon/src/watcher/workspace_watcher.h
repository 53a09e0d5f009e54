#pragma once
// What the shared state asks of the workspace watcher; tests can put a recorder in its place.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lurvik::watcher {

// Where git keeps the repository of a workspace: its own git folder (HEAD, index) and the common
// one (refs, packed refs, the worktrees' records); the same folder but in a linked worktree.
struct GitFolders {
    std::filesystem::path gitdir;
    std::filesystem::path common_dir;
};

class WorkspaceWatcher {
public:
    virtual ~WorkspaceWatcher() = default;
    // Neither call waits for the watcher. A watched workspace is vouched for from the call on:
    // changes made while its folders are being watched are handed over once they are. `git`:
    // the repository's folders, watched too wherever they lie; ".git" in the root when none.
    virtual void watch(std::string workspace_id, std::filesystem::path root,
                       std::optional<GitFolders> git = std::nullopt) = 0;
    virtual void unwatch(std::string workspace_id) = 0;
    // A number that stays the same while every change in the workspace is being reported, so
    // answers computed under it may be kept; 0 when changes can go unreported (not watched,
    // watch limit reached). A lost-event overflow moves it on.
    virtual std::uint64_t change_epoch(const std::string& /*workspace_id*/) const { return 0; }
    // Returns once every change made in the workspace before the call has reached the answers
    // kept from it (the watcher otherwise passes changes on only at its next tick).
    virtual void catch_up(const std::string& /*workspace_id*/) {}
    // The ignore and attributes files in the workspace's folders that git could not be handed
    // when the watcher last saw them (a named pipe, a device, a huge file), and those that are
    // links (what they lead to can change unseen): to be looked at again before git runs.
    // Current up to the last catch-up; none while the workspace's folders are not watched.
    virtual std::optional<std::vector<std::filesystem::path>> git_rule_files_to_check(
        const std::string& /*workspace_id*/) const {
        return std::nullopt;
    }
    // Whether the workspace's folders are still being walked for the first time since watch():
    // until that walk ends, git_rule_files_to_check knows only part of them.
    virtual bool first_walk_pending(const std::string& /*workspace_id*/) const { return false; }
};

// Watches nothing and reports nothing: the watcher of a daemon run without watching.
class IdleWatcher final : public WorkspaceWatcher {
public:
    void watch(std::string, std::filesystem::path, std::optional<GitFolders>) override {}
    void unwatch(std::string) override {}
};

}  // namespace lurvik::watcher
