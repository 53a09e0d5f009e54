// A partial clone whose promisor remote cannot be reached: the routes list what git lists, and
// where git fails on a blob it cannot fetch they say that the content is not present (null
// counts, the reason), never that it has no lines; an unstage needs no blob, as git's restore.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/testing/status_observation.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_shell;
using testing::sh;
using testing::TempDir;
using testing::TestDaemon;

constexpr const char* kFetchFailed = "not present in this partial clone: could not fetch ";

class NotPresentContent : public ::testing::Test {
protected:
    void SetUp() override {
        // The clone's HEAD moved back to the first commit, the second's content staged: the first
        // commit's f.txt and g.txt were never fetched (keep.txt is the same in both). Then the
        // remote's folder goes.
        sh(place_.path(),
           "git init -q -b main origin && cd origin && seq 1 20 > f.txt && printf 'a\\nb\\nc\\n' > g.txt && "
           "seq 1 5 > keep.txt && git add . && git commit -qm one && sed -i -e 's/^3$/three/' -e '/^7$/d' f.txt && "
           "echo d >> g.txt && git commit -qam two && git config uploadpack.allowFilter true && cd .. && "
           "git clone -q --filter=blob:none \"file://$PWD/origin\" repo && cd repo && git reset -q --soft HEAD~1 && "
           "echo more >> f.txt && echo new > new.txt && cd .. && mv origin origin.gone && cp -a repo twin");
        two_ = sh(twin(), "git rev-parse origin/main").substr(0, 40);
        auto created = server_.post("/api/v1/workspaces", json{{"root_path", root().string()}});
        ASSERT_EQ(created.status, 200u) << created.body;
        id_ = created.json()["id"].get<std::string>();
        base_ = "/api/v1/workspaces/" + id_;
    }
    fs::path root() const { return place_.path() / "repo"; }
    fs::path twin() const { return place_.path() / "twin"; }
    json get(const std::string& target) {
        auto reply = server_.get(base_ + target);
        EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body;
        return json::parse(reply.body, nullptr, false);
    }
    static void expect_not_present(const json& row) {
        SCOPED_TRACE(row.dump());
        EXPECT_TRUE(row["additions"].is_null());
        EXPECT_TRUE(row["deletions"].is_null());
        ASSERT_TRUE(row["not_present"].is_string());
        EXPECT_NE(row["not_present"].get<std::string>().find(kFetchFailed), std::string::npos);
    }

    TempDir place_;
    TestDaemon server_;
    std::string id_, base_, two_;
};

TEST_F(NotPresentContent, StatusAndOverviewListWhatGitListsWithTheUnreadNotPresent) {
    // git lists the files, and fails on the lines of those whose old side it cannot fetch.
    EXPECT_EQ(sh(twin(), "git status --porcelain"), "MM f.txt\nM  g.txt\n?? new.txt\n");
    const auto counted = run_shell(twin(), "git diff --cached --numstat");
    EXPECT_NE(counted.status, 0);
    EXPECT_NE(counted.out.find("could not fetch "), std::string::npos) << counted.out;
    EXPECT_EQ(describe(testing::served_observation(server_, id_, true)),
              describe(testing::git_observation(twin(), true)));

    const json status = get("/git/status");
    ASSERT_EQ(status["staged"].size(), 2u) << status.dump();
    for (const auto& row : status["staged"]) expect_not_present(row);
    // The working file against the index needs no missing blob: counted as git counts it.
    ASSERT_EQ(status["unstaged"].size(), 2u) << status.dump();
    EXPECT_EQ(status["unstaged"][0]["path"], "f.txt");
    EXPECT_EQ(status["unstaged"][0]["additions"], 1);
    EXPECT_EQ(status["unstaged"][0]["deletions"], 0);
    EXPECT_TRUE(status["unstaged"][0]["not_present"].is_null());
    EXPECT_EQ(sh(twin(), "git diff --numstat"), "1\t0\tf.txt\n");

    // The review's sums over a file whose lines are unknown are unknown; each such file is one
    // whole to mark.
    const json overview = get("/review/overview?baseline=HEAD");
    EXPECT_TRUE(overview["total_additions"].is_null()) << overview.dump();
    EXPECT_TRUE(overview["total_deletions"].is_null());
    ASSERT_EQ(overview["modules"].size(), 1u);
    EXPECT_TRUE(overview["modules"][0]["additions"].is_null());
    for (const auto& f : overview["files"]) {
        if (f["path"] == "new.txt") {
            EXPECT_EQ(f["additions"], 1);
            continue;
        }
        expect_not_present(f);
        EXPECT_EQ(f["total_hunks"], 1);
    }
}

TEST_F(NotPresentContent, DiffsSayItWhereGitFails) {
    const struct {
        const char* query;
        std::string git;
        bool present;
    } cases[] = {
        {"&scope=staged", "git diff --cached -- f.txt", false},
        {"&scope=head", "git diff HEAD -- f.txt", false},
        {"&commit_sha=", "git show --format= " + two_ + " -- f.txt", false},
        {"", "git diff -- f.txt", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto git = run_shell(twin(), c.git);
        EXPECT_EQ(git.status == 0, c.present) << git.out;
        const std::string query = std::string(c.query) + (std::string(c.query) == "&commit_sha=" ? two_ : "");
        const json diff = get("/git/diff?path=f.txt" + query);
        if (c.present) {
            EXPECT_TRUE(diff["not_present"].is_null()) << diff.dump();
            EXPECT_EQ(diff["hunks"].size(), 1u);
            continue;
        }
        ASSERT_TRUE(diff["not_present"].is_string()) << diff.dump();
        EXPECT_NE(diff["not_present"].get<std::string>().find(kFetchFailed), std::string::npos);
        EXPECT_TRUE(diff["hunks"].empty());
        EXPECT_EQ(diff["old_content"], "");
    }
}

TEST_F(NotPresentContent, ACommitsFilesAreListedWithTheirLinesNotPresent) {
    const auto shown = run_shell(twin(), "git show --numstat --format= " + two_);
    EXPECT_NE(shown.status, 0);
    EXPECT_NE(shown.out.find("could not fetch "), std::string::npos) << shown.out;
    const json detail = get("/git/commits/" + two_);
    std::string listed;
    for (const auto& f : detail["files"]) {
        listed += f["path"].get<std::string>() + "\n";
        expect_not_present(f);
    }
    EXPECT_EQ(listed, sh(twin(), "git show --name-only --format= " + two_));
}

TEST_F(NotPresentContent, UnstageNeedsNoBlobAsGitRestoreStaged) {
    auto reply = server_.post(base_ + "/git/unstage", json{{"paths", {"f.txt", "g.txt"}}});
    EXPECT_EQ(reply.status, 200u) << reply.body;
    sh(twin(), "git restore --staged f.txt g.txt");
    EXPECT_EQ(sh(root(), "git ls-files -s"), sh(twin(), "git ls-files -s"));
    // Now the index holds the blobs never fetched: the working files against it are not present.
    EXPECT_EQ(describe(testing::served_observation(server_, id_, true)),
              describe(testing::git_observation(twin(), true)));
    const json status = get("/git/status");
    for (const auto& row : status["unstaged"])
        if (row["path"] != "new.txt") expect_not_present(row);
}

}  // namespace
}  // namespace lurvik
