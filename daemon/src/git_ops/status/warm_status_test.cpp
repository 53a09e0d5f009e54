// Kept status answers and review changes: given again only while nothing they depend on changed,
// shared by requests that arrive together, and never kept for workspaces the watcher does not
// vouch for. Every answer is compared with a cold computation.

#include "git_ops/status/warm_status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "base/still_wanted.h"
#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

struct Fixture {
    TempDir dir;
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(1);
    WarmStatus warm;
    explicit Fixture(WorkdirDiffOptions split = {},
                     std::chrono::milliseconds computation_wait = WarmStatus::kComputationWait)
        : warm(std::make_shared<RepoCache>(),
               WarmStatusHooks{
                   .watch_epoch = [e = epoch](const std::string&) { return e->load(); },
                   .unreported =
                       [](std::string_view p) { return p == "node_modules" || p.starts_with("node_modules/"); },
                   .catch_up = {}},
               split, computation_wait) {
        // Branch `base` stays one commit behind main.
        sh(dir.path(),
           "git init -q -b main . && printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add . && "
           "git commit -qm one && git branch base && printf 'a1\\n' > a.txt && git commit -qam two");
    }
    proto::git::GitStatusSummary status() {
        auto s = warm.status("w", dir.path());
        EXPECT_TRUE(s);
        auto cold = git_status(dir.path());
        EXPECT_TRUE(cold);
        if (s && cold) {
            EXPECT_EQ(**s, *cold);
        }
        return s ? **s : proto::git::GitStatusSummary{};
    }
    // The kept review changes, checked against changes collected from nothing.
    ReviewChanges changes(const std::string& baseline) {
        auto kept = warm.review_changes("w", dir.path(), baseline);
        auto cold = collect_review_changes(dir.path(), baseline);
        EXPECT_TRUE(kept && cold) << baseline;
        if (kept && cold) {
            EXPECT_EQ(**kept, *cold) << baseline;
        }
        return kept ? **kept : ReviewChanges{};
    }
    // Status, and the review changes against HEAD and against `base`.
    void ask_everything() {
        status();
        changes("HEAD");
        changes("base");
    }
};

TEST(WarmStatus, KeptUntilSomethingItDependsOnChanges) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;  // made without telling the cache, unless it says so
        unsigned recomputed;                   // of the three answers ask_everything() asks for
    };
    const std::vector<Case> cases = {
        {"nothing", [](Fixture&) {}, 0},
        {"watcher reports a path",
         [](Fixture& f) {
             write_file(f.dir / "a.txt", "a2\n");
             f.warm.changed("w", {"a.txt"});
         },
         3},
        {"index written by git", [](Fixture& f) { sh(f.dir.path(), "printf 'b2\\n' > b.txt && git add b.txt"); }, 3},
        {"commit moves HEAD", [](Fixture& f) { sh(f.dir.path(), "git commit -q --allow-empty -m three"); }, 3},
        {"branch switch to the same commit", [](Fixture& f) { sh(f.dir.path(), "git checkout -q -b other"); }, 3},
        {"exclude file", [](Fixture& f) { sh(f.dir.path(), "echo x >> .git/info/exclude"); }, 3},
        {"daemon write", [](Fixture& f) { f.warm.changed_everywhere(); }, 3},
        {"overflow", [](Fixture& f) { ++*f.epoch; }, 3},
        // Only the answer against the moved branch depends on it.
        {"baseline branch moves", [](Fixture& f) { sh(f.dir.path(), "git branch -f base main"); }, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        write_file(f.dir / "a.txt", "a1\nmore\n");
        f.ask_everything();
        const auto before = f.warm.computations();
        c.change(f);
        f.ask_everything();
        f.ask_everything();
        EXPECT_EQ(f.warm.computations() - before, c.recomputed) << c.name;
    }
}

TEST(WarmStatus, ReportedPathsAloneAreReadAgainWhenThatGivesTheColdAnswer) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> before;  // made and seen before the answers are kept
        std::function<void(Fixture&)> change;  // the change and the watcher's report of it
        bool by_path;                          // brought up to date for the paths alone
    };
    const auto report = [](Fixture& f, std::vector<std::string> paths) { f.warm.changed("w", paths); };
    // Writes the file, and the watcher reports `reported` (the file itself when none is given).
    const auto write_reported = [&](std::string path, std::string text, std::vector<std::string> reported = {}) {
        return std::function<void(Fixture&)>([=](Fixture& f) {
            write_file(f.dir / path, text);
            report(f, reported.empty() ? std::vector<std::string>{path} : reported);
        });
    };
    const auto remove_reported = [&](std::string from, std::string to = {}) {
        return std::function<void(Fixture&)>([=](Fixture& f) {
            if (to.empty()) fs::remove(f.dir / from);
            else fs::rename(f.dir / from, f.dir / to);
            report(f, to.empty() ? std::vector<std::string>{from} : std::vector<std::string>{from, to});
        });
    };
    // Commits a file of that name, the only change, before the answers are kept.
    const auto track = [](std::string path) {
        return std::function<void(Fixture&)>([=](Fixture& f) {
            write_file(f.dir / path, "t\n");
            sh(f.dir.path(), "git add -A && git commit -qm track");
        });
    };
    const std::vector<Case> cases = {
        {"tracked file edited", nullptr, write_reported("b.txt", "b changed\n"), true},
        {"new file", nullptr, write_reported("c.txt", "c\n"), true},
        {"new folder reported as the folder", [](Fixture& f) { write_file(f.dir / "n/y.txt", "y\n"); },
         write_reported("n/deep/x.txt", "x\n", {"n"}), true},
        {"tracked file deleted", nullptr, remove_reported("b.txt"), true},
        {"listed untracked file deleted", [](Fixture& f) { write_file(f.dir / "u.txt", "u\n"); },
         remove_reported("u.txt"), true},
        {"tracked folder renamed",
         [](Fixture& f) {
             write_file(f.dir / "d1/x.txt", "x\n");
             sh(f.dir.path(), "git add d1 && git commit -qm d1");
         },
         remove_reported("d1", "d2"), true},
        {"ignored file", [](Fixture& f) { sh(f.dir.path(), "echo '*.log' > .git/info/exclude"); },
         write_reported("x.log", "x\n"), true},
        // Names are read literally, never as patterns.
        {"tracked name with a line feed edited", track("tr\nacked.txt"), write_reported("tr\nacked.txt", "t2\n"), true},
        {"tracked name ending in a space edited", track("sp "), write_reported("sp ", "s2\n"), true},
        {"tracked name ending in a space deleted", track("sp "), remove_reported("sp "), true},
        {"tracked name with a tab deleted", track("ta\tb "), remove_reported("ta\tb "), true},
        {"pattern characters in a name", track("st*[ab].txt"), write_reported("st*[ab].txt", "s2\n"), true},
        {"backslash in a name", nullptr, write_reported("x\\y.txt", "x\n"), true},
        // What a report cannot vouch for is computed whole.
        {"name the report spells differently", nullptr, write_reported("x\\y.txt", "x\n", {"x/y.txt"}), false},
        {"file inside a submodule",
         [](Fixture& f) {
             sh(f.dir.path(),
                "git init -q sub && cd sub && echo x > x && git add x && git commit -qm s && cd .. && "
                "git add sub 2>/dev/null && git commit -qm sub");
         },
         write_reported("sub/x", "y\n"), false},
        // git lists a folder holding a repository of its own as one untracked entry, whatever it holds.
        {"last file of a nested repository deleted",
         [](Fixture& f) { sh(f.dir.path(), "git init -q nested && echo f > nested/f.txt"); },
         remove_reported("nested/f.txt"), true},
        {"nested repository made", nullptr,
         [&](Fixture& f) {
             sh(f.dir.path(), "git init -q nested");
             report(f, {"nested"});
         },
         true},
        {"ignore rules", nullptr, write_reported(".gitignore", "b.txt\n"), false},
        // libgit2 reads a submodule's `ignore` from .gitmodules alone: set in the configuration, it
        // is judged apart.
        {"a submodule whose ignore the configuration sets",
         [](Fixture& f) {
             sh(f.dir.path(),
                "git init -q -b main .git/sm-src && git -C .git/sm-src commit -q --allow-empty -m s && "
                "git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" sm && git commit -qm sm && "
                "git config submodule.sm.ignore all && git config -f .gitmodules submodule.sm.ignore none && "
                "git commit -qam none");
         },
         [&](Fixture& f) {
             sh(f.dir.path(), "git -C sm commit -q --allow-empty -m two");
             report(f, {"sm"});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.before) c.before(f);
        write_file(f.dir / "a.txt", "a1\nmore\n");
        f.ask_everything();
        const auto computed = f.warm.computations();
        const auto by_path = f.warm.path_updates();
        c.change(f);
        f.ask_everything();  // each answer checked against a cold one
        EXPECT_EQ(f.warm.computations() - computed, 3u);
        EXPECT_EQ(f.warm.path_updates() - by_path, c.by_path ? 3u : 0u);
        f.ask_everything();
        EXPECT_EQ(f.warm.computations() - computed, 3u);
    }
}

// A workspace at a folder below the repository's top is brought up to date for the paths the
// watcher reports (its own, relative to its folder) as one at the top is. Changed contents are
// read alone; a path added or deleted has the review changes read whole, as it may pair with one
// outside the folder.
TEST(WarmStatus, AWorkspaceBelowTheTopIsBroughtUpToDateForReportedPaths) {
    struct Case {
        const char* name;
        const char* change;  // shell, in the workspace's folder
        std::vector<std::string> reported;
        unsigned by_path;  // of the status and the review changes against HEAD and `base`
    };
    const std::vector<Case> cases = {
        {"tracked file edited", "printf 'a\\nmore\\n' > a.txt", {"a.txt"}, 3},
        {"file in a folder edited", "printf 'c2\\n' > d/c.txt", {"d/c.txt"}, 3},
        {"untracked file added", "printf 'n\\n' > n.txt", {"n.txt"}, 1},
        {"tracked file deleted", "rm b.txt", {"b.txt"}, 1},
        {"moved in from outside", "mv ../out.txt moved.txt", {"moved.txt"}, 1},
    };
    for (const auto& c : cases) {
        Fixture f;
        sh(f.dir.path(),
           "mkdir -p sub/d && printf 'a\\n' > sub/a.txt && printf 'b\\n' > sub/b.txt && printf 'c\\n' > sub/d/c.txt && "
           "seq 1 50 > out.txt && git add -A && git commit -qm sub && git branch -f base");
        const fs::path root = f.dir / "sub";
        // Answers computed whole every time, as the workspace names them.
        WarmStatus unwatched(
            std::make_shared<RepoCache>(),
            WarmStatusHooks{
                .watch_epoch = [](const std::string&) { return std::uint64_t{0}; }, .unreported = {}, .catch_up = {}});
        const auto ask = [&] {
            auto status = f.warm.status("w", root);
            auto cold = unwatched.status("w", root);
            ASSERT_TRUE(status && cold);
            EXPECT_EQ(**status, **cold) << c.name;
            for (const char* baseline : {"HEAD", "base"}) {
                auto kept = f.warm.review_changes("w", root, baseline);
                auto cold_changes = collect_review_changes(root, baseline);
                ASSERT_TRUE(kept && cold_changes);
                EXPECT_EQ(**kept, *cold_changes) << c.name << " " << baseline;
            }
        };
        write_file(root / "a.txt", "a1\n");
        ask();
        const auto computed = f.warm.computations();
        const auto by_path = f.warm.path_updates();
        sh(root, c.change);
        f.warm.changed("w", c.reported);
        ask();
        EXPECT_EQ(f.warm.computations() - computed, 3u) << c.name;
        EXPECT_EQ(f.warm.path_updates() - by_path, c.by_path) << c.name;
        ask();
        EXPECT_EQ(f.warm.computations() - computed, 3u) << c.name;
        EXPECT_EQ(f.warm.status_map("w", root), unwatched.status_map("w", root)) << c.name;
    }
}

TEST(WarmStatus, NeverKeptWithoutTheWatcherOrWithUnreportedContent) {
    Fixture unwatched;
    *unwatched.epoch = 0;
    Fixture blind;
    sh(blind.dir.path(),
       "mkdir node_modules && printf 'x\\n' > node_modules/dep.js && git add -A && git commit -qm dep");
    for (Fixture* f : {&unwatched, &blind}) {
        f->ask_everything();
        const auto before = f->warm.computations();
        f->ask_everything();
        f->ask_everything();
        EXPECT_EQ(f->warm.computations() - before, 6u);
    }
    // A workspace below the top is kept whatever the index holds outside its folder.
    const fs::path sub = blind.dir / "sub";
    write_file(sub / "s.txt", "s\n");
    ASSERT_TRUE(blind.warm.status("sub", sub));
    const auto before = blind.warm.computations();
    ASSERT_TRUE(blind.warm.status("sub", sub));
    EXPECT_EQ(blind.warm.computations(), before);
}

// Waits until every file below `folder` changed longer ago than a kept answer trusts its stat data
// to show a change (a second: file times come from a coarser clock).
void wait_until_settled(const fs::path& folder) {
    std::int64_t newest = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        struct stat st {};
        if (::lstat(e.path().c_str(), &st) == 0)
            newest = std::max({newest, std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec,
                               std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec});
    }
    const auto settled =
        std::chrono::system_clock::time_point(std::chrono::nanoseconds(newest)) + std::chrono::milliseconds(1100);
    while (std::chrono::system_clock::now() < settled) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Untracked folders the watcher never reports (node_modules) are kept by their folders' and files'
// stat data: asked again, nothing is read; what changed there is read again, alone where it can be.
TEST(WarmStatus, UnreportedUntrackedFoldersAreReadAgainOnlyWhereTheyChanged) {
    struct Case {
        const char* name;
        const char* change;  // shell, in the working tree; nothing is reported
        bool by_path;        // brought up to date for the changed paths alone
    };
    const std::vector<Case> cases = {
        // Same size, one line more: only the file's times tell.
        {"file rewritten in place", "printf 'a\\nb\\n' > node_modules/pkg/a.js", true},
        {"file added", "printf 'n\\n' > node_modules/pkg/new.js", true},
        {"file removed", "rm node_modules/pkg/b.js", true},
        {"folder added", "mkdir -p node_modules/pkg/sub && printf 's\\n' > node_modules/pkg/sub/s.js", true},
        {"folder removed", "rm -r node_modules/other", true},
        {"file replaced by a folder",
         "rm node_modules/pkg/a.js && mkdir node_modules/pkg/a.js && "
         "printf 'd\\n' > node_modules/pkg/a.js/d.js",
         true},
        {"nested repository made", "git init -q node_modules/other2 && printf 'r\\n' > node_modules/other2/r.js", true},
        // Rules reach beyond their own file's path: everything is read again. (Last: a rule file
        // changed within the last second is taken as changed again.)
        {"ignore file added", "printf 'new.js\\n' > node_modules/pkg/.gitignore", false},
        {"ignore file rewritten, same size", "printf 'sub/s*\\n' > node_modules/pkg/.gitignore", false},
    };
    Fixture f;
    sh(f.dir.path(),
       "mkdir -p node_modules/pkg node_modules/other && printf 'abc\\n' > node_modules/pkg/a.js && "
       "printf 'b\\n' > node_modules/pkg/b.js && printf 'c\\n' > node_modules/other/c.js");
    wait_until_settled(f.dir.path());
    f.ask_everything();
    auto computed = f.warm.computations();
    f.ask_everything();
    f.ask_everything();
    EXPECT_EQ(f.warm.computations(), computed);
    for (const auto& c : cases) {
        sh(f.dir.path(), c.change);
        computed = f.warm.computations();
        const auto by_path = f.warm.path_updates();
        f.ask_everything();  // each answer checked against a cold one
        EXPECT_EQ(f.warm.computations() - computed, 3u) << c.name;
        EXPECT_EQ(f.warm.path_updates() - by_path, c.by_path ? 3u : 0u) << c.name;
    }
    // Once the changes settled, nothing is read again.
    wait_until_settled(f.dir.path());
    f.ask_everything();
    computed = f.warm.computations();
    f.ask_everything();
    EXPECT_EQ(f.warm.computations(), computed);
}

TEST(WarmStatus, RequestsArrivingTogetherShareOneComputation) {
    Fixture f;
    for (int i = 0; i < 50; ++i) write_file(f.dir / ("n" + std::to_string(i) + ".txt"), std::string(2000, 'x'));
    const auto cold = git_status(f.dir.path());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            auto s = f.warm.status("w", f.dir.path());
            if (!s || **s != *cold) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(f.warm.computations(), 1u);

    // The same for review changes: one computation, one shared answer.
    const auto cold_changes = f.changes("HEAD");
    f.warm.changed("w");
    const auto before = f.warm.computations();
    std::vector<std::shared_ptr<const ReviewChanges>> seen(8);
    threads.clear();
    for (std::size_t t = 0; t < seen.size(); ++t)
        threads.emplace_back([&, t] {
            if (auto c = f.warm.review_changes("w", f.dir.path(), "HEAD")) seen[t] = *c;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(f.warm.computations() - before, 1u);
    for (const auto& c : seen) {
        ASSERT_TRUE(c);
        EXPECT_EQ(c, seen[0]);
        EXPECT_EQ(c->size(), cold_changes.size());
    }
}

// A computation stuck in a system call (git opening the commit HEAD names, a named pipe) is waited
// for while the waiter's work is still wanted, and for the bound at most.
TEST(WarmStatus, AStuckComputationIsWaitedForWhileWantedAndForABoundAtMost) {
    using namespace std::chrono_literals;
    constexpr auto kBound = 300ms;
    struct Case {
        const char* name;
        bool wanted;
        bool review;  // review changes rather than the status
    };
    const Case cases[] = {
        {"status, waited for", true, false},
        {"review changes, waited for", true, true},
        {"status, nobody waits for it", false, false},
        {"review changes, nobody waits for them", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f({}, kBound);
        const std::string head = sh(f.dir.path(), "git rev-parse HEAD | tr -d '\\n'");
        const fs::path commit = f.dir / ".git" / "objects" / head.substr(0, 2) / head.substr(2);
        fs::remove(commit);
        ASSERT_EQ(::mkfifo(commit.c_str(), 0600), 0);
        std::atomic<bool> stuck_ended{false};
        std::thread stuck([&] {
            (void)f.warm.status("w", f.dir.path());
            stuck_ended = true;
        });
        ASSERT_TRUE(testing::wait_for([] { return testing::waits_on_a_fifo(); }));

        const auto asked = std::chrono::steady_clock::now();
        auto waiter = std::async(std::launch::async, [&]() -> VoidResult {
            const StillWantedScope scope([wanted = c.wanted] { return wanted; });
            if (c.review) {
                if (auto changes = f.warm.review_changes("w", f.dir.path(), "HEAD"); !changes)
                    return unexpected(changes.error());
            } else if (auto status = f.warm.status("w", f.dir.path()); !status) {
                return unexpected(status.error());
            }
            return Ok{};
        });
        const bool gave_up = waiter.wait_for(10s) == std::future_status::ready;
        const auto waited = std::chrono::steady_clock::now() - asked;
        EXPECT_TRUE(gave_up) << "still waiting";
        // Lets the stuck computation go on, and a waiter that came to compute after it.
        EXPECT_TRUE(testing::wait_for(
            [&] {
                testing::release_fifo(commit);
                return stuck_ended && waiter.wait_for(0s) == std::future_status::ready;
            },
            60s));
        stuck.join();
        const VoidResult outcome = waiter.get();
        if (!gave_up) continue;
        ASSERT_FALSE(outcome);
        EXPECT_EQ(outcome.error(), c.wanted ? repository_busy_error() : nobody_waits_error());
        if (c.wanted) {
            EXPECT_GE(waited, kBound);
        }
    }
}

TEST(WarmStatus, ReviewChangesKeptForTheRecentBaselinesOnly) {
    Fixture f;
    write_file(f.dir / "a.txt", "changed\n");
    const std::vector<std::string> baselines = {"HEAD", "base", "main", "HEAD~1", "base~0"};
    for (const auto& b : baselines) f.changes(b);
    // The first was dropped for the fifth; the other four are kept.
    auto before = f.warm.computations();
    for (std::size_t i = 1; i < baselines.size(); ++i) f.changes(baselines[i]);
    EXPECT_EQ(f.warm.computations(), before);
    f.changes("HEAD");
    EXPECT_EQ(f.warm.computations(), before + 1);
    // A baseline that names nothing is an error, never kept.
    before = f.warm.computations();
    EXPECT_FALSE(f.warm.review_changes("w", f.dir.path(), "no-such-branch"));
    EXPECT_FALSE(f.warm.review_changes("w", f.dir.path(), "no-such-branch"));
    EXPECT_EQ(f.warm.computations(), before + 2);
}

TEST(WarmStatus, StatusMapKeptAndDroppedWithTheWorkspace) {
    Fixture f;
    write_file(f.dir / "a.txt", "a3\n");
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    const auto before = f.warm.computations();
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    EXPECT_EQ(f.warm.computations(), before);
    f.warm.forget("w");
    write_file(f.dir / "b.txt", "b3\n");
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    EXPECT_EQ(f.warm.computations(), before + 1);
}

// The tree's status map is read again for the reported paths alone when they are tracked files
// that were and still are modified or clean; anything a rename could pair is computed whole.
TEST(WarmStatus, StatusMapReadAgainForReportedPathsWhenNoRenameCanPairThem) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;  // made, then the paths it touched reported
        std::vector<std::string> reported;
        bool by_path;
    };
    // Commits the file, lets the map be read, then changes it.
    const auto modify_committed = [](std::string path) {
        return std::function<void(Fixture&)>([=](Fixture& f) {
            write_file(f.dir / path, "one\n");
            sh(f.dir.path(), "git add -A && git commit -qm one");
            (void)f.warm.status_map("w", f.dir.path());
            write_file(f.dir / path, "two\n");
        });
    };
    const std::vector<Case> cases = {
        {"modified file edited again", [](Fixture& f) { write_file(f.dir / "a.txt", "a4\n"); }, {"a.txt"}, true},
        {"modified file made clean", [](Fixture& f) { write_file(f.dir / "a.txt", "a1\n"); }, {"a.txt"}, true},
        {"clean file modified", [](Fixture& f) { write_file(f.dir / "b.txt", "b2\n"); }, {"b.txt"}, true},
        {"staged file edited further",
         [](Fixture& f) {
             sh(f.dir.path(), "printf 'b2\\n' > b.txt && git add b.txt");
             (void)f.warm.status_map("w", f.dir.path());
             write_file(f.dir / "b.txt", "b3\n");
         },
         {"b.txt"},
         true},
        {"clean name ending in a space modified", modify_committed("sp "), {"sp "}, true},
        {"clean name with a line feed modified", modify_committed("l\nf.txt"), {"l\nf.txt"}, true},
        {"new file", [](Fixture& f) { write_file(f.dir / "c.txt", "c\n"); }, {"c.txt"}, true},
        {"new folder", [](Fixture& f) { write_file(f.dir / "n" / "c.txt", "c\n"); }, {"n"}, true},
        {"untracked file edited",
         [](Fixture& f) {
             write_file(f.dir / "u.txt", "u\n");
             f.warm.changed("w", {"u.txt"});
             (void)f.warm.status_map("w", f.dir.path());
             write_file(f.dir / "u.txt", "u2\n");
         },
         {"u.txt"},
         true},
        {"untracked file removed",
         [](Fixture& f) {
             write_file(f.dir / "u.txt", "u\n");
             f.warm.changed("w", {"u.txt"});
             (void)f.warm.status_map("w", f.dir.path());
             fs::remove(f.dir / "u.txt");
         },
         {"u.txt"},
         true},
        {"tracked file deleted", [](Fixture& f) { fs::remove(f.dir / "b.txt"); }, {"b.txt"}, false},
        {"tracked file moved",
         [](Fixture& f) { fs::rename(f.dir / "b.txt", f.dir / "moved.txt"); },
         {"b.txt", "moved.txt"},
         false},
        // git's status pairs no unstaged paths: a new file beside a deleted one of the same contents
        // stands alone.
        {"new file beside a deleted one of the same contents",
         [](Fixture& f) {
             write_file(f.dir / "long.txt", "one\ntwo\nthree\nfour\nfive\n");
             sh(f.dir.path(), "git add long.txt && git commit -qm long && rm long.txt");
             (void)f.warm.status_map("w", f.dir.path());
             write_file(f.dir / "copy.txt", "one\ntwo\nthree\nfour\nfive\n");
         },
         {"copy.txt"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        write_file(f.dir / "a.txt", "a3\n");
        ASSERT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        c.change(f);
        const auto updates = f.warm.path_updates();
        const auto computed = f.warm.computations();
        f.warm.changed("w", c.reported);
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        EXPECT_EQ(f.warm.computations() - computed, 1u);
        EXPECT_EQ(f.warm.path_updates() - updates, c.by_path ? 1u : 0u);
    }
}

// Review changes read whole against HEAD, with the working tree read on several threads, keep the
// status map that reading gives: the tree and the list's count then read nothing. Paths reported
// meanwhile, and readings that give no map, leave the map to be read again.
TEST(WarmStatus, ReviewChangesAgainstHeadAlsoGiveTheStatusMap) {
    const WorkdirDiffOptions split{0, 2};
    {
        Fixture f(split);
        write_file(f.dir / "a.txt", "a3\n");
        write_file(f.dir / "new.txt", "n\n");
        f.changes("HEAD");
        const auto computed = f.warm.computations();
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        auto listed = f.warm.listed_files("w", f.dir.path());
        ASSERT_TRUE(listed.has_value());
        EXPECT_EQ(*listed, 2u);
        EXPECT_EQ(f.warm.computations(), computed);
        // Reported after the reading: the map is brought up to date for it.
        write_file(f.dir / "b.txt", "b2\n");
        f.warm.changed("w", {"b.txt"});
        const auto updates = f.warm.path_updates();
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        EXPECT_EQ(f.warm.path_updates(), updates + 1);
    }
    {
        // Reported while the map was kept, then a reading against another baseline (no map): the
        // report still reaches the map.
        Fixture f(split);
        write_file(f.dir / "a.txt", "a3\n");
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        write_file(f.dir / "b.txt", "b2\n");
        f.warm.changed("w", {"b.txt"});
        f.changes("base");
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()).count("b.txt"), 1u);
    }
    {
        // A map naming a path the watcher never reports is kept with its stat data: a file written
        // just now is read again.
        Fixture f(split);
        write_file(f.dir / "node_modules" / "x.js", "x\n");
        f.changes("HEAD");
        const auto computed = f.warm.computations();
        EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
        EXPECT_EQ(f.warm.computations(), computed + 1);
    }
}

// A review read whole, against any baseline, also gives the status its reading of the working tree
// holds: the status asked next reads nothing. Where that reading cannot vouch for git's rows (a type
// change, which it gives as two deltas), the status reads its own.
TEST(WarmStatus, ReviewChangesAlsoGiveTheStatus) {
    struct Case {
        const char* name;
        const char* setup;   // shell at the top
        const char* folder;  // the workspace's, from the top
        bool read_again;     // the status reads the working tree itself
    };
    const std::vector<Case> cases = {
        {"modified, untracked and staged files",
         "printf 'a3\n' > a.txt && mkdir -p n/m && printf 'n\nm\n' > n/m/new.txt && printf 'b2\n' > b.txt && "
         "git add b.txt && printf 'b3\nmore\n' > b.txt",
         "", false},
        {"a staged rename and a deletion", "git mv a.txt moved.txt && rm b.txt", "", false},
        {"no untracked files listed, a path marked to be added",
         "git config status.showUntrackedFiles no && printf 'u\n' > u.txt && printf 'i\n' > i.txt && "
         "git add -N i.txt",
         "", false},
        {"a workspace below the top",
         "mkdir -p sub && printf 'o\n' > sub/old.txt && git add sub && git commit -qm sub && "
         "git mv sub/old.txt old.txt && printf 'x\n' > sub/x.txt && printf 'a4\n' > a.txt",
         "sub", false},
        {"a file turned into a link", "rm a.txt && ln -s b.txt a.txt && printf 'u\n' > u.txt", "", true},
    };
    for (const auto& c : cases) {
        for (const char* baseline : {"HEAD", "base"}) {
            SCOPED_TRACE(std::string(c.name) + " against " + baseline);
            Fixture f(WorkdirDiffOptions{0, 2});
            sh(f.dir.path(), c.setup);
            const fs::path root = f.dir / c.folder;
            ASSERT_TRUE(f.warm.review_changes("w", root, baseline).has_value());
            const auto computed = f.warm.computations();
            auto status = f.warm.status("w", root);
            // Read whole by a cache that keeps nothing.
            auto cold = WarmStatus(std::make_shared<RepoCache>(), WarmStatusHooks{}, WorkdirDiffOptions{0, 2})
                            .status("w", root);
            ASSERT_TRUE(status.has_value() && cold.has_value());
            EXPECT_EQ(**status, **cold);
            EXPECT_EQ(f.warm.computations() - computed, c.read_again ? 1u : 0u);
        }
    }
}

// The list's count and the tree's map, however the map is read (whole, for reported paths alone,
// or beside the review's reading against HEAD), hold what git's status lists from the workspace's
// folder: no untracked file where the configuration lists none, no file git takes for a tracked
// one under core.ignoreCase, and a staged rename out of the folder as its file deleted.
TEST(WarmStatus, TheMapAndTheCountHoldWhatGitsStatusLists) {
    struct Case {
        const char* name;
        const char* setup;   // shell at the top, before the map is first read
        const char* folder;  // the workspace's, from the top
        const char* change;  // shell in the workspace's folder, then reported
        std::vector<std::string> reported;
    };
    const std::vector<Case> cases = {
        {"no untracked files listed",
         "git config status.showUntrackedFiles no && printf 'u\\n' > u.txt && printf 'v\\n' > \"$(printf 'v\\377')\"",
         "",
         "printf 'n\\n' > n.txt && printf 'u2\\n' > u.txt",
         {"n.txt", "u.txt"}},
        {"a file git takes for a tracked one",
         "git config core.ignoreCase true && mkdir d && printf 'g\\n' > d/g.txt && git add d && git commit -qm d && "
         "rm -r d",
         "",
         "mkdir D && printf 'g2\\n' > D/g.txt && printf 'x\\n' > B.txt",
         {"D/g.txt", "D", "B.txt"}},
        {"a staged rename out of the folder",
         "mkdir -p sub other && printf 'o\\n' > sub/old.txt && printf 'k\\n' > sub/k.txt && git add -A && "
         "git commit -qm sub && git mv sub/old.txt other/old.txt",
         "sub",
         "printf 'k2\\n' > k.txt",
         {"k.txt"}},
    };
    enum class Reading { Whole, ByPath, BesideReview };
    for (const auto& c : cases) {
        for (const Reading reading : {Reading::Whole, Reading::ByPath, Reading::BesideReview}) {
            SCOPED_TRACE(std::string(c.name) + ", reading " + std::to_string(static_cast<int>(reading)));
            Fixture f(WorkdirDiffOptions{0, 2});
            sh(f.dir.path(), c.setup);
            const fs::path root = f.dir / c.folder;
            if (reading == Reading::ByPath) (void)f.warm.status_map("w", root);
            sh(root, c.change);
            f.warm.changed("w", c.reported);
            const auto updates = f.warm.path_updates();
            if (reading == Reading::BesideReview) {
                ASSERT_TRUE(f.warm.review_changes("w", root, "HEAD").has_value());
            }
            const auto map = f.warm.status_map("w", root);
            const auto listed = f.warm.listed_files("w", root);
            ASSERT_TRUE(listed.has_value());
            if (reading == Reading::ByPath) {
                EXPECT_EQ(f.warm.path_updates(), updates + 1);
            }
            // git's entries from the folder (named from the top with -z): a rename's record holds two
            // names.
            const std::string prefix = *c.folder ? std::string(c.folder) + "/" : "";
            std::set<std::string> paths;
            std::uint64_t entries = 0;
            const auto fields = testing::split_lines(sh(root, "git status --porcelain=v2 -z -- ."), '\0');
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].empty()) continue;
                ++entries;
                const auto kind = fields[i][0];
                const std::size_t skip = kind == '1' ? 8 : kind == '2' ? 9 : 1;
                std::size_t at = 0;
                for (std::size_t k = 0; k < skip; ++k) at = fields[i].find(' ', at) + 1;
                paths.insert(fields[i].substr(at + prefix.size()));
                if (kind == '2') ++i;
            }
            EXPECT_EQ(*listed, entries);
            for (const auto& [path, status] : map) EXPECT_TRUE(paths.contains(path)) << path;
        }
    }
}

// The count a registration gives from the map its own overview just read asks the watcher to
// catch up on nothing (a first watch of a large tree would hold it until the watch is set up); a
// map read before the request began, or asked for with no moment, catches up as before.
TEST(WarmStatus, AMapReadSinceTheRequestBeganIsCountedWithoutACatchUp) {
    TempDir dir;
    sh(dir.path(), "git init -q -b main . && printf 'a\\n' > a.txt && git add . && git commit -qm one");
    write_file(dir / "a.txt", "a2\n");
    auto catch_ups = std::make_shared<std::atomic<int>>(0);
    WarmStatus warm(std::make_shared<RepoCache>(),
                    WarmStatusHooks{.watch_epoch = [](const std::string&) { return std::uint64_t{1}; },
                                    .unreported = {},
                                    .catch_up = [catch_ups](const std::string&) { ++*catch_ups; }},
                    WorkdirDiffOptions{0, 2});
    const auto asked_at = std::chrono::steady_clock::now();
    ASSERT_TRUE(warm.review_changes("w", dir.path(), "HEAD").has_value());
    const auto computed = warm.computations();
    const auto before = catch_ups->load();
    auto listed = warm.listed_files("w", dir.path(), std::nullopt, asked_at);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, 1u);
    EXPECT_EQ(catch_ups->load(), before);
    EXPECT_EQ(warm.computations(), computed);
    // Asked after the map was read: the watcher catches up first.
    (void)warm.listed_files("w", dir.path(), std::nullopt, std::chrono::steady_clock::now());
    EXPECT_EQ(catch_ups->load(), before + 1);
    (void)warm.listed_files("w", dir.path());
    EXPECT_EQ(catch_ups->load(), before + 2);
    EXPECT_EQ(warm.computations(), computed);
}

}  // namespace
}  // namespace lurvik
