// The changes review looks at: each file's hunk identities and counts as its own diff gives
// them, read with one file's lines in memory at a time.

#include "git_ops/status/review_changes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>

#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;
using testing::write_file;

// Lines of printable text, different for every seed.
std::string random_text(std::size_t bytes, unsigned seed) {
    std::mt19937 random(seed);
    std::string out;
    out.reserve(bytes + 100);
    while (out.size() < bytes) {
        const std::size_t length = 20 + random() % 100;
        for (std::size_t i = 0; i < length; ++i) out += static_cast<char>('a' + random() % 26);
        out += '\n';
    }
    return out;
}

// Every kind of change a file diff cuts differently: each file's tally is its diff's hunks.
TEST(ReviewChanges, EachFileTalliesTheHunksItsDiffShows) {
    TempDir dir;
    sh(dir.path(), R"(set -e
git init -q -b main .
i=1; while [ $i -le 80 ]; do echo "row $i" >> many.txt; i=$((i+1)); done
printf 'one\r\ntwo\r\nthree\r\n' > crlf.txt
printf 'keep\nlatin \351t\351\nend' > latin1.txt
printf 'a\nb\n' > gone.txt && printf 'bin\000ary' > gone.bin && echo staged > staged.txt
printf '*.nodiff -diff\n*.forced diff\n' > .gitattributes
git add -A && git commit -qm base
sed -i 's/^row 2$/row two/; s/^row 40$/row forty/; s/^row 79$/row 79b/' many.txt
printf 'one\r\nTWO\r\nthree\r\n' > crlf.txt
printf 'keep\nlatin \351t\351 again\nend' > latin1.txt
rm gone.txt gone.bin && echo again >> staged.txt && git add staged.txt
printf 'fresh\r\nno end' > untracked.txt && : > empty.txt && printf 'x\000y' > new.bin
mkdir -p deep/er && printf '\377\376 not utf-8\r\r\nnext\n' > deep/er/odd.txt
echo added > added.txt && git add added.txt && echo more >> added.txt
printf 'text\n' > plain.nodiff && printf 'a\000b\n' > nul.forced
head -c 7999 /dev/zero | tr '\0' 'a' > nul7999.txt && printf '\000\nafter\n' >> nul7999.txt
head -c 8000 /dev/zero | tr '\0' 'a' > nul8000.txt && printf '\000\nafter\n' >> nul8000.txt
)");
    auto changes = collect_review_changes(dir.path(), "HEAD");
    ASSERT_TRUE(changes) << changes.error().message();
    const ReviewedSet none;
    std::size_t with_hunks = 0;
    for (const auto& change : *changes) {
        auto diff = file_diff(none, dir.path(), change.path, DiffMode::Head, "HEAD", std::nullopt);
        ASSERT_TRUE(diff) << change.path;
        std::vector<std::string> hashes;
        std::uint64_t additions = 0, deletions = 0;
        for (const auto& h : diff->hunks) {
            hashes.push_back(h.hunk_hash);
            additions += h.additions;
            deletions += h.deletions;
        }
        if (hashes.empty() && (diff->is_binary || change.status == proto::git::GitFileStatus::Deleted))
            hashes.push_back(compute_hunk_hash(change.path, proto::git::status_text(change.status)));
        with_hunks += diff->hunks.empty() ? 0 : 1;
        EXPECT_EQ(change.hunk_hashes, hashes) << change.path;
        EXPECT_EQ(change.additions, additions) << change.path;
        EXPECT_EQ(change.deletions, deletions) << change.path;
    }
    EXPECT_EQ(changes->size(), 15u);
    EXPECT_EQ(with_hunks, 10u);
    std::vector<std::string> binary;
    for (const auto& c : *changes)
        if (c.additions + c.deletions == 0 && c.hunk_hashes.size() == 1) binary.push_back(c.path);
    EXPECT_EQ(binary, (std::vector<std::string>{"gone.bin", "new.bin", "nul7999.txt", "plain.nodiff"}));

    // The status counts an untracked file's lines as the review does.
    auto status = git_status(dir.path());
    ASSERT_TRUE(status);
    std::size_t untracked = 0;
    for (const auto& row : status->unstaged) {
        if (row.status != proto::git::GitFileStatus::Untracked) continue;
        ++untracked;
        for (const auto& change : *changes) {
            if (change.path == row.path) {
                EXPECT_EQ(row.additions, change.additions) << row.path;
            }
        }
        EXPECT_EQ(row.deletions, 0u) << row.path;
    }
    EXPECT_EQ(untracked, 8u);
}

// A file whose size alone changed, its content read through its filters being HEAD's (written anew
// with the line ends its attributes ask for): git's status lists it modified, its diff not at all,
// and review lists what the diff shows. A mode changed alone is listed, with no lines, as git's
// diff shows it.
TEST(ReviewChanges, AFileWhoseStatDataAloneChangedIsNotListed) {
    TempDir dir;
    const fs::path repo = dir.path() / "repo";
    sh(dir.path(), R"(set -e
mkdir repo && cd repo
git init -q -b main .
git config core.autocrlf false
seq 1 20 > f.txt && seq 1 5 > g.txt && seq 1 3 > x.sh && seq 1 4 > d.dat
git add -A && git commit -qm base
printf '*.txt text eol=crlf\n*.dat -diff text eol=crlf\n' > ../attributes
git config core.attributesFile "$(cd .. && pwd)/attributes"
seq 1 20 | sed 's/$/\r/' > f.txt && seq 1 4 | sed 's/$/\r/' > d.dat
seq 1 6 | sed 's/$/\r/' > g.txt && chmod +x x.sh
)");
    ASSERT_EQ(sh(repo, "git status --porcelain | grep f.txt"), " M f.txt\n");
    auto changes = collect_review_changes(repo, "HEAD");
    ASSERT_TRUE(changes) << changes.error().message();
    std::string listed;
    for (const auto& c : *changes) listed += fmt::format("{} +{} -{}\n", c.path, c.additions, c.deletions);
    EXPECT_EQ(listed, "g.txt +1 -0\nx.sh +0 -0\n");
    EXPECT_EQ(sh(repo, "git diff HEAD --numstat"), "1\t0\tg.txt\n0\t0\tx.sh\n");
}

// A link at a path whose attributes say `-diff` is counted as git counts it: git reads the
// attribute for regular files alone, so a link's target is a line of text (but a type change with
// a binary side has no lines, as git counts it). Against HEAD and the
// index, whichever way the working tree is read, and in the status's rows.
TEST(ReviewChanges, LinksAtBinaryPathsCountTheirTarget) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && echo '*.dat -diff' > .gitattributes && ln -s one moved.dat && ln -s two gone.dat && "
       "ln -s t typed.dat && seq 1 3 > file.dat && seq 1 5 > kept.dat && seq 1 6 > keptfile.dat && git add -A && git commit -qm base && ln -sfn other moved.dat && rm gone.dat && "
       "ln -s three staged.dat && git add staged.dat && ln -s four marked.dat && git add -N marked.dat && "
       "seq 1 4 > file.dat && rm typed.dat && echo text > typed.dat && ln -s five untracked.dat && "
       "git rm -q --cached kept.dat keptfile.dat && rm kept.dat && ln -s six kept.dat");
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected, staged_expected;
    const auto numstat = [&](const std::string& args, auto& out) {
        std::istringstream in(sh(dir.path(), "git diff " + args + " --numstat"));
        std::string add, del, path;
        while (in >> add >> del >> path)
            out[path] = {add == "-" ? 0 : std::stoull(add), del == "-" ? 0 : std::stoull(del)};
    };
    numstat("HEAD", expected);
    numstat("--cached", staged_expected);
    // As `git add -N` would count them, the link kept beside its binary file's deletion too.
    expected["untracked.dat"] = {1, 0};
    expected["kept.dat"].first += 1;
    ASSERT_EQ(expected.size(), 9u);
    ASSERT_EQ(expected["marked.dat"], (std::pair<std::uint64_t, std::uint64_t>{1, 0}));
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo);
    for (const WorkdirDiffOptions split : {WorkdirDiffOptions{}, WorkdirDiffOptions{0, 2}}) {
        SCOPED_TRACE(split.split_from_entries);
        auto changes = collect_review_changes(repo->get(), dir.path(), "HEAD", nullptr, split);
        ASSERT_TRUE(changes) << changes.error().message();
        std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> counted;
        for (const auto& c : *changes) counted[c.path] = {c.additions, c.deletions};
        EXPECT_EQ(counted, expected);
        // Read again for some paths alone, as a kept answer is brought up to date.
        const std::vector<std::string> paths = {"untracked.dat", "moved.dat"};
        const std::unordered_set<std::string> staged;
        const ReviewScope scope{&paths, staged};
        auto some = collect_review_changes(repo->get(), dir.path(), "HEAD", &scope, split);
        ASSERT_TRUE(some) << some.error().message();
        for (const auto& c : *some) EXPECT_EQ((std::pair{c.additions, c.deletions}), expected[c.path]) << c.path;
        EXPECT_EQ(some->size(), 2u);
    }
    auto status = git_status(dir.path());
    ASSERT_TRUE(status);
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> staged;
    for (const auto& row : status->staged) staged[row.path] = {row.additions.value(), row.deletions.value()};
    EXPECT_EQ(staged, staged_expected);
}

// A path marked with `git add -N` has nothing staged, whichever way the working tree is read,
// and the status map read beside the review lists it, and a file moved onto one, as git does; a
// name that is not UTF-8 too.
TEST(ReviewChanges, PathsMarkedToBeAddedAreNotStaged) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && printf 'a\\n' > a.txt && printf 'whole\\n' > m.txt && git add -A && "
       "git commit -qm base && printf 'new\\n' > new.txt && : > moved.txt && git add -N new.txt moved.txt && "
       "printf 'odd\\n' > \"$(printf 'bad\\377.txt')\" && git add -N \"$(printf 'bad\\377.txt')\" && "
       "mv m.txt moved.txt && printf 'b\\n' >> a.txt && git add a.txt");
    using proto::git::GitFileStatus;
    const StatusMap expected = {
        {"a.txt", GitFileStatus::Modified}, {"new.txt", GitFileStatus::Added}, {"moved.txt", GitFileStatus::Renamed}};
    EXPECT_EQ(collect_status_map(dir.path()), expected);
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo);
    for (const WorkdirDiffOptions split : {WorkdirDiffOptions{}, WorkdirDiffOptions{0, 2}}) {
        SCOPED_TRACE(split.split_from_entries);
        std::unordered_set<std::string> staged;
        std::optional<StatusMap> map;
        auto changes = collect_review_changes(repo->get(), dir.path(), "HEAD", nullptr, split, &staged, &map);
        ASSERT_TRUE(changes) << changes.error().message();
        EXPECT_EQ(staged, (std::unordered_set<std::string>{"a.txt"}));
        for (const auto& c : *changes) EXPECT_EQ(c.staged, c.path == "a.txt") << c.path;
        if (map) {
            EXPECT_EQ(*map, expected);
        }
    }
}

// A tracked file moved onto a marked path is one entry, as git lists it, when either name is not
// UTF-8, and a link moved onto a marked link too: in the map read on its own and in the one read beside the review.
TEST(ReviewChanges, AMoveOntoAMarkedPathIsOneEntryWhateverItsNames) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && printf 'whole\\n' > m.txt && printf 'other\\n' > \"$(printf 'old\\377.txt')\" && "
       "git add -A && git commit -qm base && : > \"$(printf 'new\\377.txt')\" && : > to.txt && "
       "git add -N \"$(printf 'new\\377.txt')\" to.txt && mv m.txt \"$(printf 'new\\377.txt')\" && "
       "mv \"$(printf 'old\\377.txt')\" to.txt && ln -s target link && git add link && git commit -qm link && "
       "ln -s target 'marked link' && git add -N 'marked link' && rm link");
    const std::string listed = sh(dir.path(), "git status --porcelain -z");
    const auto entries = static_cast<std::uint64_t>(std::count(listed.begin(), listed.end(), '\0'));
    ASSERT_EQ(listed.substr(0, 3), " R ") << listed;
    ASSERT_EQ(entries, 6u) << listed;  // three renames, each with its old path after a NUL
    EXPECT_EQ(collect_status_map(dir.path()).listed_entries(), entries / 2);
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo);
    std::optional<StatusMap> map;
    ASSERT_TRUE(collect_review_changes(repo->get(), dir.path(), "HEAD", nullptr, {0, 2}, nullptr, &map));
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->listed_entries(), entries / 2);
}

// A file taken from the index but kept is listed twice, as git lists it: its deletion and the
// untracked file, each with the lines of both; an ignored one is the deletion alone.
TEST(ReviewChanges, AFileTakenFromTheIndexButKeptIsDeletedAndUntracked) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main . && printf 'a\\nb\\n' > kept.txt && printf 'x\\n' > hidden.log && git add -A && "
       "git commit -qm base && echo '*.log' > .git/info/exclude && git rm -q --cached kept.txt hidden.log && "
       "printf 'c\\n' >> kept.txt");
    using proto::git::GitFileStatus;
    auto repo = open_repo(dir.path());
    ASSERT_TRUE(repo);
    auto map = read_status_map(repo->get());
    ASSERT_TRUE(map);
    EXPECT_EQ(map->listed_entries(), 3u);
    for (const WorkdirDiffOptions split : {WorkdirDiffOptions{}, WorkdirDiffOptions{0, 2}}) {
        SCOPED_TRACE(split.split_from_entries);
        std::optional<StatusMap> halves;
        auto changes = collect_review_changes(repo->get(), dir.path(), "HEAD", nullptr, split, nullptr, &halves);
        ASSERT_TRUE(changes) << changes.error().message();
        std::vector<std::tuple<std::string, GitFileStatus, bool, std::uint64_t, std::uint64_t>> listed;
        for (const auto& c : *changes) listed.emplace_back(c.path, c.status, c.staged, c.additions, c.deletions);
        EXPECT_EQ(listed, (decltype(listed){{"hidden.log", GitFileStatus::Deleted, true, 0, 1},
                                            {"kept.txt", GitFileStatus::Deleted, true, 3, 2},
                                            {"kept.txt", GitFileStatus::Untracked, false, 3, 2}}));
        if (halves) {
            EXPECT_EQ(halves->listed_entries(), 3u);
        }
        // Its diff shows the hunks of both.
        auto diff = file_diff(ReviewedSet{}, dir.path(), "kept.txt", DiffMode::Head, "HEAD", std::nullopt);
        ASSERT_TRUE(diff);
        std::vector<std::string> hashes;
        for (const auto& h : diff->hunks) hashes.push_back(h.hunk_hash);
        EXPECT_EQ(hashes.size(), 2u);
        for (const auto& c : *changes) {
            if (c.path == "kept.txt") {
                EXPECT_EQ(c.hunk_hashes, hashes) << proto::git::status_text(c.status);
            }
        }
    }
}

// A link taken from the index but kept: git counts the text of the link, one line, on both sides,
// never what the link leads to (here a file of three lines, and nothing at all).
TEST(ReviewChanges, ALinkTakenFromTheIndexButKeptCountsItsOwnText) {
    for (const std::string target : {"target.txt", "missing.txt"}) {
        SCOPED_TRACE(target);
        TempDir dir;
        sh(dir.path(), "git init -q -b main . && printf '1\\n2\\n3\\n' > target.txt && ln -s " + target +
                           " link && git add -A && git commit -qm base && git rm -q --cached link");
        const std::string numstat = sh(dir.path(),
                                       "git diff --cached --numstat -- link; "
                                       "git diff --no-index --numstat /dev/null link || true");
        ASSERT_EQ(numstat, "0\t1\tlink\n1\t0\t/dev/null => link\n");  // what git counts for each side
        auto repo = open_repo(dir.path());
        ASSERT_TRUE(repo);
        auto changes = collect_review_changes(repo->get(), dir.path(), "HEAD");
        ASSERT_TRUE(changes) << changes.error().message();
        using proto::git::GitFileStatus;
        std::vector<std::tuple<std::string, GitFileStatus, std::uint64_t, std::uint64_t>> listed;
        for (const auto& c : *changes) listed.emplace_back(c.path, c.status, c.additions, c.deletions);
        EXPECT_EQ(listed,
                  (decltype(listed){{"link", GitFileStatus::Deleted, 1, 1}, {"link", GitFileStatus::Untracked, 1, 1}}));
    }
}

// A submodule is counted as git counts it: a line out and a line in when its commit moved, none
// when only its files changed (the same commit on both sides, whatever "-dirty" its diff shows).
TEST(ReviewChanges, ASubmoduleCountsLinesOnlyWhenItsCommitMoved) {
    const std::pair<const char*, const char*> cases[] = {
        {"edited", "echo more >> sm/s.txt"},
        {"untracked file", "echo new > sm/new.txt"},
        {"commit moved", "git -C sm commit -qm two --allow-empty"},
        {"commit moved and edited", "git -C sm commit -qm two --allow-empty && echo more >> sm/s.txt"},
        {"commit moved and staged", "git -C sm commit -qm two --allow-empty && git add sm"},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        TempDir origin, dir;
        sh(origin.path(), "git init -q -b main . && echo s > s.txt && git add -A && git commit -qm one");
        sh(dir.path(), "git init -q -b main . && git -c protocol.file.allow=always submodule add -q '" +
                           origin.path().string() + "' sm && git commit -qm base && " + change);
        const std::string against_head = sh(dir.path(), "git diff HEAD --numstat -- sm");
        std::istringstream numstat(against_head);
        std::uint64_t added = 0, deleted = 0;
        numstat >> added >> deleted;
        auto repo = open_repo(dir.path());
        ASSERT_TRUE(repo);
        auto changes = collect_review_changes(repo->get(), dir.path(), "HEAD");
        ASSERT_TRUE(changes) << changes.error().message();
        // git's diff leaves out a submodule whose only change is untracked files.
        ASSERT_EQ(changes->size(), against_head.empty() ? 0u : 1u);
        if (!changes->empty()) {
            EXPECT_EQ(changes->front().path, "sm");
            EXPECT_EQ(std::pair(changes->front().additions, changes->front().deletions), std::pair(added, deleted));
            EXPECT_FALSE(changes->front().hunk_hashes.empty());
        }
        // The status's rows too, each side against git's count of it.
        auto status = git_status(dir.path());
        ASSERT_TRUE(status) << status.error().message();
        for (const auto& [rows, args] : {std::pair{&status->staged, "--cached"}, std::pair{&status->unstaged, ""}}) {
            std::istringstream side(sh(dir.path(), std::string("git diff --numstat ") + args + " -- sm"));
            std::uint64_t side_added = 0, side_deleted = 0;
            side >> side_added >> side_deleted;
            for (const auto& row : *rows)
                EXPECT_EQ(std::pair(row.additions.value(), row.deletions.value()), std::pair(side_added, side_deleted))
                    << args;
        }
    }
}

// A change's time is its file's as the path's confinement finds it: a link's target within the
// root, nothing for one leading out or nowhere, nothing for a file gone.
TEST(ReviewChanges, ModifiedTimesAreThoseOfTheFilesTheConfinedPathsName) {
    TempDir dir;
    TempDir outside;
    sh(outside.path(), "echo out > out.txt");
    sh(dir.path(),
       "git init -q -b main . && echo t > tracked.txt && git add . && git commit -qm base && "
       "rm tracked.txt && mkdir -p plain/deep real && echo a > plain/a.txt && echo b > plain/deep/b.txt && "
       "echo r > real/r.txt && ln -s plain/a.txt link_in.txt && ln -s real via && "
       "ln -s '" +
           (outside / "out.txt").string() +
           "' link_out.txt && ln -s nowhere dangling && "
           "touch -h -d '2001-01-01 00:00:01' plain/a.txt && touch -h -d '2002-02-02 00:00:02' plain/deep/b.txt && "
           "touch -h -d '2003-03-03 00:00:03' real && touch -h -d '2004-04-04 00:00:04' link_in.txt via "
           "link_out.txt dangling");
    const auto ms = [&](const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    };
    const std::map<std::string, std::int64_t> expected = {
        {"tracked.txt", 0},
        {"plain/a.txt", ms(dir / "plain/a.txt")},
        {"plain/deep/b.txt", ms(dir / "plain/deep/b.txt")},
        {"real/r.txt", ms(dir / "real/r.txt")},
        {"link_in.txt", ms(dir / "plain/a.txt")},
        {"via", ms(dir / "real")},
        {"link_out.txt", 0},
        {"dangling", 0},
    };
    auto changes = collect_review_changes(dir.path(), "HEAD");
    ASSERT_TRUE(changes.has_value());
    std::map<std::string, std::int64_t> times;
    for (const auto& c : *changes) times[c.path] = c.modified_ms;
    EXPECT_EQ(times, expected);
}

// Many large untracked files cost no more memory at the peak than the largest of them: each
// file's lines are dropped once counted.
TEST(ReviewChanges, PeakMemoryFollowsTheLargestFileNotTheSum) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    constexpr std::size_t kFileBytes = 4 << 20;
    constexpr int kFiles = 16;
    TempDir one, many;
    for (const auto* dir : {&one, &many})
        sh(dir->path(), "git init -q -b main . && echo base > base.txt && git add . && git commit -qm base");
    write_file(one / "big00.txt", random_text(kFileBytes, 0));
    for (int i = 0; i < kFiles; ++i)
        write_file(many / fmt::format("big{:02}.txt", i), random_text(kFileBytes, static_cast<unsigned>(i)));

    const auto peak_growth_kib = [](const fs::path& root, std::size_t files) {
        testing::forget_peak_resident();
        const std::uint64_t before = testing::peak_resident_kib();
        auto changes = collect_review_changes(root, "HEAD");
        const std::uint64_t grew = testing::peak_resident_kib() - before;
        EXPECT_TRUE(changes);
        if (changes) {
            EXPECT_EQ(changes->size(), files);
            for (const auto& c : *changes) EXPECT_EQ(c.hunk_hashes.size(), 1u) << c.path;
        }
        return grew;
    };
    const std::uint64_t grew_one = peak_growth_kib(one.path(), 1);
    const std::uint64_t grew_many = peak_growth_kib(many.path(), kFiles);
    // The files' lines together would take well over 100 MiB.
    EXPECT_LT(grew_many, grew_one + 24u * 1024)
        << "one file: " << grew_one / 1024 << " MiB, " << kFiles << " files: " << grew_many / 1024 << " MiB";
}

}  // namespace
}  // namespace lurvik
