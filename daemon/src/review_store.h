#pragma once
// The review store over state.db: one SQLite connection behind a mutex of its own.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"

struct sqlite3;

namespace lurvik {

struct WorkspaceRecord {
    std::string id;
    std::string name;
    std::string root_path;
    std::int64_t last_opened_ms = 0;
};

class ReviewStore {
public:
    // Creates missing parent folders, opens (creating) the database in WAL mode and
    // creates the tables when missing.
    static Result<std::shared_ptr<ReviewStore>> open(const std::filesystem::path& db_path);
    ~ReviewStore();
    ReviewStore(const ReviewStore&) = delete;
    ReviewStore& operator=(const ReviewStore&) = delete;

    Result<std::vector<WorkspaceRecord>> list_workspaces();

private:
    explicit ReviewStore(sqlite3* db) : db_(db) {}
    std::mutex mutex_;
    sqlite3* db_;
};

}  // namespace lurvik
