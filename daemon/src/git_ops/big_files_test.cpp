// Files above core.bigFileThreshold: binary for status, diffs and the review's changes, as
// `git diff` shows them, and never read whole (sparse files, so they take no disk).

#include "git_ops/big_files.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "git_ops/git_ops.h"
#include "git_ops/review_changes.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

std::string text_lines(int n, const std::string& word) {
    std::string out;
    for (int i = 0; i < n; ++i) out += word + " " + std::to_string(i) + "\n";
    return out;
}

// What the engine says of `path` on every road that diffs it: additions and deletions of the
// status row and of the review's change, and the file diff's binary flag and contents.
struct Seen {
    bool status_row = false;
    std::uint64_t status_lines = 0;
    bool review_binary = false;
    std::uint64_t review_lines = 0;
    bool diff_binary = false;
    std::size_t diff_hunks = 0;
    std::size_t diff_content = 0;
};

Seen seen_by_engine(const fs::path& root, const std::string& path) {
    Seen s;
    auto status = git_status(root);
    EXPECT_TRUE(status) << (status ? "" : status.error().message());
    if (status)
        for (const auto& row : status->unstaged)
            if (row.path == path) {
                s.status_row = true;
                s.status_lines = row.additions + row.deletions;
            }
    auto changes = collect_review_changes(root, "HEAD");
    EXPECT_TRUE(changes) << (changes ? "" : changes.error().message());
    if (changes)
        for (const auto& c : *changes)
            if (c.path == path) {
                s.review_lines = c.additions + c.deletions;
                s.review_binary = c.hunk_hashes.size() == 1 && c.additions + c.deletions == 0;
            }
    const ReviewedSet none;
    auto diff = file_diff(none, root, path, DiffMode::Workdir, "HEAD", std::nullopt);
    EXPECT_TRUE(diff) << (diff ? "" : diff.error().message());
    if (diff) {
        s.diff_binary = diff->is_binary;
        s.diff_hunks = diff->hunks.size();
        s.diff_content = diff->old_content.size() + diff->new_content.size();
    }
    return s;
}

struct ThresholdCase {
    const char* name;
    std::string committed;  // empty: untracked
    std::string now;
};

void PrintTo(const ThresholdCase& c, std::ostream* os) { *os << c.name; }

class BigFileThreshold : public ::testing::TestWithParam<ThresholdCase> {};

// With the threshold at 1 KiB, text files above it are binary for git: the engine agrees on
// every road, and shows no content of them.
TEST_P(BigFileThreshold, AFileAboveTheRepositorysThresholdIsBinaryEverywhere) {
    const auto& c = GetParam();
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q . && git config core.bigFileThreshold 1k && git commit -q --allow-empty -m base");
    if (!c.committed.empty()) {
        write_file(root / "f.txt", c.committed);
        sh(root, "git add f.txt && git commit -qm f");
    }
    write_file(root / "f.txt", c.now);
    const std::string numstat =
        sh(root, "(git ls-files --error-unmatch f.txt || git add -N f.txt) >/dev/null 2>&1; git diff --numstat f.txt");
    ASSERT_TRUE(numstat.starts_with("-\t-\t")) << "git itself: " << numstat;
    sh(root, "git reset -q");
    const Seen s = seen_by_engine(root, "f.txt");
    EXPECT_TRUE(s.status_row);
    EXPECT_EQ(s.status_lines, 0u);
    EXPECT_TRUE(s.review_binary);
    EXPECT_EQ(s.review_lines, 0u);
    EXPECT_TRUE(s.diff_binary);
    EXPECT_EQ(s.diff_hunks, 0u);
    EXPECT_LT(s.diff_content, 1024u);  // the small side at most
}

INSTANTIATE_TEST_SUITE_P(Files, BigFileThreshold,
                         ::testing::Values(ThresholdCase{"GrewAboveIt", "small\n", text_lines(200, "grown")},
                                           ThresholdCase{"StoredAboveIt", text_lines(200, "stored"), "small\n"},
                                           ThresholdCase{"UntrackedAboveIt", "", text_lines(200, "new")}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tracked file grown to 640 MiB and an untracked one of 768 MiB under git's default threshold:
// each was read whole (and its memory held) by the status, the review's changes and the diff.
TEST(BigFiles, HugeFilesAreNeverReadWhole) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q . && echo small > big.bin && git add big.bin && git commit -qm base");
    ASSERT_EQ(::truncate((root / "big.bin").c_str(), 5ll << 27), 0);
    write_file(root / "huge.bin", "");
    ASSERT_EQ(::truncate((root / "huge.bin").c_str(), 6ll << 27), 0);
    // The peak so far is forgotten, so the one measured is this test's.
    testing::forget_peak_resident();
    const std::uint64_t before = testing::peak_resident_kib();
    const Seen big = seen_by_engine(root, "big.bin");
    const Seen huge = seen_by_engine(root, "huge.bin");
    const std::uint64_t grew_kib = testing::peak_resident_kib() - before;
    EXPECT_TRUE(big.status_row);
    EXPECT_TRUE(big.diff_binary);
    EXPECT_TRUE(big.review_binary);
    EXPECT_TRUE(huge.status_row);
    EXPECT_TRUE(huge.diff_binary);
    EXPECT_TRUE(huge.review_binary);
    EXPECT_LT(grew_kib, 64u * 1024) << "peak memory grew by " << grew_kib / 1024 << " MiB";
}

// Finding renames in the working tree hashes every untracked file whole: with one above the
// threshold, a moved file is a deleted one and an untracked one, as `git status` shows it.
TEST(BigFiles, AnUntrackedBigFileIsNeverHashedForRenames) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q . && git config core.bigFileThreshold 1k");
    write_file(root / "old.txt", text_lines(200, "moved"));
    sh(root, "git add -A && git commit -qm base && mv old.txt new.txt");
    const StatusMap map = collect_status_map(root);
    EXPECT_EQ(map.count("old.txt") ? map.at("old.txt") : proto::git::GitFileStatus::Modified,
              proto::git::GitFileStatus::Deleted);
    EXPECT_EQ(map.count("new.txt") ? map.at("new.txt") : proto::git::GitFileStatus::Modified,
              proto::git::GitFileStatus::Untracked);
}

// Stored sides (the index against HEAD) follow the repository's threshold too, not libgit2's own.
TEST(BigFiles, AStagedFileAboveTheThresholdIsBinary) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root,
       "git init -q . && git config core.bigFileThreshold 1k && echo small > f.txt && git add f.txt && "
       "git commit -qm base");
    write_file(root / "f.txt", text_lines(200, "staged"));
    sh(root, "git add f.txt");
    ASSERT_TRUE(sh(root, "git diff --cached --numstat").starts_with("-\t-\t")) << "git itself";
    auto status = git_status(root);
    ASSERT_TRUE(status);
    ASSERT_EQ(status->staged.size(), 1u);
    EXPECT_EQ(status->staged[0].additions + status->staged[0].deletions, 0u);
    const ReviewedSet none;
    auto diff = file_diff(none, root, "f.txt", DiffMode::Staged, "HEAD", std::nullopt);
    ASSERT_TRUE(diff) << diff.error().message();
    EXPECT_TRUE(diff->is_binary);
    EXPECT_EQ(diff->hunks.size(), 0u);
}

TEST(BigFiles, TheThresholdIsTheRepositorysOrGitsDefault) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q .");
    EXPECT_EQ(big_file_threshold(open_repo(root)->get()), kDefaultBigFileThreshold);
    sh(root, "git config core.bigFileThreshold 20m");
    EXPECT_EQ(big_file_threshold(open_repo(root)->get()), 20ull << 20);
}

}  // namespace
}  // namespace lurvik
