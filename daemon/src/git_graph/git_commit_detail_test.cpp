// Commit detail against `git show --numstat -M --format=` (first parent for merges).

#include <gtest/gtest.h>

#include "git_graph/git_commit_detail.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

using testing::sh;
using testing::TempDir;
namespace pg = proto::git;

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t end = s.find('\0', pos);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// git's rows as text "status|old|path|+a|-d", in git's order.
std::vector<std::string> git_rows(const std::filesystem::path& dir, const std::string& rev,
                                  const std::string& more = "") {
    // No -M: renames as the configuration asks (diff.renames, on unless set off).
    const std::string opts = " -z --diff-merges=first-parent --format= " + more + " " + rev + " 2>/dev/null";
    const auto stats = split_nul(sh(dir, "git show --numstat" + opts));
    const auto names = split_nul(sh(dir, "git show --name-status" + opts));
    std::vector<std::string> rows;
    std::size_t s = 0, n = 0;
    while (s < stats.size()) {
        // "{add}\t{del}\t{path}" or, for a rename, "{add}\t{del}\t" then old and new.
        const std::string& head = stats[s++];
        const auto t1 = head.find('\t'), t2 = head.find('\t', t1 + 1);
        std::string add = head.substr(0, t1), del = head.substr(t1 + 1, t2 - t1 - 1), path = head.substr(t2 + 1);
        std::string old;
        if (path.empty()) {
            old = stats[s++];
            path = stats[s++];
        }
        if (add == "-") add = "0";
        if (del == "-") del = "0";
        const std::string code = names.at(n++);
        if (code[0] == 'R' || code[0] == 'C') ++n;
        ++n;
        const char* status = code[0] == 'A'   ? "Added"
                             : code[0] == 'D' ? "Deleted"
                             : code[0] == 'R' ? "Renamed"
                                              : "Modified";
        rows.push_back(std::string(status) + "|" + old + "|" + path + "|+" + add + "|-" + del);
    }
    return rows;
}

std::vector<std::string> our_rows(const std::vector<pg::GitChangedFile>& files) {
    std::vector<std::string> rows;
    for (const auto& f : files) {
        EXPECT_FALSE(f.staged);
        // "?": a count the commit's content does not give (not present).
        const auto count = [](const auto& n) { return n ? std::to_string(*n) : std::string("?"); };
        rows.push_back(std::string(proto::EnumTraits<pg::GitFileStatus>::variants[static_cast<int>(f.status)].second) +
                       "|" + f.old_path.value_or("") + "|" + f.path + "|+" + count(f.additions) + "|-" +
                       count(f.deletions));
    }
    return rows;
}

std::string rev(const std::filesystem::path& dir, const std::string& r) {
    std::string out = sh(dir, "git rev-parse " + r);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

class CommitDetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        // root: a.txt, b.bin, d/long.txt; second: rename, binary change, edit, delete;
        // side and merge: the merge brings in side's file.
        sh(dir.path(),
           "git init -q -b main . && printf 'a\\nb\\nc\\n' > a.txt && printf '\\000\\001bin' > b.bin && "
           "mkdir d && seq 1 20 > d/long.txt && echo gone > gone.txt && git add . && git commit -qm root && "
           "git tag v1 && "
           "git mv d/long.txt moved.txt && printf '\\000\\002bin2' > b.bin && echo x >> a.txt && git rm -q gone.txt && "
           "git add -A && git commit -qm second && "
           "git checkout -qb side && printf 'one\\ntwo\\n' > side.txt && git add side.txt && git commit -qm side && "
           "git checkout -q main && echo y >> a.txt && git commit -qam third && git merge -q --no-ff side -m merge");
    }
    TempDir dir;
};

TEST_F(CommitDetailTest, FilesMatchGitShow) {
    for (const char* r : {"main", "main~1", "main~2", "main~3", "side"}) {
        SCOPED_TRACE(r);
        auto d = commit_detail(dir.path(), rev(dir.path(), r));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(our_rows(d->files), git_rows(dir.path(), r));
    }
}

// A partial clone lacks the older commits' blobs: its rows count them as git does, which fetches
// them from the promisor remote (a twin, so that git's fetches are not the engine's).
TEST_F(CommitDetailTest, PartialCloneRowsMatchGitShow) {
    sh(dir.path(),
       "git config uploadpack.allowFilter true && mkdir .git/clones && "
       "git clone -q --no-checkout --filter=blob:none \"file://$PWD\" .git/clones/w && cp -a .git/clones/w .git/clones/g");
    const auto clones = dir.path() / ".git" / "clones";
    for (const char* r : {"main", "main~1", "main~2", "side"}) {
        SCOPED_TRACE(r);
        auto d = commit_detail(clones / "w", rev(clones / "w", std::string("origin/") + r));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(our_rows(d->files), git_rows(clones / "g", std::string("origin/") + r));
    }
}

// With its promisor remote gone, git show fails on the blobs it cannot fetch; the rows list the
// files with their lines unknown and why, never as none.
TEST_F(CommitDetailTest, PartialCloneRowsWithTheRemoteGoneAreNotPresent) {
    sh(dir.path(),
       "git config uploadpack.allowFilter true && mkdir .git/clones && "
       "git clone -q --no-checkout --filter=blob:none \"file://$PWD\" .git/clones/w && "
       "git -C .git/clones/w remote set-url origin \"file://$PWD/.git/clones/gone\"");
    const auto w = dir.path() / ".git" / "clones" / "w";
    // The merge (a file added) and the second commit (edits, a deletion, a binary file, an exact
    // rename, which needs no content).
    for (const std::string r : {"origin/main", "origin/main~2"}) {
        SCOPED_TRACE(r);
        const auto shown = testing::run_shell(w, "git show --numstat --format= " + r);
        EXPECT_NE(shown.status, 0);
        EXPECT_NE(shown.out.find("could not fetch "), std::string::npos) << shown.out;
        auto d = commit_detail(w, rev(w, r));
        ASSERT_TRUE(d) << d.error().message();
        std::string listed;
        for (const auto& f : d->files) {
            SCOPED_TRACE(f.path);
            listed += f.path + "\n";
            if (f.status == pg::GitFileStatus::Renamed) {
                EXPECT_EQ(our_rows({f}), std::vector<std::string>{"Renamed|d/long.txt|moved.txt|+0|-0"});
                continue;
            }
            EXPECT_EQ(f.additions, std::nullopt);
            EXPECT_EQ(f.deletions, std::nullopt);
            ASSERT_TRUE(f.not_present);
            EXPECT_NE(f.not_present->find("not present in this partial clone: could not fetch "), std::string::npos)
                << *f.not_present;
        }
        EXPECT_EQ(listed, sh(w, "git show --diff-merges=first-parent --name-only --format= " + r)) << r;
    }
}

TEST_F(CommitDetailTest, RootRenameBinaryAndMergeRows) {
    auto root = commit_detail(dir.path(), rev(dir.path(), "v1"));
    ASSERT_TRUE(root);
    EXPECT_EQ(our_rows(root->files), (std::vector<std::string>{"Added||a.txt|+3|-0", "Added||b.bin|+0|-0",
                                                               "Added||d/long.txt|+20|-0", "Added||gone.txt|+1|-0"}));
    auto second = commit_detail(dir.path(), rev(dir.path(), "main~2"));
    ASSERT_TRUE(second);
    EXPECT_EQ(our_rows(second->files),
              (std::vector<std::string>{"Modified||a.txt|+1|-0", "Modified||b.bin|+0|-0", "Deleted||gone.txt|+0|-1",
                                        "Renamed|d/long.txt|moved.txt|+0|-0"}));
    auto merge = commit_detail(dir.path(), rev(dir.path(), "main"));
    ASSERT_TRUE(merge);
    EXPECT_EQ(our_rows(merge->files), (std::vector<std::string>{"Added||side.txt|+2|-0"}));
    EXPECT_EQ(merge->node.parent_shas.size(), 2u);
}

TEST_F(CommitDetailTest, NodeHasLaneZeroNoEdgesAndItsBadges) {
    auto d = commit_detail(dir.path(), rev(dir.path(), "main"));
    ASSERT_TRUE(d);
    EXPECT_EQ(d->node.sha, rev(dir.path(), "main"));
    EXPECT_EQ(d->node.summary, "merge");
    EXPECT_EQ(d->node.lane, 0u);
    EXPECT_EQ(d->node.color_index, 0u);
    EXPECT_TRUE(d->node.edges.empty());
    ASSERT_EQ(d->node.refs.size(), 2u);
    EXPECT_EQ(d->node.refs[0].name, "HEAD -> main");
    EXPECT_EQ(d->node.refs[1].name, "main");
    auto tagged = commit_detail(dir.path(), rev(dir.path(), "v1"));
    ASSERT_TRUE(tagged);
    ASSERT_EQ(tagged->node.refs.size(), 1u);
    EXPECT_EQ(tagged->node.refs[0].kind, pg::GitRefKind::Tag);
}

// A commit's renames paired as `git show` pairs them: none when diff.renames is off, else a file
// of the same name first, the search for similar contents within diff.renameLimit (the last one
// read; below 1 none), binary as the diff attribute says, a type change whole.
TEST(CommitDetailRenames, PairedAsGitShowPairsThem) {
    struct Case {
        const char* name;
        const char* before;  // committed first
        const char* change;  // then made and committed
    };
    const Case cases[] = {
        {"same file name first",
         "mkdir d1 d2; seq -f 'line %03g' 1 100 > bar.c; (seq -f 'line %03g' 1 80; seq -f 'other %03g' 1 20) > d1/foo.c",
         "(seq -f 'line %03g' 1 100; echo extra) > d2/foo.c; git rm -q bar.c d1/foo.c"},
        {"rename limit",
         "for i in 1 2 3; do seq -f \"a$i %03g\" 1 50 > a$i; echo x$i > e$i; done; git config diff.renameLimit 5; "
         "git config diff.renameLimit 2",
         "for i in 1 2 3; do git mv a$i c$i; echo more >> c$i; git mv e$i f$i; done"},
        {"no rename limit below 1",
         "for i in 1 2 3; do seq -f \"a$i %03g\" 1 50 > a$i; done; git config diff.renameLimit -1",
         "for i in 1 2 3; do git mv a$i c$i; echo more >> c$i; done"},
        {"binary by attribute",
         "printf '*.dat -diff\\n' > .gitattributes; seq -f 'dat %03g' 1 30 > a.dat; seq -f 'txt %03g' 1 30 > a.txt",
         "for f in dat txt; do sed 's/$/\\r/' a.$f > b.$f; git rm -q a.$f; done"},
        {"type change beside a copy", "seq 1 50 > f.txt", "cp f.txt copy.txt; rm f.txt; ln -s target f.txt"},
        {"renames off", "seq 1 50 > f.txt; git config diff.renames false", "git mv f.txt g.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sh(dir.path(), std::string("git init -q -b main . && git config core.autocrlf false && ") + c.before +
                           " && git add -A && git commit -qm before && " + c.change +
                           " && git add -A && git commit -qm change");
        auto d = commit_detail(dir.path(), rev(dir.path(), "HEAD"));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(our_rows(d->files), git_rows(dir.path(), "HEAD"));
    }
}

// A workspace below the top sees a commit as `git show --relative` there: its folder's files only,
// named from it, a rename across its edge an addition or a deletion.
TEST(CommitDetailInAFolder, RowsMatchGitShowRelativeThere) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && mkdir -p sub/deep subway && seq 1 50 > out.txt && seq 100 150 > sub/in.txt && "
       "seq 200 250 > sub/leave.txt && echo x > sub/deep/e.txt && echo w > subway/w.txt && git add -A && "
       "git commit -qm a && git mv out.txt sub/came.txt && git mv sub/leave.txt went.txt && "
       "git mv sub/in.txt sub/moved.txt && echo y >> sub/deep/e.txt && echo z > top.txt && echo v >> subway/w.txt && "
       "git add -A && git commit -qm b");
    for (const char* folder : {"sub", "sub/deep"}) {
        SCOPED_TRACE(folder);
        auto d = commit_detail(dir.path() / folder, rev(dir.path(), "HEAD"));
        ASSERT_TRUE(d) << d.error().message();
        EXPECT_EQ(our_rows(d->files), git_rows(dir.path() / folder, "HEAD", "--relative"));
    }
    auto sub = commit_detail(dir.path() / "sub", rev(dir.path(), "HEAD"));
    ASSERT_TRUE(sub);
    EXPECT_EQ(our_rows(sub->files),
              (std::vector<std::string>{"Added||came.txt|+50|-0", "Modified||deep/e.txt|+1|-0",
                                        "Deleted||leave.txt|+0|-51", "Renamed|in.txt|moved.txt|+0|-0"}));
}

TEST_F(CommitDetailTest, BadIdsAreBadRequests) {
    struct Case {
        std::string sha;
        std::string message_prefix;
    };
    const std::string head = rev(dir.path(), "main");
    for (const Case& c : std::vector<Case>{
             {"xyz", "invalid commit sha: xyz"},
             {"", "invalid commit sha: "},
             {head + "0", "invalid commit sha: " + head + "0"},
             {std::string("ab\0cd", 5), "invalid commit sha: "},
             {std::string(40, 'a'), "git error: "},
             // A short id is padded with zeros, not looked up as a prefix.
             {head.substr(0, 12), "git error: "},
         }) {
        SCOPED_TRACE(c.sha);
        auto d = commit_detail(dir.path(), c.sha);
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error().kind(), ErrorKind::BadRequest);
        EXPECT_TRUE(d.error().message().starts_with(c.message_prefix)) << d.error().message();
    }
    TempDir outside;
    auto d = commit_detail(outside.path(), head);
    ASSERT_FALSE(d);
    EXPECT_TRUE(d.error().message().starts_with("not a git repository at '")) << d.error().message();
}

}  // namespace
}  // namespace lurvik
