/*
 * Checks which events a bus subscriber receives for each kind of change, and in what order. A
 * fixture builds a temporary repository and connects a real inotify watcher, a terminal manager on
 * fake ptys and the announcer to one bus. Each table case makes its change in a fresh fixture,
 * either letting the watcher find it or calling the announcer as a route would, and the drained
 * envelopes are compared as text once the random ids are replaced. A second test looks at the exit
 * code in an ended session's record.
 */
#include "state/change_announcer.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/disk_hash.h"
#include "fs_ops/fs_ops.h"
#include "git_ops/index/staging.h"
#include "review/review_store.h"
#include "review_overview/review_marking.h"
#include "state/event_bus.h"
#include "testing/engine_test_support.h"
#include "testing/fake_pty.h"
#include "testing/test_os_env.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// A workspace (a repository with one committed file, a.txt, holding "one\n") with the engines
// that change it reporting to one announcer, and a subscriber of the bus it announces on.
struct Workspace {
    // The base commit is made before the watch starts, so the set-up is not among the changes a
    // case sees.
    Workspace() {
        testing::sh(dir.path(), "git init -q . && printf 'one\\n' > a.txt && git add a.txt && git commit -qm base");
        auto opened = ReviewStore::open(data.path() / "state.db", os.wall_clock);
        EXPECT_TRUE(opened.has_value());
        store = std::move(*opened);
        auto record = store->upsert_workspace(root);
        EXPECT_TRUE(record.has_value());
        id = record->id;
        watcher.watch(id, root);
        watcher.sync();
    }

    // Every envelope announced since the last forget(), as "workspace event-json" lines.
    const std::vector<std::string>& received() {
        // Any result that is not an envelope ends the drain. What was taken stays in `lines`, so
        // polling this method loses nothing: a later call returns the earlier lines as well.
        for (;;) {
            auto r = subscriber.try_receive();
            auto* env = std::get_if<EnvelopePtr>(&r);
            if (!env) return lines;
            lines.push_back((*env)->workspace_id.value_or("*") + " " + proto::to_json((*env)->event));
        }
    }
    void forget() {
        // Drains first; otherwise envelopes still queued would turn up in the next received().
        received();
        lines.clear();
    }

    // Lets the watcher report what it read of the disk so far.
    void flush_watcher() {
        watcher.sync();
        watcher.sync();
        // The watcher reads the manual clock, so its time moves only here, by one tick, and no
        // test has to sleep for it.
        clock->advance(watcher::WatcherOptions{}.tick);
        watcher.sync();
        watcher.sync();
    }

    // The order of the members matters: root reads dir, the bus takes its clock from os, and the
    // watcher and the terminals need the announcer. Destruction runs backwards, so both are gone
    // before the announcer, the bus and the temporary folders.
    TempDir dir, data;
    std::filesystem::path root = std::filesystem::canonical(dir.path());
    OsEnv os = testing::test_os_env();
    std::shared_ptr<EventBus> bus = std::make_shared<EventBus>(os.wall_clock);
    // Subscribed before anything can be emitted, so no event is missed.
    EventReceiver subscriber = bus->receiver();
    std::shared_ptr<ChangeAnnouncer> announcer = std::make_shared<ChangeAnnouncer>(bus);
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
    watcher::WatcherManager watcher{announcer, watcher::make_inotify_backend(), watcher::WatcherOptions{}, clock};
    std::shared_ptr<testing::FakePtySystem> ptys = std::make_shared<testing::FakePtySystem>();
    // The lambda is called on the spot and reads os and ptys, which are declared above and so
    // already built.
    TerminalManager terminals{announcer, [this] {
                                  TerminalManagerOptions o = terminal_options(os, 0);
                                  o.pty = ptys;
                                  return o;
                              }()};
    std::shared_ptr<ReviewStore> store;
    std::string id;
    std::vector<std::string> lines;
};

// Each kind of change, made for real and reported as the daemon reports it, and what a
// subscriber then receives ("W" stands for the workspace's id, "S" for a terminal session's).
TEST(ChangeAnnouncer, EachChangeReachesSubscribersAsItsEventsInOrder) {
    // Lines are compared as text, so the order of the JSON fields and a written-out null count
    // too.
    const std::string fs_a = R"(W {"type":"FsChanged","payload":{"paths":["a.txt"]}})";
    const std::string git = R"(W {"type":"GitStateChanged"})";
    const std::string review = R"(W {"type":"ReviewStateChanged","payload":{"file_path":null}})";
    struct Case {
        const char* change;
        std::function<std::string(Workspace&)> make;  // returns the session's id, when one is made
        // An entry that ends in a comma is matched only as the start of a line, every other entry
        // as the whole line.
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"an outside write",
         [](Workspace& w) {
             // Nothing is told to the announcer directly: the watcher has to notice the write and
             // supply the hash.
             testing::write_file(w.root / "a.txt", "two\n");
             w.flush_watcher();
             return "";
         },
         {fs_a,
          R"(W {"type":"FileExternalModified","payload":{"path":"a.txt","disk_hash":")" + sha256_hex("two\n") + "\"}}",
          git, review}},
        {"an outside delete: no hash for what is gone",
         [](Workspace& w) {
             std::filesystem::remove(w.root / "a.txt");
             w.flush_watcher();
             return "";
         },
         {fs_a, git, review}},
        {"an outside stage (git add)",
         [](Workspace& w) {
             testing::sh(w.root, "printf 'two\\n' > a.txt");
             w.flush_watcher();
             // Drops the events of the edit itself, so that only what git add causes is left to
             // compare.
             w.forget();
             // No route has kept a stamp in this workspace, so the watcher's report is announced.
             testing::sh(w.root, "git add a.txt");
             w.flush_watcher();
             return "";
         },
         {git, review}},
        {"a write through the API",
         [](Workspace& w) {
             const testing::TempDir data;
             const fs_ops::InPlaceWrites in_place(data.path() / "in-place-writes");
             EXPECT_TRUE(fs_ops::write_file(
                             w.root,
                             {.path = "a.txt", .content = "two\n", .expected_disk_hash = std::nullopt, .force = false},
                             in_place)
                             .has_value());
             // No flush follows, so only the route's own report is compared, not the watcher's
             // view of the same write.
             w.announcer->file_written(w.id, "a.txt");
             return "";
         },
         {fs_a, git, review}},
        {"a rename through the API",
         [](Workspace& w) {
             EXPECT_TRUE(fs_ops::rename_entry(w.root, {.from_path = "a.txt", .to_path = "b.txt"}).has_value());
             // The expected list has no review event: entries_changed() announces the paths and
             // git's state only.
             w.announcer->entries_changed(w.id, {"a.txt", "b.txt"});
             return "";
         },
         {R"(W {"type":"FsChanged","payload":{"paths":["a.txt","b.txt"]}})", git}},
        {"a stage, which the watcher then sees too: announced once",
         [](Workspace& w) {
             testing::write_file(w.root / "a.txt", "two\n");
             w.flush_watcher();
             w.forget();
             EXPECT_TRUE(stage_files(w.root, {"a.txt"}, *w.os.processes).has_value());
             // Keeps the stamp of the new index and announces it. The flush below makes the
             // watcher report the same state, which matches the stamp, so one pair of events
             // arrives and not two.
             w.announcer->index_changed(w.id, w.root);
             w.flush_watcher();
             return "";
         },
         {git, review}},
        {"a commit, which the watcher then sees too: announced once",
         [](Workspace& w) {
             testing::sh(w.root, "printf 'two\\n' > a.txt && git add a.txt");
             w.flush_watcher();
             w.forget();
             testing::sh(w.root, "git -c user.name=T -c user.email=t@e commit -qm two");
             // Reported after the commit, so the stamp is of the state the commit left and the
             // watcher's report matches it.
             w.announcer->index_changed(w.id, w.root);
             w.flush_watcher();
             return "";
         },
         {git, review}},
        {"an outside stage after one of the daemon's own: announced",
         [](Workspace& w) {
             testing::sh(w.root, "printf 'two\\n' > a.txt && printf 'new\\n' > b.txt");
             EXPECT_TRUE(stage_files(w.root, {"a.txt"}, *w.os.processes).has_value());
             w.announcer->index_changed(w.id, w.root);
             w.flush_watcher();
             // Clears the pair announced for a.txt; its stamp stays with the announcer.
             w.forget();
             // Staging b.txt moves the git state away from the kept stamp, so the watcher's report
             // is announced this time.
             testing::sh(w.root, "git add b.txt");
             w.flush_watcher();
             return "";
         },
         {git, review}},
        {"a discard",
         [](Workspace& w) {
             testing::write_file(w.root / "a.txt", "two\n");
             EXPECT_TRUE(discard_files(w.root, {"a.txt"}, *w.os.trash).has_value());
             w.announcer->files_discarded(w.id, {"a.txt"});
             return "";
         },
         {fs_a, git, review}},
        {"a hunk discarded, leaving a file with a hash",
         [](Workspace& w) {
             // No hunk is applied on disk; the report alone is under test. The hash event comes
             // first, and the review event names the file.
             w.announcer->hunk_applied(w.id, w.root, "a.txt", sha256_hex("one\n"));
             return "";
         },
         {R"(W {"type":"FileExternalModified","payload":{"path":"a.txt","disk_hash":")" + sha256_hex("one\n") + "\"}}",
          git, R"(W {"type":"ReviewStateChanged","payload":{"file_path":"a.txt"}})"}},
        {"a hunk staged, the file unchanged",
         [](Workspace& w) {
             // Without a hash there is no FileExternalModified, so open editors are not told of a
             // change.
             w.announcer->hunk_applied(w.id, w.root, "a.txt", std::nullopt);
             return "";
         },
         {git, R"(W {"type":"ReviewStateChanged","payload":{"file_path":"a.txt"}})"}},
        {"a mark",
         [](Workspace& w) {
             testing::write_file(w.root / "a.txt", "two\n");
             proto::review::MarkReviewedReq req{.baseline_ref = "HEAD", .targets = {{"a.txt", {}}}, .reviewed = true};
             EXPECT_TRUE(mark_reviewed_and_recompute(*w.store, w.id, w.root, req).has_value());
             // The edit above is never flushed, so the mark's review event stands alone.
             w.announcer->hunks_marked(w.id);
             return "";
         },
         {review}},
        {"a note",
         [](Workspace& w) {
             auto note = w.store->create_review_note(w.id, {.file_path = "a.txt",
                                                            .line_number = 1,
                                                            .hunk_hash = std::nullopt,
                                                            .code_snippet = "",
                                                            .body = "why?"});
             EXPECT_TRUE(note.has_value());
             w.announcer->note_changed(w.id, note->file_path);
             return "";
         },
         {R"(W {"type":"ReviewNotesChanged","payload":{"file_path":"a.txt"}})"}},
        {"a terminal ending",
         [](Workspace& w) {
             auto session = w.terminals.create_session(w.id, w.root, {});
             EXPECT_TRUE(session.has_value());
             // Creating the session announced a TerminalUpdated of its own, which would satisfy
             // the wait below before the shell has ended.
             w.forget();
             w.ptys->last()->finish(3);
             // The end may be announced some time after finish() returns, hence the polling.
             EXPECT_TRUE(testing::wait_for([&] { return !w.received().empty(); }));
             return session->id;
         },
         {R"(W {"type":"TerminalUpdated","payload":{"session":{"id":"S","workspace_id":"W",)"}},
        {"a terminal closed",
         [](Workspace& w) {
             auto session = w.terminals.create_session(w.id, w.root, {});
             EXPECT_TRUE(session.has_value());
             // The opening is not forgotten here, so its TerminalUpdated is expected ahead of the
             // removal.
             EXPECT_TRUE(w.terminals.close_session(session->id));
             return session->id;
         },
         {R"(W {"type":"TerminalUpdated","payload":{"session":{"id":"S","workspace_id":"W",)",
          R"(W {"type":"TerminalRemoved","payload":{"session_id":"S"}})"}},
    };
    for (const auto& c : cases) {
        // A new fixture for each case, so no stamp, session or queued event carries over.
        Workspace w;
        const std::string session = c.make(w);
        std::vector<std::string> got = w.received();
        for (auto& line : got) {
            for (auto [from, to] : {std::pair{w.id, std::string("W")}, std::pair{session, std::string("S")}}) {
                // Cases without a session return an empty id. An empty string is found at every
                // position, and each replacement would lengthen the line, so the loop below would
                // not end.
                if (from.empty()) continue;
                // The search resumes after the inserted letter: an id found at 0 becomes "W" and
                // the next search starts at 1.
                for (auto at = line.find(from); at != std::string::npos; at = line.find(from, at + to.size()))
                    line.replace(at, from.size(), to);
            }
        }
        // A session's record is long; its start says enough.
        for (std::size_t i = 0; i < got.size() && i < c.expected.size(); ++i)
            if (got[i].starts_with(c.expected[i]) && c.expected[i].ends_with(",")) got[i] = c.expected[i];
        // Whole vectors are compared, so a missing, extra or misplaced event fails; the case's
        // name says which one.
        EXPECT_EQ(got, c.expected) << c.change;
    }
}

// An ended session's record says so, with the shell's exit code.
TEST(ChangeAnnouncer, ATerminalEndingCarriesTheExitCode) {
    Workspace w;
    auto session = w.terminals.create_session(w.id, w.root, {});
    ASSERT_TRUE(session.has_value());
    // Leaves the ending as the only event to come.
    w.forget();
    w.ptys->last()->finish(3);
    ASSERT_TRUE(testing::wait_for([&] { return !w.received().empty(); }));
    const std::vector<std::string> got = w.received();
    // Stops the test here on any other count, since got[0] is read next.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find(R"("exited":true,"exit_code":3)"), std::string::npos) << got[0];
}

}  // namespace
}  // namespace lurvik
