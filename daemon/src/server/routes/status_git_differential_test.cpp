// The daemon's status against git's, on seeded runs of mixed changes: edits, deletions, new files
// and folders, staged and unstaged renames, type changes and odd names, made through git, through
// the file system and through the daemon's routes, on a tree below and one above the size from
// which the working tree is read in groups (its many files beside a shorter folder's name), with
// steps that change a few files and more than the kept answers and the kept index take one by
// one, staged type changes unstaged, files moved under their own name, files git takes for
// binary by their attributes turned CRLF, and a rename limit in the repository's configuration
// (one per seed, changed by steps). After each change has settled, the status, the overview's
// files and lines, the list's count and the tree's git columns are what git lists.
// LURVIK_STATUS_DIFFERENTIAL_SEEDS and LURVIK_STATUS_DIFFERENTIAL_STEPS run more of them;
// LURVIK_STATUS_DIFFERENTIAL_FIRST_SEED starts further on (to run one failing seed again).

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "server/testing/status_observation.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::as_listed;
using testing::describe;
using testing::Observed;
using testing::run_shell;
using testing::seeded_setting;
using testing::shell_quoted;
using testing::sh;
using testing::TempDir;
using testing::write_file;

class StatusGitDifferential : public ::testing::TestWithParam<int> {};

TEST_P(StatusGitDifferential, SettlesOnWhatGitLists) {
    const int filler = GetParam();
    const int first_seed = seeded_setting("LURVIK_STATUS_DIFFERENTIAL_FIRST_SEED", 1);
    const int seeds = seeded_setting("LURVIK_STATUS_DIFFERENTIAL_SEEDS", 1);
    const int steps = seeded_setting("LURVIK_STATUS_DIFFERENTIAL_STEPS", 24);
    std::vector<std::string> names = {"f0.txt",    "f1.txt",          "f2.txt",       "d/g.txt",        "d-x/h.txt",
                                      "d.txt",     "sp ace/n 1.txt",  "q\"uo'te.txt", "new/deep/n.txt", "m/one.txt",
                                      "m/two.txt", "caf\xc3\xa9.txt", "bad\xff.txt"};
    for (const char* odd : {"nl\nname.txt", "trail ", "back\\slash.txt"}) names.emplace_back(odd);
    // White space at either end of a name, and a folder's: a trim would name another file.
    for (const char* blank : {" lead.txt", "tab end\t", "\ttab lead", "sp ace /in.txt", " f0.txt"})
        names.emplace_back(blank);
    // A folder beside a longer sibling named from it, and what globs and pathspecs read as patterns:
    // each names itself alone.
    for (const char* odd :
         {"a/x.txt", "a-b/y.txt", "a.b", "a0", "*", "?", "[ab]", "{a,b}", "!x", "#x", "-dash", ":(top)x", "x/*/in"})
        names.emplace_back(odd);
    // Binary by their attributes: turned CRLF they are no longer what they were.
    for (const char* dat : {"a.dat", "b.dat"}) names.emplace_back(dat);
    // A limit on the search for similar renames, as a repository may set it.
    const std::array<std::string, 5> limits = {"", "git config diff.renameLimit 1; ", "git config diff.renameLimit 2; ",
                                               "git config diff.renameLimit 1; git config status.renameLimit 3; ",
                                               "git config diff.renameLimit 0; "};
    for (int seed = first_seed; seed < first_seed + seeds; ++seed) {
        const std::string& limit = limits[static_cast<std::size_t>(seed) % limits.size()];
        SCOPED_TRACE("seed " + std::to_string(seed) + (limit.empty() ? "" : ", " + limit));
        TempDir data, repo;
        const fs::path root = repo.path();
        sh(root,
           "set -e; git init -q -b main .; git config user.name T; git config user.email t@e; "
           "git config core.autocrlf false; " +
               limit +
               "mkdir -p d d-x m; for i in 0 1 2; do seq 1 $((i*5+3)) > f$i.txt; "
               "done; seq 1 20 > d/g.txt; seq 1 30 > m/one.txt; echo t > target; seq 1 12 > a.dat; "
               "seq 1 6 > tf.txt; echo '*.dat -diff' > .gitattributes; i=0; while [ $i -lt " +
               std::to_string(filler) +
               " ]; do echo $i > d-x/$i; i=$((i+1)); done; git add -A; "
               "git commit -qm base");
        testing::TestDaemonOptions options;
        options.data_dir = data.path();
        options.assembled = true;
        options.watchers = true;
        testing::TestDaemon server(options);
        const auto call = [&](http::verb verb, const std::string& target, const json& body = nullptr) {
            return server.send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
        };
        auto created = call(http::verb::post, "/workspaces", json{{"root_path", root.string()}});
        ASSERT_EQ(created.status, 200u) << created.body;
        const std::string id = json::parse(created.body)["id"];
        const std::string base = "/workspaces/" + id;

        const auto expected = [&] { return testing::git_observation(root, true); };
        const auto served = [&] { return testing::served_observation(server, id, true); };

        std::mt19937 rng(static_cast<unsigned>(seed * 7919 + filler));
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        const auto some_name = [&] { return names[pick(names.size())]; };
        const auto content = [&](int step) {
            std::string text;
            for (std::size_t i = 0, n = pick(6); i < n; ++i)
                text += "line " + std::to_string(step * 10 + pick(3)) + "\n";
            return text;
        };
        for (int step = 0; step < steps; ++step) {
            const std::string name = some_name();
            const std::string other = some_name();
            const fs::path path = root / name;
            std::string what;
            switch (pick(20)) {
                case 0:
                    what = "write " + name;
                    fs::create_directories(path.parent_path());
                    write_file(path, content(step));
                    break;
                case 1:
                    what = "route write " + name;
                    (void)call(http::verb::put, base + "/file",
                               json{{"path", as_listed(name)}, {"content", content(step)}, {"force", true}});
                    break;
                case 2:
                    what = "delete " + name;
                    fs::remove(path);
                    break;
                case 3:
                    what = "git add " + name;
                    (void)run_shell(root, "git add -A -- " + shell_quoted(name));
                    break;
                case 4:
                    what = "route stage " + name;
                    (void)call(http::verb::post, base + "/git/stage", json{{"paths", {as_listed(name)}}});
                    break;
                case 5:
                    what = "route unstage " + name;
                    (void)call(http::verb::post, base + "/git/unstage", json{{"paths", {as_listed(name)}}});
                    break;
                case 6:
                    what = "git mv " + name + " " + other;
                    (void)run_shell(root, "mkdir -p \"$(dirname " + shell_quoted(other) + ")\" && git mv -k -- " +
                                              shell_quoted(name) + " " + shell_quoted(other));
                    break;
                case 7:
                    what = "mv " + name + " " + other;
                    if (fs::is_regular_file(path) && !fs::exists(root / other)) {
                        fs::create_directories((root / other).parent_path());
                        fs::rename(path, root / other);
                    }
                    break;
                case 8:
                    what = "link in place of " + name;
                    fs::remove(path);
                    fs::create_directories(path.parent_path());
                    fs::create_symlink("target", path);
                    break;
                case 9:
                    what = "git commit";
                    (void)run_shell(root, "git commit -qm c" + std::to_string(step));
                    break;
                case 10:
                    what = "route commit";
                    (void)call(http::verb::post, base + "/git/commit", json{{"message", "r" + std::to_string(step)}});
                    break;
                case 11:
                    what = "route discard " + name;
                    (void)call(http::verb::post, base + "/git/discard", json{{"paths", {as_listed(name)}}});
                    break;
                case 12:
                    what = "new folder beside " + name;
                    fs::create_directories(root / "fresh" / std::to_string(step));
                    write_file(root / "fresh" / std::to_string(step) / name.substr(name.rfind('/') + 1), content(step));
                    break;
                case 13: {
                    // Many files at once, on both sides of the counts past which the kept answers
                    // and the kept index are read whole rather than path by path.
                    const std::size_t many = std::array<std::size_t, 3>{30, 300, 1100}[pick(3)];
                    switch (pick(3)) {
                        case 0:
                            what = "write " + std::to_string(many) + " files";
                            for (std::size_t i = 0; i < many; ++i) {
                                fs::create_directories(root / "many" / std::to_string(i % 7));
                                write_file(root / "many" / std::to_string(i % 7) / (std::to_string(i) + ".txt"),
                                           content(step));
                            }
                            break;
                        case 1:
                            what = "git add many/";
                            (void)run_shell(root, "git add -A -- many");
                            break;
                        default:
                            what = "delete many/";
                            fs::remove_all(root / "many");
                            break;
                    }
                    break;
                }
                case 14:
                    // A file turned link or a link turned file, staged, then unstaged by the route.
                    what = "staged type change of " + name + ", route unstage";
                    if (fs::is_symlink(path) || fs::is_regular_file(path)) {
                        const bool was_link = fs::is_symlink(path);
                        fs::remove(path);
                        if (was_link) write_file(path, content(step));
                        else fs::create_symlink("target", path);
                        (void)run_shell(root, "git add -A -- " + shell_quoted(name));
                        (void)call(http::verb::post, base + "/git/unstage", json{{"paths", {as_listed(name)}}});
                    }
                    break;
                case 15: {
                    // tf.txt turned folder (or back), staged, then unstaged by the route: by the file's
                    // name, or by both names.
                    const fs::path tf = root / "tf.txt";
                    const bool to_folder = !fs::is_directory(fs::symlink_status(tf));
                    what = to_folder ? "tf.txt turned folder, route unstage" : "tf.txt turned file, route unstage";
                    fs::remove_all(tf);
                    if (to_folder) {
                        fs::create_directories(tf);
                        write_file(tf / "in", content(step));
                    } else {
                        write_file(tf, content(step));
                    }
                    (void)run_shell(root, "git add -A -- tf.txt");
                    json paths = {"tf.txt"};
                    if (pick(2) == 0) paths.push_back("tf.txt/in");
                    (void)call(http::verb::post, base + "/git/unstage", json{{"paths", paths}});
                    break;
                }
                case 16: {
                    // Moved under its own file name into another folder, edited, staged.
                    const std::string moved =
                        "moved" + std::to_string(pick(3)) + "/" + name.substr(name.rfind('/') + 1);
                    what = "git mv " + name + " " + moved + ", edited";
                    (void)run_shell(root, "mkdir -p \"$(dirname " + shell_quoted(moved) + ")\" && git mv -k -- " +
                                              shell_quoted(name) + " " + shell_quoted(moved));
                    if (fs::is_regular_file(fs::symlink_status(root / moved))) {
                        std::ofstream(root / moved, std::ios::app) << "edit " << step << "\n";
                        (void)run_shell(root, "git add -A -- " + shell_quoted(moved));
                    }
                    break;
                }
                case 17: {
                    // Turned CRLF and moved, staged: a rename for a text, none for a binary one.
                    what = "CRLF " + name + " to " + other;
                    const fs::path to = root / other;
                    if (fs::is_regular_file(fs::symlink_status(path)) && !fs::exists(fs::symlink_status(to))) {
                        std::string text;
                        for (char c : testing::slurp(path)) text += c == '\n' ? std::string("\r\n") : std::string(1, c);
                        fs::remove(path);
                        fs::create_directories(to.parent_path());
                        write_file(to, text);
                        (void)run_shell(root, "git add -A -- " + shell_quoted(name) + " " + shell_quoted(other));
                    }
                    break;
                }
                case 18: {
                    // The limit changed while the page is open: the answers follow the configuration.
                    const std::string limit_now = std::array<const char*, 3>{"1", "2", "0"}[pick(3)];
                    what = "diff.renameLimit " + limit_now;
                    (void)run_shell(root, "git config diff.renameLimit " + limit_now);
                    break;
                }
                default:
                    what = "intent to add " + name;
                    (void)run_shell(root, "git add -N -- " + shell_quoted(name));
                    break;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
            const Observed want = expected();
            Observed got;
            for (;;) {
                got = served();
                if (got == want || std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
            }
            ASSERT_EQ(describe(got), describe(want)) << "after step " << step << ": " << what;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Trees, StatusGitDifferential, ::testing::Values(0, 2100),
                         [](const auto& info) { return info.param == 0 ? "Small" : "AboveTheSplitLine"; });

}  // namespace
}  // namespace lurvik
