// A superproject with a submodule, through the routes of a watched daemon: what is done inside the
// submodule (commits, checkouts, its index) reaches every answer at once while the answers are
// warm, and its diff shows the commit as git writes it. Git is the judge.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "server/testing/status_observation.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::sh;
using testing::TempDir;

// The old and new side of git's "-Subproject commit"/"+Subproject commit" lines.
std::pair<std::string, std::string> sides_of(const std::string& lines) {
    std::pair<std::string, std::string> sides;
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end - at);
        (line.starts_with('-') ? sides.first : sides.second) += line.substr(1) + "\n";
        at = end == std::string::npos ? lines.size() : end + 1;
    }
    return sides;
}

class SubmoduleRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root());
        // The submodule's origin lies beside the superproject and goes once it is cloned.
        sh(place_.path(),
           "set -e; mkdir origin && cd origin && git init -q -b main . && seq 1 9 > s.txt && git add -A && "
           "git -c user.name=T -c user.email=t@e commit -qm o && cd ../repo && git init -q -b main . && "
           "git config user.name T && git config user.email t@e && seq 1 9 > top.txt && "
           "git -c protocol.file.allow=always submodule add -q ../origin sm && rm -rf ../origin && "
           "git -C sm config user.name T && git -C sm config user.email t@e && git add -A && "
           "git commit -qm base && git -C sm commit -q --allow-empty -m second");
        testing::TestDaemonOptions options;
        options.data_dir = data_.path();
        options.assembled = true;
        options.watchers = true;
        daemon_ = std::make_unique<testing::TestDaemon>(options);
        auto r = call(http::verb::post, "/workspaces", json{{"root_path", root().string()}});
        ASSERT_EQ(r.status, 200u) << r.body;
        id_ = json::parse(r.body)["id"];
    }
    testing::HttpReply call(http::verb verb, const std::string& target, const json& body = nullptr) {
        return daemon_->send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
    }
    std::string base() const { return "/workspaces/" + id_; }
    fs::path root() const { return place_.path() / "repo"; }

    TempDir data_, place_;
    std::unique_ptr<testing::TestDaemon> daemon_;
    std::string id_;
};

// Commits made and checked out inside the submodule, asked about at once while every answer is
// warm: the status, the overview's lines (git counts a moved commit +1 -1, a dirty one alone
// +0 -0), the list's count, the tree's columns and the commit lines of its diff are git's.
TEST_F(SubmoduleRoutes, CommitsInsideTheSubmoduleReachEveryWarmAnswer) {
    const char* const steps[] = {
        "git -C sm checkout -q main~1",        // back to the recorded commit: nothing listed
        "echo more >> sm/s.txt",               // dirty at the recorded commit: +0 -0
        "git -C sm commit -qam third",         // a commit made inside: +1 -1
        "git -C sm checkout -q main~1",        // checked out inside: nothing listed
        "echo new > sm/new.txt",               // untracked inside: listed by the status alone
        "git -C sm add new.txt",               // its index alone moves: +0 -0
        "git -C sm commit -qm fourth",         // +1 -1
        "echo other > sm/other.txt",           // untracked beside a moved commit: not dirty
        "git add sm && git commit -qm moved",  // recorded: listed by the status alone
        "git -C sm checkout -q HEAD~1",        // +1 -1
    };
    const auto want = [&] { return testing::git_observation(root(), true); };
    const auto got = [&] { return testing::served_observation(*daemon_, id_, true); };
    EXPECT_EQ(testing::describe(got()), testing::describe(want()));
    for (const char* step : steps) {
        SCOPED_TRACE(step);
        sh(root(), step);
        EXPECT_EQ(testing::describe(got()), testing::describe(want()));
        const std::string theirs = sh(root(), "git diff -- sm | grep '^[-+]Sub' || true");
        std::string ours;
        const auto diff = call(http::verb::get, base() + "/git/diff?scope=workdir&path=sm");
        ASSERT_EQ(diff.status, 200u) << diff.body;
        const json served = json::parse(diff.body);
        for (const auto& h : served["hunks"])
            for (const auto& line : h["lines"])
                ours += (line["kind"] == "Deletion" ? "-" : "+") + line["content"].get<std::string>() + "\n";
        EXPECT_EQ(ours, theirs) << diff.body;
        // Its sides are those lines as git writes them, and it is no file to edit.
        if (!theirs.empty()) {
            EXPECT_EQ(served["is_submodule"], true);
            EXPECT_EQ(sides_of(theirs), std::make_pair(served["old_content"].get<std::string>(),
                                                       served["new_content"].get<std::string>()));
        }
    }
    // The commit that recorded the moved pointer shows its old and new commit alike.
    const std::string moved = sh(root(), "git rev-parse HEAD");
    const std::string recorded = sh(root(), "git show " + moved.substr(0, 40) + " -- sm | grep '^[-+]Sub'");
    const auto commit_diff = call(http::verb::get, base() + "/git/diff?path=sm&commit_sha=" + moved.substr(0, 40));
    ASSERT_EQ(commit_diff.status, 200u) << commit_diff.body;
    const json served = json::parse(commit_diff.body);
    EXPECT_EQ(served["is_submodule"], true);
    EXPECT_EQ(sides_of(recorded),
              std::make_pair(served["old_content"].get<std::string>(), served["new_content"].get<std::string>()));
}

}  // namespace
}  // namespace lurvik
