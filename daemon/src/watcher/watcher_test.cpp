#include "watcher/watcher.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "base/disk_hash.h"
#include "base/git_readable.h"
#include "base/temp_names.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik::watcher {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

const auto steady_clock = std::make_shared<const SteadyClock>();

// Records reports as "id what[ detail]" lines: "git", "files <paths>", "content <path> <hash>"
// (one for each file with a hash, right after its batch's "files" line).
class RecordingSink : public WatchReports {
public:
    void git_state_changed(const std::string& id) override {
        std::lock_guard lock(mu);
        lines.push_back(id + " git");
        cv.notify_all();
    }
    void files_changed(const std::string& id, const std::vector<ChangedFile>& files) override {
        std::lock_guard lock(mu);
        std::string line = id + " files";
        std::vector<std::string> paths;
        for (const auto& f : files) {
            line += " " + f.path;
            paths.push_back(f.path);
        }
        lines.push_back(line);
        for (const auto& f : files)
            if (f.disk_hash) lines.push_back(id + " content " + f.path + " " + f.disk_hash->substr(0, 8));
        batches.push_back(std::move(paths));
        cv.notify_all();
    }

    // Waits until `pred(lines)` holds or the time runs out.
    template <class Pred>
    bool wait_for(Pred pred, std::chrono::milliseconds limit = 5000ms) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, limit, [&] { return pred(lines); });
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mu);
        return std::exchange(lines, {});
    }
    std::set<std::string> changed_paths() {
        std::lock_guard lock(mu);
        std::set<std::string> out;
        for (const auto& b : batches) out.insert(b.begin(), b.end());
        return out;
    }
    std::size_t batch_count() {
        std::lock_guard lock(mu);
        return batches.size();
    }

    void paths_changed(const std::string& id, const std::vector<std::string>& paths) override {
        std::lock_guard lock(mu);
        handed.push_back(id + ":" + ::testing::PrintToString(paths));
    }
    std::vector<std::string> take_handed() {
        std::lock_guard lock(mu);
        return std::exchange(handed, {});
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
    std::vector<std::vector<std::string>> batches;
    std::vector<std::string> handed;  // "id:paths" per paths_changed call
};

bool contains(const std::vector<std::string>& lines, const std::string& needle) {
    return std::find(lines.begin(), lines.end(), needle) != lines.end();
}

std::string short_hash(const std::string& text) { return sha256_hex(text).substr(0, 8); }

struct Fixture {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    // Stands still: the watcher flushes and polls only when a test moves it on.
    std::shared_ptr<testing::ManualClock> clock = std::make_shared<testing::ManualClock>();
};

// Returns once the watcher has read the kernel's events for every change made before the
// call: the first command is handled before the wait that reads them, the second after it.
void settle(WatcherManager& m) {
    m.sync();
    m.sync();
}

// Moves the watcher's clock on by `by` once the changes made so far are read, and returns
// once the watcher has acted on the new time (a flush, a rescan of a degraded workspace).
void advance(WatcherManager& m, testing::ManualClock& clock, std::chrono::milliseconds by) {
    settle(m);
    clock.advance(by);
    settle(m);
}

// A slow tick, so that writes made right after a flush surely share the next window.
constexpr WatcherOptions kSlowTick{.tick = std::chrono::milliseconds(600), .degraded_poll = std::chrono::seconds(2)};

// Returns right after a flush: a marker file's group has just arrived.
void align_to_flush(RecordingSink& sink, const std::filesystem::path& root) {
    static int n = 0;
    const std::string name = "sync-" + std::to_string(++n);
    testing::write_file(root / name, "s");
    ASSERT_TRUE(sink.wait_for([&](auto& l) {
        return std::any_of(l.begin(), l.end(),
                           [&](const std::string& x) { return x.starts_with("ws files") && x.ends_with(" " + name); });
    }));
    sink.take();
}

TEST(WatchIgnoreRule, Table) {
    struct Case {
        const char* path;
        bool ignored;
    };
    const Case cases[] = {
        {"/w/src/a.rs", false},
        // Files of the working tree, whatever their name: a tracked one must be reported.
        {"/w/.DS_Store", false},
        {"/w/Cargo.lock", false},
        {"/w/sub/yarn.lock", false},
        {"/w/.lock", false},
        {"/w/.git-lock/x.lock", false},
        // Git's own lock files, in its folder or a nested repository's.
        {"/w/.git/index.lock", true},
        {"/w/.git/refs/heads/main.lock", true},
        {"/w/vendor/lib/.git/index.lock", true},
        {"/w/.git", true},
        {"/w/.git/index", false},
        {"/w/.git/objects/ab/cd", true},
        {"/w/.git/logs/HEAD", true},
        {"/w/.git/hooks", true},
        {"/w/a/node_modules/x.js", true},
        {"/w/target", true},
        {"/w/x/.venv/y", true},
        {"/w/__pycache__/m.pyc", true},
        {"/w/targets/x", false},
        {"/w/.gitignore", false},
        {"/elsewhere/node_modules", true},
        {"/w/lockfile", false},
        {"/w/.a.txt.0123456789abcdef.tmp", true},
        {"/w/sub/.x.ffffffffffffffff.tmp", true},
        {"/w/a.txt.0123456789abcdef.tmp", false},
        {"/w/.a.txt.0123456789abcdeg.tmp", false},
        {"/w/.a.txt.0123456789abcde.tmp", false},
        {"/w/.0123456789abcdef.tmp", false},
    };
    for (const auto& c : cases) EXPECT_EQ(should_ignore_watch_path("/w", c.path), c.ignored) << c.path;
}

TEST(Watcher, BatchesChangesIntoOrderedEvents) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / "a.txt", "old");
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, f.clock);
    m.watch("ws", dir.path());
    ASSERT_TRUE(m.is_watched("ws"));

    testing::write_file(dir / "a.txt", "one");
    testing::write_file(dir / "a.txt", "two");
    testing::write_file(dir / "node_modules/pkg/x.js", "ignored");
    testing::write_file(dir / "deps.lock", "reported");
    testing::write_file(dir / "x\\y", "own name");
    settle(m);
    EXPECT_TRUE(f.sink->take().empty()) << "nothing before the tick";
    advance(m, *f.clock, kSlowTick.tick);
    const auto lines = f.sink->take();
    // Nothing under node_modules is named; a lock file of the working tree is, and a name with a
    // backslash is reported as it is spelt.
    EXPECT_EQ(lines, (std::vector<std::string>{"ws files a.txt deps.lock x\\y", "ws content a.txt " + short_hash("two"),
                                               "ws content deps.lock " + short_hash("reported"),
                                               "ws content x\\y " + short_hash("own name")}));
}

// A catch-up hands the paths changed so far to the sink at once; the tick still reports them all,
// and hands over only what the catch-up did not, or what changed again after it.
TEST(Watcher, CatchUpHandsOverChangedPathsBeforeTheTick) {
    Fixture f;
    TempDir dir;
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, f.clock);
    m.watch("ws", dir.path());
    ASSERT_TRUE(m.is_watched("ws"));
    const auto list = [](std::vector<std::string> paths) { return "ws:" + ::testing::PrintToString(paths); };

    testing::write_file(dir / "a.txt", "1");
    testing::write_file(dir / "sub/b.txt", "1");  // in a folder made after the watch
    m.catch_up("ws");
    EXPECT_EQ(f.sink->take_handed(), (std::vector<std::string>{list({"a.txt", "sub", "sub/b.txt"})}));
    EXPECT_TRUE(f.sink->take().empty()) << "events wait for the tick";
    m.catch_up("ws");
    EXPECT_TRUE(f.sink->take_handed().empty()) << "nothing new";
    m.catch_up("elsewhere");

    testing::write_file(dir / "c.txt", "1");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_EQ(f.sink->take_handed(), (std::vector<std::string>{list({"c.txt"})}));
    EXPECT_EQ(f.sink->changed_paths(), (std::set<std::string>{"a.txt", "c.txt", "sub", "sub/b.txt"}));

    // A path handed over and changed again before the tick is handed over again.
    testing::write_file(dir / "a.txt", "2");
    m.catch_up("ws");
    testing::write_file(dir / "a.txt", "3");
    testing::write_file(dir / "d.txt", "1");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_EQ(f.sink->take_handed(), (std::vector<std::string>{list({"a.txt"}), list({"a.txt", "d.txt"})}));
    EXPECT_TRUE(contains(f.sink->take(), "ws content a.txt " + short_hash("3")));
}

// The rule files git reads in every folder that it could not be handed, or that are links, as
// the watcher last saw them: found by the first walk, by events after it (also in folders made
// later, and of a file that grew huge), and dropped or moved with their folder.
TEST(Watcher, KeepsTheRuleFilesGitCouldNotBeHanded) {
    Fixture f;
    TempDir dir;
    const auto root = dir.path();
    std::filesystem::create_directories(root / "sub");
    testing::write_file(root / ".gitignore", "*.o\n");
    ASSERT_EQ(::mkfifo((root / "sub" / ".gitattributes").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / "sub" / "data.fifo").c_str(), 0600), 0);
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, f.clock);
    const auto seen = [&] {
        m.catch_up("ws");
        std::set<std::string> out;
        if (auto files = m.git_rule_files_to_check("ws"))
            for (const auto& p : *files) out.insert(std::filesystem::relative(p, root).string());
        return out;
    };
    EXPECT_FALSE(m.git_rule_files_to_check("ws").has_value()) << "not watched yet";
    m.watch("ws", root);
    EXPECT_EQ(seen(), (std::set<std::string>{"sub/.gitattributes"})) << "only names git reads";

    ASSERT_EQ(::mkfifo((root / ".gitattributes").c_str(), 0600), 0);
    std::filesystem::create_directories(root / "new" / "deeper");
    ASSERT_EQ(::mkfifo((root / "new" / "deeper" / ".gitignore").c_str(), 0600), 0);
    std::filesystem::create_symlink("elsewhere", root / "sub" / ".gitignore");
    EXPECT_EQ(seen(), (std::set<std::string>{".gitattributes", "new/deeper/.gitignore", "sub/.gitattributes",
                                             "sub/.gitignore"}));

    std::filesystem::remove(root / ".gitattributes");
    std::filesystem::remove_all(root / "new");
    ::truncate((root / ".gitignore").c_str(), static_cast<off_t>(kGitTextFileLimit) + 1);
    EXPECT_EQ(seen(), (std::set<std::string>{".gitignore", "sub/.gitattributes", "sub/.gitignore"}));
    ::truncate((root / ".gitignore").c_str(), 4);
    std::filesystem::rename(root / "sub", root / "moved");
    EXPECT_EQ(seen(), (std::set<std::string>{"moved/.gitattributes", "moved/.gitignore"}))
        << "followed with their folder";

    m.unwatch("ws");
    m.sync();
    EXPECT_FALSE(m.git_rule_files_to_check("ws").has_value());
}

// A file written the daemon's way (a temporary file beside it, renamed into place) is
// announced under its own name only.
TEST(Watcher, OwnTemporaryFilesAreNeverAnnounced) {
    Fixture f;
    TempDir dir;
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, steady_clock);
    m.watch("ws", dir.path());
    ASSERT_TRUE(m.is_watched("ws"));
    align_to_flush(*f.sink, dir.path());

    const auto temp = dir / atomic_write_temp_name("a.txt", 0x0123456789abcdefULL);
    testing::write_file(temp, "new");
    std::filesystem::rename(temp, dir / "a.txt");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) { return contains(l, "ws files a.txt"); }));
    EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws files a.txt", "ws content a.txt " + short_hash("new")}));
}

// Files named like the temporary files of the daemon's writes are the user's unless a record
// proves otherwise (and the start, not the watcher, reads the records): watching a workspace
// (registered, or the daemon started) removes none of them, tracked or not, in git's folders or
// out of them.
TEST(Watcher, FilesNamedLikeTemporaryFilesAreLeftAloneWhenWatchingStarts) {
    Fixture f;
    TempDir dir;
    const std::vector<std::string> kept = {
        ".k2.txt.a06b5bf25766918e.tmp",
        ".draft.0123456789abcdef.tmp",
        "sub/.a.b.0000000000000000.tmp",
        "src/deep/.main.rs.0123456789abcdef.tmp",
        "k2.txt.a06b5bf25766918e.tmp",
        ".k2.txt.A06B5BF25766918E.tmp",
        "src/deep/main.rs",
        ".git/.HEAD.0123456789abcdef.tmp",
        "vendor/lib/.git/.index.0123456789abcdef.tmp",
    };
    for (const auto& p : kept) testing::write_file(dir / p, "mine");
    std::filesystem::create_directories(dir / ".d.0123456789abcdef.tmp");
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, steady_clock);
    m.watch("ws", dir.path());
    settle(m);
    for (const auto& p : kept) EXPECT_TRUE(std::filesystem::exists(dir / p)) << p;
    EXPECT_TRUE(std::filesystem::is_directory(dir / ".d.0123456789abcdef.tmp"));
}

TEST(Watcher, GitStateChangesAreReportedAndOtherGitFilesAreNot) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / ".git/HEAD", "ref: refs/heads/main\n");
    testing::write_file(dir / ".git/index", "i0");
    testing::write_file(dir / ".git/config", "c");
    std::filesystem::create_directories(dir / ".git/refs/heads");
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, f.clock);
    m.watch("ws", dir.path());
    m.sync();

    testing::write_file(dir / ".git/index.lock", "i1");
    std::filesystem::rename(dir / ".git/index.lock", dir / ".git/index");
    testing::write_file(dir / ".gitignore", "x\n");
    advance(m, *f.clock, kSlowTick.tick);
    auto lines = f.sink->take();
    EXPECT_EQ(lines, (std::vector<std::string>{"ws git", "ws files .gitignore",
                                               "ws content .gitignore " + short_hash("x\n")}));

    // A branch file alone leaves HEAD and the index untouched and is git state all the same, as
    // are packed refs, the worktrees' records, the configuration (an upstream set, an excludes
    // file named) and the repository's own ignore and attribute rules.
    for (const char* name : {"refs/heads/main", "packed-refs", "worktrees", "config", "config.worktree", "info/exclude",
                             "info/attributes"}) {
        SCOPED_TRACE(name);
        if (std::string(name) == "worktrees") std::filesystem::create_directories(dir / ".git/worktrees/wt");
        else testing::write_file(dir / ".git" / name, "abc\n");
        advance(m, *f.clock, kSlowTick.tick);
        EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws git"}));
    }
    testing::write_file(dir / ".git/config.lock", "locked");
    testing::write_file(dir / ".git/index.lock", "locked");
    advance(m, *f.clock, kSlowTick.tick);
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_TRUE(f.sink->take().empty());
}

TEST(Watcher, ARepositoryMadeInTheRootIsTheOneWhoseStateIsReported) {
    Fixture f;
    TempDir outer;
    const auto root = outer / "sub";
    testing::write_file(outer / ".git/HEAD", "ref: refs/heads/main\n");
    testing::write_file(outer / ".git/index", "i0");
    std::filesystem::create_directories(outer / ".git/refs/heads");
    testing::write_file(root / "a.txt", "a");
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, f.clock);
    m.watch("ws", root, GitFolders{outer / ".git", outer / ".git"});
    m.sync();

    // `git init` in the root: git finds that repository from it now.
    std::filesystem::create_directories(root / ".git/refs/heads");
    testing::write_file(root / ".git/HEAD", "ref: refs/heads/main\n");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws git"}));
    for (const char* name : {"index", "refs/heads/main"}) {
        SCOPED_TRACE(name);
        testing::write_file(root / ".git" / name, "x");
        advance(m, *f.clock, kSlowTick.tick);
        EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws git"}));
    }
    // The outer repository's state is no longer the workspace's.
    testing::write_file(outer / ".git/index", "i1");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_TRUE(f.sink->take().empty());

    // Removed, the outer repository is the one again.
    std::filesystem::remove_all(root / ".git");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws git"}));
    testing::write_file(outer / ".git/index", "i2");
    advance(m, *f.clock, kSlowTick.tick);
    EXPECT_EQ(f.sink->take(), (std::vector<std::string>{"ws git"}));
}

TEST(Watcher, BurstOfWritesLosesNoPath) {
    Fixture f;
    TempDir dir;
    WatcherManager m(f.sink, make_inotify_backend(), WatcherOptions{}, steady_clock);
    m.watch("ws", dir.path());
    m.sync();
    constexpr int kFiles = 5000;
    std::set<std::string> expected;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".txt";
        testing::write_file(dir / name, "content " + std::to_string(i));
        expected.insert(name);
        expected.insert("d" + std::to_string(i % 10));
    }
    ASSERT_TRUE(f.sink->wait_for(
        [&](auto&) {
            std::set<std::string> got;
            for (const auto& b : f.sink->batches) got.insert(b.begin(), b.end());
            return std::includes(got.begin(), got.end(), expected.begin(), expected.end());
        },
        20000ms));
    EXPECT_EQ(f.sink->changed_paths(), expected);
}

TEST(Watcher, FoldersCreatedLaterAreWatched) {
    Fixture f;
    TempDir dir;
    WatcherManager m(f.sink, make_inotify_backend(), kSlowTick, steady_clock);
    m.watch("ws", dir.path());
    m.sync();
    align_to_flush(*f.sink, dir.path());
    // Filled at once: the file may exist before the new folders' watches do.
    testing::write_file(dir / "a/b/c/early.txt", "e");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) { return contains(l, "ws files a a/b a/b/c a/b/c/early.txt"); }))
        << ::testing::PrintToString(f.sink->lines);
    align_to_flush(*f.sink, dir.path());
    testing::write_file(dir / "a/b/c/early.txt", "later");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) { return contains(l, "ws files a/b/c/early.txt"); }));

    // A folder moved in from outside is watched too.
    TempDir outside;
    testing::write_file(outside / "m/inner.txt", "x");
    std::filesystem::rename(outside / "m", dir / "moved");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) { return contains(l, "ws files moved moved/inner.txt"); }))
        << ::testing::PrintToString(f.sink->lines);
    testing::write_file(dir / "moved/inner.txt", "y");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) { return contains(l, "ws files moved/inner.txt"); }));
}

TEST(Watcher, UnwatchStopsEventsAndWatchIsIdempotent) {
    Fixture f;
    TempDir dir, other;
    WatcherManager m(f.sink, make_inotify_backend(), WatcherOptions{}, f.clock);
    m.watch("missing", dir.path() / "nope");
    EXPECT_FALSE(m.is_watched("missing"));
    m.watch("ws", dir.path());
    m.watch("ws", other.path());  // kept on the first root
    m.unwatch("unknown");
    m.sync();
    testing::write_file(other / "x.txt", "x");
    testing::write_file(dir / "y.txt", "y");
    advance(m, *f.clock, WatcherOptions{}.tick);
    const auto lines = f.sink->take();
    EXPECT_TRUE(contains(lines, "ws files y.txt")) << ::testing::PrintToString(lines);
    EXPECT_FALSE(contains(lines, "ws files x.txt"));

    testing::write_file(dir / "before-unwatch.txt", "b");
    m.unwatch("ws");
    EXPECT_FALSE(m.is_watched("ws"));
    testing::write_file(dir / "z.txt", "z");
    advance(m, *f.clock, WatcherOptions{}.tick);
    EXPECT_TRUE(f.sink->take().empty()) << "nothing of an unwatched workspace, not even what waited for the tick";
}

TEST(Watcher, SeveralWorkspacesAreTaggedSeparately) {
    Fixture f;
    TempDir a, b;
    // A workspace nested in another shares the kernel's watches.
    std::filesystem::create_directories(a / "inner");
    WatcherManager m(f.sink, make_inotify_backend(), WatcherOptions{}, steady_clock);
    m.watch("A", a.path());
    m.watch("B", b.path());
    m.watch("A-inner", a / "inner");
    m.sync();
    testing::write_file(a / "inner/f.txt", "1");
    testing::write_file(b / "g.txt", "2");
    ASSERT_TRUE(f.sink->wait_for([](auto& l) {
        return contains(l, "A files inner/f.txt") && contains(l, "A-inner files f.txt") && contains(l, "B files g.txt");
    })) << ::testing::PrintToString(f.sink->lines);
}

// Wraps the real backend: can swallow kernel events, report an overflow, or refuse watches.
class FaultyBackend : public NotifyBackend {
public:
    explicit FaultyBackend(std::unique_ptr<NotifyBackend> real) : real_(std::move(real)) {}
    int add_watch(const std::string& dir) override {
        ++calls;
        if (!hold.empty() && dir.ends_with(hold)) {
            std::unique_lock lock(hold_mu);
            holding = true;
            hold_cv.notify_all();
            hold_cv.wait(lock, [&] { return released; });
        }
        if (max_watches >= 0 && added_.load() >= max_watches) return -ENOSPC;
        ++added_;
        return real_->add_watch(dir);
    }
    void remove_watch(int wd) override { real_->remove_watch(wd); }
    std::vector<NotifyEvent> wait(std::chrono::milliseconds timeout) override {
        auto events = real_->wait(timeout);
        if (drop.load()) events.clear();
        if (overflow.exchange(false)) events.push_back(NotifyEvent{-1, IN_Q_OVERFLOW, {}});
        return events;
    }
    void wake() override { real_->wake(); }

    // Waits until the watcher is adding the held folder's watch.
    bool wait_holding() {
        std::unique_lock lock(hold_mu);
        return hold_cv.wait_for(lock, 5s, [&] { return holding; });
    }
    void release() {
        std::lock_guard lock(hold_mu);
        released = true;
        hold_cv.notify_all();
    }

    std::string hold;  // a folder (path suffix) whose watch waits for release(); set before use
    std::atomic<bool> drop{false};
    std::atomic<bool> overflow{false};
    std::atomic<int> max_watches{-1};
    std::atomic<int> calls{0};

private:
    std::unique_ptr<NotifyBackend> real_;
    std::atomic<int> added_{0};
    std::mutex hold_mu;
    std::condition_variable hold_cv;
    bool holding = false, released = false;
};

// A workspace counts as reported on from the call to watch(), so answers computed while its
// folders are being watched can be kept: what changed meanwhile reaches them by its change time.
TEST(Watcher, ChangesMadeWhileTheWatchIsSetUpAreHandedOver) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / "sub/old.txt", "old");
    auto backend = std::make_unique<FaultyBackend>(make_inotify_backend());
    auto* faulty = backend.get();
    faulty->hold = "/sub";
    WatcherManager m(f.sink, std::move(backend), WatcherOptions{}, f.clock);
    m.watch("ws", dir.path());
    EXPECT_NE(m.change_epoch("ws"), 0u);
    ASSERT_TRUE(faulty->wait_holding());
    testing::write_file(dir / "sub/late.txt", "late");  // its folder is not watched yet
    faulty->release();
    m.catch_up("ws");
    const auto handed = f.sink->take_handed();
    EXPECT_TRUE(std::any_of(handed.begin(), handed.end(), [](const std::string& h) {
        return h.find("sub/late.txt") != std::string::npos;
    })) << ::testing::PrintToString(handed);
    EXPECT_NE(m.change_epoch("ws"), 0u);

    // A root that cannot be watched is not vouched for once the watcher has tried.
    m.watch("gone", dir / "missing");
    m.sync();
    EXPECT_EQ(m.change_epoch("gone"), 0u);
}

// Until the first walk of a workspace's folders ends, its rule files are known only in part:
// that holds from the call to watch() on, and not for a workspace walked before or unwatched.
TEST(Watcher, TheFirstWalkIsPendingFromTheCallToItsEnd) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / "sub/a.txt", "a");
    auto backend = std::make_unique<FaultyBackend>(make_inotify_backend());
    auto* faulty = backend.get();
    faulty->hold = "/sub";
    WatcherManager m(f.sink, std::move(backend), WatcherOptions{}, f.clock);
    EXPECT_FALSE(m.first_walk_pending("ws")) << "not watched";
    m.watch("ws", dir.path());
    EXPECT_TRUE(m.first_walk_pending("ws")) << "before the watcher took the command";
    ASSERT_TRUE(faulty->wait_holding());
    EXPECT_TRUE(m.first_walk_pending("ws")) << "while walking";
    faulty->release();
    m.sync();
    EXPECT_FALSE(m.first_walk_pending("ws"));
    m.watch("ws", dir.path());
    EXPECT_FALSE(m.first_walk_pending("ws")) << "watched again";
    m.unwatch("ws");
    m.sync();
    EXPECT_FALSE(m.first_walk_pending("ws"));
    m.watch("gone", dir / "missing");
    m.sync();
    EXPECT_FALSE(m.first_walk_pending("gone")) << "a root that cannot be watched";
}

TEST(Watcher, OverflowLeadsToARescan) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / "sub/old.txt", "old");
    auto backend = std::make_unique<FaultyBackend>(make_inotify_backend());
    auto* faulty = backend.get();
    WatcherManager m(f.sink, std::move(backend), WatcherOptions{}, f.clock);
    m.watch("ws", dir.path());
    m.sync();
    // A rescan reports what changed status within a margin before the last clean read, by the
    // files' change times: old.txt must be older than that (a condition on the system's
    // clock, which the watcher's own clock does not stand for).
    struct stat st {};
    ASSERT_EQ(::stat((dir / "sub/old.txt").c_str(), &st), 0);
    const auto changed = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_ctim.tv_nsec));
    while (std::chrono::system_clock::now() < changed + 1200ms) std::this_thread::sleep_for(10ms);
    m.sync();  // a read of the kernel's events after that time: the last clean mark moves past it

    faulty->drop = true;
    testing::write_file(dir / "sub/lost.txt", "lost");
    testing::write_file(dir / "newdir/deep.txt", "deep");
    advance(m, *f.clock, WatcherOptions{}.tick);
    EXPECT_TRUE(f.sink->take().empty());
    faulty->drop = false;
    faulty->overflow = true;
    advance(m, *f.clock, WatcherOptions{}.tick);  // the wait that reports the overflow, then the flush
    const auto lines = f.sink->take();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& s) {
        return s.starts_with("ws files") && s.find("sub/lost.txt") != std::string::npos &&
               s.find("newdir/deep.txt") != std::string::npos;
    })) << ::testing::PrintToString(lines);
    EXPECT_FALSE(f.sink->changed_paths().contains("sub/old.txt"));
    // The folder that was missed is watched now.
    testing::write_file(dir / "newdir/deep.txt", "again");
    advance(m, *f.clock, WatcherOptions{}.tick);
    EXPECT_TRUE(contains(f.sink->take(), "ws files newdir/deep.txt"));
}

TEST(Watcher, WatchLimitFallsBackToPolling) {
    Fixture f;
    TempDir dir;
    testing::write_file(dir / "a/x.txt", "x");
    testing::write_file(dir / "b/y.txt", "y");
    auto backend = std::make_unique<FaultyBackend>(make_inotify_backend());
    auto* faulty = backend.get();
    backend->max_watches = 2;  // the root and one folder
    constexpr WatcherOptions options{.tick = 120ms, .degraded_poll = 300ms};
    WatcherManager m(f.sink, std::move(backend), options, f.clock);
    m.watch("ws", dir.path());
    m.sync();
    EXPECT_TRUE(m.is_watched("ws"));
    testing::write_file(dir / "a/x.txt", "x2");
    testing::write_file(dir / "b/y.txt", "y2");
    // Due once the poll interval has passed; the flush follows on the next pass.
    advance(m, *f.clock, options.degraded_poll);
    advance(m, *f.clock, options.tick);
    EXPECT_TRUE(f.sink->changed_paths().contains("a/x.txt")) << ::testing::PrintToString(f.sink->lines);
    EXPECT_TRUE(f.sink->changed_paths().contains("b/y.txt")) << ::testing::PrintToString(f.sink->lines);

    // Once watches can be had again, the polling stops.
    faulty->max_watches = -1;
    advance(m, *f.clock, options.degraded_poll);
    const int calls = faulty->calls.load();
    advance(m, *f.clock, options.degraded_poll);
    advance(m, *f.clock, options.degraded_poll);
    EXPECT_EQ(faulty->calls.load(), calls);
    f.sink->take();
    testing::write_file(dir / "b/y.txt", "y3");
    advance(m, *f.clock, options.tick);
    EXPECT_TRUE(contains(f.sink->take(), "ws files b/y.txt"));
}

// A root deleted or moved away and then made again at the same place (a clone again) is
// watched again: at the next look, or at once when it is registered again.
TEST(Watcher, ARootMadeAgainIsWatchedAgain) {
    enum class Gone { Removed, MovedAway, RemovedAndRegisteredAgain };
    for (Gone gone : {Gone::Removed, Gone::MovedAway, Gone::RemovedAndRegisteredAgain}) {
        SCOPED_TRACE(static_cast<int>(gone));
        Fixture f;
        TempDir dir;
        const auto root = dir.path() / "r";
        testing::write_file(root / "sub/a.txt", "a");
        constexpr WatcherOptions options{.tick = 120ms, .degraded_poll = 300ms};
        WatcherManager m(f.sink, make_inotify_backend(), options, f.clock);
        m.watch("ws", root);
        m.sync();
        ASSERT_NE(m.change_epoch("ws"), 0u);

        if (gone == Gone::MovedAway) std::filesystem::rename(root, dir.path() / "old");
        else std::filesystem::remove_all(root);
        settle(m);
        EXPECT_EQ(m.change_epoch("ws"), 0u) << "nothing vouches for a root that is gone";
        testing::write_file(root / "sub/b.txt", "b");
        if (gone == Gone::RemovedAndRegisteredAgain) m.watch("ws", root);
        else advance(m, *f.clock, options.degraded_poll);
        advance(m, *f.clock, options.tick);
        EXPECT_TRUE(f.sink->changed_paths().contains("sub/b.txt")) << ::testing::PrintToString(f.sink->lines);
        EXPECT_NE(m.change_epoch("ws"), 0u);

        f.sink->take();
        testing::write_file(root / "sub/c.txt", "c");
        if (gone == Gone::MovedAway) testing::write_file(dir.path() / "old/sub/stale.txt", "s");
        advance(m, *f.clock, options.tick);
        const auto lines = f.sink->take();
        EXPECT_TRUE(contains(lines, "ws files sub/c.txt")) << ::testing::PrintToString(lines);
    }
}

// A root (or a folder in it) replaced by a link to another folder, then put back: once the poll
// interval has passed, the folder the name leads to again is the one watched, and the other
// folder's changes are not the workspace's.
TEST(Watcher, AFolderSwappedForALinkAndBackIsWatchedAgain) {
    for (const char* swapped : {"r", "r/sub"}) {
        SCOPED_TRACE(swapped);
        Fixture f;
        TempDir dir;
        const auto root = dir.path() / "r";
        const auto folder = dir.path() / swapped;
        const auto away = dir.path() / "away";
        const auto other = dir.path() / "other";
        testing::write_file(root / "sub/a.txt", "a");
        testing::write_file(other / "sub/o.txt", "o");
        constexpr WatcherOptions options{.tick = 120ms, .degraded_poll = 300ms};
        WatcherManager m(f.sink, make_inotify_backend(), options, f.clock);
        m.watch("ws", root);
        m.sync();

        std::filesystem::rename(folder, away);
        std::filesystem::create_directory_symlink(folder == root ? other : other / "sub", folder);
        advance(m, *f.clock, options.degraded_poll);
        advance(m, *f.clock, options.tick);
        std::filesystem::remove(folder);
        std::filesystem::rename(away, folder);
        advance(m, *f.clock, options.degraded_poll);
        advance(m, *f.clock, options.tick);
        f.sink->take();

        testing::write_file(root / "sub/b.txt", "b");
        testing::write_file(other / "sub/stale.txt", "s");
        advance(m, *f.clock, options.tick);
        const auto paths = f.sink->changed_paths();
        EXPECT_TRUE(paths.contains("sub/b.txt")) << ::testing::PrintToString(f.sink->lines);
        EXPECT_FALSE(paths.contains("sub/stale.txt")) << ::testing::PrintToString(f.sink->lines);
        EXPECT_NE(m.change_epoch("ws"), 0u);
    }
}

// Past the watch limit, even for the root, a workspace is rescanned within the poll interval,
// reports what the rescans find, and vouches for nothing meanwhile; a root made again there is
// found by the rescans too.
TEST(Watcher, ARootBeyondTheWatchLimitIsRescanned) {
    Fixture f;
    TempDir dir;
    const auto root = dir.path() / "r";
    testing::write_file(root / "a.txt", "a");
    auto backend = std::make_unique<FaultyBackend>(make_inotify_backend());
    backend->max_watches = 0;
    constexpr WatcherOptions options{.tick = 120ms, .degraded_poll = 300ms};
    WatcherManager m(f.sink, std::move(backend), options, f.clock);
    m.watch("ws", root);
    m.sync();
    ASSERT_TRUE(m.is_watched("ws"));
    EXPECT_EQ(m.change_epoch("ws"), 0u);
    testing::write_file(root / "a.txt", "a2");
    advance(m, *f.clock, options.degraded_poll);
    advance(m, *f.clock, options.tick);
    EXPECT_TRUE(f.sink->changed_paths().contains("a.txt")) << ::testing::PrintToString(f.sink->lines);

    std::filesystem::remove_all(root);
    advance(m, *f.clock, options.degraded_poll);
    testing::write_file(root / "b.txt", "b");
    advance(m, *f.clock, options.degraded_poll);
    advance(m, *f.clock, options.tick);
    EXPECT_TRUE(f.sink->changed_paths().contains("b.txt")) << ::testing::PrintToString(f.sink->lines);
    EXPECT_EQ(m.change_epoch("ws"), 0u);
}

}  // namespace
}  // namespace lurvik::watcher
