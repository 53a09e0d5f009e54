// Names that a trim, a pattern or a text test on ".." would read as another file, each beside the
// file it could be mistaken for, through every route that takes a path: only the named entry
// changes, and it changes as git (the CLI, with literal pathspecs) changes it on a copy.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cctype>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ScopedEnv;
using testing::sh;
using testing::slurp;
using testing::TempDir;
using testing::write_file;

struct Name {
    std::string name;                // the entry each route is asked about
    std::vector<std::string> twins;  // what a trim, a pattern or an unescape would make of it
    std::string fresh;               // a name of the same kind that nothing holds yet
};

const std::vector<Name>& names() {
    static const std::vector<Name> all{
        {" lead", {"lead"}, " lead2"},   {"trail ", {"trail"}, "trail2 "},
        {"\tltab", {"ltab"}, "\tltab2"}, {"ttab\t", {"ttab"}, "ttab2\t"},
        {" ld/f", {"ld/f"}, " ld/g"},    {"dir /f", {"dir/f"}, "new /f"},
        {"lone /f", {}, "lone /g"},  // with no "lone/f" to take its place
        {"*.txt", {"s.txt"}, "*.new"},   {"q?", {"qa"}, "n?"},
        {"f[1]", {"f1"}, "n[1]"},        {"a\\b", {"ab", "a/b"}, "n\\b"},
        {"nl\nx", {"nl"}, "n\nx"},       {"-dash", {"dash"}, "-new"},
        {"..x", {"x"}, "..new"},         {"!neg", {"neg"}, "!new"},
        {"#hash", {"hash"}, "#new"},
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

// Everything git and the disk say about a tree: the index, the status, every entry's bytes.
std::string snapshot(const fs::path& dir) {
    return sh(dir,
              "git ls-files -s -z && echo && git status --porcelain=v1 -z -uall && echo && "
              "find . -path ./.git -prune -o ! -type d -print0 | LC_ALL=C sort -z | xargs -0 -r sha1sum --");
}

// One test per name (the index into names()), so that each is run and timed on its own.
class NamesOnEveryRoute : public testing::GitRouteTest, public ::testing::WithParamInterface<std::size_t> {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        for (const auto& n : names()) {
            files_.insert(n.name);
            files_.insert(n.twins.begin(), n.twins.end());
        }
        for (const auto& f : files_) write_file(repo() / f, base(f));
        sh(repo(), "git add -A && git commit -qm base");
    }
    static std::string base(const std::string& file) { return "was " + file + "\n"; }
    static std::string changed(const std::string& file) { return base(file) + "changed\n"; }

    // Every file changed in the working tree, and with `staged` in the index too.
    void every_file_changed(bool staged) {
        sh(repo(), "git reset -q --hard && git clean -fdxq");
        for (const auto& f : files_) write_file(repo() / f, changed(f));
        if (staged) sh(repo(), "git add -A");
    }
    std::string ws(const std::string& route) { return "/workspaces/" + id() + route; }

    std::set<std::string> files_;
};

TEST_P(NamesOnEveryRoute, OnlyTheNamedEntryChangesAsGitChangesIt) {
    struct Route {
        const char* what;
        bool staged;  // the changes are in the index before the route runs
        // The route through the daemon; the same change made on a copy (git for git's routes).
        std::function<testing::HttpReply(const Name&)> daemon;
        std::function<void(const Name&, const fs::path&)> oracle;
    };
    const auto git = [](const std::string& script) {
        return [script](const Name&, const fs::path& dir) { sh(dir, script); };
    };
    const auto unchanged = [](const Name&, const fs::path&) {};
    const auto hunk = [&](const char* action, const char* diff) {
        return [this, action, diff](const Name& n) {
            const auto patches = testing::hunk_patches(sh(repo(), std::string(diff) + " -- \":(literal)$N\""));
            EXPECT_EQ(patches.size(), 1u);
            return post(ws("/git/hunk-action"),
                        json{{"path", n.name}, {"hunk_patch", patches.empty() ? "" : patches[0]}, {"action", action}});
        };
    };
    const std::vector<Route> routes{
        {"read", false,
         [&](const Name& n) {
             auto r = get(ws("/file?path=" + percent_encoded(n.name)));
             if (r.status == 200) {
                 EXPECT_EQ(testing::body_of(r)["content"], changed(n.name));
             }
             return r;
         },
         unchanged},
        {"write", false,
         [&](const Name& n) {
             return call(http::verb::put, ws("/file"),
                         json{{"path", n.name}, {"content", "written\n"}, {"force", true}}.dump());
         },
         [](const Name& n, const fs::path& dir) { write_file(dir / n.name, "written\n"); }},
        {"rename", false,
         [&](const Name& n) {
             return post(ws("/fs/rename"), json{{"from_path", n.name}, {"to_path", n.fresh}});
         },
         [](const Name& n, const fs::path& dir) {
             fs::create_directories((dir / n.fresh).parent_path());
             fs::rename(dir / n.name, dir / n.fresh);
         }},
        {"delete", false,
         [&](const Name& n) {
             return post(ws("/fs/delete"), json{{"path", n.name}});
         },
         [](const Name& n, const fs::path& dir) { fs::remove(dir / n.name); }},
        {"create", false,
         [&](const Name& n) {
             return post(ws("/fs/create"), json{{"path", n.fresh}, {"is_dir", false}});
         },
         [](const Name& n, const fs::path& dir) { write_file(dir / n.fresh, ""); }},
        {"stage", false,
         [&](const Name& n) {
             return post(ws("/git/stage"), json{{"paths", {n.name}}});
         },
         git("git add -- \":(literal)$N\"")},
        {"unstage", true,
         [&](const Name& n) {
             return post(ws("/git/unstage"), json{{"paths", {n.name}}});
         },
         git("git reset -q -- \":(literal)$N\"")},
        {"discard", false,
         [&](const Name& n) {
             return post(ws("/git/discard"), json{{"paths", {n.name}}});
         },
         git("git checkout -q -- \":(literal)$N\"")},
        {"hunk stage", false, hunk("Stage", "git diff"), git("git add -- \":(literal)$N\"")},
        {"hunk unstage", true, hunk("Unstage", "git diff --cached"), git("git reset -q -- \":(literal)$N\"")},
        {"hunk discard", false, hunk("Discard", "git diff"), git("git checkout -q -- \":(literal)$N\"")},
        {"diff", false,
         [&](const Name& n) {
             auto r = get(ws("/git/diff?scope=workdir&path=" + percent_encoded(n.name)));
             if (r.status == 200) {
                 const json diff = testing::body_of(r);
                 EXPECT_EQ(diff["old_content"], base(n.name));
                 EXPECT_EQ(diff["new_content"], changed(n.name));
                 EXPECT_EQ(diff["hunks"].size(), 1u);
             }
             return r;
         },
         unchanged},
        {"note", false,
         [&](const Name& n) {
             auto r = post(ws("/review/notes"), json{{"file_path", n.name}, {"line_number", 1}, {"body", "look"}});
             if (r.status == 200) {
                 EXPECT_EQ(testing::body_of(r)["file_path"], n.name);
             }
             EXPECT_EQ(testing::body_of(get(ws("/review/notes?file_path=" + percent_encoded(n.name)))).size(), 1u);
             for (const auto& twin : n.twins)
                 EXPECT_TRUE(testing::body_of(get(ws("/review/notes?file_path=" + percent_encoded(twin)))).empty())
                     << shown(twin);
             return r;
         },
         unchanged},
        {"agent note", false,
         [&](const Name& n) {
             auto r = post(
                 "/mcp",
                 json{{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "tools/call"},
                      {"params",
                       {{"name", "lurvik_add_review_note"},
                        {"arguments",
                         {{"workspace_id", id()}, {"file_path", n.name}, {"line_number", 1}, {"body", "agent"}}}}}});
             const json result = testing::body_of(r)["result"];
             EXPECT_FALSE(result["isError"].get<bool>()) << r.body;
             const json answer = json::parse(result["content"][0]["text"].get<std::string>(), nullptr, false);
             EXPECT_EQ(answer["note"]["file_path"], n.name) << r.body;
             return r;
         },
         unchanged},
    };
    const Name& n = names()[GetParam()];
    const ScopedEnv named("N", n.name);
    for (const auto& route : routes) {
        SCOPED_TRACE(std::string(route.what) + " " + shown(n.name));
        every_file_changed(route.staged);
        TempDir copy;
        sh(repo(), "cp -a . '" + copy.path().string() + "'");
        route.oracle(n, copy.path());
        const auto r = route.daemon(n);
        EXPECT_EQ(r.status, 200u) << r.body;
        EXPECT_EQ(snapshot(repo()), snapshot(copy.path()));
    }
}

// "N03_ttab_": the name's place in the table and its letters and digits.
std::string name_case(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string out = fmt::format("N{:02}_", info.param);
    for (unsigned char c : names()[info.param].name) out += std::isalnum(c) ? static_cast<char>(c) : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(EachName, NamesOnEveryRoute, ::testing::Range<std::size_t>(0, names().size()), name_case);

}  // namespace
}  // namespace lurvik
