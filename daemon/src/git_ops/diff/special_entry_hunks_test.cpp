// Hunk actions on entries that hold no lines of their own: a submodule's commit and a path marked
// with `git add -N`. The hunk the daemon's diff hands out is acted on in one copy and answered with
// `y` to git's `add -p`, `reset -p` or `checkout -p` in another; the index, the status and the
// files of both repositories must then agree.

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "os/process_runner.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"
#include "testing/work_tree_entries.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using proto::git::HunkActionKind;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

ProcessRunner& processes() {
    static SystemProcessRunner runner;
    return runner;
}

Trash& discarding_trash() {
    static testing::DiscardingTrash trash;
    return trash;
}

// The index's entries with their flags (a `git add -N` mark among them), without stat data.
std::string index_entries(const fs::path& root) {
    return sh(root, "git ls-files -s && git ls-files --debug | grep -E '^[^ ]|flags' | sed 's/.*flags/  flags/'");
}

// A submodule `sm` (cloned from a repository kept inside .git) with one file, and a.txt, committed.
const std::string kBase =
    "git init -q -b main && echo a > a.txt && git init -q -b main .git/sm-src && echo s > .git/sm-src/s.txt && "
    "git -C .git/sm-src add s.txt && git -C .git/sm-src commit -qm one && "
    "git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" sm && git add -A && git commit -qm base";

struct Case {
    const char* name;
    const char* change;
    HunkActionKind action;
    const char* path;
    const char* git;  // answered with "y"
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a submodule's new commit staged", "git -C sm commit -q --allow-empty -m two", HunkActionKind::Stage, "sm",
         "git add -p -- sm"},
        {"a submodule's staged commit unstaged", "git -C sm commit -q --allow-empty -m two && git add sm",
         HunkActionKind::Unstage, "sm", "git reset -p -- sm"},
        {"a submodule's staged commit unstaged, its newer commit left",
         "git -C sm commit -q --allow-empty -m two && git add sm && git -C sm commit -q --allow-empty -m three",
         HunkActionKind::Unstage, "sm", "git reset -p -- sm"},
        // A hunk that adds or removes the submodule: its folder gone, or its entry gone from the index.
        {"a submodule's removed folder staged as its removal", "rm -rf sm", HunkActionKind::Stage, "sm",
         "git add -p -- sm"},
        {"a submodule's removed folder discarded: the empty folder is back", "rm -rf sm", HunkActionKind::Discard, "sm",
         "git checkout -p -- sm"},
        {"a submodule's removed folder discarded with the folder above it",
         "git -c protocol.file.allow=always submodule add -q \"$PWD/.git/sm-src\" deep/sm && git commit -qm deep && "
         "rm -rf deep",
         HunkActionKind::Discard, "deep/sm", "git checkout -p -- deep/sm"},
        {"a submodule's removal from the index unstaged", "git rm -q --cached sm", HunkActionKind::Unstage, "sm",
         "git reset -p -- sm"},
        {"a submodule's staged removal unstaged, its folder gone", "rm -rf sm && git add -A", HunkActionKind::Unstage,
         "sm", "git reset -p -- sm"},
        {"a submodule's unstaged removal staged again", "rm -rf sm && git add -A && git reset -q -- sm",
         HunkActionKind::Stage, "sm", "git add -p -- sm"},
        {"a nested repository's new commit staged (its gitlink has no .gitmodules entry)",
         "git init -q -b main inner && git -C inner commit -q --allow-empty -m i && git add inner 2>/dev/null && "
         "git commit -qm inner && git -C inner commit -q --allow-empty -m j",
         HunkActionKind::Stage, "inner", "git add -p -- inner"},
        {"a submodule's staged addition unstaged",
         "git rm -q --cached sm && git commit -qm rm && git add sm 2>/dev/null", HunkActionKind::Unstage, "sm",
         "git reset -p -- sm"},
        {"the only hunk of a marked file discarded", "printf 'n\\nm\\n' > n.txt && git add -N n.txt",
         HunkActionKind::Discard, "n.txt", "git checkout -p -- n.txt"},
        {"the only hunk of a marked file staged", "printf 'n\\nm\\n' > n.txt && git add -N n.txt",
         HunkActionKind::Stage, "n.txt", "git add -p -- n.txt"},
    };
    return all;
}

// One test per case (the index into cases()), so that each is run and timed on its own.
class EachSpecialEntryHunk : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EachSpecialEntryHunk, ActsLikeGitsPatchModes) {
    const Case& c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path ours = dir.path() / "ours";
    const fs::path git = dir.path() / "git";
    sh(dir.path(), "mkdir ours && cd ours && " + kBase + " && " + c.change + " && cp -a ../ours ../git");
    const bool staged_side = c.action == HunkActionKind::Unstage;
    auto diff = file_diff({}, ours, c.path, staged_side ? DiffMode::Staged : DiffMode::Workdir, "", std::nullopt);
    ASSERT_TRUE(diff) << diff.error().message();
    ASSERT_EQ(diff->hunks.size(), 1u);
    const auto out = testing::run_shell(git, std::string(c.git), "y\n");
    auto r = apply_hunk_action(ours, {c.path, diff->hunks[0].patch_text, c.action}, processes(), discarding_trash());
    EXPECT_TRUE(r) << r.error().message() << "\n" << diff->hunks[0].patch_text;
    EXPECT_EQ(index_entries(ours), index_entries(git)) << out.out;
    EXPECT_EQ(sh(ours, "git status --porcelain=v2 -uall"), sh(git, "git status --porcelain=v2 -uall"));
    EXPECT_EQ(lurvik::testing::work_tree_entries(ours), lurvik::testing::work_tree_entries(git));
    // The commit checked out in the submodule, where its folder is left.
    const std::string checked_out = "test ! -d sm || git -C sm rev-parse HEAD";
    EXPECT_EQ(sh(ours, checked_out), sh(git, checked_out));
}

// "H03_a_submodule_s_removed_folder_staged_as_its_removal": the case's place in the table and the
// letters and digits of its name.
std::string case_name(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string out = "H" + std::string(info.param < 10 ? "0" : "") + std::to_string(info.param) + "_";
    for (const char* ch = cases()[info.param].name; *ch != '\0'; ++ch)
        out += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
    return out;
}

INSTANTIATE_TEST_SUITE_P(SpecialEntryHunks, EachSpecialEntryHunk, ::testing::Range<std::size_t>(0, cases().size()),
                         case_name);

// git's `checkout -p` leaves a submodule's commit as it is, saying it could not remove the folder:
// the daemon changes nothing either, and says why. A stale hunk acts on nothing.
TEST(SpecialEntryHunks, ASubmodulesCommitIsNotDiscardedNorStagedFromAStaleHunk) {
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, kBase + " && git -C sm commit -q --allow-empty -m two");
    auto diff = file_diff({}, root, "sm", DiffMode::Workdir, "", std::nullopt);
    ASSERT_TRUE(diff) << diff.error().message();
    ASSERT_EQ(diff->hunks.size(), 1u);
    const std::string index_before = index_entries(root);
    const std::string head_before = sh(root, "git -C sm rev-parse HEAD");
    auto r = apply_hunk_action(root, {"sm", diff->hunks[0].patch_text, HunkActionKind::Discard}, processes(),
                               discarding_trash());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::bad_request("sm is a submodule: a discard does not move the commit checked out "
                                                  "in it (check out the recorded commit inside the submodule)"));
    EXPECT_EQ(index_entries(root), index_before);
    EXPECT_EQ(sh(root, "git -C sm rev-parse HEAD"), head_before);
    // A hunk that no longer shows the submodule's commit stages nothing.
    sh(root, "git -C sm commit -q --allow-empty -m three");
    auto stale = apply_hunk_action(root, {"sm", diff->hunks[0].patch_text, HunkActionKind::Stage}, processes(),
                                   discarding_trash());
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), DaemonError::bad_request(
                                 "the hunk does not show the submodule sm's current commits: nothing was staged"));
    EXPECT_EQ(index_entries(root), index_before);
}

}  // namespace
}  // namespace lurvik
