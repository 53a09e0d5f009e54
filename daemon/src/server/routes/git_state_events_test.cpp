// Changes git makes outside the daemon that alter what a route answers reach a connected event
// socket, whatever file of git's they touch: refs alone, packed refs, the worktrees' records, a
// linked worktree's own git folder, the git folder above a workspace that is a folder below the
// top. The daemon is assembled as `main` assembles it, with real watchers.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"
#include "watcher/watcher.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::sh;
using testing::TempDir;

testing::TestDaemonOptions assembled_with_watchers(const fs::path& data_dir) {
    testing::TestDaemonOptions o;
    o.data_dir = data_dir;
    o.assembled = true;
    o.watchers = true;
    o.served = true;
    o.threads = 2;
    return o;
}

watcher::WatcherManager& manager_of(const AppState& state) {
    auto* m = dynamic_cast<watcher::WatcherManager*>(state.watcher.get());
    if (!m) throw std::runtime_error("the daemon has no watcher");
    return *m;
}

// The next event frame as {"workspace": id, "type": ...}.
json next_event(testing::WsClient& ws) {
    auto frame = json::parse(ws.read());
    return {{"workspace", frame["workspace_id"]}, {"type", frame["event"]["type"]}};
}

// Whether a GitStateChanged of the workspace arrives before `deadline`.
bool hears_git_change(testing::WsClient& ws, const std::string& id, std::chrono::steady_clock::time_point deadline) {
    try {
        while (std::chrono::steady_clock::now() < deadline) {
            const auto e = next_event(ws);
            if (e["workspace"] == id && e["type"] == "GitStateChanged") return true;
        }
    } catch (const std::runtime_error&) {  // nothing more within the socket's time-out
    }
    return false;
}

// Each case: a repository with two commits on main (the second adds a submodule, whose origin is
// kept inside .git) and a branch feature/x, the workspace registered (the top, a folder below it,
// or a linked worktree), and one git command that changes what a route answers (status, refs,
// worktrees, ahead count) and neither .git/HEAD nor .git/index under the workspace, nor a
// working-tree file (edits are made before the watch).
struct Case {
    std::string name;
    std::string workspace;  // relative to the repository's folder's parent
    std::string command;    // run in the workspace
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all{
        {"reset --soft", "r", "git reset -q --soft HEAD~1"},
        {"branch", "r", "git branch x"},
        {"branch in a nested folder of branches", "r", "git branch feature/y"},
        {"tag", "r", "git tag t"},
        {"update-ref", "r", "git update-ref refs/heads/other HEAD~1"},
        {"worktree add", "r", "git worktree add -q ../wt-b -b b"},
        {"pack-refs", "r", "git pack-refs --all"},
        {"add in a linked worktree", "wt", "git add README.md"},
        {"commit in a linked worktree", "wt", "git commit -q --allow-empty -m again"},
        {"add from a folder below the top", "r/sub", "git add in.txt"},
        {"branch from a folder below the top", "r/sub", "git branch z"},
        {"upstream set: the configuration alone", "r", "git branch -q -u feature/x"},
        {"configuration from a linked worktree", "wt", "git config status.renames false"},
        {"configuration from a folder below the top", "r/sub", "git config core.excludesFile /nowhere"},
        {"commit inside a submodule", "r", "git -C sm commit -q --allow-empty -m inner"},
        {"commit inside a submodule, from a folder below the top", "r/sub",
         "git -C ../sm commit -q --allow-empty -m inner"},
        {"commit inside a submodule of a linked worktree", "wt", "git -C sm commit -q --allow-empty -m inner"},
    };
    return all;
}

// One test per case (the index into cases()), so that each is run and timed on its own.
class EachGitCommand : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EachGitCommand, ThatChangesAnAnswerIsHeard) {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    TempDir data;
    testing::TestDaemon daemon(assembled_with_watchers(data.path()));
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main r && cd r && git config user.name T && git config user.email t@e && "
       "mkdir sub && echo a > README.md && echo b > sub/in.txt && git add . && git commit -qm one && "
       "git init -q -b main .git/sm-src && git -C .git/sm-src -c user.name=T -c user.email=t@e commit -q --allow-empty -m s && "
       "git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" sm && "
       "git commit -qm two && git branch feature/x && git worktree add -q ../wt -b w && "
       "git -C ../wt -c protocol.file.allow=always submodule update -q --init && "
       "echo more >> ../wt/README.md && echo more >> sub/in.txt");
    const fs::path root = dir.path() / c.workspace;
    auto r = daemon.post("/api/v1/workspaces", json{{"root_path", root.string()}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id = json::parse(r.body)["id"];
    manager_of(daemon.state).sync();
    ASSERT_TRUE(manager_of(daemon.state).is_watched(id));
    // Connected once the workspace is watched: it hears what follows, nothing before.
    testing::WsClient ws(daemon.port(), "/api/v1/ws?token=" + daemon.token(), 5000);
    ASSERT_EQ(json::parse(ws.read())["event"]["type"], "Hello");
    sh(root, c.command);
    EXPECT_TRUE(hears_git_change(ws, id, std::chrono::steady_clock::now() + 4s));
    daemon.send(http::verb::delete_, "/api/v1/workspaces/" + id);
}

// "G03_tag": the case's place in the table and the letters and digits of its name.
std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string out = "G" + std::string(info.param < 10 ? "0" : "") + std::to_string(info.param) + "_";
    for (unsigned char ch : cases()[info.param].name) out += std::isalnum(ch) ? static_cast<char>(ch) : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(GitStateEvents, EachGitCommand, ::testing::Range<std::size_t>(0, cases().size()), case_name);

// The daemon's own commit is announced once, by the route; a change git makes after it is still
// heard though it leaves the index, HEAD and the folder of branches as the commit left them: a
// commit inside a submodule, a branch.
TEST(GitStateEvents, AChangeAfterTheDaemonsOwnCommitIsHeard) {
    TempDir data, dir;
    sh(dir.path(),
       "git init -q -b main r && cd r && git config user.name T && git config user.email t@e && "
       "git init -q -b main .git/sm-src && git -C .git/sm-src -c user.name=T -c user.email=t@e commit -q "
       "--allow-empty -m s && git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" sm && "
       "echo a > a.txt && git add . && git commit -qm one && git branch feature/x && echo b >> a.txt && git add a.txt");
    const fs::path root = dir.path() / "r";
    testing::TestDaemon daemon(assembled_with_watchers(data.path()));
    auto r = daemon.post("/api/v1/workspaces", json{{"root_path", root.string()}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string id = json::parse(r.body)["id"];
    manager_of(daemon.state).sync();
    testing::WsClient ws(daemon.port(), "/api/v1/ws?token=" + daemon.token(), 5000);
    ASSERT_EQ(json::parse(ws.read())["event"]["type"], "Hello");
    r = daemon.post("/api/v1/workspaces/" + id + "/git/commit", json{{"message", "two"}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_TRUE(hears_git_change(ws, id, std::chrono::steady_clock::now() + 4s));  // the route's
    // Once the watcher has seen the commit's own files, nothing of them is announced again.
    for (const char* change : {"git -C sm commit -q --allow-empty -m inner", "git branch feature/y"}) {
        SCOPED_TRACE(change);
        manager_of(daemon.state).catch_up(id);
        manager_of(daemon.state).sync();
        sh(root, change);
        EXPECT_TRUE(hears_git_change(ws, id, std::chrono::steady_clock::now() + 4s));
    }
}

}  // namespace
}  // namespace lurvik
