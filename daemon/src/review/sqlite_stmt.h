#pragma once
// A prepared SQLite statement with bound parameters; the only way the review store
// talks to its database, so no outside text ever becomes part of SQL.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace lurvik {

class SqliteStmt {
public:
    static Result<SqliteStmt> prepare(sqlite3* db, std::string_view sql);
    SqliteStmt(SqliteStmt&& o) noexcept : db_(o.db_), stmt_(o.stmt_) { o.stmt_ = nullptr; }
    SqliteStmt(const SqliteStmt&) = delete;
    SqliteStmt& operator=(const SqliteStmt&) = delete;
    SqliteStmt& operator=(SqliteStmt&&) = delete;
    ~SqliteStmt() { sqlite3_finalize(stmt_); }

    void bind(int index, std::string_view text);
    void bind(int index, std::int64_t value);
    void bind(int index, const std::string& text) { bind(index, std::string_view(text)); }
    void bind(int index, const char* text) { bind(index, std::string_view(text)); }
    void bind_optional(int index, const std::optional<std::string>& text);

    // SQLITE_ROW -> true, SQLITE_DONE -> false, anything else -> sqlite_error.
    Result<bool> step();
    // Steps a statement that returns no rows.
    VoidResult run();

    std::string column_text(int col) const;
    std::optional<std::string> column_optional_text(int col) const;
    std::int64_t column_int64(int col) const;
    int column_type(int col) const { return sqlite3_column_type(stmt_, col); }

private:
    SqliteStmt(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    sqlite3* db_;
    sqlite3_stmt* stmt_;
};

// Runs SQL without parameters (fixed statements only); fails as sqlite_error does.
VoidResult sqlite_exec(sqlite3* db, const char* sql);

// The database's own message: InsufficientStorage when the disk (or quota) is full, with the
// system's reason when it is known, else Internal. Called right after the failed call, before
// anything else can change errno.
DaemonError sqlite_error(sqlite3* db);

}  // namespace lurvik
