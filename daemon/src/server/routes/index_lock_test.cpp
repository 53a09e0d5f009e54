// Concurrent changes to one repository's index through the routes: every request that
// answers 200 leaves its change in the index (git is the judge), requests of the daemon
// queue instead of failing, and a lock held by an outside git is waited for, then refused.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "git_ops/repository/index_lock.h"
#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::hunk_patches;
using testing::sh;
using testing::write_file;

// Fifty lines per block, one changed line per block: every block is a hunk of its own.
constexpr int kHunks = 50;

// Each block is ten lines and its sixth (l == 5) is the one that changes, so with kHunks at 50 the
// file has 500 lines. Nine unchanged lines lie between two changes, which keeps neighbouring hunks
// apart. Both versions have the same number of lines, so staging one hunk moves no other.
std::string blocks(bool changed) {
    std::string out;
    for (int b = 0; b < kHunks; ++b)
        for (int l = 0; l < 10; ++l)
            out += fmt::format("block {} line {}{}\n", b, l, changed && l == 5 ? " changed" : "");
    return out;
}

// Walks the text line by line and tests the start of each. A last line without a line feed still
// counts, because its end is then taken as the end of the text; empty text gives 0.
int count_lines_starting(const std::string& text, std::string_view prefix) {
    int n = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        if (std::string_view(text).substr(at, end - at).starts_with(prefix)) ++n;
        at = end + 1;
    }
    return n;
}

// Gives each test a repository whose only commit holds the unchanged big.txt, and ways to send
// requests singly or all at once. The tests then compare the answers with what git reports of the
// index.
class ConcurrentIndex : public testing::GitRouteTest {
protected:
    void SetUp() override {
        // The base fixture goes first, as the lines below write and commit in its repository.
        GitRouteTest::SetUp();
        write_file(repo() / "big.txt", blocks(false));
        sh(repo(), "git add -A && git commit -qm base");
    }
    testing::HttpReply send(const std::string& route, const json& body) {
        return post("/workspaces/" + id() + route, body);
    }
    // Sends every request at once; answers the status of each.
    std::vector<unsigned> send_all(const std::vector<std::pair<std::string, json>>& requests) {
        std::vector<std::future<testing::HttpReply>> replies;
        // Every request is started before the first reply is awaited. The async policy gives each
        // its own thread; a deferred one would run only inside get(), one after another, and
        // nothing would contend for the index. The lambda holds its own copy of the request.
        for (const auto& request : requests)
            replies.push_back(
                std::async(std::launch::async, [this, request] { return send(request.first, request.second); }));
        std::vector<unsigned> statuses;
        // Replies are taken in the order of the requests, whichever finishes first. A status other
        // than 200 is reported with its body but does not stop the loop, so the callers can still
        // compare totals.
        for (auto& r : replies) {
            auto reply = r.get();
            EXPECT_EQ(reply.status, 200u) << reply.body;
            statuses.push_back(reply.status);
        }
        return statuses;
    }
};

// All fifty patches are cut from one diff before any is staged, so most are applied to an index
// that other requests have already changed. Each replaces one line by one line, so its line
// numbers stay right in whatever order they land.
TEST_F(ConcurrentIndex, FiftyParallelHunkStagesAllLand) {
    write_file(repo() / "big.txt", blocks(true));
    auto hunks = hunk_patches(sh(repo(), "git diff -U1 -- big.txt"));
    ASSERT_EQ(hunks.size(), static_cast<std::size_t>(kHunks));
    std::vector<std::pair<std::string, json>> requests;
    for (const auto& h : hunks)
        requests.push_back({"/git/hunk-action", {{"path", "big.txt"}, {"hunk_patch", h}, {"action", "Stage"}}});
    auto statuses = send_all(requests);
    const auto ok = std::count(statuses.begin(), statuses.end(), 200u);
    // In a diff only hunk headers start with "@@", as content lines start with a plus, a minus or
    // a space, so counting them counts the staged hunks.
    const std::string staged = sh(repo(), "git diff --cached -U0 -- big.txt");
    const int staged_hunks = count_lines_starting(staged, "@@");
    std::printf("[figures] parallel hunk stages: sent %zu, answered 200: %ld, hunks in the index: %d\n",
                requests.size(), static_cast<long>(ok), staged_hunks);
    EXPECT_EQ(ok, kHunks);
    // A request that wrote back an index read before another's change would answer 200 while that
    // change vanished; the two counts would then differ.
    EXPECT_EQ(staged_hunks, ok);
    // An empty diff between index and working tree shows the staged text is the whole changed
    // file, not merely the right number of hunks.
    EXPECT_EQ(sh(repo(), "git diff -- big.txt"), "");
    EXPECT_FALSE(fs::exists(repo() / ".git/index.lock"));
}

TEST_F(ConcurrentIndex, MixedParallelActionsEachLeaveTheirChange) {
    // Hunk stages on one file, whole-file stages of new files and unstages of staged files,
    // all at once.
    write_file(repo() / "big.txt", blocks(true));
    auto hunks = hunk_patches(sh(repo(), "git diff -U1 -- big.txt"));
    for (int i = 0; i < 20; ++i) write_file(repo() / fmt::format("new{}.txt", i), "n\n");
    for (int i = 0; i < 20; ++i) write_file(repo() / fmt::format("old{}.txt", i), "o\n");
    // Only the old files are staged, and they were never committed. Unstaging one therefore takes
    // it out of the index altogether, and git shows it as untracked.
    sh(repo(), "git add old*.txt");
    std::vector<std::pair<std::string, json>> requests;
    for (int i = 0; i < 20; ++i) {
        requests.push_back(
            {"/git/hunk-action", {{"path", "big.txt"}, {"hunk_patch", hunks.at(i)}, {"action", "Stage"}}});
        requests.push_back({"/git/stage", {{"paths", {fmt::format("new{}.txt", i)}}}});
        requests.push_back({"/git/unstage", {{"paths", {fmt::format("old{}.txt", i)}}}});
    }
    auto statuses = send_all(requests);
    const auto ok = std::count(statuses.begin(), statuses.end(), 200u);
    const int hunks_in_index = count_lines_starting(sh(repo(), "git diff --cached -U0 -- big.txt"), "@@");
    const std::string status = sh(repo(), "git status --porcelain -- 'new*.txt' 'old*.txt'");
    const int added = count_lines_starting(status, "A  new");
    const int unstaged = count_lines_starting(status, "?? old");
    std::printf("[figures] mixed parallel actions: sent %zu, answered 200: %ld, changes in the index: %d\n",
                requests.size(), static_cast<long>(ok), hunks_in_index + added + unstaged);
    // Twenty rounds of three requests make 60; the three counts below must each account for 20 of
    // them.
    EXPECT_EQ(ok, 60);
    EXPECT_EQ(hunks_in_index, 20);
    EXPECT_EQ(added, 20);
    EXPECT_EQ(unstaged, 20);
}

TEST_F(ConcurrentIndex, ALockOfAnOutsideGitIsWaitedForThenRefused) {
    write_file(repo() / "new.txt", "n\n");
    // Git's lock is the mere existence of this file, so an empty one is enough to stand for
    // another program at work.
    write_file(repo() / ".git/index.lock", "");
    auto r = send("/git/stage", {{"paths", {"new.txt"}}});
    EXPECT_EQ(r.status, 409u) << r.body;
    EXPECT_NE(r.body.find("the index is locked by another git process"), std::string::npos) << r.body;
    EXPECT_EQ(sh(repo(), "git status --porcelain -- new.txt"), "?? new.txt\n");
    EXPECT_TRUE(fs::exists(repo() / ".git/index.lock"));  // the other program's lock is left alone

    // Released while the request waits: the request goes through. The lock is removed only once
    // the request has found it and begun to wait.
    std::promise<void> began;
    // The promise may be set only once, since a second set_value throws, and the hook may be
    // called more than once during a wait.
    std::once_flag once;
    // Declared after the promise and the flag, so it is destroyed before them: the hook refers to
    // both and must be gone first. The future below is destroyed earlier still, and its destructor
    // waits for the request's thread.
    struct ClearHook {
        ~ClearHook() { IndexLock::set_outside_wait_hook({}); }
    } clear_hook;
    IndexLock::set_outside_wait_hook([&](const fs::path&) { std::call_once(once, [&] { began.set_value(); }); });
    auto pending = std::async(std::launch::async, [&] { return send("/git/stage", {{"paths", {"new.txt"}}}); });
    // The limit turns a request that never waits into a failed expectation instead of a hang. The
    // lock is removed in either case, so the get() below can return.
    const bool waited = began.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    fs::remove(repo() / ".git/index.lock");
    r = pending.get();
    EXPECT_TRUE(waited) << "the request never waited for the lock";
    EXPECT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(sh(repo(), "git status --porcelain -- new.txt"), "A  new.txt\n");
}

// The patch removes a line "nothing" that big.txt does not contain, so it cannot apply.
TEST_F(ConcurrentIndex, AFailedActionLeavesTheIndexAndNoLock) {
    write_file(repo() / "big.txt", blocks(true));
    // The index is compared byte for byte, which also catches a rewrite that would leave the
    // staged content the same.
    const std::string before = testing::slurp(repo() / ".git/index");
    auto r = send("/git/hunk-action", {{"path", "big.txt"},
                                       {"hunk_patch", "@@ -1,2 +1,2 @@\n-nothing\n+like this\n context\n"},
                                       {"action", "Stage"}});
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_EQ(testing::slurp(repo() / ".git/index"), before);
    EXPECT_FALSE(fs::exists(repo() / ".git/index.lock"));
    EXPECT_FALSE(fs::exists(repo() / ".git/index.lurvik.tmp"));
}

}  // namespace
}  // namespace lurvik
