#pragma once
// The review store: registered workspaces, review notes and reviewed-hunk marks in one
// SQLite database (state.db), through one connection behind the store's own lock.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "os/wall_clock.h"
#include "protocol/review.h"
#include "review/workspace_record.h"

namespace lurvik {

class ReviewStore {
public:
    // Opens or creates the database at `db_path` (creating missing parent folders),
    // switches it to write-ahead logging and creates the tables when missing. Time stamps come
    // from `clock`.
    static Result<std::shared_ptr<ReviewStore>> open(const std::filesystem::path& db_path,
                                                     std::shared_ptr<const WallClock> clock);
    ~ReviewStore();
    // Closes the database once the call using it now (if any) is done, waiting at most `limit`
    // for it; every later call fails. For a stop that cannot wait for the store's owners.
    // Whether it closed.
    bool close(std::chrono::milliseconds limit);
    ReviewStore(const ReviewStore&) = delete;
    ReviewStore& operator=(const ReviewStore&) = delete;

    // ---- workspaces
    // NotFound "workspace not found: {id}" for a missing row or any database failure.
    Result<WorkspaceRecord> get_workspace(std::string_view id) const;
    // Most recently opened first.
    Result<std::vector<WorkspaceRecord>> list_workspaces() const;
    // Registers `root` (already canonical) or refreshes its name and time; keeps its id.
    Result<WorkspaceRecord> upsert_workspace(const std::filesystem::path& root);
    // Deletes the workspace and every note and mark stored under its id; whether a
    // workspace row existed.
    Result<bool> delete_workspace(std::string_view id);

    // ---- review notes (review.cpp)
    // NotFound "review note not found: {note_id}" for a missing row or any database failure.
    Result<proto::review::ReviewNote> get_review_note(std::string_view note_id) const;
    // Ordered by file path, line, creation time; each filter only when given.
    Result<std::vector<proto::review::ReviewNote>> list_review_notes(
        std::string_view workspace_id, std::optional<proto::review::ReviewNoteStatus> status,
        std::optional<std::string> file_path) const;
    Result<proto::review::ReviewNote> create_review_note(std::string_view workspace_id,
                                                         const proto::review::CreateReviewNoteReq& req);
    // Loads, merges and writes back under one hold of the lock, so concurrent changes
    // of one note cannot lose each other.
    Result<proto::review::ReviewNote> update_review_note(std::string_view note_id,
                                                         const proto::review::UpdateReviewNoteReq& req);
    // Whether a note with that id in that workspace was deleted.
    Result<bool> delete_review_note(std::string_view workspace_id, std::string_view note_id);

    // ---- reviewed hunks (review.cpp)
    // Answers a file's current hunk hashes; called with the store lock held, so it must
    // not use the store.
    using HashResolver = std::function<std::vector<std::string>(const std::string& file_path)>;
    // Marks or unmarks in one transaction; any failure rolls the whole request back.
    VoidResult apply_mark_reviewed(std::string_view workspace_id, const proto::review::MarkReviewedReq& req,
                                   const HashResolver& resolver);
    Result<std::unordered_set<std::string>> reviewed_hashes_for_file(std::string_view workspace_id,
                                                                     std::string_view baseline,
                                                                     std::string_view file_path) const;
    // Reviewed (file path, hunk hash) pairs of a workspace, grouped by file path.
    using ReviewedByFile = std::unordered_map<std::string, std::unordered_set<std::string>>;
    Result<ReviewedByFile> reviewed_hashes_for_workspace(std::string_view workspace_id,
                                                         std::string_view baseline) const;

private:
    Result<proto::review::ReviewNote> get_review_note_locked(std::string_view note_id) const;
    ReviewStore(sqlite3* db, std::shared_ptr<const WallClock> clock) : db_(db), clock_(std::move(clock)) {}
    std::int64_t now_ms() const { return clock_->now_ms(); }

    mutable std::timed_mutex mutex_;  // serialises every use of db_ (opened without SQLite's own mutex)
    sqlite3* db_;
    std::shared_ptr<const WallClock> clock_;
};

// The notes listing's status filter: "Open"/"open" and "Resolved"/"resolved"; any other
// text, or none, filters nothing.
std::optional<proto::review::ReviewNoteStatus> note_status_filter(const std::optional<std::string>& text);

}  // namespace lurvik
