// Answers after an edit hold no more memory than the answers before them: libgit2's regular
// expressions (the configuration's globs, the submodule names of .gitmodules) leave no match block
// behind for good, whichever thread asked.

#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <thread>

#include "git_ops/repository/regex_match_blocks.h"
#include "git_ops/status/warm_status.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

std::size_t bytes_in_use() { return ::mallinfo2().uordblks; }

TEST(WarmAnswersMemory, AnswersAfterEditsHoldNoMoreMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    // Four submodules and a configuration of some forty entries: each answer after an edit made
    // some fifty matches that failed.
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && mkdir .git/sm-src && cd .git/sm-src && git init -q -b main . && echo s > s.txt && "
       "git add . && git commit -qm s && cd ../.. && echo a > a.txt && "
       "for i in 1 2 3 4; do git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" "
       "deps/sm$i; done && for i in $(seq 30); do git config alias.a$i \"log -$i\"; done && git add . && "
       "git commit -qm one");
    struct Case {
        const char* name;
        std::function<void(const std::function<void()>&)> run;  // runs one answer
    };
    const std::vector<Case> cases = {
        {"on one thread", [](const std::function<void()>& answer) { answer(); }},
        // The handler threads come and go: a block left by a thread that ended is freed too.
        {"on threads that end",
         [](const std::function<void()>& answer) {
             std::thread worker(answer);
             worker.join();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WarmStatus warm(
            std::make_shared<RepoCache>(),
            WarmStatusHooks{
                .watch_epoch = [](const std::string&) { return std::uint64_t{1}; }, .unreported = {}, .catch_up = {}});
        int edits = 0;
        const auto edit_and_ask = [&] {
            write_file(dir / "a.txt", "edit " + std::to_string(++edits) + "\n");
            warm.changed("w", {"a.txt"});
            c.run([&] {
                ASSERT_TRUE(warm.status("w", dir.path()));
                ASSERT_TRUE(warm.review_changes("w", dir.path(), "HEAD"));
                (void)warm.status_map("w", dir.path());
            });
        };
        for (int i = 0; i < 3; ++i) edit_and_ask();
        const std::size_t reclaimed = reclaimed_regex_match_blocks();
        const std::size_t before = bytes_in_use();
        for (int i = 0; i < 15; ++i) edit_and_ask();
        const std::size_t after = bytes_in_use();
        EXPECT_LT(after, before + (2u << 20)) << "grew by " << (after - before) / 1024 << " KB over 15 answers";
        EXPECT_GT(reclaimed_regex_match_blocks(), reclaimed);
    }
}

}  // namespace
}  // namespace lurvik
