// Compare refs on repositories built with the git CLI.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "git_ops/refs/git_compare_refs.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

using testing::sh;
using testing::TempDir;
namespace pg = proto::git;

// Keeps the first seven digits of the full id, which also drops the newline that git prints. The
// listing's short_sha is compared with this fixed length, while `rev-parse --short` may print more
// digits where seven are ambiguous.
std::string short_rev(const std::filesystem::path& dir, const std::string& r) {
    return sh(dir, "git rev-parse " + r).substr(0, 7);
}

// "name|label|kind|short_sha" per row; the error's message alone when the listing failed.
std::vector<std::string> rows(const Result<std::vector<pg::GitRefOption>>& refs) {
    // A failed listing becomes one "error: ..." row, so a comparison with expected rows fails with
    // git's reason in view instead of reading an absent value.
    if (!refs) return {"error: " + refs.error().message()};
    std::vector<std::string> out;
    for (const auto& r : *refs)
        out.push_back(r.name + "|" + r.label + "|" +
                      std::string(proto::EnumTraits<pg::GitRefKind>::variants[static_cast<int>(r.kind)].second) + "|" +
                      r.short_sha);
    return out;
}

TEST(CompareRefs, OutsideAnyRepositoryIsEmpty) {
    TempDir dir;
    EXPECT_TRUE(rows(list_compare_refs(dir.path())).empty());
}

// HEAD names trunk here, but no ref for trunk exists before the first commit. So the HEAD row
// stands alone, with "unborn" in place of a commit id, and neither a HEAD~1 row nor a branch row
// follows.
TEST(CompareRefs, RepositoryWithoutCommits) {
    TempDir dir;
    sh(dir.path(), "git init -q -b trunk .");
    EXPECT_EQ(rows(list_compare_refs(dir.path())), (std::vector<std::string>{"HEAD|HEAD (Working Tree)|Head|unborn"}));
}

// The only commit has no parent, so the HEAD~1 row must be absent instead of present with an empty
// id.
TEST(CompareRefs, OneCommitOnMain) {
    TempDir dir;
    sh(dir.path(), "git init -q -b main . && git commit -q --allow-empty -m one && mkdir sub");
    const std::string sha = short_rev(dir.path(), "HEAD");
    // From a folder below the top too.
    for (const auto& root : {dir.path(), dir.path() / "sub"})
        EXPECT_EQ(rows(list_compare_refs(root)),
                  (std::vector<std::string>{"HEAD|HEAD (Working Tree)|Head|" + sha, "main|main|LocalBranch|" + sha}));
}

// The rank goes before the name: main, develop and origin/main lead, then the rest with local
// branches before remote ones, which puts zeta ahead of origin/feature. Being checked out gives
// zeta no better place.
TEST(CompareRefs, RankedBranchesWithRemotes) {
    TempDir dir;
    // Writing the remote refs with update-ref needs no second repository. The symbolic origin/HEAD
    // is there to show that it gets no row of its own, and main stays one commit behind so that a
    // row carrying the wrong branch's id is noticed.
    sh(dir.path(),
       "git init -q -b zeta . && git commit -q --allow-empty -m one && git commit -q --allow-empty -m two && "
       "git branch main HEAD~1 && git branch develop && "
       "git update-ref refs/remotes/origin/main HEAD~1 && git update-ref refs/remotes/origin/feature HEAD && "
       "git symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/main");
    const std::string head = short_rev(dir.path(), "HEAD"), prev = short_rev(dir.path(), "HEAD~1");
    EXPECT_EQ(rows(list_compare_refs(dir.path())), (std::vector<std::string>{
                                                       "HEAD|HEAD (Working Tree)|Head|" + head,
                                                       "HEAD~1|HEAD~1 (Previous Commit)|Head|" + prev,
                                                       "main|main|LocalBranch|" + prev,
                                                       "develop|develop|LocalBranch|" + head,
                                                       "origin/main|origin/main|RemoteBranch|" + prev,
                                                       "zeta|zeta|LocalBranch|" + head,
                                                       "origin/feature|origin/feature|RemoteBranch|" + head,
                                                   }));
}

// Also: a branch whose name is not UTF-8 is left out.
TEST(CompareRefs, LocalBranchShadowsRemoteOfSameName) {
    TempDir dir;
    // The local branch origin/main and the remote ref share one short name, and only the local row
    // may remain. The octal \377 is the byte 0xFF, which occurs in no valid UTF-8 text.
    sh(dir.path(),
       "git init -q -b master . && git commit -q --allow-empty -m one && git branch origin/main && "
       "git branch \"$(printf 'bad\\377name')\" && "
       "git update-ref refs/remotes/origin/main HEAD");
    const std::string head = short_rev(dir.path(), "HEAD");
    EXPECT_EQ(rows(list_compare_refs(dir.path())), (std::vector<std::string>{
                                                       "HEAD|HEAD (Working Tree)|Head|" + head,
                                                       "master|master|LocalBranch|" + head,
                                                       "origin/main|origin/main|LocalBranch|" + head,
                                                   }));
}

TEST(CompareRefs, AtMost38BranchRowsAfterSorting) {
    TempDir dir;
    // Makes fifty branches, b10 to b59, besides main: 51 candidates for 38 rows.
    sh(dir.path(),
       "git init -q -b main . && git commit -q --allow-empty -m one && "
       "for i in $(seq 10 59); do git branch b$i; done");
    const auto listed = list_compare_refs(dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    const auto& refs = *listed;
    // One HEAD row and 38 branch rows; a single commit gives no HEAD~1 row.
    ASSERT_EQ(refs.size(), 1u + 38u);
    EXPECT_EQ(refs[1].name, "main");
    EXPECT_EQ(refs[2].name, "b10");
    // main takes the first of the 38 places, leaving 37 for b10 to b46. In plain name order main
    // comes after b59, so cutting before the ranking would have lost it.
    EXPECT_EQ(refs.back().name, "b46");
}

TEST(CompareRefs, BranchOnANonCommitHasEmptyShortSha) {
    TempDir dir;
    // The ref file is written by hand because `git branch` refuses to point a branch at a tree.
    sh(dir.path(),
       "git init -q -b main . && git commit -q --allow-empty -m one && "
       "git rev-parse HEAD^{tree} > .git/refs/heads/treeish");
    const auto listed = list_compare_refs(dir.path());
    ASSERT_TRUE(listed) << listed.error().message();
    const auto& refs = *listed;
    ASSERT_EQ(refs.size(), 3u);
    EXPECT_EQ(refs[2].name, "treeish");
    EXPECT_EQ(refs[2].short_sha, "");
}

// git refuses to list refs past a line of packed-refs it cannot read; so does the listing,
// rather than offering HEAD alone as if there were no branches.
TEST(CompareRefs, JunkLineInPackedRefsIsTheError) {
    TempDir dir;
    // pack-refs moves main, feature and v1 into the one packed file, so the bad line appended to
    // it stands in the way of reading any of them.
    sh(dir.path(),
       "git init -q -b main . && git commit -q --allow-empty -m one && git branch feature && git tag v1 && "
       "git pack-refs --all && echo 'junk line' >> .git/packed-refs");
    // Checks the premise first: git itself must fail on this file, or the expected error below
    // would not match its behaviour.
    EXPECT_NE(std::system(("git -C '" + dir.path().string() + "' for-each-ref >/dev/null 2>&1").c_str()), 0)
        << "git lists the refs";
    const auto refs = list_compare_refs(dir.path());
    ASSERT_FALSE(refs) << rows(refs).size() << " rows";
    EXPECT_NE(refs.error().message(), "");
}

// A branch whose tip commit cannot be read is still listed, as git lists it.
TEST(CompareRefs, BranchWhoseTipCannotBeReadIsListed) {
    TempDir dir;
    // Overwrites the loose object of feature's tip. The sed turns an id such as ab12... into the
    // path ab/12..., and chmod is needed because git stores objects read-only. Going back to main
    // first keeps HEAD readable, so only the branch row is affected.
    sh(dir.path(),
       "git init -q -b main . && git commit -q --allow-empty -m one && git checkout -q -b feature && "
       "git commit -q --allow-empty -m two && git checkout -q main && "
       "f=.git/objects/$(git rev-parse feature | sed 's|^..|&/|') && chmod u+w $f && echo broken > $f");
    // Only the start of the row is compared, which leaves open what the other columns hold for an
    // unreadable tip.
    const auto listed = rows(list_compare_refs(dir.path()));
    EXPECT_NE(
        std::find_if(listed.begin(), listed.end(), [](const std::string& r) { return r.starts_with("feature|"); }),
        listed.end());
}

}  // namespace
}  // namespace lurvik
