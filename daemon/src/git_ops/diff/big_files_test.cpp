// Files above core.bigFileThreshold: binary for status, diffs and the review's changes, as
// `git diff` shows them, and never read whole (sparse files, so they take no disk).

#include "git_ops/diff/big_files.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "git_ops/git_ops.h"
#include "git_ops/status/review_changes.h"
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
                s.status_lines = row.additions.value() + row.deletions.value();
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
    bool removed = false;  // the file deleted from the working tree instead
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
    if (c.removed) fs::remove(root / "f.txt");
    else write_file(root / "f.txt", c.now);
    const std::string numstat = sh(
        root, "(git ls-files --error-unmatch f.txt || git add -N f.txt) >/dev/null 2>&1; git diff --numstat -- f.txt");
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
                                           ThresholdCase{"UntrackedAboveIt", "", text_lines(200, "new")},
                                           ThresholdCase{"DeletedAboveIt", text_lines(200, "stored"), "", true}),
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

// Bytes this process has read through system calls so far; none where the kernel keeps no count.
std::optional<std::uint64_t> bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("rchar:")) return std::stoull(line.substr(6));
    return std::nullopt;
}

struct UnhashedCase {
    const char* name;
    const char* setup;  // run after f.txt (3000 lines) and other.txt are committed
    std::uint64_t grow_by;
};

void PrintTo(const UnhashedCase& c, std::ostream* os) { *os << c.name; }

class KnownChangedUnread : public ::testing::TestWithParam<UnhashedCase> {};

// A tracked file whose stat data changed but whose size in the index did not must be hashed to
// know whether it changed. The index keeps 32 bits of a size, so a file grown by 4 GiB keeps its
// size there: libgit2 hashed it, read all of it and failed, failing the whole status, the review's
// changes and the diff. Above the threshold such a file is known changed, unread, and every other
// file is listed as usual.
TEST_P(KnownChangedUnread, AFileAboveTheThresholdWhoseSizeLooksUnchangedIsListedChanged) {
    const auto& c = GetParam();
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q . && seq 1 3000 > f.txt && echo one > other.txt && git add -A && git commit -qm base");
    sh(root, std::string(c.setup) + " && echo two >> other.txt");
    if (c.grow_by != 0) {
        const auto grown = static_cast<off_t>(fs::file_size(root / "f.txt") + c.grow_by);
        ASSERT_EQ(::truncate((root / "f.txt").c_str(), grown), 0);
    }
    const auto read_before = bytes_read();
    const Seen big = seen_by_engine(root, "f.txt");
    const Seen other = seen_by_engine(root, "other.txt");
    const StatusMap map = collect_status_map(root);
    EXPECT_TRUE(big.status_row);
    EXPECT_EQ(big.status_lines, 0u);
    EXPECT_TRUE(big.review_binary);
    EXPECT_TRUE(big.diff_binary);
    EXPECT_TRUE(other.status_row);
    EXPECT_EQ(other.status_lines, 1u);
    EXPECT_EQ(other.review_lines, 1u);
    EXPECT_EQ(other.diff_hunks, 1u);
    EXPECT_EQ(map.count("f.txt") ? map.at("f.txt") : proto::git::GitFileStatus::Untracked,
              proto::git::GitFileStatus::Modified);
    EXPECT_EQ(map.count("other.txt") ? map.at("other.txt") : proto::git::GitFileStatus::Untracked,
              proto::git::GitFileStatus::Modified);
    if (read_before) {
        const std::uint64_t read = *bytes_read() - *read_before;
        EXPECT_LT(read, 64u << 20) << "read " << read / (1u << 20) << " MiB";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, KnownChangedUnread,
    ::testing::Values(UnhashedCase{"GrownBy4GiB", "true", 4ull << 30},
                      // Same content: git hashes it and finds it unchanged; above the threshold it is not read.
                      UnhashedCase{"TouchedAboveAThresholdOf1KiB",
                                   "git config core.bigFileThreshold 1k && touch -d '2001-01-01' f.txt", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Runs `work` in a child process as an ordinary user, so that a file's permissions hold even when
// the tests run as root (the tree at `root` is handed to that user first), and answers what it
// returned; none when the child could not become that user.
std::optional<std::string> as_ordinary_user(const fs::path& root, const std::function<std::string()>& work) {
    constexpr uid_t kOrdinaryId = 65534;  // "nobody"
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ::lchown(root.c_str(), kOrdinaryId, kOrdinaryId);
        for (const auto& e : fs::recursive_directory_iterator(root))
            ::lchown(e.path().c_str(), kOrdinaryId, kOrdinaryId);
    }
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(out[0]);
        if (root_user && (::setgroups(0, nullptr) != 0 || ::setgid(kOrdinaryId) != 0 || ::setuid(kOrdinaryId) != 0))
            ::_exit(1);
        // libgit2 looks for the user's configuration where root's is, which this user may not read.
        for (const int level : {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL})
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, root.c_str());
        const std::string said = work();
        (void)!::write(out[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(out[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return said;
}

// A file libgit2 must hash but cannot open failed the whole status, the review's changes and
// the tree's status map. As `git status` does, they list it changed (binary: it cannot be read)
// and every other file as usual.
TEST(UnreadableFiles, AFileThatCannotBeReadIsListedChangedAndTheRestAsUsual) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root,
       "git init -q . && echo locked > locked.txt && echo one > other.txt && git add -A && git commit -qm base && "
       "echo two >> other.txt && touch -d '2001-01-01' locked.txt && chmod 000 locked.txt");
    const auto said = as_ordinary_user(root, [&] {
        std::string out = "git:\n" + testing::run_shell(root, "git status --porcelain").out;
        auto status = git_status(root);
        if (!status) return out + "status failed: " + status.error().message() + "\n";
        for (const auto& row : status->unstaged)
            out += fmt::format("status {} {} {}\n", row.path, static_cast<int>(row.status),
                               row.additions.value() + row.deletions.value());
        auto changes = collect_review_changes(root, "HEAD");
        if (!changes) return out + "review failed: " + changes.error().message() + "\n";
        for (const auto& c : *changes) out += fmt::format("review {} {}\n", c.path, c.additions + c.deletions);
        const ReviewedSet none;
        auto diff = file_diff(none, root, "locked.txt", DiffMode::Workdir, "HEAD", std::nullopt);
        if (!diff) return out + "diff failed: " + diff.error().message() + "\n";
        out += fmt::format("diff binary {}\n", diff->is_binary);
        const StatusMap map = collect_status_map(root);
        for (const char* path : {"locked.txt", "other.txt"})
            out += fmt::format("map {} {}\n", path, map.count(path) ? static_cast<int>(map.at(path)) : -1);
        return out;
    });
    ASSERT_TRUE(said) << "no ordinary user";
    const int modified = static_cast<int>(proto::git::GitFileStatus::Modified);
    EXPECT_EQ(*said, fmt::format("git:\n M locked.txt\n M other.txt\n"
                                 "status locked.txt {0} 0\nstatus other.txt {0} 1\n"
                                 "review locked.txt 0\nreview other.txt 1\n"
                                 "diff binary true\n"
                                 "map locked.txt {0}\nmap other.txt {0}\n",
                                 modified));
}

// Finding renames in the working tree would hash every untracked file whole: with one above the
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
    EXPECT_EQ(status->staged[0].additions.value() + status->staged[0].deletions.value(), 0u);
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
