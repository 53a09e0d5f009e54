/*
 * Turns reports of changes from the watcher, the route handlers and the terminal sessions into
 * events emitted on the bus. Where one change has several events, those about files go out first,
 * then git's, then the review's. A route that writes the index also leaves a stamp of the git
 * state it produced, and the watcher's later report for that workspace is checked against it to
 * decide whether there is anything new to announce. These stamps are shared between callers and
 * guarded by one mutex.
 */
#include "state/change_announcer.h"

#include "state/event_bus.h"
#include "state/git_state_stamp.h"

namespace lurvik {

namespace {
namespace ev = proto::events::server_event;
}  // namespace

ChangeAnnouncer::ChangeAnnouncer(std::shared_ptr<EventBus> bus) : bus_(std::move(bus)) {}

// Whatever changed the working tree or the index may change git's view and the review's.
void ChangeAnnouncer::git_and_review_changed(const std::string& workspace_id, std::optional<std::string> file_path) {
    bus_->emit(workspace_id, ev::GitStateChanged{});
    bus_->emit(workspace_id, ev::ReviewStateChanged{std::move(file_path)});
}

// Must run after the write is done: an earlier stamp would describe the old state, and the
// watcher's report of the write would be announced as new.
void ChangeAnnouncer::note_own_git_write(const std::string& workspace_id, const std::filesystem::path& root) {
    std::string stamp = git_state_stamp(root);
    const std::lock_guard lock(own_writes_mutex_);
    // Without a stamp to compare, the previous one goes too, so the watcher's next report is
    // announced.
    if (stamp.empty()) own_writes_.erase(workspace_id);
    else own_writes_[workspace_id] = {root, std::move(stamp)};
}

bool ChangeAnnouncer::only_own_git_write(const std::string& workspace_id) {
    const std::lock_guard lock(own_writes_mutex_);
    const auto it = own_writes_.find(workspace_id);
    if (it == own_writes_.end()) return false;
    // A match keeps the entry, so repeated reports of one write all stay silent. Empty stamps are
    // not stored, so an empty reading here counts as a change.
    if (git_state_stamp(it->second.root) == it->second.stamp) return true;
    // Were the old stamp kept, a later return to that state would pass for the daemon's own write.
    own_writes_.erase(it);
    return false;
}

void ChangeAnnouncer::forget(const std::string& workspace_id) {
    const std::lock_guard lock(own_writes_mutex_);
    own_writes_.erase(workspace_id);
}

std::size_t ChangeAnnouncer::kept_own_writes() const {
    const std::lock_guard lock(own_writes_mutex_);
    return own_writes_.size();
}

// The watcher also sees the index and refs a route has just written and announced: clients have
// read that state already, so only a state since changed is announced again.
void ChangeAnnouncer::git_state_changed(const std::string& workspace_id) {
    if (only_own_git_write(workspace_id)) return;
    git_and_review_changed(workspace_id);
}

// Open editors compare the hash with what they hold, so each file that still has content gets one.
void ChangeAnnouncer::files_changed(const std::string& workspace_id, const std::vector<watcher::ChangedFile>& files) {
    // For a.txt modified and b.txt deleted: one FsChanged with both paths, one
    // FileExternalModified for a.txt, then the git and review events.
    ev::FsChanged changed;
    changed.paths.reserve(files.size());
    for (const auto& f : files) changed.paths.push_back(f.path);
    bus_->emit(workspace_id, std::move(changed));
    for (const auto& f : files)
        if (f.disk_hash) bus_->emit(workspace_id, ev::FileExternalModified{f.path, *f.disk_hash});
    git_and_review_changed(workspace_id);
}

// The writer has the new hash in its answer.
void ChangeAnnouncer::file_written(const std::string& workspace_id, const std::string& path) {
    bus_->emit(workspace_id, ev::FsChanged{{path}});
    git_and_review_changed(workspace_id);
}

void ChangeAnnouncer::entries_changed(const std::string& workspace_id, std::vector<std::string> paths) {
    bus_->emit(workspace_id, ev::FsChanged{std::move(paths)});
    bus_->emit(workspace_id, ev::GitStateChanged{});
}

void ChangeAnnouncer::index_changed(const std::string& workspace_id, const std::filesystem::path& root) {
    // Kept before the events go out, so that a watcher report arriving in the meantime already
    // finds the stamp.
    note_own_git_write(workspace_id, root);
    git_and_review_changed(workspace_id);
}

void ChangeAnnouncer::files_discarded(const std::string& workspace_id, std::vector<std::string> paths) {
    bus_->emit(workspace_id, ev::FsChanged{std::move(paths)});
    git_and_review_changed(workspace_id);
}

void ChangeAnnouncer::hunk_applied(const std::string& workspace_id, const std::filesystem::path& root,
                                   const std::string& path, std::optional<std::string> new_disk_hash) {
    note_own_git_write(workspace_id, root);
    if (new_disk_hash) bus_->emit(workspace_id, ev::FileExternalModified{path, std::move(*new_disk_hash)});
    // Only here does the review event name a file, as a hunk belongs to just one.
    git_and_review_changed(workspace_id, path);
}

void ChangeAnnouncer::hunks_marked(const std::string& workspace_id) {
    bus_->emit(workspace_id, ev::ReviewStateChanged{std::nullopt});
}

void ChangeAnnouncer::note_changed(const std::string& workspace_id, std::optional<std::string> file_path) {
    bus_->emit(workspace_id, ev::ReviewNotesChanged{std::move(file_path)});
}

void ChangeAnnouncer::session_opened(const TerminalSessionInfo& session) {
    bus_->emit(session.workspace_id, ev::TerminalUpdated{session});
}

void ChangeAnnouncer::session_retitled(const TerminalSessionInfo& session) {
    bus_->emit(session.workspace_id, ev::TerminalUpdated{session});
}

// Opening, retitling and ending share one event; clients tell them apart by the record it carries.
void ChangeAnnouncer::session_ended(const TerminalSessionInfo& session) {
    bus_->emit(session.workspace_id, ev::TerminalUpdated{session});
}

void ChangeAnnouncer::session_closed(const std::string& workspace_id, const std::string& session_id) {
    bus_->emit(workspace_id, ev::TerminalRemoved{session_id});
}

}  // namespace lurvik
