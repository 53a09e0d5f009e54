#include "review/sqlite_stmt.h"

#include <cerrno>

namespace lurvik {

namespace {

// A full disk or quota answers as one: SQLite says so itself (its own code; the system's reason it
// does not keep), or an I/O error's system call failed for want of space. SQLite keeps that call's
// number only for a failure inside a statement's steps, not in its commit; errno, taken before
// anything else ran, still holds it then.
DaemonError classified(sqlite3* db, int code, std::string message, int err_now) {
    if ((code & 0xff) == SQLITE_FULL) return {ErrorKind::InsufficientStorage, std::move(message)};
    if ((code & 0xff) == SQLITE_IOERR)
        for (const int err : {sqlite3_system_errno(db), err_now})
            if (err == ENOSPC || err == EDQUOT)
                return {ErrorKind::InsufficientStorage, message + ": " + DaemonError::from_errno(err).message()};
    return DaemonError::internal(std::move(message));
}

}  // namespace

DaemonError sqlite_error(sqlite3* db) {
    const int err = errno;
    return classified(db, sqlite3_extended_errcode(db), sqlite3_errmsg(db), err);
}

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
    if (const int code = sqlite3_exec(db, sql, nullptr, nullptr, &err); code != SQLITE_OK) {
        const int err_now = errno;
        std::string msg = err ? err : sqlite3_errmsg(db);
        sqlite3_free(err);
        return unexpected(classified(db, code, std::move(msg), err_now));
    }
    return Ok{};
}

}  // namespace lurvik
