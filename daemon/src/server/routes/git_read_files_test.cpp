// A named pipe where git opens its own files by name (ignore and attributes files, the
// repository's config, index, HEAD, refs, the reflogs a commit appends to, what a config
// names): git opens those with a blocking open, so the workspace's git routes answer a
// conflict naming the file instead of asking git, while its file routes, search, the workspace list and every other
// workspace go on answering. Made before the workspace is registered and after.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <tuple>

#include "server/http/http_service.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "testing/test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::sh;
using testing::write_file;

// Longer than any of these routes takes on a loaded machine, far shorter than a hang (the
// workspace list may wait 5 s for a repository another request holds).
constexpr std::chrono::milliseconds kAnswerWithin{10000};

// Where the pipe goes, relative to the folder holding the repositories, and the name the
// error gives it: relative to the workspace when inside it (`named`), else the whole path.
struct Place {
    const char* pipe;
    const char* named = nullptr;
    bool in_worktree = false;  // the workspace is the repository's linked worktree "wt"
    bool written = false;      // git writes to it rather than reads it
};

const Place kPlaces[] = {
    {"repo/sub/.gitignore", "sub/.gitignore"},
    {"repo/.gitignore", ".gitignore"},
    {"repo/.gitattributes", ".gitattributes"},
    {"repo/sub/.gitattributes", "sub/.gitattributes"},
    {"repo/.git/info/exclude", ".git/info/exclude"},
    {"repo/.git/info/attributes", ".git/info/attributes"},
    {"repo/.git/config", ".git/config"},
    {"repo/.git/index", ".git/index"},
    {"repo/.git/HEAD", ".git/HEAD"},
    {"repo/.git/packed-refs", ".git/packed-refs"},
    {"repo/.git/refs/heads/topic", ".git/refs/heads/topic"},
    {"repo/.git/objects/info/commit-graph", ".git/objects/info/commit-graph"},
    {"far/objects/info/alternates"},
    {"named/included.conf"},
    {"named/excludes"},
    {"wt/sub/.gitignore", "sub/.gitignore", true},
    {"repo/.git/worktrees/wt/HEAD", nullptr, true},
    {"repo/.git/worktrees/wt/gitdir", nullptr, true},
    {"repo/.git/worktrees/wt/index", nullptr, true},
    {"repo/.git/logs/refs/heads/main", ".git/logs/refs/heads/main", false, true},
    {"repo/.git/logs/refs/heads/wt", nullptr, true, true},
};

// Two repositories in `base`: "repo" (with a linked worktree "wt", a config that includes
// named/included.conf and takes its excludes from named/excludes, a commit graph, and objects
// borrowed from the folder far/objects) and "other"; each with a change.
void make_repositories(const fs::path& base) {
    const fs::path repo = base / "repo";
    fs::create_directories(repo / "sub");
    fs::create_directories(base / "named");
    write_file(base / "named" / "included.conf", "[user]\n\tname = Tess\n\temail = tess@example.org\n");
    write_file(base / "named" / "excludes", "*.o\n");
    write_file(repo / "a.txt", "one\n");
    write_file(repo / "sub" / "b.txt", "two\n");
    write_file(repo / ".gitignore", "*.log\n");
    write_file(repo / "sub" / ".gitignore", "*.tmp\n");
    write_file(repo / ".gitattributes", "*.txt text\n");
    write_file(repo / "sub" / ".gitattributes", "*.bin binary\n");
    sh(repo, "git init -q -b main . && git config include.path '" + (base / "named" / "included.conf").string() +
                 "' && git config core.excludesFile '" + (base / "named" / "excludes").string() +
                 "' && echo '*.swp' > .git/info/exclude && echo '*.md diff' > .git/info/attributes"
                 " && git add -A && git commit -qm base && git pack-refs --all && git branch topic"
                 " && git commit-graph write --reachable && git worktree add -q ../wt -b wt"
                 " && echo more >> a.txt && echo more >> ../wt/a.txt");
    write_file(base / "far" / "objects" / "info" / "alternates", "");
    write_file(repo / ".git" / "objects" / "info" / "alternates", (base / "far" / "objects").string() + "\n");
    fs::create_directories(base / "other");
    write_file(base / "other" / "x.txt", "x\n");
    sh(base / "other",
       "git init -q -b main . && git add -A && git -c user.name=T -c user.email=t@e commit -qm x && echo y >> x.txt");
}

class Served {
public:
    Served() {
        testing::TestDaemonOptions options;
        options.assembled = true;
        options.watchers = true;
        options.served = true;
        daemon_ = std::make_unique<testing::TestDaemon>(std::move(options));
    }

    testing::HttpReply call(http::verb method, const std::string& target, const json& body = nullptr) {
        testing::HeaderList headers{{"Authorization", "Bearer " + daemon_->token()}};
        if (!body.is_null()) headers.emplace_back("Content-Type", "application/json");
        try {
            return testing::http_request(daemon_->port(), method, std::string(kApiPrefix) + target, std::move(headers),
                                         body.is_null() ? std::string() : body.dump(), kAnswerWithin);
        } catch (const std::exception& e) {
            return testing::HttpReply{0, e.what(), {}};
        }
    }

    // The new workspace's id; empty when registering failed.
    std::string register_root(const fs::path& root) {
        auto r = call(http::verb::post, "/workspaces", json{{"root_path", root.string()}});
        EXPECT_EQ(r.status, 200u) << "registering " << root << ": " << r.body;
        return r.status == 200 ? json::parse(r.body)["id"].get<std::string>() : std::string();
    }

private:
    std::unique_ptr<testing::TestDaemon> daemon_;
};

// Each place on its own, made before the workspace is registered and after: a case is a few
// repositories, a daemon and twenty requests, and they are many.
class GitReadFiles : public ::testing::TestWithParam<std::tuple<bool, Place>> {};

TEST_P(GitReadFiles, GitRoutesNameThePipeAndEverythingElseGoesOnAnswering) {
    const auto& [before_registration, place] = GetParam();
    testing::TempDir dir;
    make_repositories(dir.path());
    Served daemon;
    const fs::path root = dir / (place.in_worktree ? "wt" : "repo");
    const fs::path pipe = dir / place.pipe;
    const fs::path saved = pipe.string() + ".saved";
    const auto make_pipe = [&] {
        fs::rename(pipe, saved);
        ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0) << pipe;
    };
    const std::string sha = sh(root, "git rev-parse HEAD | tr -d '\\n'");
    const std::string other = daemon.register_root(dir / "other");
    if (before_registration) make_pipe();
    const std::string id = daemon.register_root(root);
    if (!before_registration) make_pipe();
    // Puts the file back, letting a reader stuck on the pipe go on first.
    const auto restore = [&] {
        testing::release_fifo(pipe);
        fs::remove(pipe);
        fs::rename(saved, pipe);
    };
    if (id.empty()) {
        restore();
        return;  // the daemon is stuck: the rest would only wait as long
    }
    const std::string w = "/workspaces/" + id;
    const std::string expected = (place.named ? std::string(place.named) : pipe.string()) +
                                 " is a named pipe; git cannot " + (place.written ? "write to" : "read") + " it";

    struct Route {
        const char* name;
        http::verb method;
        std::string target;
        json body;
    };
    const std::vector<Route> git_routes{
        {"status", http::verb::get, w + "/git/status", nullptr},
        {"overview", http::verb::get, w + "/review/overview", nullptr},
        {"diff", http::verb::get, w + "/git/diff?path=a.txt", nullptr},
        {"staged diff", http::verb::get, w + "/git/diff?path=a.txt&scope=staged", nullptr},
        {"refs", http::verb::get, w + "/git/refs", nullptr},
        {"worktrees", http::verb::get, w + "/git/worktrees", nullptr},
        {"graph", http::verb::get, w + "/git/graph", nullptr},
        {"commit detail", http::verb::get, w + "/git/commits/" + sha, nullptr},
        {"stage", http::verb::post, w + "/git/stage", json{{"paths", {"a.txt"}}}},
        {"unstage", http::verb::post, w + "/git/unstage", json{{"paths", {"a.txt"}}}},
        {"discard", http::verb::post, w + "/git/discard", json{{"paths", {"sub/b.txt"}}}},
        {"hunk action", http::verb::post, w + "/git/hunk-action",
         json{{"path", "a.txt"},
              {"hunk_patch", "--- a/a.txt\n+++ b/a.txt\n@@ -1 +1,2 @@\n one\n+more\n"},
              {"action", "Stage"}}},
        {"commit", http::verb::post, w + "/git/commit", json{{"message", "m"}, {"amend", false}}},
        {"amend", http::verb::post, w + "/git/commit", json{{"message", "m"}, {"amend", true}}},
        {"mark", http::verb::post, w + "/review/mark",
         json{{"baseline_ref", "HEAD"},
              {"targets", {{{"file_path", "a.txt"}, {"hunk_hashes", json::array()}}}},
              {"reviewed", true}}},
    };
    for (const auto& route : git_routes) {
        SCOPED_TRACE(route.name);
        auto r = daemon.call(route.method, route.target, route.body);
        EXPECT_EQ(r.status, 409u) << r.body;
        if (r.status == 409) {
            EXPECT_EQ(json::parse(r.body)["error"], expected);
        }
        if (r.status == 0) break;  // stuck: the others would only wait as long
    }
    // The files show, without git's columns.
    auto tree = daemon.call(http::verb::get, w + "/tree");
    EXPECT_EQ(tree.status, 200u) << tree.body;
    if (tree.status == 200) {
        for (const auto& node : json::parse(tree.body)) {
            EXPECT_TRUE(node["git_status"].is_null()) << node;
        }
    }
    for (const std::string& target : {w + "/files", w + "/file?path=a.txt"}) {
        auto r = daemon.call(http::verb::get, target);
        EXPECT_EQ(r.status, 200u) << target << ": " << r.body;
    }
    auto search = daemon.call(http::verb::post, w + "/search", json{{"query", "one"}});
    EXPECT_EQ(search.status, 200u) << search.body;
    // The list names the workspace with no counts; the other workspace answers in full.
    auto list = daemon.call(http::verb::get, "/workspaces");
    EXPECT_EQ(list.status, 200u) << list.body;
    if (list.status == 200) {
        for (const auto& info : json::parse(list.body)) {
            // Counts the daemon cannot read are absent, not those of a clean workspace.
            if (info["id"] == id) {
                EXPECT_TRUE(info["changed_files"].is_null()) << info;
                EXPECT_TRUE(info["unreviewed_files"].is_null()) << info;
                EXPECT_TRUE(info["current_branch"].is_null()) << info;
            }
            if (info["id"] == other) {
                EXPECT_EQ(info["changed_files"], 1) << info;
            }
        }
    }
    auto other_status = daemon.call(http::verb::get, "/workspaces/" + other + "/git/status");
    EXPECT_EQ(other_status.status, 200u) << other_status.body;

    // With the file back, git answers again.
    restore();
    auto again = daemon.call(http::verb::get, w + "/git/status");
    EXPECT_EQ(again.status, 200u) << again.body;
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<bool, Place>>& info) {
    std::string name = std::get<0>(info.param) ? "Before_" : "After_";
    for (const char* c = std::get<1>(info.param).pipe; *c != '\0'; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Places, GitReadFiles, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kPlaces)),
                         case_name);

}  // namespace
}  // namespace lurvik
