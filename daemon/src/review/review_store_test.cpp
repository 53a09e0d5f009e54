/*
 * Drives the review store on a real database file: schema, file modes, workspace registration and
 * deletion, reopening, open errors and failed writes. The fixture supplies a temporary folder and
 * a hand-moved clock, and a test opens the store itself. What the store reports is often checked
 * again by running the sqlite3 program on the same file. For failed writes a wrapper around
 * SQLite's file layer is made the default; it has to be in place before the store opens, because a
 * connection chooses its VFS then.
 */
#include "review/review_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <list>
#include <mutex>
#include <thread>

#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;

class ReviewStoreTest : public ::testing::Test {
protected:
    // Times move only when a test moves them.
    std::shared_ptr<testing::ManualWallClock> clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    fs::path db_path() const { return tmp.path() / "data/nested/state.db"; }
    std::shared_ptr<ReviewStore> open_store() {
        auto s = ReviewStore::open(db_path(), clock);
        EXPECT_TRUE(s.has_value()) << s.error().debug_string();
        return std::move(*s);
    }
    // Queries the database file with the sqlite3 program.
    std::string query(const std::string& sql) {
        // The shell sees the SQL inside double quotes: single quotes pass through, but a double
        // quote in the SQL must arrive here already escaped.
        return sh(tmp.path(), "sqlite3 '" + db_path().string() + "' \"" + sql + "\"");
    }
    TempDir tmp;
};

TEST_F(ReviewStoreTest, OpenCreatesFoldersWalAndExactSchema) {
    auto store = open_store();
    EXPECT_EQ(query("PRAGMA journal_mode;"), "wal\n");
    EXPECT_EQ(query("SELECT sql FROM sqlite_master WHERE name='idx_review_notes_ws_status';"),
              "CREATE INDEX idx_review_notes_ws_status ON review_notes(workspace_id, status, file_path)\n");
    // NOTNULL is also an SQL operator, hence the quotes around the column name; C++ and the shell
    // each strip a layer of escaping. The last number is the column's place in the primary key,
    // counted from 1, with 0 for a column outside it such as reviewed_at_ms.
    EXPECT_EQ(query("SELECT group_concat(name || ':' || type || ':' || \\\"notnull\\\" || ':' || pk, ' ') "
                    "FROM pragma_table_info('reviewed_hunks');"),
              "workspace_id:TEXT:1:1 baseline_ref:TEXT:1:2 file_path:TEXT:1:3 hunk_hash:TEXT:1:4 "
              "reviewed_at_ms:INTEGER:1:0\n");
    // Without ifnull a missing default would make the whole joined text NULL, and group_concat
    // would drop that column.
    EXPECT_EQ(query("SELECT group_concat(name || '=' || ifnull(dflt_value, '-'), ' ') "
                    "FROM pragma_table_info('review_notes');"),
              "id=- workspace_id=- file_path=- line_number=- hunk_hash=- code_snippet='' body=- status='Open' "
              "resolution_note=- created_at_ms=- updated_at_ms=-\n");
}

// Other local users cannot read the notes, whatever the file-creation mask, and a database
// left readable by an older run is narrowed.
TEST_F(ReviewStoreTest, DatabaseAndJournalFilesAreOwnerOnly) {
    // With an empty mask the files get exactly the mode they are created with, so 0600 must come
    // from the store. The mask belongs to the whole process and is put back right after the open.
    const mode_t old_mask = ::umask(0);
    auto store = open_store();
    ::umask(old_mask);
    ASSERT_TRUE(store->upsert_workspace(tmp.path()));
    auto mode = [](const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0u;
    };
    const std::string db = db_path().string();
    EXPECT_EQ(mode(db), 0600u);
    EXPECT_EQ(mode(db + "-wal"), 0600u);
    EXPECT_EQ(mode(db + "-shm"), 0600u);
    // Closes the database, so the next open has to narrow the 0644 file it finds.
    store.reset();
    ::chmod(db.c_str(), 0644);
    store = open_store();
    EXPECT_EQ(mode(db), 0600u);
}

TEST_F(ReviewStoreTest, RegisterTwiceKeepsIdAndMovesToFront) {
    auto store = open_store();
    auto a = store->upsert_workspace("/w/alpha");
    ASSERT_TRUE(a.has_value());
    // The two folders are registered at T, T+3 and T+6, so alpha's second registration outranks
    // beta's and the order rests on no tie.
    clock->set(clock->now_ms() + 3);
    auto b = store->upsert_workspace("/w/beta");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ(a->name, "alpha");
    EXPECT_EQ(a->id.size(), 36u);
    // Index 14 follows 8 digits, a dash, 4 digits and a dash: the version digit of a UUID, here 4
    // for a random one.
    EXPECT_EQ(a->id[14], '4');
    EXPECT_NE(a->id, b->id);

    auto list = store->list_workspaces();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].id, b->id);

    clock->set(clock->now_ms() + 3);
    auto again = store->upsert_workspace("/w/alpha");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->id, a->id);
    EXPECT_GT(again->last_opened_ms, a->last_opened_ms);
    list = store->list_workspaces();
    EXPECT_EQ((*list)[0].id, a->id);
    EXPECT_EQ((*list)[0], *again);

    auto root = store->upsert_workspace("/");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, "workspace");
}

TEST_F(ReviewStoreTest, UnknownWorkspaceIsNotFound) {
    auto store = open_store();
    auto r = store->get_workspace("nope");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), DaemonError::not_found("workspace not found: nope"));
}

TEST_F(ReviewStoreTest, DeleteRemovesNotesAndMarksAlsoForUnknownId) {
    auto store = open_store();
    auto ws = store->upsert_workspace("/w/alpha");
    ASSERT_TRUE(ws.has_value());
    for (const std::string& id : {ws->id, std::string("ghost")}) {
        query("INSERT INTO reviewed_hunks VALUES ('" + id +
              "', 'HEAD', 'a.rs', 'h1', 1);"
              "INSERT INTO review_notes (id, workspace_id, file_path, line_number, body, created_at_ms, updated_at_ms)"
              " VALUES ('n-" +
              id + "', '" + id + "', 'a.rs', 1, 'b', 1, 1);");
    }
    auto ghost = store->delete_workspace("ghost");
    ASSERT_TRUE(ghost.has_value());
    // The result tells whether a workspace row was removed; ghost's mark and note go although it
    // is false.
    EXPECT_FALSE(*ghost);
    EXPECT_EQ(query("SELECT count(*) FROM reviewed_hunks WHERE workspace_id='ghost';"), "0\n");
    EXPECT_EQ(query("SELECT count(*) FROM review_notes WHERE workspace_id='ghost';"), "0\n");

    auto real = store->delete_workspace(ws->id);
    ASSERT_TRUE(real.has_value());
    EXPECT_TRUE(*real);
    EXPECT_EQ(query("SELECT count(*) FROM reviewed_hunks; SELECT count(*) FROM review_notes;"), "0\n0\n");
    EXPECT_FALSE(store->get_workspace(ws->id).has_value());

    auto fresh = store->upsert_workspace("/w/alpha");
    ASSERT_TRUE(fresh.has_value());
    // Registering the folder again gives a new id, so the deleted one does not come back to life.
    EXPECT_NE(fresh->id, ws->id);
}

TEST_F(ReviewStoreTest, RowsSurviveReopen) {
    std::string id;
    {
        auto store = open_store();
        id = store->upsert_workspace("/w/alpha")->id;
    }
    auto store = open_store();
    auto r = store->get_workspace(id);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->root_path, fs::path("/w/alpha"));
    EXPECT_EQ(r->name, "alpha");
}

TEST_F(ReviewStoreTest, OpenFailuresAreReported) {
    testing::write_file(tmp.path() / "file", "x");
    auto under_file = ReviewStore::open(tmp.path() / "file/state.db", clock);
    ASSERT_FALSE(under_file.has_value());
    EXPECT_EQ(under_file.error().kind(), ErrorKind::Internal);  // ENOTDIR

    fs::create_directories(tmp.path() / "dir.db");
    // SQLite may refuse a folder at open or at the first use, so either message will do.
    auto on_dir = ReviewStore::open(tmp.path() / "dir.db", clock);
    ASSERT_FALSE(on_dir.has_value());
    EXPECT_TRUE(on_dir.error().message().starts_with("sqlite open failed: ") ||
                on_dir.error().message().starts_with("sqlite schema init failed: "))
        << on_dir.error().message();

    testing::write_file(tmp.path() / "garbage.db", std::string(4096, 'x'));
    auto garbage = ReviewStore::open(tmp.path() / "garbage.db", clock);
    ASSERT_FALSE(garbage.has_value());
    // SQLite reads the header only when a statement needs it, so the open passes and the schema
    // step fails.
    EXPECT_EQ(garbage.error().message(), "sqlite schema init failed: file is not a database");
}

TEST_F(ReviewStoreTest, ConcurrentRegistrationsOfOneFolderShareOneId) {
    auto store = open_store();
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector sized beforehand, so the ids need no lock.
    for (std::size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&, i] { ids[i] = store->upsert_workspace("/w/same")->id; });
    for (auto& t : threads) t.join();
    for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(query("SELECT count(*) FROM workspaces;"), "1\n");
}

// While it lives, SQLite's default VFS is the system's own, except that every write fails with
// the error number `failing` holds (none: 0), as the system's VFS fails when write() does.
class FailingWritesVfs {
public:
    FailingWritesVfs() { sqlite3_vfs_register(&shim(), 1); }
    ~FailingWritesVfs() { sqlite3_vfs_register(real(), 1); }
    FailingWritesVfs(const FailingWritesVfs&) = delete;
    FailingWritesVfs& operator=(const FailingWritesVfs&) = delete;

    // Static, so it outlasts the object and must be set back to 0 by the test.
    static inline std::atomic<int> failing{0};

private:
    // First called from shim(), before the wrapper is registered, and then remembered; a later
    // lookup of the default would find the wrapper, and xOpen would call itself without end.
    static sqlite3_vfs* real() {
        static sqlite3_vfs* const vfs = sqlite3_vfs_find(nullptr);
        return vfs;
    }
    // The methods of a kind of file (the system's VFS has several), with the write wrapped.
    struct Wrapped {
        sqlite3_io_methods methods;  // first: a file's methods pointer leads back to the whole
        const sqlite3_io_methods* real;
    };
    static int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 offset) {
        if (const int err = failing.load()) {
            // The store's error code takes the reason from errno, so it is set as a real failed
            // write() would leave it.
            errno = err;
            return SQLITE_IOERR_WRITE;
        }
        return reinterpret_cast<const Wrapped*>(f->pMethods)->real->xWrite(f, data, n, offset);
    }
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
        static std::mutex mutex;
        // Open files point into these elements, so the container must not move them when it grows;
        // a list does not.
        static std::list<Wrapped> kinds;
        const int rc = real()->xOpen(real(), name, file, flags, out_flags);
        if (rc != SQLITE_OK || file->pMethods == nullptr) return rc;
        std::lock_guard lock(mutex);
        // xOpen has just set the system's own table, so its address identifies the kind.
        auto kind =
            std::find_if(kinds.begin(), kinds.end(), [&](const Wrapped& w) { return w.real == file->pMethods; });
        if (kind == kinds.end()) {
            kinds.push_back({*file->pMethods, file->pMethods});
            kind = std::prev(kinds.end());
            kind->methods.xWrite = write;
        }
        file->pMethods = &kind->methods;
        return rc;
    }
    static sqlite3_vfs& shim() {
        static sqlite3_vfs vfs = [] {
            // The copy keeps the system's file size and other methods, so a file buffer fits the
            // system's xOpen.
            sqlite3_vfs v = *real();
            v.zName = "failing_writes";
            v.xOpen = open;
            return v;
        }();
        return vfs;
    }
};

// A write that fails for want of quota or space is InsufficientStorage with the system's reason;
// any other I/O error stays Internal. Nothing of a failed write is kept.
TEST_F(ReviewStoreTest, AWriteFailingForWantOfSpaceIsInsufficientStorage) {
    // Declared before the store, so it is the default at open and is destroyed after the store.
    const FailingWritesVfs vfs;
    auto opened = ReviewStore::open(db_path(), clock);
    ASSERT_TRUE(opened) << opened.error().debug_string();
    ReviewStore& store = **opened;
    auto ws = store.upsert_workspace(tmp.path());
    ASSERT_TRUE(ws);
    proto::review::CreateReviewNoteReq req{
        .file_path = "a.txt", .line_number = 1, .hunk_hash = std::nullopt, .code_snippet = "", .body = "kept"};
    ASSERT_TRUE(store.create_review_note(ws->id, req));
    // The VFS reports the same SQLite code for all three; only errno differs. The numbers in the
    // texts are Linux's, and EIO adds no reason.
    const struct {
        int err;
        DaemonError expected;
    } cases[] = {
        {EDQUOT, {ErrorKind::InsufficientStorage, "disk I/O error: Disk quota exceeded (os error 122)"}},
        {ENOSPC, {ErrorKind::InsufficientStorage, "disk I/O error: No space left on device (os error 28)"}},
        {EIO, DaemonError::internal("disk I/O error")},
    };
    for (const auto& c : cases) {
        FailingWritesVfs::failing = c.err;
        req.body = "lost";
        auto created = store.create_review_note(ws->id, req);
        // Reset before the assertion, which may leave the test with writes still failing.
        FailingWritesVfs::failing = 0;
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().debug_string(), c.expected.debug_string());
    }
    auto notes = store.list_review_notes(ws->id, std::nullopt, std::nullopt);
    ASSERT_TRUE(notes);
    ASSERT_EQ(notes->size(), 1u);
    EXPECT_EQ(notes->front().body, "kept");
}

}  // namespace
}  // namespace lurvik
