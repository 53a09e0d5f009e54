#include "review/sqlite_stmt.h"

namespace lurvik {

DaemonError sqlite_error(sqlite3* db) { return DaemonError::internal(sqlite3_errmsg(db)); }

Result<SqliteStmt> SqliteStmt::prepare(sqlite3* db, std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return unexpected(sqlite_error(db));
    }
    return SqliteStmt(db, stmt);
}

void SqliteStmt::bind(int index, std::string_view text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void SqliteStmt::bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

void SqliteStmt::bind_optional(int index, const std::optional<std::string>& text) {
    if (text) bind(index, std::string_view(*text));
    else sqlite3_bind_null(stmt_, index);
}

Result<bool> SqliteStmt::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return unexpected(sqlite_error(db_));
}

VoidResult SqliteStmt::run() {
    for (;;) {
        auto r = step();
        if (!r) return unexpected(std::move(r).error());
        if (!*r) return Ok{};
    }
}

std::string SqliteStmt::column_text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (p == nullptr) return {};
    return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::optional<std::string> SqliteStmt::column_optional_text(int col) const {
    if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
    return column_text(col);
}

std::int64_t SqliteStmt::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }

VoidResult sqlite_exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return unexpected(DaemonError::internal(std::move(msg)));
    }
    return Ok{};
}

}  // namespace lurvik
