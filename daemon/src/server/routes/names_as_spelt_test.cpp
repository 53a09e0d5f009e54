// Names a separator rewrite or git's patterns would misread, through the routes of a watched
// daemon: a backslash names a file of its own in every answer and action, and changes to a name
// holding a line feed or ending in blanks are seen while the answers are warm. Git is the judge.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "git_ops/git_ops.h"
#include "git_ops/status/warm_status.h"
#include "protocol/json_record.h"
#include "review_overview/review_overview.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// Runs a daemon with watchers over a repository that each test describes by a shell script. SetUp
// starts the daemon; registered() must come next, as it creates the repository and sets the id the
// workspace's routes need.
class NamesAsSpelt : public ::testing::Test {
protected:
    void SetUp() override {
        testing::TestDaemonOptions options;
        options.data_dir = data_.path();
        options.assembled = true;
        options.watchers = true;
        daemon_ = std::make_unique<testing::TestDaemon>(options);
    }
    testing::HttpReply call(http::verb verb, const std::string& target, const json& body = nullptr) {
        // A null body is sent as an empty one, since dump() would turn it into the text "null".
        return daemon_->send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
    }
    json get(const std::string& target) {
        auto r = call(http::verb::get, target);
        EXPECT_EQ(r.status, 200u) << target << ": " << r.body;
        // With exceptions off, an answer that is not JSON becomes a discarded value, so the test
        // fails on its expectations instead of by a throw.
        return json::parse(r.body, nullptr, false);
    }
    // Registers the repository (made by `script`) as a workspace; its routes' prefix.
    std::string registered(const std::string& script) {
        // The script is joined with "&&", so it runs only once the repository and its user are set
        // up, and its files are there before the workspace is registered.
        sh(root(), "git init -q -b main . && git config user.name T && git config user.email t@e && " + script);
        auto r = call(http::verb::post, "/workspaces", json{{"root_path", root().string()}});
        EXPECT_EQ(r.status, 200u) << r.body;
        id_ = json::parse(r.body)["id"];
        return "/workspaces/" + id_;
    }
    const fs::path& root() const { return repo_.path(); }

    // Both folders are declared before the daemon, so the daemon is destroyed while they still
    // exist.
    TempDir data_, repo_;
    std::unique_ptr<testing::TestDaemon> daemon_;
    std::string id_;
};

// Searches depth first and returns a pointer into the given tree, or null when no node has the
// path. The caller must keep the tree alive as long as it uses the pointer.
const json* find_node(const json& nodes, const std::string& path) {
    for (const auto& n : nodes) {
        if (n["path"] == path) return &n;
        if (n["children"].is_array())
            if (const json* found = find_node(n["children"], path)) return found;
    }
    return nullptr;
}

std::set<std::string> unstaged_paths(const json& status) {
    std::set<std::string> out;
    for (const auto& row : status["unstaged"]) out.insert(row["path"].get<std::string>());
    return out;
}

TEST_F(NamesAsSpelt, ABackslashNamesAFileOfItsOwn) {
    // Two committed files differ only in the separator: y in the folder x, and a file at the top
    // whose name holds a backslash. Only the second is then edited, so an answer that mixes them
    // up shows the change on the wrong one.
    const std::string base = registered(
        "mkdir x && printf 'slash\\n' > x/y && printf 'back\\n' > 'x\\y' && git add -A && git commit -qm base && "
        "printf 'back 2\\n' > 'x\\y'");
    EXPECT_EQ(unstaged_paths(get(base + "/git/status")), (std::set<std::string>{"x\\y"}));
    EXPECT_EQ(get(base + "/git/diff?scope=workdir&path=x%5Cy")["hunks"].size(), 1u);
    EXPECT_TRUE(get(base + "/git/diff?scope=workdir&path=x/y")["hunks"].empty());

    const json tree = get(base + "/tree");
    const json* back = find_node(tree, "x\\y");
    const json* slash = find_node(tree, "x/y");
    ASSERT_TRUE(back && slash) << tree.dump();
    EXPECT_EQ((*back)["git_status"], "Modified");
    EXPECT_TRUE((*slash)["git_status"].is_null());
    // Arrays compare in order, and a slash (0x2F) sorts before a backslash (0x5C).
    EXPECT_EQ(get(base + "/files"), json::array({"x/y", "x\\y"}));
    EXPECT_EQ(get(base + "/file?path=x%5Cy")["content"], "back 2\n");

    auto staged = call(http::verb::post, base + "/git/stage", json{{"paths", {"x\\y"}}});
    ASSERT_EQ(staged.status, 200u) << staged.body;
    // With -z git prints the name raw and ends it with a zero byte; otherwise it would quote and
    // escape the backslash.
    EXPECT_EQ(sh(root(), "git diff --cached --name-only -z"), std::string("x\\y") + '\0');
    // The slash file has no change to discard. If the path were taken for the other file, its
    // "back 2" would be at risk, so both contents are read back.
    auto discarded = call(http::verb::post, base + "/git/discard", json{{"paths", {"x/y"}}});
    ASSERT_EQ(discarded.status, 200u) << discarded.body;
    EXPECT_EQ(sh(root(), "cat 'x\\y' x/y"), "back 2\nslash\n");
}

// Each change is asked about at once: the served answers must be git's, never the kept ones.
TEST_F(NamesAsSpelt, ChangesToNamesPatternsWouldCutAreSeenWhileWarm) {
    // The shell's $(...) drops only trailing line feeds, so the one inside "tr\nacked.txt"
    // survives. The edit to a.txt comes after the commit, so one change is already listed before
    // the steps begin.
    const std::string base = registered(
        "printf 'a\\n' > a.txt && printf 's\\n' > 'sp ' && printf 't\\n' > \"$(printf 'tr\\nacked.txt')\" && "
        "printf 'b\\n' > 'ta\\tb\\t' && git add -A && git commit -qm base && printf 'a2\\n' > a.txt");
    // Works the status out directly from the repository, bypassing the route, and turns it into
    // the same JSON form so the two can be compared whole.
    const auto cold_status = [&] {
        auto s = git_status(root());
        EXPECT_TRUE(s);
        return s ? proto::to_value(*s) : json();
    };
    // Uses the daemon's own review store and the same baseline as the route, so a difference can
    // only come from how the repository was read.
    const auto cold_overview = [&] {
        auto o = compute_review_overview(*daemon_->state.review_store, id_, root(), "HEAD");
        return o ? proto::to_value(*o) : json();
    };
    // The count shown in the workspace list; null if the workspace is not listed, which equals no
    // number.
    const auto listed = [&] {
        for (const auto& w : get("/workspaces"))
            if (w["id"] == id_) return w["changed_files"];
        return json();
    };
    // Counts the zero bytes that end the records, as a name holding a line feed would spoil a
    // count of lines. No step stages anything or makes a rename, so each changed file is one
    // record.
    const auto git_listed = [&] {
        const std::string z = sh(root(), "git status --porcelain=v1 -z -uall");
        return static_cast<std::uint64_t>(std::count(z.begin(), z.end(), '\0'));
    };
    // Warm every answer first.
    (void)get(base + "/git/status");
    (void)get(base + "/review/overview?baseline=HEAD");
    (void)listed();
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    // The steps build on each other. From the one edited file, the changed files number 2, 3, 4, 4
    // and 3: deleting the already edited file adds none, and restoring the committed text of "sp "
    // must take it off the list again.
    const Step steps[] = {
        {"edit a name ending in a space", [&] { write_file(root() / "sp ", "s2\n"); }},
        {"edit a name holding a line feed", [&] { write_file(root() / "tr\nacked.txt", "t2\n"); }},
        {"delete a name ending in a tab", [&] { fs::remove(root() / "ta\tb\t"); }},
        {"delete a name holding a line feed", [&] { fs::remove(root() / "tr\nacked.txt"); }},
        {"edit a name ending in a space back", [&] { write_file(root() / "sp ", "s\n"); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        EXPECT_EQ(get(base + "/git/status"), cold_status());
        EXPECT_EQ(get(base + "/review/overview?baseline=HEAD"), cold_overview());
        EXPECT_EQ(listed(), git_listed());
        // Asks the daemon's kept status map directly, without a route, and compares it with one
        // collected afresh from the repository.
        EXPECT_EQ(daemon_->state.warm_status->status_map(id_, root()), collect_status_map(root()));
    }
}

}  // namespace
}  // namespace lurvik
