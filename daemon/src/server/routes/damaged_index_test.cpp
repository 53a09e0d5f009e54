// A damaged index through the routes: every route that reads or writes the staging area
// answers the one damaged-index error, and nothing writes the index or the working tree.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::hunk_patches;
using testing::run_shell;
using testing::sh;
using testing::slurp;
using testing::write_file;

// The offset of the entry for `path` in a version 2 index without extended flags.
std::size_t entry_at(const std::string& index, const std::string& path) {
    std::size_t at = 12;
    for (;;) {
        const std::size_t length =
            ((static_cast<unsigned char>(index[at + 60]) & 0x0f) << 8) | static_cast<unsigned char>(index[at + 61]);
        if (index.compare(at + 62, length, path) == 0 && length == path.size()) return at;
        at += (62 + length + 8) & ~std::size_t{7};
    }
}

// The index with its trailing checksum made right again.
std::string resealed(std::string index) {
    index.resize(index.size() - 20);
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(index.data()), index.size(), digest);
    return index.append(reinterpret_cast<const char*>(digest), sizeof digest);
}

class DamagedIndex : public testing::GitRouteTest {
protected:
    void SetUp() override {
        GitRouteTest::SetUp();
        std::string lines;
        for (int i = 0; i < 20; ++i) lines += "line " + std::to_string(i) + "\n";
        write_file(repo() / "a.txt", lines);
        for (const char* name : {"b.txt", "c.txt", "d.txt"}) write_file(repo() / name, std::string(name) + "\n");
        sh(repo(), "git add -A && git commit -qm base && echo more >> b.txt && git add b.txt");
        lines.replace(0, 6, "line zero");
        write_file(repo() / "a.txt", lines);
    }
};

TEST_F(DamagedIndex, EveryRouteAnswersTheOneErrorAndWritesNothing) {
    const std::string patch = hunk_patches(sh(repo(), "git diff -- a.txt")).at(0);
    const std::string sound = slurp(repo() / ".git/index");
    const std::string worktree = slurp(repo() / "a.txt");
    struct Damage {
        const char* name;
        std::function<void(std::string&)> apply;
    };
    const Damage damages[] = {
        // git stops on the mode ("unsupported ce_mode"); the daemon listed the file as staged twice.
        {"mode 0644", [](std::string& i) { i[entry_at(i, "c.txt") + 26] = 0; }},
        // git reads the path "c", while the entry's length says five bytes.
        {"NUL inside a path", [](std::string& i) { i[entry_at(i, "c.txt") + 62 + 1] = '\0'; }},
        // git looks entries up by order: it would not find the later one.
        {"entries out of order",
         [](std::string& i) {
             const std::size_t b = entry_at(i, "b.txt"), c = entry_at(i, "c.txt");
             const std::string second = i.substr(c, 72);
             i.replace(c, 72, i.substr(b, 72));
             i.replace(b, 72, second);
         }},
        {"stage beside a merged path",
         [](std::string& i) {
             const std::size_t d = entry_at(i, "d.txt");
             std::string conflict = i.substr(d, 72);
             conflict[60] |= 0x20;
             i.insert(d + 72, conflict);
             i[11] += 1;  // the count
         }},
        {"extension past the end", [](std::string& i) { i.insert(i.size() - 20, std::string("ZZZZ\0\0\0\x40", 8)); }},
        // "/.txt", still first: status failed on libgit2's assertion, the other routes used it.
        {"absolute path", [](std::string& i) { i[entry_at(i, "a.txt") + 62] = '/'; }},
    };
    struct Route {
        bool get;
        std::string target;
        json body;
    };
    const Route routes[] = {
        {true, "/git/status", {}},
        {true, "/git/diff?path=a.txt", {}},
        {true, "/git/diff?path=b.txt&staged=true", {}},
        {true, "/review/overview", {}},
        {false, "/git/stage", {{"paths", {"a.txt"}}}},
        {false, "/git/unstage", {{"paths", {"b.txt"}}}},
        {false, "/git/discard", {{"paths", {"a.txt"}}}},
        {false, "/git/hunk-action", {{"path", "a.txt"}, {"hunk_patch", patch}, {"action", "Stage"}}},
        {false, "/git/commit", {{"message", "never"}}},
    };
    for (const auto& damage : damages) {
        std::string damaged = sound;
        damage.apply(damaged);
        damaged = resealed(damaged);
        write_file(repo() / ".git/index", damaged);
        for (const auto& route : routes) {
            const std::string target = "/workspaces/" + id() + route.target;
            auto r = route.get ? get(target) : post(target, route.body);
            EXPECT_EQ(r.status, 409u) << damage.name << " " << route.target << ": " << r.body;
            EXPECT_EQ(testing::body_of(r).value("error", ""), "the index is damaged; run git status to see git's view")
                << damage.name << " " << route.target << ": " << r.body;
            EXPECT_EQ(slurp(repo() / ".git/index"), damaged) << damage.name << " " << route.target;
            EXPECT_EQ(slurp(repo() / "a.txt"), worktree) << damage.name << " " << route.target;
        }
        // The workspace list still names the repository and its branch.
        auto listed = get("/workspaces");
        ASSERT_EQ(listed.status, 200u) << damage.name << ": " << listed.body;
        const json workspaces = testing::body_of(listed);
        ASSERT_EQ(workspaces.size(), 1u) << listed.body;
        EXPECT_EQ(workspaces[0]["is_git_repo"], true) << damage.name;
        EXPECT_EQ(workspaces[0]["current_branch"], "main") << damage.name;
        // Mended by git, the workspace answers again.
        write_file(repo() / ".git/index", sound);
        EXPECT_EQ(get("/workspaces/" + id() + "/git/status").status, 200u) << damage.name;
    }
    EXPECT_EQ(sh(repo(), "git rev-list --count HEAD"), "1\n");
}

// An index linked to a device, or grown to gigabytes: registration answers at once, and every
// git route the damaged-index error. The link was read until memory ran out, the grown file
// whole (for a minute and a half) and then taken for an empty index.
TEST_F(DamagedIndex, AnIndexLinkedToADeviceOrGrownHugeAnswersAtOnce) {
    const fs::path index = repo() / ".git/index";
    const std::string sound = slurp(index);
    const std::pair<const char*, std::function<void()>> damages[] = {
        {"a link to /dev/zero",
         [&] {
             fs::remove(index);
             fs::create_symlink("/dev/zero", index);
         }},
        {"grown to 3 GiB", [&] { ASSERT_EQ(::truncate(index.c_str(), 3ll << 30), 0); }},
    };
    for (const auto& [name, make] : damages) {
        make();
        const auto start = std::chrono::steady_clock::now();
        auto registered = post("/workspaces", json{{"root_path", repo().string()}});
        EXPECT_EQ(registered.status, 200u) << name << ": " << registered.body;
        for (const char* route : {"/git/status", "/review/overview", "/git/diff?path=a.txt"}) {
            auto r = get("/workspaces/" + id() + route);
            EXPECT_EQ(r.status, 409u) << name << " " << route << ": " << r.body;
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << name;
        fs::remove(index);
        write_file(index, sound);
        EXPECT_EQ(get("/workspaces/" + id() + "/git/status").status, 200u) << name;
    }
}

// An entry whose blob is missing: as with git, the status lists the file and every answer that
// does not need its contents stands; those that do fail with the object store's error.
TEST_F(DamagedIndex, AMissingBlobFailsOnlyWhatReadsIt) {
    const std::string missing = "1234567890123456789012345678901234567890";
    sh(repo(), "git update-index --cacheinfo 100644," + missing + ",c.txt && echo changed >> c.txt");
    const std::string w = "/workspaces/" + id();

    auto status = get(w + "/git/status");
    ASSERT_EQ(status.status, 200u) << status.body;
    const json rows = testing::body_of(status);
    for (const char* side : {"staged", "unstaged"}) {
        const auto& list = rows[side];
        EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const json& r) { return r["path"] == "c.txt"; }))
            << side << ": " << status.body;
    }
    EXPECT_EQ(get(w + "/review/overview").status, 200u);
    EXPECT_EQ(get(w + "/git/diff?path=a.txt").status, 200u);

    // Its diffs say that the content is not present, as git's fail on it; a hunk of it is refused.
    for (const char* route : {"/git/diff?path=c.txt", "/git/diff?path=c.txt&staged=true"}) {
        auto r = get(w + route);
        ASSERT_EQ(r.status, 200u) << route << ": " << r.body;
        const json diff = testing::body_of(r);
        EXPECT_TRUE(diff["hunks"].empty()) << route;
        EXPECT_EQ(diff["not_present"], "not present in the repository: unable to read " + missing) << route;
    }
    EXPECT_NE(run_shell(repo(), "git diff -- c.txt").out.find("unable to read " + missing), std::string::npos);
    const std::string c_hunk =
        "diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -1 +1,2 @@\n c.txt\n+changed\n";
    auto r = post(w + "/git/hunk-action", json{{"path", "c.txt"}, {"hunk_patch", c_hunk}, {"action", "Stage"}});
    EXPECT_EQ(r.status, 400u) << r.body;
    EXPECT_NE(r.body.find(missing), std::string::npos) << r.body;
    EXPECT_NE(sh(repo(), "git ls-files -s c.txt").find(missing), std::string::npos) << "the hunk stage wrote nothing";

    // Staged whole, the file's entry names its blob again.
    EXPECT_EQ(post(w + "/git/stage", json{{"paths", {"c.txt"}}}).status, 200u);
    EXPECT_EQ(sh(repo(), "git diff --cached --name-only"), "b.txt\nc.txt\n");
}

}  // namespace
}  // namespace lurvik
