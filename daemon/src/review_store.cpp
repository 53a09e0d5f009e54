/*
 * Keeps the workspace list in a SQLite file. `open` makes the folder, the connection and the table
 * in that order, and hands out a store only when all of them succeeded; the store then owns the
 * connection until its destructor closes it. Reads go through that one connection under the
 * store's mutex, and SQLite failures come back as internal errors carrying SQLite's own message.
 */
#include "review_store.h"

#include <fmt/format.h>
#include <sqlite3.h>

namespace lurvik {

namespace {

// Run at every open, so it must stay repeatable: IF NOT EXISTS leaves an existing table as it is,
// even if its columns differ from these.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    root_path TEXT NOT NULL UNIQUE,
    last_opened_ms INTEGER NOT NULL
);
)sql";

}  // namespace

Result<std::shared_ptr<ReviewStore>> ReviewStore::open(const std::filesystem::path& db_path) {
    std::error_code ec;
    // A bare name such as "state.db" has no parent, so there is no folder to create.
    if (db_path.has_parent_path()) {
        std::filesystem::create_directories(db_path.parent_path(), ec);
        if (ec) return unexpected(DaemonError::from_error_code(ec));
    }
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, so it is closed here too; the
        // message is copied first because it belongs to the connection.
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return unexpected(DaemonError::internal(fmt::format("sqlite open failed: {}", msg)));
    }
    char* err = nullptr;
    rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL;", nullptr, nullptr, &err);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        sqlite3_close(db);
        return unexpected(DaemonError::internal(fmt::format("sqlite schema init failed: {}", msg)));
    }
    // The constructor is private, out of reach of `std::make_shared`.
    return std::shared_ptr<ReviewStore>(new ReviewStore(db));
}

ReviewStore::~ReviewStore() {
    sqlite3_close(db_);
}

Result<std::vector<WorkspaceRecord>> ReviewStore::list_workspaces() {
    // Held to the end, since the error message is also per connection and another call could
    // replace it.
    std::lock_guard lock(mutex_);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT id, name, root_path, last_opened_ms FROM workspaces ORDER BY last_opened_ms DESC",
                           -1, &st, nullptr) != SQLITE_OK)
        return unexpected(DaemonError::internal(sqlite3_errmsg(db_)));
    std::vector<WorkspaceRecord> out;
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto col = [&](int i) {
            // The text is valid only until the next step, hence the copy; a NULL column becomes an
            // empty string.
            auto p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string(p ? p : "");
        };
        out.push_back({col(0), col(1), col(2), sqlite3_column_int64(st, 3)});
    }
    // Finalized before the result is checked, so a failed read releases the statement too; its
    // partial rows are dropped.
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return unexpected(DaemonError::internal(sqlite3_errmsg(db_)));
    return out;
}

}  // namespace lurvik
