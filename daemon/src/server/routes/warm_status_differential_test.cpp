// Warm status against cold computation and the git CLI: random edits, stages, commits,
// checkouts and ignore-file changes, made through the routes, through `git` and by writing
// files directly, on a daemon whose watcher keeps the answers warm. Once the watcher has seen
// a change, the served status and status map must equal a fresh computation and `git status`.

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "git_ops/git_ops.h"
#include "git_ops/warm_status.h"
#include "protocol/json_record.h"
#include "server/app_server_test_support.h"
#include "server/server_test_support.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using lurvik::testing::run_shell;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// Paths `git status` lists (the new side of a rename).
std::set<std::string> git_cli_paths(const fs::path& root) {
    std::set<std::string> out;
    const std::string text = sh(root, "git status --porcelain=v1 -uall");
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string line = text.substr(start, nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.size() < 4) continue;
        std::string path = line.substr(3);
        if (auto arrow = path.find(" -> "); arrow != std::string::npos) path = path.substr(arrow + 4);
        out.insert(path);
    }
    return out;
}

std::set<std::string> served_paths(const json& status) {
    std::set<std::string> out;
    for (const char* side : {"staged", "unstaged"})
        for (const auto& row : status[side]) out.insert(row["path"].get<std::string>());
    return out;
}

TEST(WarmStatusDifferential, MatchesColdAndGitAfterRandomChanges) {
    TempDir data, repo;
    const fs::path root = repo.path();
    sh(root, "git init -q -b main . && git config user.name T && git config user.email t@e && "
             "for i in 0 1 2 3 4 5; do printf \"line $i\\n\" > f$i.txt; done && mkdir -p d && printf 'x\\n' > d/g.txt && "
             "git add . && git commit -qm base");
    testing::AppServer server(data.path(), 4, /*watchers=*/true);
    const std::vector<std::pair<std::string, std::string>> auth = {{"Authorization", "Bearer " + server.token()},
                                                                   {"Content-Type", "application/json"}};
    const auto call = [&](http::verb verb, const std::string& target, const json& body = nullptr) {
        return testing::http_request(server.port(), verb, "/api/v1" + target, auth, body.is_null() ? "" : body.dump());
    };
    auto created = call(http::verb::post, "/workspaces", json{{"root_path", root.string()}});
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string id = json::parse(created.body)["id"];
    const std::string base = "/workspaces/" + id;

    std::mt19937 rng(20261214);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const auto some_file = [&] {
        const int k = pick(9);
        return k < 6 ? "f" + std::to_string(k) + ".txt" : k == 6 ? std::string("d/g.txt") : "n" + std::to_string(k) + ".tmp";
    };
    int branch = 0;
    for (int step = 0; step < 40; ++step) {
        const int op = pick(9);
        std::string what;
        const std::string file = some_file();
        switch (op) {
            case 0: case 1:
                what = "write " + file;
                write_file(root / file, "edit " + std::to_string(step) + "\n" + std::string(static_cast<std::size_t>(pick(3)), 'z'));
                break;
            case 2:
                what = "delete " + file;
                fs::remove(root / file);
                break;
            case 3:
                what = "git add " + file;
                (void)run_shell(root, "git add -A -- " + file);
                break;
            case 4:
                what = "git commit";
                (void)run_shell(root, "git commit -qm c" + std::to_string(step));
                break;
            case 5:
                what = "checkout";
                if (pick(2) == 0) (void)run_shell(root, "git checkout -q -b b" + std::to_string(++branch));
                else (void)run_shell(root, "git checkout -q main");
                break;
            case 6: {
                static const char* rules[] = {"", "*.tmp\n", "f1.txt\nd/\n"};
                what = "ignore rules";
                write_file(root / ".gitignore", rules[pick(3)]);
                break;
            }
            case 7:
                what = "route stage " + file;
                (void)call(http::verb::post, base + "/git/stage", json{{"paths", {file}}});
                break;
            default:
                what = "route unstage " + file;
                (void)call(http::verb::post, base + "/git/unstage", json{{"paths", {file}}});
                break;
        }
        // Wait for the watcher's report: the served answer must settle on the cold one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        json served, cold;
        bool map_equal = false;
        for (;;) {
            auto reply = call(http::verb::get, base + "/git/status");
            ASSERT_EQ(reply.status, 200u) << reply.body;
            served = json::parse(reply.body);
            auto fresh = git_status(root);
            ASSERT_TRUE(fresh);
            cold = proto::to_value(*fresh);
            map_equal = server.state().warm_status->status_map(id, root) == collect_status_map(root);
            if ((served == cold && map_equal) || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
        }
        ASSERT_EQ(served, cold) << "after step " << step << ": " << what;
        ASSERT_TRUE(map_equal) << "after step " << step << ": " << what;
        EXPECT_EQ(served_paths(served), git_cli_paths(root)) << "after step " << step << ": " << what;
    }
    // The answers were kept between changes, not recomputed on every request.
    const auto before = server.state().warm_status->computations();
    for (int i = 0; i < 5; ++i) (void)call(http::verb::get, base + "/git/status");
    // (one late watcher report may still arrive)
    EXPECT_LE(server.state().warm_status->computations() - before, 1u);
}

}  // namespace
}  // namespace lurvik
