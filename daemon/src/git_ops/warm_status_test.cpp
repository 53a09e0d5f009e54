// Kept status answers: given again only while nothing they depend on changed, shared by
// requests that arrive together, and never kept for workspaces the watcher does not vouch for.

#include "git_ops/warm_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// One workspace over a real repository with two committed files. The first hook returns `epoch`,
// and the second picks out paths ending in ".lock", so a test can move the epoch or add such a
// file to change what the cache may keep.
struct Fixture {
    TempDir dir;
    // Shared with the hook, which holds its own copy of the pointer, so a test can change the
    // number after `warm` has been built around it.
    std::shared_ptr<std::atomic<std::uint64_t>> epoch = std::make_shared<std::atomic<std::uint64_t>>(1);
    WarmStatus warm;
    Fixture()
        : warm(std::make_shared<RepoCache>(), WarmStatusHooks{[e = epoch](const std::string&) { return e->load(); },
                                                              [](std::string_view p) { return p.ends_with(".lock"); }}) {
        sh(dir.path(), "git init -q -b main . && printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add . && git commit -qm one");
    }
    // Each answer is compared with a fresh git_status, so a stale one fails here even in tests
    // that otherwise only count computations.
    proto::git::GitStatusSummary status() {
        auto s = warm.status("w", dir.path());
        EXPECT_TRUE(s);
        auto cold = git_status(dir.path());
        EXPECT_TRUE(cold);
        if (s && cold) {
            EXPECT_EQ(*s, *cold);
        }
        return s ? *s : proto::git::GitStatusSummary{};
    }
};

// Every case starts from its own repository with an answer already kept, so no change carries over
// into the next case.
TEST(WarmStatus, KeptUntilSomethingItDependsOnChanges) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> change;  // made without telling the cache, unless it says so
        bool recomputed;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Fixture&) {}, false},
        {"watcher reports a path", [](Fixture& f) {
             write_file(f.dir / "a.txt", "a2\n");
             f.warm.changed("w", {"a.txt"});
         }, true},
        {"index written by git", [](Fixture& f) { sh(f.dir.path(), "printf 'b2\\n' > b.txt && git add b.txt"); }, true},
        {"commit moves HEAD", [](Fixture& f) { sh(f.dir.path(), "git commit -q --allow-empty -m two"); }, true},
        {"branch switch to the same commit", [](Fixture& f) { sh(f.dir.path(), "git checkout -q -b other"); }, true},
        {"exclude file", [](Fixture& f) { sh(f.dir.path(), "echo x >> .git/info/exclude"); }, true},
        {"daemon write", [](Fixture& f) { f.warm.changed_everywhere(); }, true},
        {"overflow", [](Fixture& f) { ++*f.epoch; }, true},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.status();
        const auto before = f.warm.computations();
        c.change(f);
        f.status();
        f.status();
        // After a change the first call computes and the second must reuse that new answer, hence
        // 1 and not 2. Without a change both calls reuse the answer from before, hence 0.
        EXPECT_EQ(f.warm.computations() - before, c.recomputed ? 1u : 0u) << c.name;
    }
}

TEST(WarmStatus, NeverKeptWithoutTheWatcherOrWithUnreportedContent) {
    Fixture unwatched;
    *unwatched.epoch = 0;
    Fixture blind;
    // A committed file that the second hook matches is enough to stop keeping, even though the
    // epoch is still 1.
    sh(blind.dir.path(), "printf 'x\\n' > deps.lock && git add deps.lock && git commit -qm lock");
    for (Fixture* f : {&unwatched, &blind}) {
        f->status();
        const auto before = f->warm.computations();
        f->status();
        f->status();
        // Two calls, two computations: the answer from the first call is not given to the second.
        EXPECT_EQ(f->warm.computations() - before, 2u);
    }
}

TEST(WarmStatus, RequestsArrivingTogetherShareOneComputation) {
    Fixture f;
    // These files are untracked, so the status has fifty more entries to find than the two
    // committed files.
    for (int i = 0; i < 50; ++i) write_file(f.dir / ("n" + std::to_string(i) + ".txt"), std::string(2000, 'x'));
    const auto cold = git_status(f.dir.path());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            auto s = f.warm.status("w", f.dir.path());
            if (!s || *s != *cold) ++wrong;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    // A thread that comes after the computation has ended gets the kept answer, so the count is 1
    // however the eight threads are scheduled.
    EXPECT_EQ(f.warm.computations(), 1u);
}

TEST(WarmStatus, StatusMapKeptAndDroppedWithTheWorkspace) {
    Fixture f;
    write_file(f.dir / "a.txt", "a3\n");
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    const auto before = f.warm.computations();
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    EXPECT_EQ(f.warm.computations(), before);
    f.warm.forget("w");
    // This write is not reported through changed(), so it is forget() that makes the next call
    // compute again.
    write_file(f.dir / "b.txt", "b3\n");
    EXPECT_EQ(f.warm.status_map("w", f.dir.path()), collect_status_map(f.dir.path()));
    EXPECT_EQ(f.warm.computations(), before + 1);
}

}  // namespace
}  // namespace lurvik
