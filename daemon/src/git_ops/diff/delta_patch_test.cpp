// Patches of working-tree files, held against `git diff`, also while another program rewrites
// the file in place (as an agent or an editor does) or after it changed since the diff.

#include "git_ops/diff/delta_patch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;
using namespace std::string_literals;

struct LineCounts {
    std::size_t additions = 0, deletions = 0;
    bool binary = false;
    bool operator==(const LineCounts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LineCounts& c) {
    return os << "+" << c.additions << " -" << c.deletions << (c.binary ? " binary" : "");
}

// What `git diff --numstat` (index against working tree, an untracked file added with -N)
// says of `path`.
LineCounts git_counts(const fs::path& repo, const std::string& path) {
    const std::string out = sh(repo, "(git ls-files --error-unmatch -- " + path + " || git add -N -- " + path +
                                         ") >/dev/null 2>&1; git diff --numstat -- " + path + " 2>/dev/null");
    LineCounts c;
    if (out.starts_with("-\t-\t")) c.binary = true;
    else if (!out.empty()) c = {std::stoul(out), std::stoul(out.substr(out.find('\t') + 1)), false};
    return c;
}

// The same from the engine: the working-tree diff with untracked files, and its patch.
LineCounts engine_counts(git_repository* repo, git_diff* diff, const git_diff_options& opts, const std::string& path) {
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        if (git_diff_get_delta(diff, i)->new_file.path != path) continue;
        auto patch = delta_patch(diff, i, DiffNewSide::working_tree(repo, opts));
        EXPECT_TRUE(patch) << (patch ? "" : patch.error().message());
        if (!patch || patch->get() == nullptr) return {};
        LineCounts c;
        c.binary = (git_patch_get_delta(patch->get())->flags & GIT_DIFF_FLAG_BINARY) != 0;
        std::size_t context = 0;
        git_patch_line_stats(&context, &c.additions, &c.deletions, patch->get());
        return c;
    }
    return {};
}

struct Diffed {
    GitRepo repo;
    git_diff_options opts = GIT_DIFF_OPTIONS_INIT;
    GitDiff diff;
};

Diffed diff_working_tree(const fs::path& root) {
    Diffed d;
    d.repo = std::move(*open_repo(root));
    d.opts.flags |= GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_index_to_workdir(&raw, d.repo.get(), nullptr, &d.opts), 0);
    d.diff.reset(raw);
    return d;
}

struct Case {
    const char* name;
    std::string attributes;                 // .gitattributes committed with the file
    std::optional<std::string> committed;   // the file as committed; none: untracked
    std::string before_diff;                // the working-tree file when the diff is made
    std::optional<std::string> after_diff;  // ... and when its patch is made; none: deleted
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DeltaPatchCases : public ::testing::TestWithParam<Case> {};

TEST_P(DeltaPatchCases, CountsWhatGitCountsForTheFileAsItIsNow) {
    const Case& c = GetParam();
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q .");
    write_file(root / ".gitattributes", c.attributes);
    if (c.committed) write_file(root / "f.txt", *c.committed);
    sh(root, "git add -A && git commit -qm base");
    write_file(root / "f.txt", c.before_diff);
    Diffed d = diff_working_tree(root);
    if (c.after_diff) write_file(root / "f.txt", *c.after_diff);
    else fs::remove(root / "f.txt");
    const LineCounts engine = engine_counts(d.repo.get(), d.diff.get(), d.opts, "f.txt");
    if (!c.after_diff && !c.committed) {
        EXPECT_EQ(engine, LineCounts{});
        return;
    }
    EXPECT_EQ(engine, git_counts(root, "f.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Files, DeltaPatchCases,
    ::testing::Values(Case{"Modified", "", "a\nb\nc\n", "a\nB\nc\nd\n", "a\nB\nc\nd\n"},
                      // libgit2 itself aborts the process on this one (it frees a buffer it does not own).
                      Case{"EmptiedWithEndOfLineFilter", "* text=auto\n", "hello\n", "", ""},
                      Case{"CarriageReturnsCleanedAway", "* text=auto\n", "a\nb\n", "a\r\nb\r\nc\r\n",
                           "a\r\nb\r\nc\r\n"},
                      // The file's size changed after the diff saw it: libgit2 fails as an internal error.
                      Case{"ShrankSinceTheDiff", "", "a\nb\nc\n", "a\nb\nc\nd\ne\n", "a\n"},
                      Case{"GrewSinceTheDiff", "", "a\nb\nc\n", "a\nb\n", "a\nb\nc\nd\ne\nf\ng\n"},
                      Case{"DeletedSinceTheDiff", "", "a\nb\nc\n", "a\nb\n", std::nullopt},
                      Case{"UntrackedText", "", std::nullopt, "x\ny\n", "x\ny\n"},
                      Case{"UntrackedBinaryByAttribute", "*.txt binary\n", std::nullopt, "x\ny\n", "x\ny\n"},
                      Case{"UntrackedTextByAttribute", "*.txt diff\n", std::nullopt, "x\0y\n"s, "x\0y\n"s},
                      Case{"UntrackedDeletedSinceTheDiff", "", std::nullopt, "x\n", std::nullopt},
                      Case{"BinaryByContent", "", "a\n", "a\0b\n"s, "a\0b\n"s}),
    [](const auto& info) { return std::string(info.param.name); });

// An agent rewriting a file in place (cut to nothing, then written) while the daemon reads the
// status and the file's diff: libgit2 mapped the file and the process died of SIGBUS, or the
// read failed as an internal error.
TEST(DeltaPatch, StatusAndDiffWhileAFileIsRewrittenInPlace) {
    ensure_git_initialized();
    TempDir dir;
    const fs::path root = dir.path();
    sh(root, "git init -q . && seq 1 400 > notes.txt && git add -A && git commit -qm base");
    std::string longer;
    for (int i = 0; i < 600; ++i) longer += std::to_string(i) + " edited\n";
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> rewrites{0};
    std::thread writer([&] {
        for (std::uint64_t i = 0; !stop; ++i) {
            std::ofstream out(root / "notes.txt", std::ios::trunc | std::ios::binary);
            out << (i % 2 == 0 ? std::string("newer text\n") : longer);
            rewrites.fetch_add(1);
        }
    });
    const ReviewedSet none;
    std::vector<std::string> failures;
    // At least 300 reads, and as many as it takes for 300 rewrites to race them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 300 || (rewrites.load() < 300 && std::chrono::steady_clock::now() < deadline); ++i) {
        if (auto s = git_status(root); !s) failures.push_back("status: " + s.error().message());
        auto d = file_diff(none, root, "notes.txt", DiffMode::Workdir, "HEAD", std::nullopt);
        if (!d) failures.push_back("diff: " + d.error().message());
    }
    stop = true;
    writer.join();
    EXPECT_GE(rewrites.load(), 300u);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

}  // namespace
}  // namespace lurvik
