/*
 * Checks the overview against real repositories built with shell commands, and the summary rules
 * against hand-made changes and marks. The fixture tests run git in a temporary directory, compute
 * the overview, store marks and compute again, with git's own output as the oracle for files and
 * line counts. The later tests need neither git nor a store: they pass tables of input straight to
 * the summary functions and compare states, totals, modules and flags.
 */
#include "review_overview/review_overview.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "git_ops/status/warm_status.h"
#include "review/review_store.h"
#include "review_overview/review_marking.h"
#include "review_overview/review_summary.h"
#include "review_overview/reviewed_file_diff.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using proto::git::GitChangedFile;
using proto::git::GitFileStatus;
using proto::review::FileCategory;
using proto::review::MarkReviewedReq;
using proto::review::ReviewFileEntry;
using proto::review::ReviewOverview;
using proto::review::ReviewStatus;
using proto::review::RiskFlag;
using testing::sh;
using testing::TempDir;

// Gives each test its own store and an empty directory for the repository. The database lies
// beside that directory, not in it, so it can't turn up as an untracked file. Tests that need a
// repository run git init themselves.
class OverviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo = tmp.path() / "repo";
        fs::create_directories(repo);
        store = std::move(*ReviewStore::open(tmp.path() / "state.db", std::make_shared<SystemWallClock>()));
    }
    // Computes from a freshly opened repository for the fixed workspace "w". A failure is recorded
    // and gives a default overview, so the test goes on to its other checks.
    ReviewOverview overview(const std::string& baseline = "HEAD") {
        auto r = compute_review_overview(*store, "w", repo, baseline);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // result that holds a value.
        EXPECT_TRUE(r.has_value()) << r.error().debug_string();
        return r.has_value() ? *r : ReviewOverview{};
    }
    // Returns a reference into the overview passed, which has to outlive it; a temporary overview
    // will do only within the same full expression. A missing path fails the test and gives a
    // shared default entry, so the caller still has something to read.
    static const ReviewFileEntry& entry(const ReviewOverview& o, const std::string& path) {
        for (const auto& f : o.files)
            if (f.path == path) return f;
        static ReviewFileEntry none;
        ADD_FAILURE() << "no entry for " << path;
        return none;
    }
    // Marks, or with on = false unmarks, exactly the hashes given. The resolver finds none, so an
    // empty list does not stand for the whole file here as it does on the mark route. A failed
    // ASSERT leaves only this helper, not the calling test.
    void mark(const std::string& baseline, const std::string& path, std::vector<std::string> hashes, bool on = true) {
        ASSERT_TRUE(store->apply_mark_reviewed("w", MarkReviewedReq{baseline, {{path, std::move(hashes)}}, on},
                                               [](const std::string&) { return std::vector<std::string>{}; }));
    }
    // The shell's printf expands the format, so a newline is written as \\n in the C++ literal and
    // a percent sign would be read as a directive. The first 64 characters are the hex digest,
    // without the line end.
    std::string sha256_of(const std::string& printf_format) {
        return sh(tmp.path(), "printf '" + printf_format + "' | sha256sum | cut -d' ' -f1").substr(0, 64);
    }
    // Declared first and so destroyed last: the store is released before the directory object that
    // holds its database.
    TempDir tmp;
    fs::path repo;
    std::shared_ptr<ReviewStore> store;
};

TEST_F(OverviewTest, NoRepositoryGivesEmptyOverview) {
    auto o = overview("main");
    // Compared as JSON, so the check covers the whole answer at once, including the baseline text,
    // which is echoed even without a repository.
    EXPECT_EQ(proto::to_json(o), proto::to_json(ReviewOverview{"main", 0, 0, 0, 0, 0, 0, {}, {}}));
    EXPECT_TRUE(unreviewed_hunk_map(*store, "w", repo).empty());
}

// The warm overview applies the marks stored now to the kept changes: a mark needs no new
// computation, and every answer is the one computed from nothing.
TEST_F(OverviewTest, WarmOverviewReadsTheMarksOnEveryCall) {
    sh(repo,
       "git init -q -b main . && printf 'a\\n' > a.txt && git add . && git commit -qm one && printf 'a1\\n' > a.txt");
    // A constant epoch and nothing unreported stand for a tree in which nothing changed, so the
    // kept changes stay valid through the test.
    WarmStatus warm(std::make_shared<RepoCache>(),
                    WarmStatusHooks{.watch_epoch = [](const std::string&) { return std::uint64_t{1}; },
                                    .unreported = [](std::string_view) { return false; },
                                    .catch_up = {}});
    // Asks the warm route and compares its answer with a fresh computation on the same state.
    const auto ask = [&] {
        auto o = review_overview(warm, *store, "w", repo, "HEAD");
        EXPECT_TRUE(o);
        if (!o) return ReviewOverview{};
        EXPECT_EQ(proto::to_json(*o), proto::to_json(overview()));
        return *o;
    };
    const auto before = ask();
    // Read after the first answer, which had to compute; the later comparison then shows only what
    // marking and asking again caused.
    const auto computed = warm.computations();
    mark("HEAD", "a.txt", entry(before, "a.txt").hunk_hashes);
    EXPECT_EQ(entry(ask(), "a.txt").review_state, ReviewStatus::Reviewed);
    EXPECT_EQ(warm.computations(), computed);
    // A baseline that can't be resolved comes back as an error, not as an empty overview.
    EXPECT_FALSE(review_overview(warm, *store, "w", repo, "no-such-branch"));
}

TEST_F(OverviewTest, FilesAndCountsAgreeWithGitDiffHead) {
    // Commits a base, then makes one change of each kind: two separate edits in one file, a
    // rewrite, a deleted text file, a deleted binary file, a staged rename, a staged addition, a
    // nested untracked file and an empty one. The first append to src/lib.rs fails because src is
    // missing; the branch after || creates it, so set -e does not stop the script there.
    sh(repo, R"(set -e
git init -q -b main .
i=1; while [ $i -le 40 ]; do echo "row $i" >> src/lib.rs 2>/dev/null || { mkdir -p src; echo "row $i" >> src/lib.rs; }; i=$((i+1)); done
printf 'old\n' > README.md && printf 'bin\000x' > logo.png && printf 'gone\nalso\n' > gone.txt
printf 'move me\nplease\n' > before.txt && mkdir -p docs/guide && echo '{}' > docs/guide/setup.json
git add -A && git commit -qm base
sed -i 's/^row 3$/row three/; s/^row 30$/row thirty/' src/lib.rs
printf 'new\nlines\n' > README.md && rm gone.txt && git rm -q --cached logo.png && rm logo.png
git mv before.txt after.txt && echo staged > added.txt && git add added.txt
mkdir -p untracked/deep && printf 'u1\nu2\n' > untracked/deep/u.txt && : > empty.txt
)");
    auto o = overview();
    // Oracle: git's own list of changes against HEAD, untracked files included.
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected;
    // Without rename detection the move is a deletion and an addition, as the overview lists it:
    // before.txt has {0, 2} and after.txt {2, 0}. Reading by whitespace works because no path here
    // holds a space.
    std::istringstream numstat(sh(repo, "git diff HEAD --numstat --no-renames"));
    std::string add, del, path;
    // For a binary file such as logo.png git prints a dash for both counts, which is taken as 0.
    while (numstat >> add >> del >> path)
        expected[path] = {add == "-" ? 0 : std::stoull(add), del == "-" ? 0 : std::stoull(del)};
    // The diff against HEAD leaves untracked files out, so they are added here with all their
    // lines as additions: u.txt gives {2, 0} and empty.txt {0, 0}.
    std::istringstream others(sh(repo, "git ls-files --others --exclude-standard"));
    while (std::getline(others, path)) {
        auto lines = sh(repo, "wc -l < '" + path + "'");
        expected[path] = {std::stoull(lines), 0};
    }
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> ours;
    // value() throws on an unknown count, so this also requires that the line counts of all the
    // files are known.
    for (const auto& f : o.files) ours[f.path] = {f.additions.value(), f.deletions.value()};
    EXPECT_EQ(ours, expected);
    EXPECT_EQ(o.total_files, expected.size());

    EXPECT_EQ(entry(o, "gone.txt").status, GitFileStatus::Deleted);
    // Both removed lines are in the same hunk.
    EXPECT_EQ(entry(o, "gone.txt").total_hunks, 1u);
    EXPECT_EQ(entry(o, "before.txt").status, GitFileStatus::Deleted);
    EXPECT_FALSE(entry(o, "before.txt").staged);  // the staged rename lists only its new path
    EXPECT_EQ(entry(o, "after.txt").status, GitFileStatus::Added);
    EXPECT_TRUE(entry(o, "after.txt").staged);
    EXPECT_TRUE(entry(o, "added.txt").staged);
    EXPECT_EQ(entry(o, "untracked/deep/u.txt").status, GitFileStatus::Untracked);
    EXPECT_EQ(entry(o, "untracked/deep/u.txt").module_path, "untracked/deep");
    // No lines means no hunks, so there is nothing to mark, and a file needs at least one hunk to
    // become reviewed.
    const auto& empty = entry(o, "empty.txt");
    EXPECT_EQ(empty.total_hunks, 0u);
    EXPECT_TRUE(empty.hunk_hashes.empty());
    EXPECT_EQ(empty.review_state, ReviewStatus::Unreviewed);
    // The bound lies in 2020, counted in milliseconds since 1970, so a file just written passes
    // it. A deleted file has no time to read and gives 0.
    EXPECT_GT(empty.modified_ms, 1'600'000'000'000);
    EXPECT_EQ(entry(o, "gone.txt").modified_ms, 0);

    // A deleted binary file has one status hash; marking it reviews the file.
    const auto& logo = entry(o, "logo.png");
    ASSERT_EQ(logo.hunk_hashes.size(), 1u);
    // The hashed text is the path, a newline and the status word, since this change has no text
    // lines to hash.
    EXPECT_EQ(logo.hunk_hashes[0], sha256_of("logo.png\\nDeleted"));
    EXPECT_EQ(logo.category, FileCategory::Assets);
    mark("HEAD", "logo.png", {logo.hunk_hashes[0]});
    EXPECT_EQ(entry(overview(), "logo.png").review_state, ReviewStatus::Reviewed);

    // The overview's hashes are the file diff's hashes.
    auto lib = reviewed_file_diff(*store, "w", repo, "src/lib.rs", DiffMode::Head, "HEAD", std::nullopt);
    // The edits at rows 3 and 30 are too far apart to share a hunk.
    ASSERT_EQ(lib->hunks.size(), 2u);
    // The order is compared as well: the overview lists the hashes in the order of the diff's
    // hunks.
    EXPECT_EQ(entry(o, "src/lib.rs").hunk_hashes,
              (std::vector<std::string>{lib->hunks[0].hunk_hash, lib->hunks[1].hunk_hash}));
    // A hunk marked under one baseline text is flagged reviewed in that diff only.
    mark("HEAD", "src/lib.rs", {lib->hunks[1].hunk_hash});
    // HEAD and main name the same commit here, so both diffs hold the same two hunks, and only the
    // baseline text decides whether the mark applies.
    for (const auto& [baseline, flagged] : {std::pair{"HEAD", true}, std::pair{"main", false}}) {
        auto marked = reviewed_file_diff(*store, "w", repo, "src/lib.rs", DiffMode::Head, baseline, std::nullopt);
        ASSERT_EQ(marked->hunks.size(), 2u) << baseline;
        EXPECT_FALSE(marked->hunks[0].reviewed) << baseline;
        EXPECT_EQ(marked->hunks[1].reviewed, flagged) << baseline;
    }

    // Files come in diff order; modules ascend by key.
    std::vector<std::string> modules;
    for (const auto& m : o.modules) modules.push_back(m.module_path);
    // An opening parenthesis sorts before letters, which puts (root) first. docs/guide is
    // committed but unchanged, so it has no module.
    EXPECT_EQ(modules, (std::vector<std::string>{"(root)", "src", "untracked/deep"}));
    EXPECT_TRUE(
        std::is_sorted(o.files.begin(), o.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; }));
}

TEST_F(OverviewTest, ReviewStateFollowsMarksAndBaselineText) {
    // Sixty rows with edits at 5, 30 and 55 give three separate hunks, enough to tell none, some
    // and all reviewed apart.
    sh(repo,
       "git init -q -b main . && i=1; while [ $i -le 60 ]; do echo \"r $i\" >> f.txt; i=$((i+1)); done; "
       "git add f.txt && git commit -qm base && sed -i 's/^r 5$/five/; s/^r 30$/thirty/; s/^r 55$/fifty-five/' f.txt");
    auto o = overview();
    // A copy, not a reference, because o is assigned again below while the hashes are still
    // needed.
    const auto hashes = entry(o, "f.txt").hunk_hashes;
    ASSERT_EQ(hashes.size(), 3u);
    mark("HEAD", "f.txt", {hashes[1]});
    o = overview();
    EXPECT_EQ(entry(o, "f.txt").reviewed_hunks, 1u);
    EXPECT_EQ(entry(o, "f.txt").review_state, ReviewStatus::PartiallyReviewed);
    EXPECT_EQ(o.reviewed_hunks, 1u);
    // Three hunks less the one marked.
    EXPECT_EQ(unreviewed_hunk_map(*store, "w", repo).at("f.txt"), 2u);

    // The same commit named by its id is another baseline text: no marks there.
    const std::string head = sh(repo, "git rev-parse HEAD").substr(0, 40);
    auto by_sha = overview(head);
    EXPECT_EQ(by_sha.baseline_ref, head);
    // The hunks hash the same because the commit is the same; only the lookup of the marks
    // differs.
    EXPECT_EQ(entry(by_sha, "f.txt").hunk_hashes, hashes);
    EXPECT_EQ(entry(by_sha, "f.txt").reviewed_hunks, 0u);

    // This includes the hash already marked above. Marking it again is no error and does not
    // change how hunks are counted.
    mark("HEAD", "f.txt", hashes);
    o = overview();
    EXPECT_EQ(entry(o, "f.txt").review_state, ReviewStatus::Reviewed);
    EXPECT_EQ(o.reviewed_files, 1u);
    EXPECT_EQ(o.modules[0].reviewed_file_count, 1u);
    // A fully reviewed file is left out of the map, not listed with 0.
    EXPECT_TRUE(unreviewed_hunk_map(*store, "w", repo).empty());

    // Changing the reviewed hunk's lines gives it a new identity: no longer reviewed.
    sh(repo, "sed -i 's/^thirty$/THIRTY/' f.txt");
    o = overview();
    // The stored hash of the old middle hunk now matches nothing, while the two untouched hunks
    // keep their marks: 2 of 3.
    EXPECT_EQ(entry(o, "f.txt").reviewed_hunks, 2u);
    EXPECT_EQ(entry(o, "f.txt").review_state, ReviewStatus::PartiallyReviewed);
}

TEST_F(OverviewTest, MarkRouteWorkMarksCurrentHunksOfAFile) {
    sh(repo,
       "git init -q -b main . && printf 'a\\nb\\n' > a.rs && echo z > z.rs && git add -A && git commit -qm one && "
       "printf 'A\\nb\\nc\\n' > a.rs && echo Z > z.rs");
    // The empty hash list is filled with the hashes of a.rs as it is now. z.rs is changed too but
    // not named, so it has to stay unreviewed.
    auto after = mark_reviewed_and_recompute(*store, "w", repo, MarkReviewedReq{"HEAD", {{"a.rs", {}}}, true});
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(entry(*after, "a.rs").review_state, ReviewStatus::Reviewed);
    EXPECT_EQ(entry(*after, "z.rs").review_state, ReviewStatus::Unreviewed);
    // A file without changes gets nothing; a hash not among the hunks is stored anyway.
    ASSERT_TRUE(mark_reviewed_and_recompute(*store, "w", repo,
                                            MarkReviewedReq{"HEAD", {{"clean.rs", {}}, {"z.rs", {"future"}}}, true}));
    // clean.rs is not even in the repository, yet the request above succeeds and just stores no
    // hash for it.
    EXPECT_TRUE(store->reviewed_hashes_for_file("w", "HEAD", "clean.rs")->empty());
    EXPECT_EQ(store->reviewed_hashes_for_file("w", "HEAD", "z.rs")->count("future"), 1u);
    // The empty list resolves as it did when marking, and a.rs has not changed since, so the
    // hashes taken off are those stored by the first call.
    auto unmarked = mark_reviewed_and_recompute(*store, "w", repo, MarkReviewedReq{"HEAD", {{"a.rs", {}}}, false});
    EXPECT_EQ(entry(*unmarked, "a.rs").review_state, ReviewStatus::Unreviewed);
}

TEST_F(OverviewTest, UnbornHeadListsEverythingAsNew) {
    // Without a commit HEAD names nothing yet. The overview must still succeed and list both
    // files, the staged one as added and the other as untracked.
    sh(repo, "git init -q -b main . && echo a > a.txt && git add a.txt && echo b > b.txt");
    auto o = overview();
    ASSERT_EQ(o.files.size(), 2u);
    EXPECT_EQ(entry(o, "a.txt").status, GitFileStatus::Added);
    EXPECT_TRUE(entry(o, "a.txt").staged);
    EXPECT_EQ(entry(o, "b.txt").status, GitFileStatus::Untracked);
    EXPECT_EQ(entry(o, "b.txt").total_hunks, 1u);
    // The hashed text is the path, a newline and the hunk's lines with their signs, here a single
    // +b line. No line number is part of it.
    EXPECT_EQ(entry(o, "b.txt").hunk_hashes[0], sha256_of("b.txt\\n+b\\n"));
}

// The summary alone, without git: review states, totals and modules from given changes and marks.
TEST(OverviewSummary, StatesTotalsAndModulesFromChangesAndMarks) {
    // Builds a change with a fixed time, which the summary only copies. The content counts as
    // present, so the line counts stay known.
    const auto change = [](const char* path, GitFileStatus status, std::uint64_t adds, std::uint64_t dels,
                           std::vector<std::string> hashes, bool staged = false) {
        return ReviewChange{path, status, staged, 1'700'000'000'000, adds, dels, std::move(hashes)};
    };
    // Holds only what the marks decide for a file; its other fields are checked against the change
    // itself.
    struct FileWant {
        const char* path;
        std::uint64_t reviewed_hunks;
        ReviewStatus state;
    };
    struct ModuleWant {
        const char* module;
        std::uint64_t files, reviewed_files, hunks, reviewed_hunks;
        std::vector<RiskFlag> flags;
    };
    // Files are matched with the changes by index, so a case lists them in the same order. The
    // three numbers between files and modules are for the whole overview.
    struct Case {
        const char* name;
        ReviewChanges changes;
        ReviewMarks marks;
        std::vector<FileWant> files;
        std::uint64_t reviewed_files, total_hunks, reviewed_hunks;
        std::vector<ModuleWant> modules;
    };
    // In the second case src/a.rs has h2 marked, "stale" matches no hunk, and the h1 marked for
    // other.rs does not count for src/b.rs: 1 of 3 + 1 = 4 hunks. In the third, the mark for
    // empty.txt has no hunk to match. In the last, web/app sums 200 + 60 + 40 = 300 changed lines,
    // which reaches the churn limit although neither file does so alone, and "auth" in a file name
    // raises its other flag.
    const std::vector<Case> cases = {
        {"nothing changed", {}, {}, {}, 0, 0, 0, {}},
        {"marks count only for their own file and hashes",
         {change("src/a.rs", GitFileStatus::Modified, 3, 1, {"h1", "h2", "h3"}),
          change("src/b.rs", GitFileStatus::Modified, 1, 0, {"h1"})},
         {{"src/a.rs", {"h2", "stale"}}, {"other.rs", {"h1"}}},
         {{"src/a.rs", 1, ReviewStatus::PartiallyReviewed}, {"src/b.rs", 0, ReviewStatus::Unreviewed}},
         0,
         4,
         1,
         {{"src", 2, 0, 4, 1, {}}}},
        {"every hunk marked reviews the file; a file without hunks never is",
         {change("README.md", GitFileStatus::Modified, 1, 1, {"r1", "r2"}),
          change("empty.txt", GitFileStatus::Untracked, 0, 0, {})},
         {{"README.md", {"r1", "r2"}}, {"empty.txt", {"r1"}}},
         {{"README.md", 2, ReviewStatus::Reviewed}, {"empty.txt", 0, ReviewStatus::Unreviewed}},
         1,
         2,
         2,
         {{"(root)", 2, 1, 2, 2, {RiskFlag::NewUntracked}}}},
        {"modules ascend and carry the flags of their files and churn",
         {change("web/app/auth.ts", GitFileStatus::Added, 200, 0, {"w1"}, true),
          change("web/app/big.ts", GitFileStatus::Modified, 60, 40, {"w2", "w3"}),
          change("Cargo.toml", GitFileStatus::Deleted, 0, 9, {"c1"}),
          change("lib/x.rs", GitFileStatus::Modified, 1, 1, {"x1"})},
         {{"Cargo.toml", {"c1"}}},
         {{"web/app/auth.ts", 0, ReviewStatus::Unreviewed},
          {"web/app/big.ts", 0, ReviewStatus::Unreviewed},
          {"Cargo.toml", 1, ReviewStatus::Reviewed},
          {"lib/x.rs", 0, ReviewStatus::Unreviewed}},
         1,
         5,
         1,
         {{"(root)", 1, 1, 1, 1, {RiskFlag::ConfigOrBuild, RiskFlag::DeletedFiles}},
          {"lib", 1, 0, 1, 0, {}},
          {"web/app", 2, 0, 3, 0, {RiskFlag::HighChurn, RiskFlag::SecurityOrAuth}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReviewOverview o = summarize_review("main", c.changes, c.marks);
        EXPECT_EQ(o.baseline_ref, "main");
        // Has to stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(o.files.size(), c.files.size());
        // The expected line totals are summed from the changes, so the cases don't have to spell
        // them out.
        std::uint64_t adds = 0, dels = 0;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const auto& got = o.files[i];
            const auto& from = c.changes[i];
            EXPECT_EQ(got.path, c.files[i].path);
            EXPECT_EQ(got.reviewed_hunks, c.files[i].reviewed_hunks) << got.path;
            EXPECT_EQ(got.review_state, c.files[i].state) << got.path;
            // Everything else is the change as given.
            EXPECT_EQ(got.total_hunks, from.hunk_hashes.size());
            EXPECT_EQ(got.hunk_hashes, from.hunk_hashes);
            EXPECT_EQ(got.status, from.status);
            EXPECT_EQ(got.staged, from.staged);
            EXPECT_EQ(got.modified_ms, from.modified_ms);
            EXPECT_EQ(got.module_path, derive_module_path(from.path));
            EXPECT_EQ(got.category, classify_file_category(from.path));
            adds += from.additions;
            dels += from.deletions;
        }
        EXPECT_EQ(o.total_files, c.files.size());
        EXPECT_EQ(o.reviewed_files, c.reviewed_files);
        EXPECT_EQ(o.total_hunks, c.total_hunks);
        EXPECT_EQ(o.reviewed_hunks, c.reviewed_hunks);
        // The total is optional, so an unknown one would fail this comparison as well.
        EXPECT_EQ(o.total_additions, adds);
        EXPECT_EQ(o.total_deletions, dels);
        ASSERT_EQ(o.modules.size(), c.modules.size());
        for (std::size_t i = 0; i < c.modules.size(); ++i) {
            const auto& m = o.modules[i];
            const auto& want = c.modules[i];
            EXPECT_EQ(m.module_path, want.module);
            EXPECT_EQ(m.file_count, want.files) << want.module;
            EXPECT_EQ(m.reviewed_file_count, want.reviewed_files) << want.module;
            EXPECT_EQ(m.hunk_count, want.hunks) << want.module;
            EXPECT_EQ(m.reviewed_hunk_count, want.reviewed_hunks) << want.module;
            // The order counts: flags come in the order of the enum, whichever file raised them.
            EXPECT_EQ(m.risk_flags, want.flags) << want.module;
        }
        // The map the tree shows counts what the overview counts.
        const auto unreviewed = unreviewed_hunk_map(c.changes, c.marks);
        for (const auto& f : o.files) {
            const auto it = unreviewed.find(f.path);
            // A file is in the map exactly when it has hunks left, so both a fully marked file and
            // one without hunks are missing from it.
            EXPECT_EQ(it != unreviewed.end(), f.reviewed_hunks < f.total_hunks) << f.path;
            EXPECT_EQ(it == unreviewed.end() ? 0 : it->second, f.total_hunks - f.reviewed_hunks) << f.path;
        }
    }
}

TEST(OverviewRules, ModulesAndCategories) {
    struct Case {
        const char* path;
        const char* module;
        FileCategory category;
    };
    // Several paths fit more than one rule, and the earlier rule wins: docs/guide/setup.json is
    // Docs despite its .json ending. vite.config.ts counts as code here, though the risk flags
    // treat it as configuration. In "a//b" the second slash directly follows the first, so the
    // module is the text before it, "a/".
    for (const auto& c : std::vector<Case>{
             {"README.md", "(root)", FileCategory::Docs},
             {"docs/guide/setup.json", "docs/guide", FileCategory::Docs},
             {"src/auth/login_test.rs", "src/auth", FileCategory::Tests},
             {"src/main.rs", "src", FileCategory::CoreCode},
             {"web/app.spec.ts", "web", FileCategory::Tests},
             {"Tests/Foo.swift", "Tests", FileCategory::Tests},
             {"assets/Logo.PNG", "assets", FileCategory::Assets},
             {".env", "(root)", FileCategory::Config},
             {"build/Dockerfile.dev", "build", FileCategory::Config},
             {"vite.config.ts", "(root)", FileCategory::CoreCode},
             {"a//b", "a/", FileCategory::CoreCode},
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(derive_module_path(c.path), c.module);
        EXPECT_EQ(classify_file_category(c.path), c.category);
    }
}

TEST(OverviewRules, RiskFlags) {
    // The counts in the row stay 0 because churn is judged from the sums passed beside the rows.
    const auto row = [](const char* path, GitFileStatus s) { return GitChangedFile{path, {}, s, 0, 0, false}; };
    // The limit itself is included: 200 + 100 raises the flag, and 200 + 99 below does not.
    EXPECT_EQ(aggregate_risk_flags({row("src/a.rs", GitFileStatus::Modified)}, 200, 100),
              std::vector<RiskFlag>{RiskFlag::HighChurn});
    EXPECT_TRUE(aggregate_risk_flags({row("src/a.rs", GitFileStatus::Modified)}, 200, 99).empty());
    // package.json raises two flags, by its ending and by being deleted. .env adds only
    // NewUntracked, as that name is not among the endings checked for ConfigOrBuild.
    EXPECT_EQ(aggregate_risk_flags({row(".env", GitFileStatus::Untracked), row("package.json", GitFileStatus::Deleted)},
                                   0, 0),
              (std::vector<RiskFlag>{RiskFlag::ConfigOrBuild, RiskFlag::DeletedFiles, RiskFlag::NewUntracked}));
    // The path is lowered before matching, so a directory named Auth counts. Files that are Added
    // do not raise NewUntracked.
    EXPECT_EQ(aggregate_risk_flags(
                  {row("src/Auth/Login.rs", GitFileStatus::Added), row("vite.config.ts", GitFileStatus::Added)}, 1, 0),
              (std::vector<RiskFlag>{RiskFlag::ConfigOrBuild, RiskFlag::SecurityOrAuth}));
}

}  // namespace
}  // namespace lurvik
