// The git CLI is the oracle: fixture repositories are built with git itself, and status,
// status map and every file diff are compared with what git reports for them.

#include "git_ops/git_ops.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "base/text_utf8.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using proto::git::DiffLineKind;
using proto::git::GitChangedFile;
using proto::git::GitFileStatus;
using testing::sh;
using testing::TempDir;

// Everything a reviewer can meet in one repository: staged and unstaged edits, add,
// rename, deletion, an untracked folder, a merge conflict, binary, CRLF, no final
// newline, non-UTF-8 text, an ignored file, names git's patterns would misread (a
// backslash beside the folder of the same spelling, a trailing space, a line feed), and
// paths marked with `git add -N`: one new, one a tracked file was moved onto, one HEAD holds,
// the first two again under names that are not UTF-8, an empty one, and one deleted again.
constexpr const char* kFixtureScript = R"sh(
set -e
git init -q -b main .
git config core.autocrlf false
i=1; while [ $i -le 30 ]; do echo "line $i" >> mod.txt; i=$((i+1)); done
printf 'a\r\nb\r\nc\r\n' > crlf.txt
printf 'x\ny\nz' > nofinal.txt
printf 'bin\000ary\n' > bin.dat
printf 'keep\n' > del.txt
printf 'rename me\nline2\nline3\nline4\n' > old_name.txt
printf 'staged base\n' > staged.txt
printf 'both\n1\n2\n3\n' > both.txt
printf 'caf\351 latin\n' > latin1.txt
printf 'conflict base\n' > conflict.txt
printf 'md\n' > md.txt
mkdir -p src/deep && printf 'fn a() {}\n' > src/deep/a.rs
printf 'moved whole\n' > to_move.txt && printf 'marked again\n' > remarked.txt
printf 'gone whole\n' > "$(printf 'gone\377.txt')"
mkdir x && printf 'slash\n' > x/y && printf 'back\n' > 'x\y' && printf 'space\n' > 'sp ' && printf 'feed\n' > 'l
f.txt'
git add -A && git commit -qm base
git checkout -qb other && echo other > conflict.txt && git commit -qam other
git checkout -q main && echo mine > conflict.txt && git commit -qam mine
git merge -q other >/dev/null 2>&1 || true
sed -i 's/^line 2$/LINE TWO/; s/^line 15$/line fifteen/; s/^line 29$/line 29 changed/' mod.txt
printf 'a\r\nB\r\nc\r\n' > crlf.txt
printf 'x\ny\nZ' > nofinal.txt
printf 'bin\000ary2\n' > bin.dat
git rm -q del.txt
git mv old_name.txt new_name.txt
echo 'staged change' >> staged.txt && git add staged.txt
echo 'both staged' >> both.txt && git add both.txt && echo 'both unstaged' >> both.txt
echo new > added.txt && git add added.txt
echo more >> md.txt && git add md.txt && rm md.txt
mkdir -p untracked_dir/sub && printf 'u1\nu2\nu3\n' > untracked_dir/sub/u.txt && printf 'v' > untracked_dir/v.txt
printf 'caf\351 latin 2\n' > latin1.txt
printf 'fn a() { changed() }\n' > src/deep/a.rs
printf 'back 2\n' > 'x\y' && printf 'space 2\n' > 'sp ' && printf 'feed 2\n' > 'l
f.txt'
printf '*.log\n' > .gitignore && echo ignored > ig.log
printf 'intent\n' > intent.txt && : > moved_onto.txt && git add -N intent.txt moved_onto.txt
git rm -q --cached remarked.txt && git add -N remarked.txt
mv to_move.txt moved_onto.txt
: > empty_marked.txt && git add -N empty_marked.txt
printf 'bad intent\n' > "$(printf 'bad\377.txt')" && : > "$(printf 'onto\377.txt')"
git add -N "$(printf 'bad\377.txt')" "$(printf 'onto\377.txt')" && mv "$(printf 'gone\377.txt')" "$(printf 'onto\377.txt')"
)sh";

// The defaulted <=> compares members in the order they are declared: path first, then old path,
// status and counts. Sorting relies on that order and EXPECT_EQ on the equality that comes with
// it, so a member added here takes part in both.
struct Row {
    std::string path;
    std::optional<std::string> old_path;
    GitFileStatus status;
    std::uint64_t additions, deletions;
    auto operator<=>(const Row&) const = default;
};

// GoogleTest finds this operator through the namespace of Row and uses it to print rows that
// differ. A row without an old path shows a dash in its place.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.path << " <- " << r.old_path.value_or("-") << " " << proto::git::status_text(r.status) << " +"
              << r.additions << " -" << r.deletions;
}

// The text after the n-th space (porcelain v2 puts the path last, and it may hold spaces).
std::string after_nth_space(const std::string& s, int n) {
    // The text must hold at least n spaces. When find meets no further space it returns npos, and
    // npos + 1 wraps to 0, so the search would start again at the front. For "? a b" and n = 1 the
    // result is "a b", with the inner space kept.
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) pos = s.find(' ', pos) + 1;
    return s.substr(pos);
}

// A field ends at its separator, so text that ends with one gives no empty last field, while an
// empty field between two separators is kept. With a comma as separator, "a,,b," gives "a", "" and
// "b". numstat depends on the kept empty field to recognise a rename.
std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == sep) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// Letters other than A, D and R, such as M for an edit or T for a type change, count as Modified.
// Untracked and unmerged entries do not get here, because git_rows deals with them first.
GitFileStatus status_letter(char c) {
    switch (c) {
        case 'A': return GitFileStatus::Added;
        case 'D': return GitFileStatus::Deleted;
        case 'R': return GitFileStatus::Renamed;
        default: return GitFileStatus::Modified;
    }
}

// numstat "-z" output: "{add}\t{del}\t{path}\0" or, for renames, "{add}\t{del}\t\0{old}\0{new}\0".
std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> numstat(const fs::path& repo, const std::string& args) {
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> out;
    const auto fields = split(sh(repo, "git diff --numstat -z " + args), '\0');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        // The added tab closes the third column even when it is empty. The "0\t0\t" of a rename
        // then splits into "0", "0" and "", and the empty path tells that the two names follow as
        // fields of their own.
        const auto cols = split(fields[i] + "\t", '\t');
        std::string path = cols.size() > 2 ? cols[2] : "";
        if (path.empty()) {
            // In a rename the old name is at i + 1 and the new one at i + 2. The counts are filed
            // under the new name, and i moves past both names so that the loop does not parse them
            // as counts.
            path = fields[i + 2];
            i += 2;
        }
        // git prints a dash for the counts of a binary file. The rows carry 0 there, and stoull
        // would throw on the dash.
        const auto num = [](const std::string& s) -> std::uint64_t { return s == "-" ? 0 : std::stoull(s); };
        out[path] = {num(cols[0]), num(cols[1])};
    }
    return out;
}

// numstat says nothing about untracked files, so their added lines are counted here from the file
// on disk.
std::uint64_t count_lines(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // An empty file has no lines, and s.back() below needs at least one character.
    if (s.empty()) return 0;
    // A NUL within the first 8000 bytes marks the file as binary, and a binary file counts no
    // lines, just as the dash of numstat becomes 0.
    if (s.substr(0, 8000).find('\0') != std::string::npos) return 0;
    std::uint64_t n = 0;
    for (char c : s) n += c == '\n';
    // A last line without a newline still counts as a line: "u1\nu2\nu3\n" gives 3 and "v" gives
    // 1.
    return n + (s.back() != '\n');
}

// Staged and unstaged rows as git's porcelain v2 status and numstat report them.
std::pair<std::vector<Row>, std::vector<Row>> git_rows(const fs::path& repo, bool unborn) {
    std::vector<Row> staged, unstaged;
    // On an unborn branch there is no HEAD commit to compare the index with, so the tree named in
    // the command takes its place. -M pairs renames, which files the counts of a moved file under
    // its new name, the key that the lookup below uses.
    const auto staged_counts =
        numstat(repo, unborn ? "--cached --root -M 4b825dc642cb6eb9a060e54bf8d69288fbee4904" : "--cached -M");
    const auto unstaged_counts = numstat(repo, "");
    // With -z git leaves names unquoted and ends them with NUL, so a space, a backslash or a line
    // feed in a name comes through unchanged. --untracked-files=all lists the files inside an
    // untracked folder one by one, where git would otherwise name just the folder.
    const auto fields = split(sh(repo, "git status --porcelain=v2 -z --untracked-files=all"), '\0');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        const char kind = f[0];
        if (kind == '?') {
            // The path starts after "? ". The file is opened under its raw bytes, while the row
            // gets the repaired name, which need not exist on disk.
            const std::string path = f.substr(2);
            unstaged.push_back({lossy_utf8(path), std::nullopt, GitFileStatus::Untracked, count_lines(repo / path), 0});
            continue;
        }
        if (kind == 'u') {
            // libgit2 lists an unmerged path in the HEAD-to-index diff too, as conflicted.
            staged.push_back({after_nth_space(f, 10), std::nullopt, GitFileStatus::Conflicted, 0, 0});
            // A conflict is expected in both lists, with zero counts in each.
            unstaged.push_back({after_nth_space(f, 10), std::nullopt, GitFileStatus::Conflicted, 0, 0});
            continue;
        }
        // Entries of another kind, such as a header that starts with '#', describe no changed
        // file.
        if (kind != '1' && kind != '2') continue;
        const auto cols = split(f, ' ');
        // x compares the index with HEAD and y the working tree with the index; '.' means no
        // change on that side. both.txt is edited, staged and edited again, so it reads "MM" and
        // gives a row in both lists.
        const char x = cols[1][0], y = cols[1][1];
        // "1 XY sub mH mI mW hH hI path", "2 XY sub mH mI mW hH hI Xscore path\0origPath"
        const std::string path = after_nth_space(f, kind == '2' ? 9 : 8);
        std::optional<std::string> orig;
        // With -z the old path of a rename is a field of its own. It is consumed here, or the next
        // round of the loop would read it as an entry.
        if (kind == '2') orig = fields[++i];
        // The daemon names a path that is not UTF-8 with its bad bytes replaced.
        const auto listed_orig = orig ? std::optional<std::string>(lossy_utf8(*orig)) : std::nullopt;
        if (x != '.') {
            // The lookup uses the raw path because the keys of numstat are raw too; the repaired
            // name would miss them. A path that numstat does not list gets 0 and 0.
            auto c = staged_counts.count(path) ? staged_counts.at(path) : std::pair<std::uint64_t, std::uint64_t>{};
            staged.push_back(
                {lossy_utf8(path), x == 'R' ? listed_orig : std::nullopt, status_letter(x), c.first, c.second});
        }
        if (y != '.') {
            auto c = unstaged_counts.count(path) ? unstaged_counts.at(path) : std::pair<std::uint64_t, std::uint64_t>{};
            // The old path goes to the side whose letter is R. A file renamed in the index and
            // then edited, "RM", has its old name in the staged row and none in this one.
            unstaged.push_back(
                {lossy_utf8(path), y == 'R' ? listed_orig : std::nullopt, status_letter(y), c.first, c.second});
        }
    }
    // our_rows sorts in the same way, so the comparison does not depend on the order in which git
    // or the daemon lists the files.
    std::sort(staged.begin(), staged.end());
    std::sort(unstaged.begin(), unstaged.end());
    return {staged, unstaged};
}

std::vector<Row> our_rows(const std::vector<GitChangedFile>& files, bool staged) {
    std::vector<Row> out;
    for (const auto& f : files) {
        // The flag inside an entry must agree with the list the entry came from; the path in the
        // message tells which one does not.
        EXPECT_EQ(f.staged, staged) << f.path;
        out.push_back({f.path, f.old_path, f.status, f.additions.value(), f.deletions.value()});
    }
    std::sort(out.begin(), out.end());
    return out;
}

// repo starts as an empty folder and not as a repository, so a test that needs one builds it
// first. It lies one level below tmp, which lets a clone or a patch file sit beside it without
// turning up as untracked.
class GitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        repo = tmp.path() / "repo";
        fs::create_directories(repo);
    }
    TempDir tmp;
    fs::path repo;
};

// The daemon and the git CLI read the same working tree, and both results become sorted rows, so a
// difference in path, old path, status or line count fails the comparison.
TEST_F(GitFixture, StatusAgreesWithGitPorcelain) {
    sh(repo, kFixtureScript);
    auto status = git_status(repo);
    ASSERT_TRUE(status.has_value()) << status.error().debug_string();
    EXPECT_TRUE(status->is_repo);
    EXPECT_EQ(status->branch, std::optional<std::string>("main"));
    // rev-parse prints 40 hex digits and a newline; the cut drops the newline.
    EXPECT_EQ(status->head_sha, std::optional<std::string>(sh(repo, "git rev-parse HEAD").substr(0, 40)));
    // main has no upstream in this repository, so there is nothing to be ahead of.
    EXPECT_EQ(status->ahead, 0u);
    const auto [staged, unstaged] = git_rows(repo, false);
    EXPECT_EQ(our_rows(status->staged, true), staged);
    EXPECT_EQ(our_rows(status->unstaged, false), unstaged);
    // From a folder below the top, the enclosing repository is read.
    auto below = git_status(repo / "src");
    // The rows must equal those read from the top, so their paths are still named from the top and
    // not from src.
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(our_rows(below->unstaged, false), unstaged);
}

TEST_F(GitFixture, UnbornBranchStatus) {
    sh(repo, "git init -q -b trunk . && printf 'a\\nb\\n' > one.txt && echo x > two.txt && git add -A");
    auto status = git_status(repo);
    ASSERT_TRUE(status.has_value());
    // HEAD names a branch that has no commit yet, so the label says so and there is no sha to
    // report.
    EXPECT_EQ(status->branch, std::optional<std::string>("trunk (unborn)"));
    EXPECT_EQ(status->head_sha, std::nullopt);
    const auto [staged, unstaged] = git_rows(repo, true);
    EXPECT_EQ(our_rows(status->staged, true), staged);
    // The size is checked apart from the oracle, so two empty lists cannot pass as equal, and the
    // index on the next line stays in range.
    ASSERT_EQ(status->staged.size(), 2u);
    EXPECT_EQ(status->staged[0].status, GitFileStatus::Added);
    EXPECT_TRUE(status->unstaged.empty());
}

// An enclosing repository would be found from a folder below it, so the temporary folder must not
// lie inside one. Status and status map then report nothing without an error, while a diff, which
// cannot be answered, is a bad request.
TEST_F(GitFixture, NoRepositoryGivesEmptyResults) {
    auto status = git_status(repo);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(proto::to_json(*status), proto::to_json(proto::git::GitStatusSummary{}));
    EXPECT_TRUE(collect_status_map(repo).empty());
    const auto meta = quick_repo_meta(repo);
    EXPECT_FALSE(meta.is_repo);
    EXPECT_EQ(meta.branch, std::nullopt);
    auto diff = file_diff({}, repo, "a.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_FALSE(diff.has_value());
    // The message is pinned up to the colon; the text after it is left open.
    EXPECT_TRUE(diff.error().message().starts_with("not a git repository at '" + repo.string() + "': "))
        << diff.error().message();
    EXPECT_EQ(diff.error().kind(), ErrorKind::BadRequest);
}

TEST_F(GitFixture, BranchNamesUpstreamAndDetachedHead) {
    // Cloning makes origin/main the upstream of the clone's main, which is what ahead and behind
    // are counted against.
    sh(repo, "git init -q -b main . && echo 1 > f && git add f && git commit -qm 1 && git clone -q . ../clone");
    const fs::path clone = tmp.path() / "clone";
    sh(clone, "echo 2 >> f && git commit -qam 2 && echo 3 >> f && git commit -qam 3");
    sh(repo, "echo x > g && git add g && git commit -qm other");
    // Without the fetch the clone's origin/main would still stand at the first commit, and behind
    // would be 0.
    sh(clone, "git fetch -q origin");
    auto st = git_status(clone);
    ASSERT_TRUE(st.has_value());
    // Commits 2 and 3 exist in the clone alone and commit "other" in the origin alone, which gives
    // 2 ahead and 1 behind.
    EXPECT_EQ(st->ahead, 2u);
    EXPECT_EQ(st->behind, 1u);
    // A detached HEAD is on no branch and so has no upstream: the ahead count drops from 2 to 0,
    // and the label is built from the first seven digits of the commit.
    sh(clone, "git checkout -q --detach HEAD~1");
    st = git_status(clone);
    const std::string sha = sh(clone, "git rev-parse HEAD").substr(0, 7);
    EXPECT_EQ(st->branch, std::optional<std::string>("detached@" + sha));
    EXPECT_EQ(st->ahead, 0u);
    EXPECT_EQ(quick_repo_meta(clone).branch, st->branch);
    // An upstream that is a local branch (remote ".").
    sh(repo, "git checkout -q -b topic --track main && echo y > h && git add h && git commit -qm t");
    st = git_status(repo);
    EXPECT_EQ(st->branch, std::optional<std::string>("topic"));
    // topic holds one commit, "t", that main lacks, and main has gained nothing since the branch
    // was made.
    EXPECT_EQ(st->ahead, 1u);
    EXPECT_EQ(st->behind, 0u);
}

TEST_F(GitFixture, StatusMapAgreesWithGitPorcelain) {
    sh(repo, kFixtureScript);
    // Oracle: porcelain v2 with renames, keyed by the path in the working tree (after a rename),
    // first of conflicted, untracked, deleted, renamed, added, modified.
    std::map<std::string, GitFileStatus> expected;
    std::uint64_t entries = 0;
    const auto fields = split(sh(repo, "git status --porcelain=v2 -z --untracked-files=all"), '\0');
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const std::string& f = fields[i];
        // Entries are counted before names that are not UTF-8 are dropped from expected. A rename
        // counts once, because its old path is skipped below.
        ++entries;
        const auto cols = split(f, ' ');
        if (f[0] == '?') expected[f.substr(2)] = GitFileStatus::Untracked;
        else if (f[0] == 'u') expected[after_nth_space(f, 10)] = GitFileStatus::Conflicted;
        else if (f[0] == '1' || f[0] == '2') {
            const std::string xy = cols[1];
            // The line of a rename has one more column before the path, the similarity score,
            // hence 9 spaces instead of 8.
            const std::string key = after_nth_space(f, f[0] == '2' ? 9 : 8);
            if (f[0] == '2') ++i;  // the path before the rename
            GitFileStatus s = GitFileStatus::Modified;
            // The order of these checks is the ranking: "MD" ends as Deleted, "RM" as Renamed and
            // "AM" as Added. Letters that match none of them leave Modified.
            if (xy.find('D') != std::string::npos) s = GitFileStatus::Deleted;
            else if (xy.find('R') != std::string::npos) s = GitFileStatus::Renamed;
            else if (xy.find('A') != std::string::npos) s = GitFileStatus::Added;  // ".A": marked with add -N
            expected[key] = s;
        }
    }
    // The daemon's map has no key for a name that is not UTF-8, so expected drops it too, while
    // entries keeps counting it.
    std::erase_if(expected, [](const auto& e) { return !is_valid_utf8(e.first); });
    const auto map = collect_status_map(repo);
    // The copy gives both sides the same ordered type, so they can be compared and a mismatch
    // prints in path order.
    std::map<std::string, GitFileStatus> ours(map.begin(), map.end());
    EXPECT_EQ(ours, expected);
    // The checks from here on name single files, so an entry that both the oracle and the daemon
    // lost would still be noticed.
    EXPECT_EQ(ours.at("new_name.txt"), GitFileStatus::Renamed);
    EXPECT_EQ(ours.count("old_name.txt"), 0u);
    EXPECT_EQ(ours.count("ig.log"), 0u);
    EXPECT_EQ(ours.at("md.txt"), GitFileStatus::Deleted);  // deletion outranks the staged change
    EXPECT_EQ(ours.at("conflict.txt"), GitFileStatus::Conflicted);
    EXPECT_EQ(ours.at("intent.txt"), GitFileStatus::Added);
    // moved_onto.txt was marked while empty and to_move.txt was then moved over it. The rename
    // lies between the index and the working tree, and its old path gets no key.
    EXPECT_EQ(ours.at("moved_onto.txt"), GitFileStatus::Renamed);
    EXPECT_EQ(ours.count("to_move.txt"), 0u);
    EXPECT_EQ(ours.at("remarked.txt"), GitFileStatus::Deleted);
    // Names that are not UTF-8 stay out of the columns but count among the entries git lists.
    EXPECT_EQ(map.listed_entries(), entries);
}

// Paths marked with `git add -N` whose file is empty or gone again, which libgit2 reads as no change
// or as a deletion of an empty file: rows and the list's count as git's.
TEST_F(GitFixture, MarkedPathsEmptyOrGoneAgreeWithGit) {
    // The scripts mark an empty file, mark a file and delete it, do both at once, and put a marked
    // empty file beside a deleted empty one that was tracked. The last two files have equal
    // content, so a search for renames could be tempted to pair them.
    const char* const cases[] = {
        ": > e && git add -N e",
        "echo x > h && git add -N h && rm h",
        "echo x > h && git add -N h && rm h && : > k && git add -N k",
        ": > t && git add t && git commit -qm t && rm t && : > k && git add -N k",
    };
    for (const char* script : cases) {
        SCOPED_TRACE(script);
        // The folder is emptied before each script; otherwise git init would find the previous
        // repository with its index and commits still in place.
        fs::remove_all(repo);
        fs::create_directories(repo);
        // The base commit gives HEAD something to name, so git_rows can be called with unborn
        // false.
        sh(repo, std::string("git init -q -b main . && echo a > a && git add a && git commit -qm a && ") + script);
        auto status = git_status(repo);
        ASSERT_TRUE(status.has_value());
        const auto [staged, unstaged] = git_rows(repo, false);
        EXPECT_EQ(our_rows(status->staged, true), staged);
        EXPECT_EQ(our_rows(status->unstaged, false), unstaged);
        EXPECT_EQ(collect_status_map(repo).listed_entries(), testing::git_porcelain(repo).size());
    }
}

// ---------------------------------------------------------------- diffs against git diff

struct OracleLine {
    DiffLineKind kind;
    // An added line has no old number and a deleted line no new one; a context line has both.
    std::optional<std::uint32_t> old_no, new_no;
    std::string content;
    bool operator==(const OracleLine&) const = default;
};
struct OracleHunk {
    std::uint32_t old_start, old_lines, new_start, new_lines;
    std::vector<OracleLine> lines;
    // One flag for the whole hunk: it tells that the marker occurs, not on which side or how
    // often. nofinal.txt carries the marker twice and still compares as a plain true.
    bool eof_marker = false;
    bool operator==(const OracleHunk&) const = default;
};

// Prints a hunk close to the way git does, so a failed comparison can be read beside the git
// output that the test adds to the message. A missing line number shows as a dash.
std::ostream& operator<<(std::ostream& os, const OracleHunk& h) {
    os << "@@ -" << h.old_start << "," << h.old_lines << " +" << h.new_start << "," << h.new_lines << " @@"
       << (h.eof_marker ? " (eof marker)" : "") << "\n";
    for (const auto& l : h.lines)
        os << "  " << static_cast<int>(l.kind) << " " << (l.old_no ? std::to_string(*l.old_no) : "-") << " "
           << (l.new_no ? std::to_string(*l.new_no) : "-") << " " << l.content << "\n";
    return os;
}

// A whole run of CR and LF at the end is removed. A CRLF line that getline leaves as "B\r" then
// equals the daemon's "B".
std::string strip_line_end(std::string s) {
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n')) s.pop_back();
    return s;
}

// Parses the hunks of a unified diff as git prints them.
std::vector<OracleHunk> parse_unified(const std::string& text) {
    // The text must hold the diff of a single file. Once a hunk is open, lines are told apart by
    // their first character, so the "--- " header of a second file would be read as a deletion.
    std::vector<OracleHunk> hunks;
    std::istringstream in(text);
    std::string line;
    std::uint32_t old_no = 0, new_no = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("@@ ")) {
            OracleHunk h{};
            unsigned a = 0, b = 1, c = 0, d = 1;
            if (std::sscanf(line.c_str(), "@@ -%u,%u +%u,%u @@", &a, &b, &c, &d) != 4) {
                // "-a +c,d", "-a,b +c" forms: a missing count is 1.
                b = d = 1;
                // git leaves out a count of 1. On "@@ -1 +0,0 @@" the first scan stops after one
                // number, the "-a,b +c" form fails as well, and "-a +c,d" then gives a = 1, c = 0
                // and d = 0, with b left at 1.
                if (std::sscanf(line.c_str(), "@@ -%u,%u +%u @@", &a, &b, &c) != 3 &&
                    std::sscanf(line.c_str(), "@@ -%u +%u,%u @@", &a, &c, &d) != 3)
                    std::sscanf(line.c_str(), "@@ -%u +%u @@", &a, &c);
            }
            h.old_start = a, h.old_lines = b, h.new_start = c, h.new_lines = d;
            // The header gives the first line number of each side. From there a context line moves
            // both counters on, an addition the new one and a deletion the old one.
            old_no = a, new_no = c;
            // git counts an empty side from the line before it.
            if (b == 0) old_no = a + 1;
            if (d == 0) new_no = c + 1;
            hunks.push_back(h);
            continue;
        }
        // Lines before the first hunk, such as "--- a/f" and "+++ b/f", would otherwise pass for a
        // deletion and an addition.
        if (hunks.empty()) continue;
        auto& h = hunks.back();
        // The first character is the marker and not content; min keeps substr from throwing on an
        // empty line. git prints the raw bytes of latin1.txt, so they are repaired here to match
        // the text in the daemon's hunks.
        const std::string content = lossy_utf8(strip_line_end(line.substr(std::min<std::size_t>(1, line.size()))));
        if (line.starts_with(' ')) h.lines.push_back({DiffLineKind::Context, old_no++, new_no++, content});
        else if (line.starts_with('+')) h.lines.push_back({DiffLineKind::Addition, std::nullopt, new_no++, content});
        else if (line.starts_with('-')) h.lines.push_back({DiffLineKind::Deletion, old_no++, std::nullopt, content});
        else if (line.starts_with("\\ ")) h.eof_marker = true;
    }
    return hunks;
}

std::vector<OracleHunk> our_hunks(const proto::git::FileDiffPayload& p) {
    std::vector<OracleHunk> out;
    for (const auto& h : p.hunks) {
        OracleHunk o{h.old_start, h.old_lines, h.new_start, h.new_lines, {}, false};
        for (const auto& l : h.lines) o.lines.push_back({l.kind, l.old_lineno, l.new_lineno, l.content});
        // The newline on both sides asks for the marker as a line of its own. A changed file line
        // with the same words has a sign in front and does not match.
        o.eof_marker = h.patch_text.find("\n\\ No newline at end of file\n") != std::string::npos;
        out.push_back(std::move(o));
        // The totals stored in a hunk must add up to the number of its lines that are not context.
        EXPECT_EQ(h.additions + h.deletions,
                  static_cast<std::uint64_t>(std::count_if(
                      h.lines.begin(), h.lines.end(), [](const auto& l) { return l.kind != DiffLineKind::Context; })));
    }
    return out;
}

TEST_F(GitFixture, FileDiffsAgreeWithGitDiffInEachMode) {
    sh(repo, kFixtureScript);
    // A diff is asked for by one exact path, so the list holds both ends of the renames, and "x\y"
    // beside "x/y", where a match by pattern could pick up the wrong file. The 22 paths are tried
    // in 3 modes, 66 diffs in total.
    const std::vector<std::string> paths = {"mod.txt",
                                            "crlf.txt",
                                            "nofinal.txt",
                                            "bin.dat",
                                            "del.txt",
                                            "old_name.txt",
                                            "new_name.txt",
                                            "staged.txt",
                                            "both.txt",
                                            "added.txt",
                                            "latin1.txt",
                                            "src/deep/a.rs",
                                            "conflict.txt",
                                            "untracked_dir/sub/u.txt",
                                            "untracked_dir/v.txt",
                                            "md.txt",
                                            "x\\y",
                                            "x/y",
                                            "sp ",
                                            "l\nf.txt",
                                            "intent.txt",
                                            "moved_onto.txt"};
    struct ModeCase {
        DiffMode mode;
        const char* git_args;
    };
    // Without arguments git compares the index with the working tree, with --cached HEAD with the
    // index, and with HEAD that commit with the working tree.
    const std::vector<ModeCase> modes = {
        {DiffMode::Workdir, ""}, {DiffMode::Staged, "--cached"}, {DiffMode::Head, "HEAD"}};
    // A plain git diff leaves untracked files out, so for these the oracle compares /dev/null with
    // the file. In Staged mode they have no change, and the --cached diff is rightly empty.
    const std::set<std::string> untracked = {".gitignore", "untracked_dir/sub/u.txt", "untracked_dir/v.txt"};
    for (const auto& m : modes) {
        for (const auto& path : paths) {
            SCOPED_TRACE(path + " mode " + std::to_string(static_cast<int>(m.mode)));
            auto payload = file_diff({}, repo, path, m.mode, "HEAD", std::nullopt);
            ASSERT_TRUE(payload.has_value()) << payload.error().debug_string();
            EXPECT_EQ(payload->path, path);
            EXPECT_EQ(payload->old_path, std::nullopt);
            // git diff --no-index exits with 1 when the files differ, so that branch uses
            // run_shell and takes the output without looking at the status. --no-renames keeps a
            // moved file as a plain addition or deletion, and --no-indent-heuristic stops git from
            // shifting the edges of a change to suit the indentation.
            std::string git_out;
            if (untracked.count(path) && m.mode != DiffMode::Staged)
                git_out =
                    testing::run_shell(repo, "git diff --no-index --no-indent-heuristic -U3 /dev/null '" + path + "'")
                        .out;
            else
                git_out = sh(repo, std::string("git diff --no-renames --no-indent-heuristic -U3 ") + m.git_args +
                                       " -- '" + path + "'");
            if (path == "conflict.txt" && m.mode == DiffMode::Workdir) {
                // git prints a combined diff; the index holds no single old version, so the
                // file shows as new in full.
                ASSERT_EQ(payload->hunks.size(), 1u);
                // The five lines are the opening conflict marker, "mine", the separator, "other"
                // and the closing marker.
                EXPECT_EQ(payload->hunks[0].header, "@@ -0,0 +1,5 @@");
                continue;
            }
            // The staged diff of this path has no exception and goes on to the comparison below.
            if (path == "conflict.txt" && m.mode == DiffMode::Head) {
                // libgit2 reports the unmerged path as a conflicted delta without content.
                EXPECT_TRUE(payload->hunks.empty());
                continue;
            }
            const auto expected = parse_unified(git_out);
            EXPECT_EQ(our_hunks(*payload), expected) << git_out;
            // The check runs one way. git shows latin1.txt as text, while the daemon flags it as
            // binary because it is not UTF-8, so the flag may be set where git does not say
            // "Binary files".
            if (git_out.find("Binary files") != std::string::npos) {
                EXPECT_TRUE(payload->is_binary);
            }
        }
    }
}

TEST_F(GitFixture, PayloadContentsAndPatchText) {
    sh(repo, kFixtureScript);
    auto crlf = file_diff({}, repo, "crlf.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_TRUE(crlf.has_value());
    // The full contents keep their CRLF ends, but the lines in the patch text lose the CR. That is
    // why git apply needs --ignore-whitespace below to match the context.
    EXPECT_EQ(crlf->old_content, "a\r\nb\r\nc\r\n");
    EXPECT_EQ(crlf->new_content, "a\r\nB\r\nc\r\n");
    ASSERT_EQ(crlf->hunks.size(), 1u);
    EXPECT_EQ(crlf->hunks[0].patch_text,
              "diff --git a/crlf.txt b/crlf.txt\n--- a/crlf.txt\n+++ b/crlf.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n");
    // The patch applies to the index as it is: git accepts it.
    testing::write_file(tmp.path() / "p.patch", crlf->hunks[0].patch_text);
    // The patch file lies beside the repository, so it adds no untracked file, and --check tries
    // the patch without changing the index that later steps read.
    EXPECT_EQ(testing::run_shell(repo, "git apply --cached --check --ignore-whitespace ../p.patch").status, 0);

    auto deleted = file_diff({}, repo, "del.txt", DiffMode::Staged, "HEAD", std::nullopt);
    ASSERT_EQ(deleted->hunks.size(), 1u);
    // The new side of a deletion is /dev/null, and the range "-1" leaves out its count of 1 as git
    // does.
    EXPECT_EQ(deleted->hunks[0].patch_text,
              "diff --git a/del.txt b/del.txt\ndeleted file mode 100644\n--- a/del.txt\n+++ /dev/null\n"
              "@@ -1 +0,0 @@\n-keep\n");
    EXPECT_EQ(deleted->new_content, "");
    EXPECT_EQ(deleted->old_content, "keep\n");

    auto nofinal = file_diff({}, repo, "nofinal.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_EQ(nofinal->hunks.size(), 1u);
    // Neither version ends with a newline, so the marker follows the deleted z as well as the
    // added Z.
    EXPECT_EQ(nofinal->hunks[0].patch_text,
              "diff --git a/nofinal.txt b/nofinal.txt\n--- a/nofinal.txt\n+++ b/nofinal.txt\n@@ -1,3 +1,3 @@\n"
              " x\n y\n-z\n\\ No newline at end of file\n+Z\n\\ No newline at end of file\n");
    testing::write_file(tmp.path() / "n.patch", nofinal->hunks[0].patch_text);
    // These lines end in a bare LF, so the patch has to match without --ignore-whitespace.
    EXPECT_EQ(testing::run_shell(repo, "git apply --cached --check ../n.patch").status, 0);

    auto bin = file_diff({}, repo, "bin.dat", DiffMode::Workdir, "HEAD", std::nullopt);
    // A binary file gives a successful payload with the flag set, no hunks and blank contents, so
    // an empty old_content does not mean that the old file was empty.
    EXPECT_TRUE(bin->is_binary);
    EXPECT_TRUE(bin->hunks.empty());
    EXPECT_EQ(bin->old_content, "");
    auto latin = file_diff({}, repo, "latin1.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    EXPECT_TRUE(latin->is_binary);  // not UTF-8
    EXPECT_EQ(latin->new_content, "");

    // An ignored file is left out of the diff; not in the index either, it shows as new in full.
    for (DiffMode mode : {DiffMode::Workdir, DiffMode::Head}) {
        auto ignored = file_diff({}, repo, "ig.log", mode, "HEAD", std::nullopt);
        ASSERT_EQ(ignored->hunks.size(), 1u);
        // The range reads "+1,1", with the count written out, as in the hunks of
        // synthesize_untracked_hunk; git itself would print "+1".
        EXPECT_EQ(ignored->hunks[0].header, "@@ -0,0 +1,1 @@");
        EXPECT_EQ(ignored->new_content, "ignored\n");
    }
    // A path that only matches as a pattern, or names a folder, has no hunks.
    EXPECT_TRUE(file_diff({}, repo, "*.txt", DiffMode::Workdir, "HEAD", std::nullopt)->hunks.empty());
    // Neither request is an error: both give a payload whose list of hunks is empty.
    EXPECT_TRUE(file_diff({}, repo, "src", DiffMode::Workdir, "HEAD", std::nullopt)->hunks.empty());

    auto added = file_diff({}, repo, "added.txt", DiffMode::Staged, "HEAD", std::nullopt);
    EXPECT_EQ(added->new_content, "new\n");
    EXPECT_TRUE(added->hunks[0].patch_text.starts_with(
        "diff --git a/added.txt b/added.txt\nnew file mode 100644\n--- /dev/null\n+++ b/added.txt\n"));
}

TEST_F(GitFixture, CommitModeAndInvalidShas) {
    sh(repo,
       "git init -q -b main . && printf 'a\\nb\\n' > f.txt && git add f.txt && git commit -qm one && "
       "printf 'a\\nB\\n' > f.txt && git commit -qam two");
    const std::string head = sh(repo, "git rev-parse HEAD").substr(0, 40);
    const std::string root_commit = sh(repo, "git rev-parse HEAD~1").substr(0, 40);
    // A commit sha takes the place of the mode. The calls here pass Workdir and Staged, yet both
    // compare the commit with its parent.
    auto p = file_diff({}, repo, "f.txt", DiffMode::Workdir, "HEAD", head);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(our_hunks(*p),
              parse_unified(sh(repo, "git diff --no-indent-heuristic " + root_commit + " " + head + " -- f.txt")));
    EXPECT_EQ(p->old_content, "a\nb\n");
    EXPECT_EQ(p->new_content, "a\nB\n");
    // The first commit has no parent, so its file shows as new: empty old content and two added
    // lines.
    auto first = file_diff({}, repo, "f.txt", DiffMode::Staged, "HEAD", root_commit);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->old_content, "");
    ASSERT_EQ(first->hunks.size(), 1u);
    EXPECT_EQ(first->hunks[0].additions, 2u);

    // These fail on their form, being empty, not hexadecimal or longer than 40 digits, and the
    // message quotes the text as received.
    for (const std::string& bad : std::vector<std::string>{"", "xyz", std::string(41, 'a')}) {
        auto r = file_diff({}, repo, "f.txt", DiffMode::Workdir, "HEAD", bad);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), DaemonError::bad_request("invalid commit sha: " + bad));
    }
    // "abc" has a valid form, so it gets as far as the repository, which has no such commit. The
    // error therefore carries the other prefix.
    auto missing = file_diff({}, repo, "f.txt", DiffMode::Workdir, "HEAD", std::string("abc"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().message().starts_with("git error: ")) << missing.error().message();
}

// A workspace below the top names a commit's file from its folder, as the commit's detail lists it.
TEST_F(GitFixture, CommitModeInAWorkspaceBelowTheTop) {
    // Commit two changes both sub/f.txt and the f.txt at the top, with different text. A lookup
    // from the wrong folder would show t and T instead of b and B.
    sh(repo,
       "git init -q -b main . && mkdir sub && printf 'a\\nb\\n' > sub/f.txt && printf 't\\n' > f.txt && git add -A && "
       "git commit -qm one && printf 'a\\nB\\n' > sub/f.txt && printf 'T\\n' > f.txt && git commit -qam two && "
       "git mv sub/f.txt sub/g.txt && git commit -qm three");
    const std::string two = sh(repo, "git rev-parse HEAD~1").substr(0, 40);
    const std::string three = sh(repo, "git rev-parse HEAD").substr(0, 40);
    auto p = file_diff({}, repo / "sub", "f.txt", DiffMode::Workdir, "HEAD", two);
    ASSERT_TRUE(p.has_value()) << p.error().message();
    EXPECT_EQ(p->path, "f.txt");
    // Commit three is the newest at this point, so HEAD~2 to HEAD~1 is commit two against its
    // parent.
    EXPECT_EQ(our_hunks(*p), parse_unified(sh(repo, "git diff --no-indent-heuristic HEAD~2 HEAD~1 -- sub/f.txt")));
    ASSERT_EQ(p->hunks.size(), 1u);
    // The patch names the file from the workspace folder too, without the sub/ that git uses at
    // the top.
    EXPECT_TRUE(p->hunks[0].patch_text.starts_with("diff --git a/f.txt b/f.txt\n")) << p->hunks[0].patch_text;
    EXPECT_EQ(p->new_content, "a\nB\n");
    // The file's own path from the top is another path in the folder: it has nothing.
    auto top = file_diff({}, repo / "sub", "sub/f.txt", DiffMode::Workdir, "HEAD", two);
    // From inside sub this path means sub/sub/f.txt, which the commit does not hold. That gives an
    // empty diff and not an error.
    ASSERT_TRUE(top.has_value());
    EXPECT_TRUE(top->hunks.empty());
    // A file the work tree no longer holds is read from the commit.
    auto gone = file_diff({}, repo / "sub", "f.txt", DiffMode::Workdir, "HEAD", three);
    // Commit three renames f.txt to g.txt. Asked for under the old name it reads as a deletion:
    // the old content comes from the parent and the new content is empty.
    ASSERT_TRUE(gone.has_value());
    EXPECT_EQ(gone->old_content, "a\nB\n");
    EXPECT_EQ(gone->new_content, "");
    // A file moved in from outside the folder is, seen from it, a new file: `git show --relative`
    // there pairs nothing across the folder's edge.
    sh(repo,
       "printf '1\\n2\\n3\\n' > other.txt && git add other.txt && git commit -qm four && "
       "git mv other.txt sub/moved.txt && git commit -qm five");
    // The sha is read after the last commit, so HEAD now names "five", the commit that moves the
    // file into sub.
    auto moved_in = file_diff({}, repo / "sub", "moved.txt", DiffMode::Workdir, "HEAD",
                              sh(repo, "git rev-parse HEAD").substr(0, 40));
    ASSERT_TRUE(moved_in.has_value()) << moved_in.error().message();
    // git runs inside sub as well, so both sides name the file from that folder and see no source
    // for the move.
    EXPECT_EQ(our_hunks(*moved_in),
              parse_unified(testing::run_shell(repo / "sub",
                                               "git show --relative --format= --no-indent-heuristic HEAD -- moved.txt")
                                .out));
    EXPECT_FALSE(moved_in->old_path.has_value());
    EXPECT_EQ(moved_in->new_content, "1\n2\n3\n");
}

TEST_F(GitFixture, BaselineModeAndUnresolvedBaseline) {
    sh(repo,
       "git init -q -b main . && printf '1\\n2\\n' > f.txt && git add f.txt && git commit -qm one && "
       "git branch base && printf '1\\n2\\n3\\n' > f.txt && git commit -qam two && printf '0\\n1\\n2\\n3\\n' > f.txt");
    auto vs_base = file_diff({}, repo, "f.txt", DiffMode::Head, "base", std::nullopt);
    ASSERT_TRUE(vs_base.has_value());
    EXPECT_EQ(our_hunks(*vs_base), parse_unified(sh(repo, "git diff --no-indent-heuristic base -- f.txt")));
    // A baseline that names nothing is refused, not taken as the empty tree.
    auto nothing = file_diff({}, repo, "f.txt", DiffMode::Head, "no-such-rev", std::nullopt);
    ASSERT_FALSE(nothing.has_value());
    EXPECT_EQ(nothing.error(),
              DaemonError::bad_request("baseline 'no-such-rev' does not resolve: revspec 'no-such-rev' not found"));
}

// A generated repository (nested folders, CRLF, non-UTF-8, binary, renames, deletions,
// untracked folders, nested ignore files, merged history): status and every changed
// file's working-tree diff agree with git.
TEST_F(GitFixture, GeneratedRepositoryAgreesWithGit) {
    // The build must define LURVIK_SOURCE_DIR, and python3 has to be on the path to run the
    // generator.
    const fs::path generator = fs::path(LURVIK_SOURCE_DIR) / "bench/gen_repo.py";
    // The fixed seed asks the generator for the same choices in each run, so that a failure can be
    // repeated.
    sh(tmp.path(), "python3 '" + generator.string() + "' repo --files 400 --changed 80 --seed 7");
    auto status = git_status(repo);
    ASSERT_TRUE(status.has_value());
    const auto [staged, unstaged] = git_rows(repo, false);
    EXPECT_EQ(our_rows(status->staged, true), staged);
    EXPECT_EQ(our_rows(status->unstaged, false), unstaged);
    // The floor keeps the loop below from passing on a handful of files, or on none, if the
    // generator comes to change less.
    EXPECT_GE(unstaged.size(), 60u);
    for (const auto& row : status->unstaged) {
        SCOPED_TRACE(row.path);
        auto payload = file_diff({}, repo, row.path, DiffMode::Workdir, "HEAD", std::nullopt);
        ASSERT_TRUE(payload.has_value());
        // Untracked rows need the /dev/null comparison, since a plain git diff would print nothing
        // for them.
        const std::string git_out =
            row.status == GitFileStatus::Untracked
                ? testing::run_shell(repo, "git diff --no-index --no-indent-heuristic /dev/null '" + row.path + "'").out
                : sh(repo, "git diff --no-indent-heuristic -- '" + row.path + "'");
        EXPECT_EQ(our_hunks(*payload), parse_unified(git_out));
    }
}

// ---------------------------------------------------------------- hunk identity

std::string sha256_of(const fs::path& dir, const std::string& printf_format) {
    // The shell's printf expands the format, so "\\n" in the C++ source becomes a line feed there.
    // A percent sign or a single quote in the text would be taken as syntax. The cuts leave the 64
    // hex digits without the file name and the newline.
    return sh(dir, "printf '" + printf_format + "' | sha256sum | cut -d' ' -f1").substr(0, 64);
}

TEST_F(GitFixture, HunkHashAndIdArePinned) {
    sh(repo,
       "git init -q -b main . && i=1; while [ $i -le 20 ]; do echo \"row $i\" >> a.txt; i=$((i+1)); done; "
       "cp a.txt b.txt && git add -A && git commit -qm base && "
       "sed -i 's/^row 10$/row ten/' a.txt b.txt && printf 'a\\nb' > new.txt");
    // The hash covers the path, a line feed and the changed lines with their signs. Context lines
    // and line numbers are not part of it. sha256sum works it out here, so the expected value does
    // not come from the daemon's own code.
    const std::string expected_a = sha256_of(tmp.path(), "a.txt\\n-row 10\\n+row ten\\n");
    auto a = file_diff({}, repo, "a.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_EQ(a->hunks.size(), 1u);
    EXPECT_EQ(a->hunks[0].hunk_hash, expected_a);
    // The id is the path, the position of the hunk in the file counted from 0, and the hash.
    EXPECT_EQ(a->hunks[0].id, "a.txt#0:" + expected_a);
    EXPECT_EQ(compute_hunk_hash("a.txt", "-row 10\n+row ten\n"), expected_a);

    // The same change in another file has another identity.
    auto b = file_diff({}, repo, "b.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    EXPECT_EQ(b->hunks[0].hunk_hash, sha256_of(tmp.path(), "b.txt\\n-row 10\\n+row ten\\n"));
    EXPECT_NE(b->hunks[0].hunk_hash, expected_a);

    // An untracked file without a final newline: one synthesized-shape hunk.
    auto n = file_diff({}, repo, "new.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_EQ(n->hunks.size(), 1u);
    EXPECT_EQ(n->hunks[0].header, "@@ -0,0 +1,2 @@");
    // The hashed text ends "+b" with a line feed although the file does not: the missing newline
    // shows in the patch text but not in the identity.
    EXPECT_EQ(n->hunks[0].hunk_hash, sha256_of(tmp.path(), "new.txt\\n+a\\n+b\\n"));
    EXPECT_EQ(n->hunks[0].patch_text,
              "diff --git a/new.txt b/new.txt\nnew file mode 100644\n--- /dev/null\n+++ b/new.txt\n"
              "@@ -0,0 +1,2 @@\n+a\n+b\n\\ No newline at end of file\n");

    // Unrelated lines moving the hunk, and a context change next to it, keep its identity;
    // the reviewed flag follows the identity.
    const ReviewedSet reviewed_a{expected_a};
    // Two new lines at the top push the old hunk down, and the edit of row 9 lands right beside
    // row 10, so the two rows become one change.
    sh(repo, "sed -i '1i inserted one\\ninserted two' a.txt && sed -i 's/^row 9$/row nine/' a.txt");
    auto moved = file_diff(reviewed_a, repo, "a.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_EQ(moved->hunks.size(), 2u);
    EXPECT_EQ(moved->hunks[0].hunk_hash, sha256_of(tmp.path(), "a.txt\\n+inserted one\\n+inserted two\\n"));
    EXPECT_NE(moved->hunks[1].hunk_hash, expected_a);  // row 9 changed inside the hunk
    // With row 9 restored it is context again, and the hunk is back to its old changed lines two
    // places further down.
    sh(repo, "sed -i 's/^row nine$/row 9/' a.txt");
    moved = file_diff(reviewed_a, repo, "a.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    ASSERT_EQ(moved->hunks.size(), 2u);
    EXPECT_EQ(moved->hunks[1].new_start, 9u);
    EXPECT_EQ(moved->hunks[1].hunk_hash, expected_a);
    // The hash is the same as before the move, but the hunk is now the second in the file. Its id
    // therefore goes from #0 to #1, which is why the reviewed flag is matched by hash.
    EXPECT_EQ(moved->hunks[1].id, "a.txt#1:" + expected_a);
    EXPECT_TRUE(moved->hunks[1].reviewed);
    EXPECT_FALSE(moved->hunks[0].reviewed);
    // Changing the hunk's own lines changes its identity.
    sh(repo, "sed -i 's/^row ten$/row TEN/' a.txt");
    // The set still holds the old hash, so the new text of row 10 is no longer covered by it and
    // the flag is gone.
    auto changed = file_diff(reviewed_a, repo, "a.txt", DiffMode::Workdir, "HEAD", std::nullopt);
    EXPECT_EQ(changed->hunks[1].hunk_hash, sha256_of(tmp.path(), "a.txt\\n-row 10\\n+row TEN\\n"));
    EXPECT_FALSE(changed->hunks[1].reviewed);
}

TEST(SynthesizedHunk, SplitsLinesAndKeepsLoneCarriageReturns) {
    // A CR goes when an LF follows it, so the first line is "a". The lone CR in "b\rc" neither
    // ends a line nor gets dropped, which leaves two lines.
    auto h = synthesize_untracked_hunk("p", "a\r\nb\rc\n", {});
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].header, "@@ -0,0 +1,2 @@");
    ASSERT_EQ(h[0].lines.size(), 2u);
    EXPECT_EQ(h[0].lines[0].content, "a");
    EXPECT_EQ(h[0].lines[1].content, "b\rc");
    EXPECT_EQ(h[0].lines[1].new_lineno, std::optional<std::uint32_t>(2));
    // Text without a final newline still makes one line, while empty text makes no hunk at all.
    EXPECT_EQ(synthesize_untracked_hunk("p", "one", {})[0].header, "@@ -0,0 +1,1 @@");
    EXPECT_TRUE(synthesize_untracked_hunk("p", "", {}).empty());
}

TEST(DiffModeForQuery, ScopeThenStagedThenBaseline) {
    using O = std::optional<std::string>;
    // A known scope decides alone, so the false given for staged has no effect here.
    EXPECT_EQ(diff_mode_for_query(O("staged"), false, false), DiffMode::Staged);
    EXPECT_EQ(diff_mode_for_query(O("head"), std::nullopt, false), DiffMode::Head);
    // Scopes are matched with their case: "Staged" is unknown and falls through to the later
    // arguments, which are unset here.
    EXPECT_EQ(diff_mode_for_query(O("Staged"), std::nullopt, false), DiffMode::Workdir);
    EXPECT_EQ(diff_mode_for_query(O("other"), true, true), DiffMode::Staged);
    // An explicit false for staged means Workdir even when there is a baseline; the baseline
    // counts when staged was not given at all.
    EXPECT_EQ(diff_mode_for_query(std::nullopt, false, true), DiffMode::Workdir);
    EXPECT_EQ(diff_mode_for_query(std::nullopt, std::nullopt, true), DiffMode::Head);
    EXPECT_EQ(diff_mode_for_query(std::nullopt, std::nullopt, false), DiffMode::Workdir);
}

TEST(BytesToText, TextRule) {
    // The second member tells whether the bytes are binary, and binary input gives back empty
    // text. Empty input is text, so the flag is what separates the two.
    EXPECT_EQ(bytes_to_text("ok\n"), (std::pair<std::string, bool>{"ok\n", false}));
    EXPECT_EQ(bytes_to_text(""), (std::pair<std::string, bool>{"", false}));
    // The length is passed because a string built from the literal alone would stop at the NUL.
    EXPECT_EQ(bytes_to_text(std::string("a\0b", 3)), (std::pair<std::string, bool>{"", true}));
    EXPECT_EQ(bytes_to_text("caf\xe9"), (std::pair<std::string, bool>{"", true}));
    // The NUL comes after 9000 other bytes and the result is still text, in line with the 8000
    // bytes that count_lines looks at.
    EXPECT_TRUE(bytes_to_text(std::string(9000, 'a') + std::string("\0", 1)).second == false);
}

}  // namespace
}  // namespace lurvik
