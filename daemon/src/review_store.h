#pragma once
// The review store: registered workspaces, review notes and reviewed-hunk marks in one
// SQLite database (state.db), through one connection behind the store's own lock.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace lurvik {

struct WorkspaceRecord {
    std::string id;
    std::string name;
    std::filesystem::path root_path;
    std::int64_t last_opened_ms = 0;

    bool operator==(const WorkspaceRecord&) const = default;
};

class ReviewStore {
public:
    // Opens or creates the database at `db_path` (creating missing parent folders),
    // switches it to write-ahead logging and creates the tables when missing.
    static Result<std::unique_ptr<ReviewStore>> open(const std::filesystem::path& db_path);
    ~ReviewStore();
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

private:
    explicit ReviewStore(sqlite3* db) : db_(db) {}

    mutable std::mutex mutex_;  // serialises every use of db_ (opened without SQLite's own mutex)
    sqlite3* db_;
};

// Milliseconds since the Unix epoch; 0 before it.
std::int64_t store_now_ms();
// A random UUID version 4, hyphenated lower-case.
std::string new_uuid_v4();

}  // namespace lurvik
