// Registering a workspace while the watcher is still walking its folders for the first time:
// the registration and the git routes do not wait for that walk (on a large tree it takes
// as long as git's own work), and still never hand git a rule file it cannot read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>

#include "server/http/http_service.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::sh;
using testing::write_file;

// Longer than any of these routes takes on a loaded machine, far shorter than a hang.
constexpr std::chrono::milliseconds kAnswerWithin{10000};

// A watcher whose first walk of every workspace goes on until released; a catch-up waits for
// it, as the watcher's own does. It reports nothing, so no answer is kept.
class WalkingWatcher final : public watcher::WorkspaceWatcher {
public:
    void watch(std::string, fs::path, std::optional<watcher::GitFolders>) override {}
    void unwatch(std::string) override {}
    void catch_up(const std::string&) override {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return walked_; });
    }
    std::optional<std::vector<fs::path>> git_rule_files_to_check(const std::string&) const override {
        std::lock_guard lock(mutex_);
        if (!walked_) return std::nullopt;
        return std::vector<fs::path>();
    }
    bool first_walk_pending(const std::string&) const override {
        std::lock_guard lock(mutex_);
        return !walked_;
    }
    void end_walks() {
        std::lock_guard lock(mutex_);
        walked_ = true;
        done_.notify_all();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    bool walked_ = false;
};

class FirstWalk : public ::testing::Test {
protected:
    FirstWalk() {
        testing::TestDaemonOptions options;
        options.served = true;
        options.watcher = walking;
        daemon.emplace(std::move(options));
    }
    ~FirstWalk() override {
        // Lets go of any request still waiting for the walk before the daemon stops.
        walking->end_walks();
    }

    testing::HttpReply call(http::verb method, const std::string& target, const json& body = nullptr) {
        testing::HeaderList headers{{"Authorization", "Bearer " + daemon->token()}};
        if (!body.is_null()) headers.emplace_back("Content-Type", "application/json");
        try {
            return testing::http_request(daemon->port(), method, std::string(kApiPrefix) + target, std::move(headers),
                                         body.is_null() ? std::string() : body.dump(), kAnswerWithin);
        } catch (const std::exception& e) {
            return testing::HttpReply{0, e.what(), {}};
        }
    }

    testing::TempDir tmp;
    std::shared_ptr<WalkingWatcher> walking = std::make_shared<WalkingWatcher>();
    std::optional<testing::TestDaemon> daemon;
};

TEST_F(FirstWalk, RegistrationAndGitRoutesAnswerDuringTheWalkAndFindTheRuleFilesThemselves) {
    struct Case {
        const char* name;
        const char* pipe;   // made a named pipe after the commit, relative to the workspace; none: clean
        const char* named;  // the file the conflict names; none: the routes answer
    };
    const Case cases[] = {
        {"clean", nullptr, nullptr},
        {"deep ignore file", "a/b/c/.gitignore", "a/b/c/.gitignore"},
        {"attributes at the top", ".gitattributes", ".gitattributes"},
        {"a link to a pipe elsewhere", "a/.gitignore", "a/.gitignore"},
        {"in a folder the watcher passes over", "node_modules/pkg/.gitignore", nullptr},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path root = tmp.path() / ("ws" + std::to_string(++n));
        write_file(root / "a" / "b" / "c" / "deep.txt", "deep\n");
        write_file(root / "top.txt", "top\n");
        write_file(root / ".gitignore", "node_modules/\n");
        sh(root, "git init -q -b main . && git add -A && git commit -qm base && echo more >> top.txt");
        if (c.pipe != nullptr) {
            const fs::path pipe = root / c.pipe;
            fs::create_directories(pipe.parent_path());
            if (std::string(c.name) == "a link to a pipe elsewhere") {
                ASSERT_EQ(::mkfifo((tmp.path() / "elsewhere.fifo").c_str(), 0600), 0);
                fs::create_symlink(tmp.path() / "elsewhere.fifo", pipe);
            } else {
                ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << c.name;
            }
        }
        const auto registered = call(http::verb::post, "/workspaces", json{{"root_path", root.string()}});
        ASSERT_EQ(registered.status, 200u) << c.name << ": " << registered.body;
        const json info = json::parse(registered.body);
        const std::string w = "/workspaces/" + info["id"].get<std::string>();
        const auto status = call(http::verb::get, w + "/git/status");
        const auto overview = call(http::verb::get, w + "/review/overview");
        if (c.named == nullptr) {
            EXPECT_EQ(info["changed_files"], 1) << c.name;
            EXPECT_EQ(status.status, 200u) << c.name << ": " << status.body;
            EXPECT_EQ(overview.status, 200u) << c.name << ": " << overview.body;
        } else {
            EXPECT_NE(info["changed_files"], 1) << c.name;
            for (const auto* reply : {&status, &overview}) {
                EXPECT_EQ(reply->status, 409u) << c.name << ": " << reply->body;
                EXPECT_NE(reply->body.find(c.named), std::string::npos) << c.name << ": " << reply->body;
            }
        }
    }
}

}  // namespace
}  // namespace lurvik
