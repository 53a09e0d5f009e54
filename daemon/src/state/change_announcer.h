#pragma once
// The one place that decides which events follow a change: the engines, the watcher and the
// route handlers report what happened in their own terms, and the announcer puts the events
// clients expect on the bus, in the order they expect them.

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "terminal/terminal.h"
#include "watcher/watcher.h"

namespace lurvik {

class EventBus;

class ChangeAnnouncer final : public watcher::WatchReports, public TerminalReports {
public:
    explicit ChangeAnnouncer(std::shared_ptr<EventBus> bus);

    // ---- seen on disk by the watcher (a change made outside the daemon)
    void git_state_changed(const std::string& workspace_id) override;
    void files_changed(const std::string& workspace_id, const std::vector<watcher::ChangedFile>& files) override;

    // ---- made through the API (paths as the client sent them)
    void file_written(const std::string& workspace_id, const std::string& path);
    // Created, renamed (both names) or deleted.
    void entries_changed(const std::string& workspace_id, std::vector<std::string> paths);
    // Staged, unstaged or committed, in the repository that holds `root`.
    void index_changed(const std::string& workspace_id, const std::filesystem::path& root);
    void files_discarded(const std::string& workspace_id, std::vector<std::string> paths);
    // One hunk staged, unstaged or discarded in the repository that holds `root`; the file's new
    // disk hash when it has one.
    void hunk_applied(const std::string& workspace_id, const std::filesystem::path& root, const std::string& path,
                      std::optional<std::string> new_disk_hash);
    void hunks_marked(const std::string& workspace_id);
    // A review note added, changed or deleted.
    void note_changed(const std::string& workspace_id, std::optional<std::string> file_path);

    // The workspace is gone: the git state its last write left is no longer kept.
    void forget(const std::string& workspace_id);
    // How many workspaces' last writes are kept.
    std::size_t kept_own_writes() const;

    // ---- terminal sessions
    void session_opened(const TerminalSessionInfo& session) override;
    void session_retitled(const TerminalSessionInfo& session) override;
    void session_ended(const TerminalSessionInfo& session) override;
    void session_closed(const std::string& workspace_id, const std::string& session_id) override;

private:
    void git_and_review_changed(const std::string& workspace_id, std::optional<std::string> file_path = std::nullopt);
    // Keeps the git state a route's own write left, so that the watcher's report of that same
    // state is not announced a second time.
    void note_own_git_write(const std::string& workspace_id, const std::filesystem::path& root);
    // Whether the git state is still the one a route's write left and announced.
    bool only_own_git_write(const std::string& workspace_id);

    struct OwnGitWrite {
        std::filesystem::path root;
        std::string stamp;
    };

    std::shared_ptr<EventBus> bus_;
    mutable std::mutex own_writes_mutex_;
    std::map<std::string, OwnGitWrite> own_writes_;
};

}  // namespace lurvik
