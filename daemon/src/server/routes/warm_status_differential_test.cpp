// Warm answers against cold computation and the git CLI: random edits, stages, hunk stages,
// commits, checkouts, review marks and ignore-file changes, made through the routes (commits
// too), through `git` and by writing files directly, on a daemon whose watcher keeps the answers
// warm. Once the watcher has seen a change, the served status, status map, review overviews and
// workspace counts must equal a fresh computation, and status and overview must agree with `git`.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>

#include <thread>

#include "git_ops/git_ops.h"
#include "git_ops/status/parallel_workdir_diff.h"
#include "git_ops/status/warm_status.h"
#include "protocol/json_record.h"
#include "review/review_store.h"
#include "review_overview/review_overview.h"
#include "server/testing/git_route_test.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using lurvik::testing::run_shell;
using lurvik::testing::served_line_counts;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// Paths `git status` lists (the new side of a rename).
std::set<std::string> git_cli_paths(const fs::path& root) {
    std::set<std::string> out;
    // Each untracked file, as the daemon lists them, unless status.showUntrackedFiles lists none.
    const std::string text = sh(
        root,
        "git status --porcelain=v1 -u$(test \"$(git config status.showUntrackedFiles)\" = no && echo no || echo all)");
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

// Path to (added, deleted) lines against HEAD as git counts them, untracked files included.
std::map<std::string, lurvik::testing::LineCounts> git_cli_line_counts(const fs::path& root) {
    std::map<std::string, lurvik::testing::LineCounts> out;
    const auto read_numstat = [&](const std::string& text) {
        std::istringstream in(text);
        std::string add, del, path;
        while (in >> add >> del >> path)
            out[path] = std::pair<std::uint64_t, std::uint64_t>{add == "-" ? 0 : std::stoull(add),
                                                                del == "-" ? 0 : std::stoull(del)};
    };
    read_numstat(sh(root, "git diff HEAD --numstat --no-renames"));
    std::istringstream others(sh(root, "git ls-files --others --exclude-standard"));
    std::string path;
    while (std::getline(others, path)) {
        // An empty new file has no lines to count: git lists nothing for it.
        if (fs::file_size(root / path) == 0) {
            out[path] = std::pair<std::uint64_t, std::uint64_t>{0, 0};
            continue;
        }
        const auto added = run_shell(root, "git diff --no-index --numstat /dev/null '" + path + "'");
        std::istringstream in(added.out);
        std::string add, del;
        in >> add >> del;
        out[path] = std::pair<std::uint64_t, std::uint64_t>{add == "-" ? 0 : std::stoull(add),
                                                            del == "-" ? 0 : std::stoull(del)};
    }
    return out;
}

std::set<std::string> served_paths(const json& status) {
    std::set<std::string> out;
    for (const char* side : {"staged", "unstaged"})
        for (const auto& row : status[side]) out.insert(row["path"].get<std::string>());
    return out;
}

// The whole daemon, with a watcher keeping its answers warm.
testing::TestDaemonOptions watched_daemon_options(const fs::path& data_dir) {
    testing::TestDaemonOptions options;
    options.data_dir = data_dir;
    options.assembled = true;
    options.watchers = true;
    return options;
}

TEST(WarmStatusDifferential, MatchesColdAndGitAfterRandomChanges) {
    TempDir data, repo;
    const fs::path root = repo.path();
    sh(root,
       "git init -q -b main . && git config user.name T && git config user.email t@e && "
       "for i in 0 1 2 3 4 5; do printf \"line $i\\n\" > f$i.txt; done && mkdir -p d && printf 'x\\n' > d/g.txt && "
       "git add . && git commit -qm base");
    testing::TestDaemon server(watched_daemon_options(data.path()));
    const auto call = [&](http::verb verb, const std::string& target, const json& body = nullptr) {
        return server.send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
    };
    auto created = call(http::verb::post, "/workspaces", json{{"root_path", root.string()}});
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string id = json::parse(created.body)["id"];
    const std::string base = "/workspaces/" + id;
    const ReviewStore& store = *server.state.review_store;
    const auto cold_overview = [&](const std::string& baseline) {
        auto o = compute_review_overview(store, id, root, baseline);
        return o ? proto::to_value(*o) : json{{"error", o.error().debug_string()}};
    };
    const auto served_overview = [&](const std::string& baseline) {
        auto reply = call(http::verb::get, base + "/review/overview?baseline=" + baseline);
        return reply.status == 200 ? json::parse(reply.body) : json{{"status", reply.status}, {"body", reply.body}};
    };
    // The listing's counts for this workspace (none, as ~0, where it answered before counting), and
    // what the cold overview against HEAD gives.
    const auto served_counts = [&] {
        for (const auto& w : json::parse(call(http::verb::get, "/workspaces").body))
            if (w["id"] == id && w["changed_files"].is_number() && w["unreviewed_files"].is_number())
                return std::pair{w["changed_files"].get<std::uint64_t>(), w["unreviewed_files"].get<std::uint64_t>()};
        return std::pair<std::uint64_t, std::uint64_t>{~0ull, ~0ull};
    };
    // The listing counts the files `git status` lists, and those of the overview not reviewed.
    const auto cold_counts = [&] {
        auto o = compute_review_overview(store, id, root, "HEAD");
        std::uint64_t unreviewed = 0;
        for (const auto& f : o->files) unreviewed += f.review_state != proto::review::ReviewStatus::Reviewed ? 1 : 0;
        return std::pair<std::uint64_t, std::uint64_t>{git_cli_paths(root).size(), unreviewed};
    };

    std::mt19937 rng(20261214);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    // Names on both sides of "d/" in path order ('-' < '.' < '/'), so merged rows must keep git's order.
    const auto some_file = [&] {
        const int k = pick(11);
        if (k < 6) return "f" + std::to_string(k) + ".txt";
        if (k == 6) return std::string("d/g.txt");
        if (k == 9) return std::string("d.txt");
        if (k == 10) return std::string("d-x.txt");
        return "n" + std::to_string(k) + ".tmp";
    };
    int branch = 0;
    for (int step = 0; step < 60; ++step) {
        const int op = pick(15);
        std::string what;
        const std::string file = some_file();
        switch (op) {
            case 0:
            case 1:
                what = "write " + file;
                write_file(root / file,
                           "edit " + std::to_string(step) + "\n" + std::string(static_cast<std::size_t>(pick(3)), 'z'));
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
            case 8:
                what = "route unstage " + file;
                (void)call(http::verb::post, base + "/git/unstage", json{{"paths", {file}}});
                break;
            case 9: {
                what = "route hunk stage " + file;
                auto diff = call(http::verb::get, base + "/git/diff?scope=workdir&path=" + file);
                if (diff.status != 200) break;
                const auto hunks = json::parse(diff.body)["hunks"];
                if (hunks.empty()) break;
                (void)call(http::verb::post, base + "/git/hunk-action",
                           json{{"path", file}, {"hunk_patch", hunks[0]["patch_text"]}, {"action", "Stage"}});
                break;
            }
            case 10:
                what = "route mark reviewed " + file;
                (void)call(http::verb::post, base + "/review/mark",
                           json{{"baseline_ref", pick(2) ? "HEAD" : "main"},
                                {"targets", {{{"file_path", file}, {"hunk_hashes", json::array()}}}},
                                {"reviewed", pick(4) != 0}});
                break;
            case 11:
                what = "route write " + file;
                (void)call(http::verb::put, base + "/file",
                           json{{"path", file}, {"content", "route " + std::to_string(step) + "\n"}, {"force", true}});
                break;
            case 12:
                what = "route note on " + file;
                (void)call(http::verb::post, base + "/review/notes",
                           json{{"file_path", file}, {"line_number", 1}, {"body", "note " + std::to_string(step)}});
                break;
            case 13:
                what = "route commit";
                (void)call(http::verb::post, base + "/git/commit", json{{"message", "r" + std::to_string(step)}});
                break;
            default:
                what = "exclude rules";
                write_file(root / ".git/info/exclude", pick(2) ? "*.tmp\n" : "");
                break;
        }
        // Wait for the watcher's report: the served answer must settle on the cold one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        json served, cold, served_head, cold_head, served_main, cold_main;
        std::pair<std::uint64_t, std::uint64_t> counts, expected_counts;
        bool map_equal = false;
        for (;;) {
            auto reply = call(http::verb::get, base + "/git/status");
            ASSERT_EQ(reply.status, 200u) << reply.body;
            served = json::parse(reply.body);
            auto fresh = git_status(root);
            ASSERT_TRUE(fresh);
            cold = proto::to_value(*fresh);
            map_equal = server.state.warm_status->status_map(id, root) == collect_status_map(root);
            served_head = served_overview("HEAD");
            cold_head = cold_overview("HEAD");
            served_main = served_overview("main");
            cold_main = cold_overview("main");
            counts = served_counts();
            expected_counts = cold_counts();
            const bool settled = served == cold && map_equal && served_head == cold_head && served_main == cold_main &&
                                 counts == expected_counts;
            if (settled || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
        }
        const std::string after = "after step " + std::to_string(step) + ": " + what;
        ASSERT_EQ(served, cold) << after;
        ASSERT_TRUE(map_equal) << after;
        ASSERT_EQ(served_head, cold_head) << after;
        ASSERT_EQ(served_main, cold_main) << after;
        ASSERT_EQ(counts, expected_counts) << after;
        EXPECT_EQ(served_paths(served), git_cli_paths(root)) << after;
        EXPECT_EQ(served_line_counts(served_head), git_cli_line_counts(root)) << after;
    }
    // The answers were kept between changes, not recomputed on every request.
    const auto before = server.state.warm_status->computations();
    for (int i = 0; i < 5; ++i) {
        (void)call(http::verb::get, base + "/git/status");
        (void)served_overview("HEAD");
        (void)served_counts();
    }
    // (one late watcher report may still arrive and recompute both)
    EXPECT_LE(server.state.warm_status->computations() - before, 2u);
    // Direct writes were read again path by path, not recomputed whole.
    EXPECT_GT(server.state.warm_status->path_updates(), 0u);

    // Marks and notes change no file: the kept answers stay, and the overview shows the mark.
    write_file(root / "marked.txt", "to review\n");
    const auto shows_marked = [&](const json& overview, bool reviewed) {
        for (const auto& f : overview["files"])
            if (f["path"] == "marked.txt") return (f["review_state"] == "Reviewed") == reviewed;
        return false;
    };
    // Settled: the file is listed and a round of requests computes nothing.
    const auto settle_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto round_start = server.state.warm_status->computations();
        const bool listed = shows_marked(served_overview("HEAD"), false);
        (void)call(http::verb::get, base + "/git/status");
        (void)served_counts();
        if (listed && server.state.warm_status->computations() == round_start) break;
        ASSERT_LT(std::chrono::steady_clock::now(), settle_deadline) << "marked.txt never settled";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto kept = server.state.warm_status->computations();
    auto marked = call(http::verb::post, base + "/review/mark",
                       json{{"baseline_ref", "HEAD"},
                            {"targets", {{{"file_path", "marked.txt"}, {"hunk_hashes", json::array()}}}},
                            {"reviewed", true}});
    ASSERT_EQ(marked.status, 200u) << marked.body;
    auto noted = call(http::verb::post, base + "/review/notes",
                      json{{"file_path", "marked.txt"}, {"line_number", 1}, {"body", "looked at"}});
    ASSERT_EQ(noted.status, 200u) << noted.body;
    const json after_mark = served_overview("HEAD");
    EXPECT_TRUE(shows_marked(after_mark, true)) << after_mark.dump();
    EXPECT_EQ(after_mark, cold_overview("HEAD"));
    EXPECT_EQ(served_counts(), cold_counts());
    EXPECT_EQ(server.state.warm_status->computations(), kept);
}

// A request made right after a file is written answers with that write, though the watcher
// reports it only at its next tick: the kept answers catch up with the watcher first.
TEST(WarmStatusDifferential, AnswersShowWritesMadeJustBeforeTheRequest) {
    TempDir data, repo;
    const fs::path root = repo.path();
    sh(root,
       "git init -q -b main . && git config user.name T && git config user.email t@e && "
       "printf 'one\\n' > a.txt && git add . && git commit -qm base");
    testing::TestDaemon server(watched_daemon_options(data.path()));
    const auto get = [&](const std::string& target) {
        auto reply = server.send(http::verb::get, "/api/v1" + target, "");
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return json::parse(reply.body);
    };
    auto created = server.send(http::verb::post, "/api/v1/workspaces", json{{"root_path", root.string()}}.dump());
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string base = "/workspaces/" + json::parse(created.body)["id"].get<std::string>();
    (void)get(base + "/git/status");
    (void)get(base + "/review/overview?baseline=HEAD");
    const auto full_before = server.state.warm_status->computations() - server.state.warm_status->path_updates();

    for (int i = 0; i < 10; ++i) {
        const std::string name = "new" + std::to_string(i) + ".txt";
        write_file(root / name, "line\n");
        write_file(root / "a.txt", "edit " + std::to_string(i) + "\n");
        const json status = get(base + "/git/status");
        EXPECT_TRUE(served_paths(status).contains(name)) << status.dump();
        std::set<std::string> listed;
        const json overview = get(base + "/review/overview?baseline=HEAD");
        for (const auto& f : overview["files"]) listed.insert(f["path"].get<std::string>());
        EXPECT_TRUE(listed.contains(name)) << overview.dump();
        EXPECT_EQ(served_line_counts(overview)["a.txt"], (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
    }
    // Each write was read on its own, not by computing everything again.
    EXPECT_EQ(server.state.warm_status->computations() - server.state.warm_status->path_updates(), full_before);
}

// Settings changed in the repository's configuration while the workspace is registered take
// effect at the next answer, as git reads them: an excludes file named, renames turned off.
TEST(WarmStatusDifferential, ConfigurationChangesTakeEffectWhileRegistered) {
    struct Case {
        const char* name;
        const char* command;  // run in the workspace
    };
    for (const auto& c :
         {Case{"excludes file named",
               "printf '*.log\\n' > ../ignored && git config core.excludesFile \"$(cd .. && pwd)/ignored\""},
          Case{"status.renames off", "git config status.renames false"},
          Case{"diff.renames off", "git config diff.renames false"},
          Case{"untracked files not shown", "git config status.showUntrackedFiles no"}}) {
        SCOPED_TRACE(c.name);
        TempDir data, repo;
        const fs::path root = repo.path() / "r";
        sh(repo.path(),
           "git init -q -b main r && cd r && git config user.name T && git config user.email t@e && "
           "printf 'one\\n' > a.txt && git add . && git commit -qm base && git mv a.txt moved.txt && "
           "printf 'x\\n' > secret.log");
        testing::TestDaemon server(watched_daemon_options(data.path()));
        auto created = server.send(http::verb::post, "/api/v1/workspaces", json{{"root_path", root.string()}}.dump());
        ASSERT_EQ(created.status, 200u) << created.body;
        const std::string status_target =
            "/api/v1/workspaces/" + json::parse(created.body)["id"].get<std::string>() + "/git/status";
        auto before = server.send(http::verb::get, status_target, "");
        ASSERT_EQ(before.status, 200u) << before.body;
        EXPECT_EQ(served_paths(json::parse(before.body)), git_cli_paths(root));

        sh(root, c.command);
        auto after = server.send(http::verb::get, status_target, "");
        ASSERT_EQ(after.status, 200u) << after.body;
        EXPECT_EQ(served_paths(json::parse(after.body)), git_cli_paths(root)) << after.body;
        EXPECT_NE(git_cli_paths(root), served_paths(json::parse(before.body))) << "the change alters git's answer";
    }
}

// Registration counts the changes through the review overview; computed once the watcher has
// taken the workspace in, that answer is kept, so the page's first overview is not computed again.
TEST(WarmStatusDifferential, RegistrationKeepsItsOverviewForTheFirstRequest) {
    TempDir data, repo;
    const fs::path root = repo.path();
    sh(root,
       "git init -q -b main . && git config user.name T && git config user.email t@e && "
       "mkdir -p d/e && printf 'one\\n' > a.txt && printf 'two\\n' > d/e/b.txt && git add . && "
       "git commit -qm base && printf 'changed\\n' > a.txt && printf 'new\\n' > d/c.txt");
    // Enough folders that the watcher takes a while to watch them all.
    for (int i = 0; i < 3000; ++i) fs::create_directories(root / "many" / std::to_string(i % 50) / std::to_string(i));
    // Entries changed within the file system's clock margin (1 s) before the watch are read
    // again; these are older.
    struct stat st {};
    ASSERT_EQ(::stat((root / "many/49").c_str(), &st), 0);  // the last folder made
    const auto written = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_ctim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_ctim.tv_nsec));
    while (std::chrono::system_clock::now() < written + std::chrono::milliseconds(1200))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    testing::TestDaemon server(watched_daemon_options(data.path()));
    auto created = server.send(http::verb::post, "/api/v1/workspaces", json{{"root_path", root.string()}}.dump());
    ASSERT_EQ(created.status, 200u) << created.body;
    const json record = json::parse(created.body);
    EXPECT_EQ(record["changed_files"], 2);
    const auto whole = [&] {
        return server.state.warm_status->computations() - server.state.warm_status->path_updates();
    };
    const auto computed = whole();
    auto overview =
        server.send(http::verb::get,
                    "/api/v1/workspaces/" + record["id"].get<std::string>() + "/review/overview?baseline=HEAD", "");
    ASSERT_EQ(overview.status, 200u) << overview.body;
    EXPECT_EQ(json::parse(overview.body)["total_files"], 2);
    EXPECT_EQ(whole(), computed);
}

// A codemod's worth of changes in a repository that tracks lock files of package managers and
// other names of the working tree: once computed, the status, the overview, the tree and the
// list are given again while nothing changes, without reading the repository.
TEST(WarmStatusDifferential, KeptAtCodemodSizeWithTrackedLockFiles) {
    TempDir data, repo;
    const fs::path root = repo.path();
    // The sanitizers' runs take a smaller tree of the same shape: every round computes the
    // answers until the watcher has settled, several times slower there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr int kFiles = 1800;
#else
    constexpr int kFiles = 5400;
#endif
    const auto text = [](int file, int edit) {
        std::string out;
        for (int line = 0; line < 40; ++line)
            out += "fn item_" + std::to_string(file) + "_" + std::to_string(line) +
                   (edit && line % 12 == 3 ? "_renamed" : "") + "() {}\n";
        return out;
    };
    const auto path_of = [](int i) {
        return "crate" + std::to_string(i % 22) + "/src/m" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".rs";
    };
    for (int i = 0; i < kFiles; ++i) write_file(root / path_of(i), text(i, 0));
    for (const char* name : {"Cargo.lock", "ui/yarn.lock", "gems/Gemfile.lock", "flake.lock", ".DS_Store"})
        write_file(root / name, std::string("pinned ") + name + "\n");
    sh(root,
       "git init -q -b main . && git config user.name T && git config user.email t@e && git add . && "
       "git commit -qm base");
    // The change: most files edited in four places, some deleted, some new, one move staged, and
    // the lock file rewritten.
    for (int i = 0; i < kFiles; i += 2) write_file(root / path_of(i), text(i, 1));
    for (int i = 1; i < 500; i += 10) fs::remove(root / path_of(i));
    for (int i = 0; i < 300; ++i) write_file(root / "new" / ("n" + std::to_string(i) + ".rs"), text(i, 0));
    write_file(root / "Cargo.lock", "pinned again\n");
    sh(root, "git mv crate3/src/m3/f3.rs crate3/src/moved.rs");

    testing::TestDaemon server(watched_daemon_options(data.path()));
    const auto get = [&](const std::string& target) {
        auto reply = server.send(http::verb::get, "/api/v1" + target, "");
        EXPECT_EQ(reply.status, 200u) << target << ": " << reply.body.substr(0, 300);
        return reply;
    };
    auto created = server.send(http::verb::post, "/api/v1/workspaces", json{{"root_path", root.string()}}.dump());
    ASSERT_EQ(created.status, 200u) << created.body;
    const std::string id = json::parse(created.body)["id"];
    const std::string base = "/workspaces/" + id;
    const std::vector<std::string> routes = {base + "/git/status", base + "/review/overview?baseline=HEAD",
                                             base + "/tree", "/workspaces"};
    const auto& warm = *server.state.warm_status;
    // The watcher may still hand over what was written just before it watched: the answers settle
    // once it has. (A round computes everything while they are not kept: slow under sanitizers.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        const auto round_start = warm.computations();
        for (const auto& r : routes) (void)get(r);
        if (warm.computations() == round_start) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the answers are computed again on every round";
    }
    const auto kept = warm.computations();
    const json status = json::parse(get(base + "/git/status").body);
    const json listed = json::parse(get("/workspaces").body);
    for (const auto& r : routes) (void)get(r);
    EXPECT_EQ(warm.computations(), kept);
    // What was kept is git's answer.
    const auto paths = git_cli_paths(root);
    EXPECT_EQ(served_paths(status), paths);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["changed_files"], paths.size());
    EXPECT_GT(paths.size(), std::size_t{kFiles} / 2);

    // Another change is read once per kind of answer, however many routes show it: the status rows,
    // the review changes and the status map, which the review's reading gives where it splits the
    // working tree (the smaller tree is read in one go).
    const std::uint64_t kinds = kFiles >= WorkdirDiffOptions{}.split_from_entries ? 2 : 3;
    for (int i = 503; i < kFiles / 3; i += 4) write_file(root / path_of(i), text(i, 1));
    const auto before_change = warm.computations();
    for (const auto& r : routes) (void)get(r);
    EXPECT_EQ(warm.computations() - before_change, kinds);
    for (const auto& r : routes) (void)get(r);
    EXPECT_EQ(warm.computations() - before_change, kinds);
}

}  // namespace
}  // namespace lurvik
