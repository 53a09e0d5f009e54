// Paths a route could take for another entry than the one named: a workspace registered at a
// repository's subfolder, a path through a linked folder, the repository's git folder however it
// is spelt, a trailing slash, an absolute path, a path inside a submodule or a nested repository.
// Each is sent to every route that takes a path. A route either acts as git (or the shell, for the
// file routes) acts on a copy, and then the index, the status and the files of both repositories
// equal the copy's, or it refuses, and then nothing changed, where git on a copy fails or changes
// nothing too.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::run_shell;
using testing::ScopedEnv;
using testing::sh;
using testing::TempDir;

enum class Outcome { Acts, Refused };

struct Case {
    bool in_subfolder;  // the workspace registered at the repository's folder "s"
    std::string name;   // the path sent
    Outcome git;        // the git routes (stage, unstage, discard, hunks, diff)
    Outcome files;      // the file routes (write, rename, delete, create)
    std::string fresh;  // a path a route creates (create, rename onto)
};

const std::vector<Case>& cases() {
    using enum Outcome;
    static const std::vector<Case> all{
        {true, "a.txt", Acts, Acts, "n.txt"},
        {true, "s/a.txt", Acts, Acts, "s/n.txt"},
        {false, "link/a.txt", Refused, Acts, "link/n.txt"},
        {false, ".git", Refused, Refused, ".git/x"},
        {false, ".git/", Refused, Refused, ".git/"},
        {false, "./.git", Refused, Refused, "./.git/x"},
        {false, ".git/HEAD", Refused, Refused, ".git/hooks/pre-commit"},
        {false, ".git/config", Refused, Refused, ".git/new"},
        {false, "linkgit/config", Refused, Refused, "linkgit/new"},
        {false, "f.txt/", Refused, Refused, "g.txt/"},
        {false, "/f.txt", Refused, Refused, "/n.txt"},
        {false, "../x", Refused, Refused, "../n"},
        {false, "sm/s.txt", Refused, Acts, "sm/n.txt"},
        {false, "nested/f.txt", Refused, Acts, "nested/n.txt"},
    };
    return all;
}

std::string shown(const std::string& name) { return json(name).dump(); }

std::string percent_encoded(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// Everything git and the disk say about the repository, its submodule and the nested repository:
// each index, each status, every file's bytes (the git folders' too, but for the index files,
// the object stores and the logs, which git itself rewrites), every link and folder.
std::string snapshot(const fs::path& dir) {
    return sh(dir,
              "git ls-files -s -z; echo; git status --porcelain=v1 -z -uall; echo; "
              "git -C sm ls-files -s; git -C sm status --porcelain; git -C nested ls-files -s; "
              "git -C nested status --porcelain; "
              "find . -type f ! -name index ! -path '*/objects/*' ! -path '*/logs/*' -print0 | LC_ALL=C sort -z | "
              "xargs -0 -r sha1sum --; find . -type l -printf '%p -> %l\\n' | LC_ALL=C sort; "
              "find . -type d ! -path '*/objects/*' ! -path '*/logs/*' | LC_ALL=C sort");
}

std::string folder_of(const Case& c) { return c.in_subfolder ? "s" : "."; }

bool refused(const testing::HttpReply& r) { return r.status >= 400 && r.status < 500; }

class PathsOnEveryRoute : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        sh(sub_source_.path(), "git init -q -b main . && echo s > s.txt && git add -A && git commit -qm s");
        sh(repo(),
           "git -c protocol.file.allow=always submodule add -q '" + sub_source_.path().string() +
               "' sm && "
               "mkdir -p nested s/s real && (cd nested && git init -q -b main . && echo f > f.txt && git add f.txt && "
               "git commit -qm n) && "
               "echo a > s/a.txt && echo b > s/s/a.txt && echo x > real/a.txt && ln -s real link && "
               "ln -s .git linkgit && echo f > f.txt && git add f.txt s real link linkgit && git commit -qm one");
        sh(template_.path(), "cp -a '" + repo().string() + "/.' .");
        auto sub = store().upsert_workspace(repo() / "s");
        ASSERT_TRUE(sub);
        sub_id_ = sub->id;
    }

    // The repository as it was made, with every file edited (and with `staged`, the edits of the
    // outer repository's files staged).
    void restore(bool staged) {
        sh(repo(), "find . -mindepth 1 -delete && cp -a '" + template_.path().string() + "/.' . && " +
                       "for f in real/a.txt f.txt s/a.txt s/s/a.txt sm/s.txt nested/f.txt; do echo more >> $f; done" +
                       (staged ? " && git add f.txt real s" : ""));
    }

    std::string ws(const Case& c, const std::string& route) {
        return "/workspaces/" + (c.in_subfolder ? sub_id_ : id()) + route;
    }

    TempDir sub_source_;
    TempDir template_;
    std::string sub_id_;
};

// A patch of one hunk for the path: git's own where git shows one, else the whole file as new (the
// diff a daemon that took the path for an untracked file would show).
std::string hunk_patch_for(const fs::path& dir, const Case& c, bool staged) {
    const auto out = run_shell(dir / folder_of(c), std::string("git diff --relative ") + (staged ? "--cached " : "") +
                                                       "-- \"$N\" 2>/dev/null");
    const auto patches = testing::hunk_patches(out.out);
    if (out.status == 0 && patches.size() == 1) return patches[0];
    return fmt::format(
        "diff --git a/{0} b/{0}\nnew file mode 100644\n--- /dev/null\n+++ b/{0}\n@@ -0,0 +1,2 @@\n+x\n+more\n", c.name);
}

// One test per case (the index into cases()), so that each is run and timed on its own.
class EachPathOnEveryRoute : public PathsOnEveryRoute, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EachPathOnEveryRoute, OnlyTheNamedEntryChangesOrTheRouteRefusesAsGitDoes) {
    struct Route {
        const char* what;
        bool staged;     // the outer repository's edits are in its index before the route runs
        bool git_route;  // judged by the case's `git` outcome, else by its `files` outcome
        std::function<testing::HttpReply(const Case&)> daemon;
        // The same change on a copy (in the workspace's folder, $N the name, $F the fresh path).
        std::string oracle;
    };
    const auto hunk = [&](const char* action, bool staged) {
        return [this, action, staged](const Case& c) {
            return post(ws(c, "/git/hunk-action"),
                        json{{"path", c.name}, {"hunk_patch", hunk_patch_for(repo(), c, staged)}, {"action", action}});
        };
    };
    const std::vector<Route> routes{
        {"write", false, false,
         [&](const Case& c) {
             return call(http::verb::put, ws(c, "/file"),
                         json{{"path", c.name}, {"content", "written\n"}, {"force", true}}.dump());
         },
         "printf 'written\\n' > \"$N\""},
        {"rename", false, false,
         [&](const Case& c) {
             return post(ws(c, "/fs/rename"), json{{"from_path", c.name}, {"to_path", c.name + ".moved"}});
         },
         "mv -- \"$N\" \"$N.moved\""},
        {"rename onto", false, false,
         [&](const Case& c) {
             return post(ws(c, "/fs/rename"),
                         json{{"from_path", c.in_subfolder ? "a.txt" : "f.txt"}, {"to_path", c.fresh}});
         },
         "mkdir -p \"$(dirname \"$F\")\" && mv -- \"$A\" \"$F\""},
        {"delete", false, false,
         [&](const Case& c) {
             return post(ws(c, "/fs/delete"), json{{"path", c.name}, {"use_trash", false}});
         },
         "rm -rf -- \"$N\""},
        {"create", false, false,
         [&](const Case& c) {
             return post(ws(c, "/fs/create"), json{{"path", c.fresh}, {"is_dir", false}});
         },
         "mkdir -p \"$(dirname \"$F\")\" && : > \"$F\""},
        {"stage", false, true,
         [&](const Case& c) {
             return post(ws(c, "/git/stage"), json{{"paths", {c.name}}});
         },
         "git add -- \"$N\""},
        {"unstage", true, true,
         [&](const Case& c) {
             return post(ws(c, "/git/unstage"), json{{"paths", {c.name}}});
         },
         "git reset -q -- \"$N\""},
        {"discard", false, true,
         [&](const Case& c) {
             return post(ws(c, "/git/discard"), json{{"paths", {c.name}}});
         },
         "git checkout -q -- \"$N\""},
        {"hunk stage", false, true, hunk("Stage", false), "git add -- \"$N\""},
        {"hunk unstage", true, true, hunk("Unstage", true), "git reset -q -- \"$N\""},
        {"hunk discard", false, true, hunk("Discard", false), "git checkout -q -- \"$N\""},
        {"diff", false, true,
         [&](const Case& c) {
             auto r = get(ws(c, "/git/diff?scope=workdir&path=" + percent_encoded(c.name)));
             if (r.status == 200) {
                 const json diff = testing::body_of(r);
                 EXPECT_EQ(diff["path"], c.name);
                 EXPECT_EQ(diff["new_content"], testing::slurp(repo() / folder_of(c) / c.name));
                 EXPECT_EQ(diff["old_content"], sh(repo() / folder_of(c), "git show \":./$N\" 2>/dev/null || true"));
                 EXPECT_EQ(diff["hunks"].size(), 1u);
             }
             return r;
         },
         ":"},
    };
    const ScopedEnv literal("GIT_LITERAL_PATHSPECS", "1");
    const Case& c = cases()[GetParam()];
    const ScopedEnv named("N", c.name);
    const ScopedEnv fresh("F", c.fresh);
    const ScopedEnv moved("A", c.in_subfolder ? "a.txt" : "f.txt");
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.what) + " " + shown(c.name) + (c.in_subfolder ? " in s" : ""));
        restore(route.staged);
        const std::string before = snapshot(repo());
        TempDir copy;
        sh(copy.path(), "cp -a '" + repo().string() + "/.' .");
        const auto oracle = run_shell(copy.path() / folder_of(c), route.oracle);
        const auto r = route.daemon(c);
        if ((route.git_route ? c.git : c.files) == Outcome::Acts) {
            EXPECT_EQ(r.status, 200u) << r.body;
            EXPECT_EQ(oracle.status, 0) << oracle.out;
            EXPECT_EQ(snapshot(repo()), snapshot(copy.path()));
        } else {
            EXPECT_TRUE(refused(r)) << r.status << " " << r.body;
            EXPECT_EQ(snapshot(repo()), before);
            // git refuses too, or changes nothing (the shell is no judge of the file routes).
            if (route.git_route && oracle.status == 0) {
                EXPECT_EQ(snapshot(copy.path()), before) << oracle.out;
            }
        }
    }
}

// "C03_link_a_txt" (with "_in_s" for the workspace at the subfolder): the case's place in the table
// and the letters and digits of its path.
std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
    const Case& c = cases()[info.param];
    std::string out = fmt::format("C{:02}_", info.param);
    for (unsigned char ch : c.name) out += std::isalnum(ch) ? static_cast<char>(ch) : '_';
    return c.in_subfolder ? out + "_in_s" : out;
}

INSTANTIATE_TEST_SUITE_P(EachPath, EachPathOnEveryRoute, ::testing::Range<std::size_t>(0, cases().size()), case_name);

// What the status of a workspace at a repository's subfolder lists, the other routes take: its
// rows are the workspace's own files, named as the file routes name them, and a discard or a hunk
// staged of each row acts on that file as git does from that folder.
TEST_F(PathsOnEveryRoute, WhatTheStatusListsInASubfolderIsWhatTheRoutesActOn) {
    restore(false);
    const Case sub{true, "", Outcome::Acts, Outcome::Acts, ""};
    const json status = testing::body_of(get(ws(sub, "/git/status")));
    std::set<std::string> listed;
    for (const auto& row : status["unstaged"]) listed.insert(row["path"].get<std::string>());
    EXPECT_EQ(listed, (std::set<std::string>{"a.txt", "s/a.txt"})) << status.dump();
    // The review names the same files, and a file's diff has the hunk the review counts.
    const json overview = testing::body_of(get(ws(sub, "/review/overview")));
    std::set<std::string> reviewed;
    for (const auto& file : overview["files"]) reviewed.insert(file["path"].get<std::string>());
    EXPECT_EQ(reviewed, listed) << overview.dump();
    EXPECT_EQ(testing::served_line_counts(overview)["a.txt"], (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
    const ScopedEnv literal("GIT_LITERAL_PATHSPECS", "1");
    for (const auto& path : listed) {
        const Case c{true, path, Outcome::Acts, Outcome::Acts, ""};
        const ScopedEnv named("N", path);
        for (const bool discard : {true, false}) {
            SCOPED_TRACE((discard ? "discard " : "hunk stage ") + path);
            restore(false);
            TempDir copy;
            sh(copy.path(), "cp -a '" + repo().string() + "/.' .");
            sh(copy.path() / "s", discard ? "git checkout -q -- \"$N\"" : "git add -- \"$N\"");
            const json diff = testing::body_of(get(ws(c, "/git/diff?scope=workdir&path=" + percent_encoded(path))));
            ASSERT_EQ(diff["hunks"].size(), 1u) << diff.dump();
            const auto r =
                discard
                    ? post(ws(c, "/git/discard"), json{{"paths", {path}}})
                    : post(ws(c, "/git/hunk-action"),
                           json{{"path", path}, {"hunk_patch", hunk_patch_for(repo(), c, false)}, {"action", "Stage"}});
            EXPECT_EQ(r.status, 200u) << r.body;
            EXPECT_EQ(snapshot(repo()), snapshot(copy.path()));
        }
    }
    // The tree's git columns name the same files.
    restore(false);
    std::map<std::string, json> columns;
    std::function<void(const json&)> walk = [&](const json& nodes) {
        for (const auto& node : nodes) {
            columns[node["path"].get<std::string>()] = node["git_status"];
            if (node["children"].is_array()) walk(node["children"]);
        }
    };
    walk(testing::body_of(get(ws(sub, "/tree"))));
    EXPECT_EQ(columns["a.txt"], "Modified");
    EXPECT_EQ(columns["s/a.txt"], "Modified");
}

// A hunk the diff of a workspace at a subfolder hands out names the file as the workspace does,
// and that patch, sent back as it came, is staged, unstaged or discarded as git's patch modes act
// from that folder; sent for another file (a.txt's patch named s/a.txt, the repository's path of
// a.txt) it is refused and changes nothing.
TEST_F(PathsOnEveryRoute, TheHunksOfASubfolderAreActedOnAsTheyAreShown) {
    struct Action {
        const char* name;
        const char* scope;
        const char* git;  // the patch mode that takes its one hunk
    };
    const Action actions[] = {
        {"Stage", "workdir", "add -p"},
        {"Unstage", "staged", "reset -p"},
        {"Discard", "workdir", "checkout -p"},
    };
    const Case sub{true, "", Outcome::Acts, Outcome::Acts, ""};
    for (const auto& action : actions) {
        for (const std::string path : {"a.txt", "s/a.txt", "new.txt"}) {
            SCOPED_TRACE(std::string(action.name) + " " + path);
            const bool staged = std::string(action.scope) == "staged";
            restore(staged);
            // A file new in the workspace: untracked, or added whole for its Unstage.
            sh(repo() / "s", std::string("seq 1 3 > new.txt") + (staged ? " && git add new.txt" : ""));
            TempDir copy;
            sh(copy.path(), "cp -a '" + repo().string() + "/.' .");
            const json diff = testing::body_of(
                get(ws(sub, std::string("/git/diff?scope=") + action.scope + "&path=" + percent_encoded(path))));
            ASSERT_EQ(diff["hunks"].size(), 1u) << diff.dump();
            const std::string patch = diff["hunks"][0]["patch_text"];
            EXPECT_TRUE(patch.starts_with("diff --git a/" + path + " b/" + path + "\n")) << patch;
            const std::string other = path == "a.txt" ? "s/a.txt" : path == "s/a.txt" ? "a.txt" : "s/new.txt";
            const std::string before = snapshot(repo());
            const auto wrong = post(ws(sub, "/git/hunk-action"),
                                    json{{"path", other}, {"hunk_patch", patch}, {"action", action.name}});
            EXPECT_TRUE(refused(wrong)) << wrong.status << " " << wrong.body;
            EXPECT_EQ(snapshot(repo()), before);
            const auto r =
                post(ws(sub, "/git/hunk-action"), json{{"path", path}, {"hunk_patch", patch}, {"action", action.name}});
            EXPECT_EQ(r.status, 200u) << r.body;
            // git's patch modes take a new file whole too: add it, reset it, or remove it.
            const ScopedEnv named("N", path);
            const std::string git = path != "new.txt"      ? std::string("git ") + action.git + " -- \"$N\" >/dev/null"
                                    : staged               ? "git reset -q -- \"$N\""
                                    : action.git[0] == 'a' ? "git add -- \"$N\""
                                                           : "rm -- \"$N\"";
            const auto done = run_shell(copy.path() / "s", git, "y\nq\n");
            ASSERT_EQ(done.status, 0) << done.out;
            EXPECT_EQ(snapshot(repo()), snapshot(copy.path()));
        }
    }
}

}  // namespace
}  // namespace lurvik
