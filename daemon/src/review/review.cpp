// Review notes and reviewed-hunk marks: the note and mark operations of the review store.

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "base/uuid.h"
#include "review/review_store.h"
#include "review/sqlite_stmt.h"

namespace lurvik {

using proto::review::CreateReviewNoteReq;
using proto::review::MarkReviewedReq;
using proto::review::ReviewNote;
using proto::review::ReviewNoteStatus;
using proto::review::UpdateReviewNoteReq;

namespace {

// The order is a contract with map_review_note_row, which reads by index from id at 0 to
// updated_at_ms at 10. A column added or moved here needs the same change there.
constexpr const char* kNoteColumns =
    "id, workspace_id, file_path, line_number, hunk_hash, code_snippet, body, status, resolution_note, "
    "created_at_ms, updated_at_ms";

// These spellings are what the status column stores; the list filter compares against them and
// map_review_note_row turns them back.
const char* status_text(ReviewNoteStatus s) { return s == ReviewNoteStatus::Resolved ? "Resolved" : "Open"; }

// Keeps "not sent" apart from "sent but blank": nullopt stays nullopt, while a text of blanks
// becomes an empty string. update_review_note treats the two differently.
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
    if (!s) return std::nullopt;
    return std::string(trim_white_space(*s));
}

}  // namespace

std::optional<ReviewNoteStatus> note_status_filter(const std::optional<std::string>& text) {
    // An absent text compares unequal to each literal and falls through to nullopt. Only these two
    // spellings of each word match, so "OPEN" filters nothing.
    if (text == "Open" || text == "open") return ReviewNoteStatus::Open;
    if (text == "Resolved" || text == "resolved") return ReviewNoteStatus::Resolved;
    return std::nullopt;
}

// One row of the two note selects; a column of the wrong type fails the whole read.
Result<ReviewNote> map_review_note_row(const SqliteStmt& s) {
    // The types are checked before anything is read, because SQLite does not enforce declared
    // column types in ordinary tables and converts on access: text in an integer column would
    // quietly read as a number.
    static constexpr int text_cols[] = {0, 1, 2, 5, 6, 7};
    static constexpr int optional_cols[] = {4, 8};
    static constexpr int int_cols[] = {3, 9, 10};
    for (int c : text_cols)
        if (s.column_type(c) != SQLITE_TEXT)
            return unexpected(DaemonError::internal(fmt::format("invalid column type at index {}", c)));
    // hunk_hash and resolution_note are the two columns the schema lets be NULL.
    for (int c : optional_cols)
        if (s.column_type(c) != SQLITE_TEXT && s.column_type(c) != SQLITE_NULL)
            return unexpected(DaemonError::internal(fmt::format("invalid column type at index {}", c)));
    for (int c : int_cols)
        if (s.column_type(c) != SQLITE_INTEGER)
            return unexpected(DaemonError::internal(fmt::format("invalid column type at index {}", c)));
    ReviewNote n;
    n.id = s.column_text(0);
    n.workspace_id = s.column_text(1);
    n.file_path = s.column_text(2);
    const std::int64_t line = s.column_int64(3);
    // Clamps into the range of the 32-bit field instead of failing the row: 0 or -5 becomes 1, and
    // 5000000000 becomes 4294967295.
    n.line_number = line < 1 ? 1u : static_cast<std::uint32_t>(std::min<std::int64_t>(line, UINT32_MAX));
    n.hunk_hash = s.column_optional_text(4);
    n.code_snippet = s.column_text(5);
    n.body = s.column_text(6);
    // Any text other than "Resolved" reads as Open, so an unknown status does not fail the row.
    n.status = s.column_text(7) == "Resolved" ? ReviewNoteStatus::Resolved : ReviewNoteStatus::Open;
    n.resolution_note = s.column_optional_text(8);
    n.created_at_ms = s.column_int64(9);
    n.updated_at_ms = s.column_int64(10);
    return n;
}

// The caller must hold mutex_. It is split from get_review_note so that update_review_note can
// load and write under one lock; mutex_ is not recursive, so calling the public method there would
// block on itself.
Result<ReviewNote> ReviewStore::get_review_note_locked(std::string_view note_id) const {
    const auto not_found = [&] {
        return unexpected(DaemonError::not_found(fmt::format("review note not found: {}", note_id)));
    };
    auto s = SqliteStmt::prepare(db_, fmt::format("SELECT {} FROM review_notes WHERE id = ?1", kNoteColumns));
    if (!s) return not_found();
    s->bind(1, note_id);
    auto row = s->step();
    if (!row || !*row) return not_found();
    auto note = map_review_note_row(*s);
    // The mapper's own error about a column type is replaced too, so a caller sees the same answer
    // for an unreadable note as for a missing one.
    if (!note) return not_found();
    return note;
}

Result<ReviewNote> ReviewStore::get_review_note(std::string_view note_id) const {
    std::lock_guard lock(mutex_);
    return get_review_note_locked(note_id);
}

Result<std::vector<ReviewNote>> ReviewStore::list_review_notes(std::string_view workspace_id,
                                                               std::optional<ReviewNoteStatus> status,
                                                               std::optional<std::string> file_path) const {
    // Checked before the lock is taken, so a refused path does not wait for the database.
    if (file_path)
        if (auto nul = refuse_nul_in_path(*file_path); !nul) return unexpected(std::move(nul).error());
    std::lock_guard lock(mutex_);
    // One statement serves all four filter combinations: a filter that was not given is bound as
    // NULL, which makes its "IS NULL" half true for every row.
    auto s = SqliteStmt::prepare(
        db_, fmt::format("SELECT {} FROM review_notes WHERE workspace_id = ?1 AND (?2 IS NULL OR status = ?2) "
                         "AND (?3 IS NULL OR file_path = ?3) ORDER BY file_path ASC, line_number ASC, "
                         "created_at_ms ASC",
                         kNoteColumns));
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, workspace_id);
    s->bind_optional(2, status ? std::optional<std::string>(status_text(*status)) : std::nullopt);
    s->bind_optional(3, file_path);
    std::vector<ReviewNote> out;
    for (;;) {
        auto row = s->step();
        if (!row) return unexpected(std::move(row).error());
        if (!*row) break;
        auto note = map_review_note_row(*s);
        // One unreadable row fails the whole listing, and the notes gathered so far are dropped.
        // No matching row gives an empty vector, not an error.
        if (!note) return unexpected(std::move(note).error());
        out.push_back(std::move(*note));
    }
    return out;
}

Result<ReviewNote> ReviewStore::create_review_note(std::string_view workspace_id, const CreateReviewNoteReq& req) {
    // The trimmed text is what gets stored, not just what gets tested, so a body of blanks is
    // refused and outer white space is not kept.
    const std::string body(trim_white_space(req.body));
    if (body.empty()) return unexpected(DaemonError::bad_request("review note body cannot be empty"));
    if (auto nul = refuse_nul_in_path(req.file_path); !nul) return unexpected(std::move(nul).error());
    // The path as sent: " a.txt" and "a.txt" are two files.
    std::string_view path = req.file_path;
    while (path.starts_with('/')) path.remove_prefix(1);
    // Tested after the leading slashes are gone: "//src/a.c" is stored as "src/a.c", while "/"
    // alone ends up empty and is refused.
    if (path.empty()) return unexpected(DaemonError::bad_request("file_path cannot be empty"));

    ReviewNote note;
    note.id = new_uuid_v4();
    note.workspace_id = std::string(workspace_id);
    note.file_path = std::string(path);
    // Lines count from 1, so 0 is raised to 1, matching the lower clamp in map_review_note_row.
    note.line_number = req.line_number == 0 ? 1 : req.line_number;
    note.hunk_hash = req.hunk_hash;
    note.code_snippet = req.code_snippet;
    note.body = body;
    note.status = ReviewNoteStatus::Open;
    // One clock reading serves both stamps, and the insert binds it once as ?9 for both columns. A
    // new note therefore has equal times.
    note.created_at_ms = note.updated_at_ms = now_ms();

    // The note is complete before the lock is taken, so only the insert itself keeps other callers
    // waiting.
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(db_,
                                 "INSERT INTO review_notes (id, workspace_id, file_path, line_number, hunk_hash, "
                                 "code_snippet, body, status, resolution_note, created_at_ms, updated_at_ms) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, NULL, ?9, ?9)");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, note.id);
    s->bind(2, note.workspace_id);
    s->bind(3, note.file_path);
    s->bind(4, static_cast<std::int64_t>(note.line_number));
    s->bind_optional(5, note.hunk_hash);
    s->bind(6, note.code_snippet);
    s->bind(7, note.body);
    s->bind(8, "Open");
    s->bind(9, note.created_at_ms);
    if (auto r = s->run(); !r) return unexpected(std::move(r).error());
    // The note is answered from memory without reading the row back, so a change to what is bound
    // above must also be made in the note's fields.
    return note;
}

Result<ReviewNote> ReviewStore::update_review_note(std::string_view note_id, const UpdateReviewNoteReq& req) {
    // A field that is absent from the request keeps its stored value. A blank resolution note
    // clears the stored one, whereas a blank body is refused.
    const auto body = trimmed_or_none(req.body);
    const auto resolution = trimmed_or_none(req.resolution_note);
    const std::int64_t now = now_ms();

    // Held from the load to the end of the write. Releasing it in between would let another update
    // slip in and then be overwritten, since the statement below writes all the editable columns,
    // not just the changed ones.
    std::lock_guard lock(mutex_);
    auto loaded = get_review_note_locked(note_id);
    if (!loaded) return loaded;
    ReviewNote note = std::move(*loaded);
    if (req.status) note.status = *req.status;
    // "fixed" replaces the stored note, " " trims to empty and is stored as NULL, and an absent
    // field skips this line.
    if (resolution) note.resolution_note = resolution->empty() ? std::nullopt : resolution;
    if (body) {
        // Returns before any write, so a status or resolution change sent with a blank body is not
        // stored either.
        if (body->empty()) return unexpected(DaemonError::bad_request("review note body cannot be empty"));
        note.body = *body;
    }
    note.updated_at_ms = now;

    auto s = SqliteStmt::prepare(
        db_, "UPDATE review_notes SET body = ?2, status = ?3, resolution_note = ?4, updated_at_ms = ?5 WHERE id = ?1");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, note_id);
    s->bind(2, note.body);
    s->bind(3, status_text(note.status));
    s->bind_optional(4, note.resolution_note);
    s->bind(5, now);
    if (auto r = s->run(); !r) return unexpected(std::move(r).error());
    return note;
}

// Both ids must match: a note id belonging to another workspace deletes nothing and answers false,
// as an unknown id does.
Result<bool> ReviewStore::delete_review_note(std::string_view workspace_id, std::string_view note_id) {
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(db_, "DELETE FROM review_notes WHERE workspace_id = ?1 AND id = ?2");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, workspace_id);
    s->bind(2, note_id);
    if (auto r = s->run(); !r) return unexpected(std::move(r).error());
    // The count belongs to the connection's latest write, so it must be read while the lock is
    // still held; another caller's statement would replace it.
    return sqlite3_changes(db_) > 0;
}

// Each target takes one of three paths: mark the hashes given or resolved, unmark the hashes
// given, or unmark the whole file. An empty hash list means the whole file, both when marking and
// when unmarking.
VoidResult ReviewStore::apply_mark_reviewed(std::string_view workspace_id, const MarkReviewedReq& req,
                                            const HashResolver& resolver) {
    // All paths are checked before the transaction starts, so a bad path in the last target costs
    // no rollback.
    for (const auto& target : req.targets)
        if (auto nul = refuse_nul_in_path(target.file_path); !nul) return nul;
    std::lock_guard lock(mutex_);
    // A failure here returns directly, since no transaction was opened that would need a rollback.
    // Deferred means that SQLite takes its database lock at the first statement that needs it, not
    // here.
    if (auto r = sqlite_exec(db_, "BEGIN DEFERRED"); !r) return r;
    // Read once, so all marks of one request carry the same time.
    const std::int64_t now = now_ms();

    // Wrapped in a lambda so that its early returns all end at the single rollback below.
    // Returning straight from the method instead would leave the transaction open on the shared
    // connection.
    const auto run_marks = [&]() -> VoidResult {
        for (const auto& target : req.targets) {
            if (req.reviewed) {
                // The resolver is asked only when marking without explicit hashes. If it answers
                // none, nothing is inserted for that file and the request still goes on.
                const std::vector<std::string> hashes =
                    target.hunk_hashes.empty() ? resolver(target.file_path) : target.hunk_hashes;
                for (const auto& hash : hashes) {
                    // The four bound ids form the primary key, so marking a hunk again replaces
                    // its row and renews reviewed_at_ms instead of failing as a duplicate.
                    auto s = SqliteStmt::prepare(db_,
                                                 "INSERT OR REPLACE INTO reviewed_hunks (workspace_id, baseline_ref, "
                                                 "file_path, hunk_hash, reviewed_at_ms) VALUES (?1, ?2, ?3, ?4, ?5)");
                    if (!s) return unexpected(std::move(s).error());
                    s->bind(1, workspace_id);
                    s->bind(2, req.baseline_ref);
                    s->bind(3, target.file_path);
                    s->bind(4, hash);
                    s->bind(5, now);
                    if (auto r = s->run(); !r) return r;
                }
            } else if (!target.hunk_hashes.empty()) {
                // Only the named hashes go. One that was not marked matches no row, which SQLite
                // does not count as an error.
                for (const auto& hash : target.hunk_hashes) {
                    auto s = SqliteStmt::prepare(db_,
                                                 "DELETE FROM reviewed_hunks WHERE workspace_id = ?1 AND "
                                                 "baseline_ref = ?2 AND file_path = ?3 AND hunk_hash = ?4");
                    if (!s) return unexpected(std::move(s).error());
                    s->bind(1, workspace_id);
                    s->bind(2, req.baseline_ref);
                    s->bind(3, target.file_path);
                    s->bind(4, hash);
                    if (auto r = s->run(); !r) return r;
                }
            } else {
                // Needs no resolver: it removes every mark of the file under this baseline,
                // including those for hunks the file no longer has. Marks under other baselines
                // stay.
                auto s = SqliteStmt::prepare(
                    db_, "DELETE FROM reviewed_hunks WHERE workspace_id = ?1 AND baseline_ref = ?2 AND file_path = ?3");
                if (!s) return unexpected(std::move(s).error());
                s->bind(1, workspace_id);
                s->bind(2, req.baseline_ref);
                s->bind(3, target.file_path);
                if (auto r = s->run(); !r) return r;
            }
        }
        // The commit's result is the lambda's result, so a commit that fails is rolled back like a
        // failed insert.
        return sqlite_exec(db_, "COMMIT");
    };

    auto r = run_marks();
    // The rollback's own result is dropped so that the caller gets the first error. SQLite may
    // already have rolled back by itself after some errors, and then this statement fails
    // harmlessly.
    if (!r) (void)sqlite_exec(db_, "ROLLBACK");
    return r;
}

// A file without marks gives an empty set, not an error. The path is compared exactly as it was
// stored by apply_mark_reviewed.
Result<std::unordered_set<std::string>> ReviewStore::reviewed_hashes_for_file(std::string_view workspace_id,
                                                                              std::string_view baseline,
                                                                              std::string_view file_path) const {
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(db_,
                                 "SELECT hunk_hash FROM reviewed_hunks WHERE workspace_id = ?1 AND baseline_ref = ?2 "
                                 "AND file_path = ?3");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, workspace_id);
    s->bind(2, baseline);
    s->bind(3, file_path);
    std::unordered_set<std::string> out;
    for (;;) {
        auto row = s->step();
        if (!row) return unexpected(std::move(row).error());
        if (!*row) break;
        out.insert(s->column_text(0));
    }
    return out;
}

Result<ReviewStore::ReviewedByFile> ReviewStore::reviewed_hashes_for_workspace(std::string_view workspace_id,
                                                                               std::string_view baseline) const {
    std::lock_guard lock(mutex_);
    auto s = SqliteStmt::prepare(
        db_, "SELECT file_path, hunk_hash FROM reviewed_hunks WHERE workspace_id = ?1 AND baseline_ref = ?2");
    if (!s) return unexpected(std::move(s).error());
    s->bind(1, workspace_id);
    s->bind(2, baseline);
    ReviewedByFile out;
    for (;;) {
        auto row = s->step();
        if (!row) return unexpected(std::move(row).error());
        if (!*row) break;
        // Indexing creates a file's set on its first row: (a.c, h1), (a.c, h2), (b.c, h1) become
        // a.c with two hashes and b.c with one. A file without marks has no key, so look it up
        // with find.
        out[s->column_text(0)].insert(s->column_text(1));
    }
    return out;
}

}  // namespace lurvik
