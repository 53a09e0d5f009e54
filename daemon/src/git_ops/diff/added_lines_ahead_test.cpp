// The lines of files new in full read ahead on several threads, held against added_file reading
// each on its own, over kinds of files a folder of untracked files holds.

#include "git_ops/diff/added_lines_ahead.h"

#include <gtest/gtest.h>

#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;
using testing::write_file;
using namespace std::string_literals;

// The working tree against the index with each untracked file listed and read, as the status asks.
git_diff_options untracked_options() {
    // With RECURSE_UNTRACKED_DIRS each file in an untracked folder gets a delta of its own;
    // without it a folder such as pkg0/ would be a single delta and the counts asserted below
    // would not hold.
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    return opts;
}

// The returned GitDiff takes over the raw diff. A failed call is recorded but does not stop the
// test, so callers check for null before using it.
GitDiff untracked_diff(git_repository* repo, const git_diff_options& opts) {
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_index_to_workdir(&raw, repo, nullptr, &opts), 0);
    return GitDiff(raw);
}

// Reads the same 908 files twice, with one thread allowed and then four, and compares each entry
// with what added_file gives for that delta. Every file here qualifies for reading ahead. With
// four allowed, 908 / 256 gives 3 threads: two started ones and the caller, sharing 15 batches of
// up to 64 files.
TEST(AddedLinesAhead, GiveWhatEachFileReadAloneGives) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root,
       "git init -q -b main . && echo t > tracked && git add . && git commit -qm base && "
       "git config core.bigFileThreshold 100");
    // Enough files over enough folders that several threads share them.
    for (int folder = 0; folder < 6; ++folder)
        for (int i = 0; i < 150; ++i)
            write_file(root / ("pkg" + std::to_string(folder)) / ("f" + std::to_string(i) + ".js"),
                       std::string(static_cast<std::size_t>(i % 5), 'x') + "\n" + std::string(i % 3, 'y'));
    // Edge cases of counting and of the binary decision. The s suffix on odd/nul keeps the bytes
    // after the NUL, where a plain literal would end at "a". odd/big has 201 bytes, over the
    // threshold of 100 set above, while the generated files have 7 at most.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"top.txt", "a\nb\n"},
        {"odd/empty", ""},
        {"odd/no-feed", "a\nb"},
        {"odd/feeds-only", "\n\n\n"},
        {"odd/crlf", "a\r\nb\r\n"},
        {"odd/nul", "a\0b\n"s},
        {"odd/big", std::string(200, 'z') + "\n"},
        {"odd/deep/er/file", "one\n"},
    };
    for (const auto& [path, text] : kinds) write_file(root / path, text);

    auto repo = open_repo(root);
    ASSERT_TRUE(repo);
    const git_diff_options opts = untracked_options();
    const GitDiff diff = untracked_diff(repo->get(), opts);
    git_diff* const raw = diff.get();
    ASSERT_NE(raw, nullptr);
    const std::size_t n = git_diff_num_deltas(raw);
    // 6 folders of 150 files plus the 8 kinds; the committed file is unchanged and gives no delta.
    ASSERT_EQ(n, 900 + kinds.size());

    for (const unsigned threads : {1u, 4u}) {
        const auto new_side = DiffNewSide::working_tree(repo->get(), opts, threads);
        const auto ahead = added_lines_ahead(raw, new_side);
        ASSERT_EQ(ahead.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string path = git_diff_get_delta(raw, i)->new_file.path;
            auto alone = added_file(raw, i, new_side);
            ASSERT_TRUE(alone && *alone) << path;
            // An empty entry is a valid answer in general, leaving the file to added_file, so this
            // insists that each one was really read ahead.
            ASSERT_TRUE(ahead[i]) << path;
            EXPECT_EQ(ahead[i]->binary, (*alone)->binary) << path << " with " << threads << " threads";
            // The empty callback leaves only the returned count. As binary files have 0 lines
            // ahead, added_file must also give them no bytes to count.
            EXPECT_EQ(ahead[i]->lines, for_each_patch_line((*alone)->bytes, [](std::string_view) {}))
                << path << " with " << threads << " threads";
        }
    }
}

// A rule that reaches a file, or a clean filter that may change it, leaves it to added_file.
TEST(AddedLinesAhead, LeaveFilesRulesReachToTheRepository) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root,
       "git init -q -b main . && mkdir -p ruled plain && echo '*.txt binary' > ruled/.gitattributes && "
       "git add . && git commit -qm base && echo a > ruled/a.txt && echo b > plain/b.txt");
    auto repo = open_repo(root);
    ASSERT_TRUE(repo);
    const git_diff_options opts = untracked_options();
    const GitDiff diff = untracked_diff(repo->get(), opts);
    git_diff* const raw = diff.get();
    ASSERT_NE(raw, nullptr);
    const auto ahead = added_lines_ahead(raw, DiffNewSide::working_tree(repo->get(), opts));
    // The attributes file is committed, so only the two untracked files remain, in path order:
    // plain/b.txt at 0 and ruled/a.txt at 1.
    ASSERT_EQ(git_diff_num_deltas(raw), 2u);
    EXPECT_EQ(std::string(git_diff_get_delta(raw, 1)->new_file.path), "ruled/a.txt");
    ASSERT_TRUE(ahead[0]);
    EXPECT_EQ(ahead[0]->lines, 1u);
    EXPECT_FALSE(ahead[1]);

    sh(root, "git config core.autocrlf true");
    // Opened anew after the setting changed, so nothing the first handle kept of the configuration
    // takes part. Line-ending conversion now reaches plain/b.txt too, and neither file is read
    // ahead.
    auto again = open_repo(root);
    ASSERT_TRUE(again);
    const GitDiff diff_again = untracked_diff(again->get(), opts);
    ASSERT_NE(diff_again.get(), nullptr);
    for (const auto& lines : added_lines_ahead(diff_again.get(), DiffNewSide::working_tree(again->get(), opts)))
        EXPECT_FALSE(lines);
}

}  // namespace
}  // namespace lurvik
