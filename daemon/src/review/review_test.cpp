/*
 * Checks notes and reviewed-hunk marks through the store's public calls, backed by a database file
 * in a temporary folder. Workspace ids such as w1 are used without being registered, as these
 * calls do not need a workspace row. SetUp opens the store, and reopen swaps it for a new one on
 * the same file. Marks are kept per workspace, baseline, file and hash, and a resolver passed with
 * each request supplies the hashes when a target to be marked lists none. The status filter at the
 * end is tested without a store.
 */
#include <gtest/gtest.h>

#include <thread>

#include "review/review_store.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using proto::review::CreateReviewNoteReq;
using proto::review::MarkReviewedReq;
using proto::review::ReviewNoteStatus;
using proto::review::ReviewTarget;
using proto::review::UpdateReviewNoteReq;
using testing::sh;
using testing::TempDir;

class ReviewNotesTest : public ::testing::Test {
protected:
    // Times move only when a test moves them.
    std::shared_ptr<testing::ManualWallClock> clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    void SetUp() override { reopen(); }
    void reopen() {
        // The old store goes first, so the new one gets its state from the file.
        store.reset();
        auto s = ReviewStore::open(db_path(), clock);
        ASSERT_TRUE(s.has_value()) << s.error().debug_string();
        store = std::move(*s);
    }
    fs::path db_path() const { return tmp.path() / "state.db"; }
    std::string query(const std::string& sql) {
        return sh(tmp.path(), "sqlite3 '" + db_path().string() + "' \"" + sql + "\"");
    }
    proto::review::ReviewNote create(const std::string& ws, const std::string& path, std::uint32_t line,
                                     const std::string& body = "note") {
        auto n = store->create_review_note(ws, CreateReviewNoteReq{path, line, std::nullopt, "", body});
        EXPECT_TRUE(n.has_value()) << n.error().debug_string();
        return *n;
    }
    std::set<std::string> hashes(const std::string& ws, const std::string& baseline, const std::string& path) {
        auto r = store->reviewed_hashes_for_file(ws, baseline, path);
        EXPECT_TRUE(r.has_value());
        // A set makes the comparison independent of order, but it would also hide a hash returned
        // twice.
        return {r->begin(), r->end()};
    }

    TempDir tmp;
    // Declared after tmp, so it is destroyed first and the database closes before its folder goes.
    std::shared_ptr<ReviewStore> store;
};

TEST_F(ReviewNotesTest, CreateNormalisesAndValidates) {
    auto n = store->create_review_note("w1", CreateReviewNoteReq{"//src/a.rs", 0, "", "  snip ", "  body\t"});
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->file_path, "src/a.rs");
    EXPECT_EQ(n->line_number, 1u);
    EXPECT_EQ(n->body, "body");
    EXPECT_EQ(n->hunk_hash, std::optional<std::string>(""));  // stored as sent, not NULL
    EXPECT_EQ(n->code_snippet, "  snip ");
    EXPECT_EQ(n->status, ReviewNoteStatus::Open);
    EXPECT_EQ(n->resolution_note, std::nullopt);
    EXPECT_EQ(n->created_at_ms, n->updated_at_ms);
    auto stored = store->get_review_note(n->id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(proto::to_json(*stored), proto::to_json(*n));
    // typeof tells an empty text from NULL, which would print as null.
    EXPECT_EQ(query("SELECT typeof(hunk_hash) FROM review_notes;"), "text\n");

    struct Bad {
        std::string path, body, message;
    };
    // The first case breaks both rules and expects the body's message, so the body is checked
    // first. In the second, /// is not empty until its slashes are stripped.
    for (const auto& b :
         std::vector<Bad>{{"", "   ", "review note body cannot be empty"}, {"///", "x", "file_path cannot be empty"}}) {
        auto r = store->create_review_note("w1", CreateReviewNoteReq{b.path, 3, std::nullopt, "", b.body});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), DaemonError::bad_request(b.message));
    }
    EXPECT_EQ(query("SELECT count(*) FROM review_notes;"), "1\n");
    // White space is part of a name: " a.rs" is not "a.rs".
    for (const std::string path : {" \u3000 ", " src/a.rs \n", "\ta.rs"}) {
        auto named = store->create_review_note("w1", CreateReviewNoteReq{path, 1, std::nullopt, "", "b"});
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->file_path, path);
    }
}

TEST_F(ReviewNotesTest, ListFiltersAndOrders) {
    auto b2 = create("w1", "b.rs", 2);
    auto a9 = create("w1", "a.rs", 9);
    auto a2_first = create("w1", "a.rs", 2);
    clock->set(clock->now_ms() + 3);
    auto a2_second = create("w1", "a.rs", 2);
    create("w2", "a.rs", 1);
    ASSERT_TRUE(store->update_review_note(a9.id, UpdateReviewNoteReq{ReviewNoteStatus::Resolved, {}, {}}));

    const auto ids = [](const std::vector<proto::review::ReviewNote>& v) {
        std::vector<std::string> out;
        for (const auto& n : v) out.push_back(n.id);
        return out;
    };
    auto all = store->list_review_notes("w1", std::nullopt, std::nullopt);
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(ids(*all), (std::vector<std::string>{a2_first.id, a2_second.id, a9.id, b2.id}));
    EXPECT_EQ(ids(*store->list_review_notes("w1", ReviewNoteStatus::Resolved, std::nullopt)),
              (std::vector<std::string>{a9.id}));
    EXPECT_EQ(ids(*store->list_review_notes("w1", ReviewNoteStatus::Open, std::string("a.rs"))),
              (std::vector<std::string>{a2_first.id, a2_second.id}));
    // The filter is compared as given: creating a note strips a leading slash, listing does not.
    EXPECT_TRUE(store->list_review_notes("w1", std::nullopt, std::string("/a.rs"))->empty());
}

TEST_F(ReviewNotesTest, UpdateMergesFieldsAndRefusesEmptyBody) {
    auto n = create("w1", "a.rs", 4, "first");
    // Needed for the strict comparison of updated_at_ms below.
    clock->set(clock->now_ms() + 2);
    auto resolved = store->update_review_note(n.id, UpdateReviewNoteReq{ReviewNoteStatus::Resolved, " done ", {}});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->status, ReviewNoteStatus::Resolved);
    EXPECT_EQ(resolved->resolution_note, std::optional<std::string>("done"));
    // A field absent from the request keeps its stored value.
    EXPECT_EQ(resolved->body, "first");
    EXPECT_GT(resolved->updated_at_ms, n.updated_at_ms);

    // Reopening keeps the resolution note; a blank one clears it.
    auto reopened = store->update_review_note(n.id, UpdateReviewNoteReq{ReviewNoteStatus::Open, {}, {}});
    EXPECT_EQ(reopened->resolution_note, std::optional<std::string>("done"));
    auto cleared = store->update_review_note(n.id, UpdateReviewNoteReq{{}, "   ", " second "});
    EXPECT_EQ(cleared->resolution_note, std::nullopt);
    EXPECT_EQ(cleared->body, "second");

    auto refused = store->update_review_note(n.id, UpdateReviewNoteReq{ReviewNoteStatus::Resolved, "x", " "});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), DaemonError::bad_request("review note body cannot be empty"));
    auto after = store->get_review_note(n.id);
    // The status and resolution note in the refused request were valid, yet they are not applied
    // either.
    EXPECT_EQ(proto::to_json(*after), proto::to_json(*cleared));

    auto missing = store->update_review_note("nope", UpdateReviewNoteReq{});
    EXPECT_EQ(missing.error(), DaemonError::not_found("review note not found: nope"));
    // Unknown texts in the status column read as Open.
    query("UPDATE review_notes SET status='resolved';");
    EXPECT_EQ(store->get_review_note(n.id)->status, ReviewNoteStatus::Open);
}

TEST_F(ReviewNotesTest, ConcurrentUpdatesOfOneNoteKeepEachOthersFields) {
    // Whether the two updates overlap is chance, so the race is tried 20 times, each on a fresh
    // note.
    for (int round = 0; round < 20; ++round) {
        auto n = create("w1", "a.rs", 1);
        std::thread a([&] {
            (void)store->update_review_note(n.id, UpdateReviewNoteReq{ReviewNoteStatus::Resolved, {}, {}});
        });
        // This thread sets only the resolution note and the other only the status. If both read
        // the note before either wrote, the later write would put back the old value of the
        // other's field.
        std::thread b([&] { (void)store->update_review_note(n.id, UpdateReviewNoteReq{{}, "why", {}}); });
        a.join();
        b.join();
        auto after = store->get_review_note(n.id);
        // Each update writes the whole note; the second one must see the first one's change.
        EXPECT_EQ(after->status, ReviewNoteStatus::Resolved);
        EXPECT_EQ(after->resolution_note, std::optional<std::string>("why"));
    }
}

TEST_F(ReviewNotesTest, DeleteOnlyWithinItsWorkspace) {
    auto n = create("w1", "a.rs", 1);
    // A note of another workspace gives false, as a missing one does, and no error.
    EXPECT_FALSE(*store->delete_review_note("w2", n.id));
    EXPECT_TRUE(store->get_review_note(n.id).has_value());
    EXPECT_TRUE(*store->delete_review_note("w1", n.id));
    EXPECT_EQ(store->get_review_note(n.id).error().kind(), ErrorKind::NotFound);
    EXPECT_FALSE(*store->delete_review_note("w1", n.id));
}

TEST_F(ReviewNotesTest, MarksWithResolverBaselinesAndWholeFileUnmark) {
    int resolver_calls = 0;
    const auto resolver = [&](const std::string& path) -> std::vector<std::string> {
        // Counting the calls shows when the store asks: once for a.rs, which lists no hashes, and
        // not for b.rs, which does.
        ++resolver_calls;
        if (path == "a.rs") return {"h1", "h2"};
        return {};
    };
    ASSERT_TRUE(store->apply_mark_reviewed(
        "w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {}}, ReviewTarget{"b.rs", {"hb", "hb"}}}, true}, resolver));
    EXPECT_EQ(resolver_calls, 1);
    EXPECT_EQ(hashes("w1", "HEAD", "a.rs"), (std::set<std::string>{"h1", "h2"}));
    EXPECT_EQ(hashes("w1", "HEAD", "b.rs"), (std::set<std::string>{"hb"}));
    EXPECT_TRUE(hashes("w1", "main", "a.rs").empty());
    // This mark under another baseline must outlive the unmarking under HEAD below.
    ASSERT_TRUE(
        store->apply_mark_reviewed("w1", MarkReviewedReq{"main", {ReviewTarget{"a.rs", {"old"}}}, true}, resolver));

    auto all = store->reviewed_hashes_for_workspace("w1", "HEAD");
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 2u);
    EXPECT_EQ(all->at("a.rs").size(), 2u);

    // Unmarking one hash, then a whole file (the resolver is not asked).
    ASSERT_TRUE(
        store->apply_mark_reviewed("w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {"h1"}}}, false}, resolver));
    EXPECT_EQ(hashes("w1", "HEAD", "a.rs"), (std::set<std::string>{"h2"}));
    // With no hashes listed, unmarking removes what is left of the file, here h2.
    ASSERT_TRUE(store->apply_mark_reviewed("w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {}}}, false}, resolver));
    EXPECT_EQ(resolver_calls, 1);
    EXPECT_TRUE(hashes("w1", "HEAD", "a.rs").empty());
    EXPECT_EQ(hashes("w1", "main", "a.rs"), (std::set<std::string>{"old"}));
}

TEST_F(ReviewNotesTest, FailingMarkRequestRollsBackWhole) {
    ASSERT_TRUE(store->apply_mark_reviewed("w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {"keep"}}}, true},
                                           [](const std::string&) { return std::vector<std::string>{}; }));
    // A trigger makes the second target's write fail inside the database.
    query(
        "CREATE TRIGGER refuse_bad BEFORE INSERT ON reviewed_hunks WHEN NEW.file_path = 'bad.rs' "
        "BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    reopen();
    // RAISE(ABORT) undoes only its own statement, so a row already written for a.rs goes away only
    // if the store rolls back the whole transaction.
    auto r = store->apply_mark_reviewed(
        "w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {"new"}}, ReviewTarget{"bad.rs", {"x"}}}, true},
        [](const std::string&) { return std::vector<std::string>{}; });
    ASSERT_FALSE(r.has_value());
    // The trigger's text becomes the message; a constraint failure is neither a full disk nor an
    // I/O error, so the kind is Internal.
    EXPECT_EQ(r.error(), DaemonError::internal("refused by test"));
    EXPECT_EQ(hashes("w1", "HEAD", "a.rs"), (std::set<std::string>{"keep"}));

    // Another mark request: a.rs lists no hashes and the resolver finds none, so it is the insert
    // for bad.rs that fails.
    auto unmark = store->apply_mark_reviewed(
        "w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {}}, ReviewTarget{"bad.rs", {"x"}}}, true},
        [](const std::string&) { return std::vector<std::string>{}; });
    EXPECT_FALSE(unmark.has_value());
    // The store is usable afterwards: no transaction was left open.
    ASSERT_TRUE(store->apply_mark_reviewed("w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {}}}, false},
                                           [](const std::string&) { return std::vector<std::string>{}; }));
    // The whole-file unmark has removed keep, the mark that both failures left alone.
    EXPECT_TRUE(hashes("w1", "HEAD", "a.rs").empty());
}

TEST_F(ReviewNotesTest, NotesAndMarksSurviveReopen) {
    auto n = create("w1", "a.rs", 7, "kept");
    ASSERT_TRUE(store->apply_mark_reviewed("w1", MarkReviewedReq{"HEAD", {ReviewTarget{"a.rs", {"h"}}}, true},
                                           [](const std::string&) { return std::vector<std::string>{}; }));
    reopen();
    auto again = store->get_review_note(n.id);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(proto::to_json(*again), proto::to_json(n));
    EXPECT_EQ(hashes("w1", "HEAD", "a.rs"), (std::set<std::string>{"h"}));
}

TEST(NoteStatusFilter, AcceptsTwoSpellingsEach) {
    using O = std::optional<std::string>;
    EXPECT_EQ(note_status_filter(O("open")), ReviewNoteStatus::Open);
    EXPECT_EQ(note_status_filter(O("Resolved")), ReviewNoteStatus::Resolved);
    // Matching goes by exact spelling, so OPEN is unknown. Unknown or empty text gives nullopt,
    // the same as no text at all, and list_review_notes takes nullopt as no status filter.
    EXPECT_EQ(note_status_filter(O("OPEN")), std::nullopt);
    EXPECT_EQ(note_status_filter(O("")), std::nullopt);
    EXPECT_EQ(note_status_filter(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace lurvik
