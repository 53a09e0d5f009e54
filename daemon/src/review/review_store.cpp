/*
 * Opens and closes the SQLite database behind the store and keeps its table of workspaces. open
 * prepares the file, runs the schema and hands the connection to a new store, which owns it until
 * close or the destructor. The other methods share that one connection, so each takes mutex_
 * before touching db_ and holds it until its last row or change count is read. Workspaces are
 * found by root path when registered and by id afterwards, and notes and marks refer to them by
 * that id.
 */
#include "review/review_store.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <system_error>

#include "base/file_io.h"
#include "base/text_utf8.h"
#include "base/uuid.h"
#include "review/sqlite_stmt.h"

namespace lurvik {
namespace {

// Runs on every open, so each statement must be harmless when repeated. IF NOT EXISTS also means
// that an edited column list does not reach a table that already exists. The UNIQUE on root_path
// is what upsert_workspace's ON CONFLICT relies on, and with no foreign keys declared,
// delete_workspace has to clear the other two tables itself.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS workspaces (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    root_path TEXT NOT NULL UNIQUE,
    last_opened_ms INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS reviewed_hunks (
    workspace_id TEXT NOT NULL,
    baseline_ref TEXT NOT NULL,
    file_path TEXT NOT NULL,
    hunk_hash TEXT NOT NULL,
    reviewed_at_ms INTEGER NOT NULL,
    PRIMARY KEY (workspace_id, baseline_ref, file_path, hunk_hash)
);
CREATE TABLE IF NOT EXISTS review_notes (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    file_path TEXT NOT NULL,
    line_number INTEGER NOT NULL,
    hunk_hash TEXT,
    code_snippet TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'Open',
    resolution_note TEXT,
    created_at_ms INTEGER NOT NULL,
    updated_at_ms INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_review_notes_ws_status ON review_notes(workspace_id, status, file_path);
)sql";

// Expects the select order id, name, root_path, last_opened_ms, which both workspace queries spell
// out.
WorkspaceRecord read_workspace_row(const SqliteStmt& s) {
    return WorkspaceRecord{s.column_text(0), s.column_text(1), std::filesystem::path(s.column_text(2)),
                           s.column_int64(3)};
}

// "/srv/api" gives "api". The root "/" and a path ending in a slash have no last component, so
// they get the fallback, as does a name that is not valid UTF-8.
std::string workspace_name(const std::filesystem::path& root) {
    const std::string last = root.filename().string();
    if (last.empty() || last == "." || last == ".." || !is_valid_utf8(last)) return "workspace";
    return last;
}

}  // namespace

Result<std::shared_ptr<ReviewStore>> ReviewStore::open(const std::filesystem::path& db_path,
                                                       std::shared_ptr<const WallClock> clock) {
    // A bare file name has no parent, and creating an empty path would be reported as an error.
    if (db_path.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(db_path.parent_path(), ec);
        if (ec) return unexpected(DaemonError::from_error_code(ec));
    }
    const std::string name = db_path.string();
    if (name != ":memory:" && !name.starts_with("file:")) {
        // The notes are private: the database is created owner-only, and SQLite gives its
        // journal files the database file's mode.
        // A failure here shows again, in SQLite's words, when it opens the file.
        (void)ensure_private_file(db_path);
        // Side files left by an earlier run keep the mode they had, so it is set here as well.
        // Usually they do not exist and chmod fails, which is ignored.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) ::chmod((name + suffix).c_str(), 0600);
    }
    sqlite3* db = nullptr;
    // NOMUTEX leaves out SQLite's own locking of the connection, so mutex_ must guard each use.
    // The URI flag lets "file:" names work.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(db_path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close, and closing a null handle does nothing.
        std::string msg = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return unexpected(DaemonError::internal(fmt::format("sqlite open failed: {}", msg)));
    }
    sqlite3_extended_result_codes(db, 1);
    // Another connection holding the database makes a statement wait up to 5 seconds before it
    // fails as busy. It is set ahead of the schema, which may have to wait too.
    sqlite3_busy_timeout(db, 5000);
    if (auto r = sqlite_exec(db, kSchema); !r) {
        sqlite3_close(db);
        return unexpected(DaemonError::internal(fmt::format("sqlite schema init failed: {}", r.error().message())));
    }
    // The constructor is private, so make_shared cannot be used here. From this point the store
    // owns db.
    return std::shared_ptr<ReviewStore>(new ReviewStore(db, std::move(clock)));
}

// After close the handle is null, and SQLite accepts that as a no-op.
ReviewStore::~ReviewStore() { sqlite3_close(db_); }

bool ReviewStore::close(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // On a timeout nothing changes: the store stays open and usable, and close may be called
    // again.
    if (!lock.try_lock_for(limit)) return false;
    sqlite3_close(db_);
    // Cleared under the lock, so neither a later call nor the destructor uses the freed handle.
    db_ = nullptr;
    return true;
}

Result<WorkspaceRecord> ReviewStore::get_workspace(std::string_view id) const {
    const auto not_found = [&] {
        return unexpected(DaemonError::not_found(fmt::format("workspace not found: {}", id)));
    };
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(db_, "SELECT id, name, root_path, last_opened_ms FROM workspaces WHERE id = ?1");
    if (!s) return not_found();
    s->bind(1, id);
    auto row = s->step();
    if (!row || !*row) return not_found();
    return read_workspace_row(*s);
}

Result<std::vector<WorkspaceRecord>> ReviewStore::list_workspaces() const {
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(
        db_, "SELECT id, name, root_path, last_opened_ms FROM workspaces ORDER BY last_opened_ms DESC");
    if (!s) return unexpected(std::move(s).error());
    std::vector<WorkspaceRecord> out;
    for (;;) {
        auto row = s->step();
        if (!row) return unexpected(std::move(row).error());
        if (!*row) break;
        out.push_back(read_workspace_row(*s));
    }
    return out;
}

// For a root already stored under id A, the look-up yields A, the insert conflicts on root_path,
// and only name and time change. A new root gets a fresh id and a new row.
Result<WorkspaceRecord> ReviewStore::upsert_workspace(const std::filesystem::path& root) {
    const std::string root_text = lossy_utf8(root.string());
    const std::string name = workspace_name(root);
    const std::int64_t now = now_ms();

    // Covers both the look-up and the insert, so two threads registering the same new root through
    // this store cannot each come away with a different id.
    std::lock_guard lock(mutex_);
    std::string id;
    {
        // A failing look-up is an error, not "no row": a fresh id here would never be
        // stored (the insert updates the existing row), and the caller would get an id
        // that names nothing.
        auto s = SqliteStmt::prepare(db_, "SELECT id FROM workspaces WHERE root_path = ?1");
        if (!s) return unexpected(std::move(s).error());
        s->bind(1, root_text);
        auto row = s->step();
        if (!row) return unexpected(std::move(row).error());
        id = *row ? s->column_text(0) : new_uuid_v4();
    }
    auto s = SqliteStmt::prepare(db_,
                                 "INSERT INTO workspaces (id, name, root_path, last_opened_ms) VALUES (?1, ?2, ?3, ?4) "
                                 "ON CONFLICT(root_path) DO UPDATE SET name = excluded.name, "
                                 "last_opened_ms = excluded.last_opened_ms");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, id);
    s->bind(2, name);
    s->bind(3, root_text);
    s->bind(4, now);
    if (auto r = s->run(); !r) return unexpected(std::move(r).error());
    return WorkspaceRecord{id, name, root, now};
}

Result<bool> ReviewStore::delete_workspace(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(db_, "DELETE FROM workspaces WHERE id = ?1");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, id);
    if (auto r = s->run(); !r) return unexpected(std::move(r).error());
    // Read before the loop below, whose deletes would overwrite the connection's change count.
    const bool deleted = sqlite3_changes(db_) > 0;
    // The notes and marks go also when no workspace row existed; their failures are ignored.
    for (const char* sql :
         {"DELETE FROM reviewed_hunks WHERE workspace_id = ?1", "DELETE FROM review_notes WHERE workspace_id = ?1"}) {
        auto d = SqliteStmt::prepare(db_, sql);
        // A failed statement does not stop the next one, so the notes are still tried when the
        // marks could not be deleted.
        if (!d) continue;
        d->bind(1, id);
        (void)d->run();
    }
    return deleted;
}

}  // namespace lurvik
