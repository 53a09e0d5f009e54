// Hunk and file actions held against the git CLI: the same change is made by the engine in
// one copy of a repository and by `git apply` / `git add` / `git reset` in another, and the
// index entries, the status and every file's bytes must then agree.

#include "git_ops/index/staging.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "base/disk_hash.h"
#include "base/still_wanted.h"
#include "base/text_utf8.h"
#include "git_ops/commit/commit.h"
#include "git_ops/git_ops.h"
#include "os/trash.h"
#include "testing/engine_test_support.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using proto::git::HunkActionKind;
using proto::git::HunkActionReq;
using lurvik::testing::run_shell;
using lurvik::testing::sh;
using lurvik::testing::TempDir;
using lurvik::testing::write_file;

// The outside world staging reaches: real clean-filter programs, a Trash that deletes.
SystemProcessRunner processes;
testing::DiscardingTrash discarding_trash;

std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One hunk of `git diff` output, byte-exact for git and in the form the daemon's diff hands
// to clients (no carriage returns at line ends, invalid UTF-8 replaced, a clean header).
struct HunkText {
    std::string path;
    std::string raw;
    std::string client;
    bool new_file = false;
};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        auto end = nl == std::string::npos ? text.size() : nl + 1;
        out.push_back(text.substr(start, end - start));
        start = end;
    }
    return out;
}

std::string client_line(const std::string& raw) {
    if (raw.starts_with('\\')) return raw;
    std::string body = lossy_utf8(raw.substr(1));
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.pop_back();
    return raw.substr(0, 1) + body + "\n";
}

std::vector<HunkText> split_diff(const std::string& diff) {
    std::vector<HunkText> out;
    const auto lines = lines_of(diff);
    std::string raw_header, path;
    bool new_file = false, deleted = false;
    std::size_t i = 0;
    while (i < lines.size()) {
        const std::string& line = lines[i];
        if (line.starts_with("diff --git ")) {
            raw_header = line;
            new_file = deleted = false;
            ++i;
            continue;
        }
        if (!line.starts_with("@@")) {
            raw_header += line;
            if (line.starts_with("new file mode")) new_file = true;
            if (line.starts_with("deleted file mode")) deleted = true;
            if (line.starts_with("--- a/")) path = line.substr(6, line.size() - 7);
            if (line.starts_with("+++ b/")) path = line.substr(6, line.size() - 7);
            ++i;
            continue;
        }
        std::string header_line = line;
        while (!header_line.empty() && (header_line.back() == '\n' || header_line.back() == '\r'))
            header_line.pop_back();
        HunkText h;
        h.path = path;
        h.new_file = new_file;
        h.raw = raw_header + line;
        h.client = "diff --git a/" + path + " b/" + path + "\n" + (new_file ? "new file mode 100644\n" : "") +
                   (deleted ? "deleted file mode 100644\n" : "") + "--- " + (new_file ? "/dev/null" : "a/" + path) +
                   "\n+++ " + (deleted ? "/dev/null" : "b/" + path) + "\n" + lossy_utf8(header_line) + "\n";
        std::size_t j = i + 1;
        while (j < lines.size() && !lines[j].starts_with("@@") && !lines[j].starts_with("diff --git ")) {
            h.raw += lines[j];
            h.client += client_line(lines[j]);
            ++j;
        }
        out.push_back(std::move(h));
        i = j;
    }
    return out;
}

const char* kDiff =
    "git -c diff.renames=false -c core.quotepath=off diff --no-color --no-ext-diff --no-indent-heuristic -U3";

// What must agree between the engine's copy and git's copy.
std::string repo_state(const fs::path& repo) {
    // A fixed handful of processes whatever the number of files: a loaded machine forks slowly.
    return sh(repo,
              "git ls-files -s && git status --porcelain=v1 -uall --no-renames && "
              "find . -path ./.git -prune -o -type l -printf '%p -> %l\\n' | LC_ALL=C sort && "
              "find . -path ./.git -prune -o -type f -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum --");
}

// A hunk taken out of a diff, with its header recounted as `git add -p` writes a hunk applied
// alone: the line of the side it is applied to follows from the other side's line, not from the
// hunks above it that stay out.
std::string applied_alone(const std::string& raw, bool reverse) {
    const auto at = raw.find("\n@@ -");
    if (at == std::string::npos) return raw;
    const auto close = raw.find(" @@", at + 4);
    unsigned o = 0, oc = 1, n = 0, nc = 1;
    const std::string ranges = raw.substr(at + 5, close - at - 5);
    if (std::sscanf(ranges.c_str(), "-%u,%u +%u,%u", &o, &oc, &n, &nc) != 4 &&
        std::sscanf(ranges.c_str(), "-%u +%u,%u", &o, &n, &nc) != 3 &&
        std::sscanf(ranges.c_str(), "-%u,%u +%u", &o, &oc, &n) != 3 &&
        std::sscanf(ranges.c_str(), "-%u +%u", &o, &n) != 2)
        return raw;
    // An empty side is numbered from the line before it.
    const int edge = (oc == 0 ? 1 : 0) - (nc == 0 ? 1 : 0);
    if (reverse) o = static_cast<unsigned>(static_cast<int>(n) - edge);
    else n = static_cast<unsigned>(static_cast<int>(o) + edge);
    return raw.substr(0, at + 1) + fmt::format("@@ -{},{} +{},{}", o, oc, n, nc) + raw.substr(close);
}

class Differential {
public:
    // `setup` runs in an empty folder that becomes repository "a"; "b" is a copy of it.
    explicit Differential(const std::string& setup) : trash_(dir_.path() / "trash", ::getuid()) {
        sh(dir_.path(), "mkdir a && cd a && git init -q -b main && git config core.autocrlf false && " + setup);
        sh(dir_.path(), "cp -a a b");
    }

    fs::path a() const { return dir_.path() / "a"; }
    fs::path b() const { return dir_.path() / "b"; }
    const fs::path& dir() const { return dir_.path(); }
    FreedesktopTrash& trash() { return trash_; }

    // Writes the same bytes into both copies.
    void write_both(const std::string& rel, const std::string& bytes) {
        write_file(a() / rel, bytes);
        write_file(b() / rel, bytes);
    }

    std::vector<HunkText> hunks(bool staged) const {
        return split_diff(sh(a(), std::string(kDiff) + (staged ? " --cached" : "")));
    }

    // Untracked files as whole new-file patches, as the daemon synthesises them.
    std::vector<HunkText> untracked() const {
        std::vector<HunkText> out;
        std::istringstream names(sh(a(), "git ls-files --others --exclude-standard"));
        for (std::string name; std::getline(names, name);) {
            const std::string text = read_bytes(a() / name);
            auto ls = lines_of(text);
            HunkText h;
            h.path = name;
            h.new_file = true;
            h.client = "diff --git a/" + name + " b/" + name + "\nnew file mode 100644\n--- /dev/null\n+++ b/" + name +
                       "\n@@ -0,0 +1," + std::to_string(ls.size()) + " @@\n";
            for (const auto& l : ls) h.client += client_line("+" + l);
            if (!text.empty() && !text.ends_with('\n')) h.client += "\\ No newline at end of file\n";
            out.push_back(std::move(h));
        }
        return out;
    }

    // Runs the action through the engine on "a" and through git on "b" (`oracle`, or the git
    // command for the action); both must succeed or both fail, and the two copies must agree
    // afterwards.
    void step(HunkActionKind action, const HunkText& h, const std::string& label, std::string oracle = {}) {
        HunkActionReq req{h.path, h.client, action};
        auto engine = apply_hunk_action(a(), req, processes, trash_);
        const bool head_exists = run_shell(b(), "git rev-parse -q --verify HEAD").status == 0;
        if (!oracle.empty()) {
            // the caller's command
        } else if (h.new_file) {
            if (action == HunkActionKind::Stage) {
                oracle = "git add -- '" + h.path + "'";
            } else if (action == HunkActionKind::Unstage) {
                oracle = head_exists ? "git reset -q -- '" + h.path + "'" : "git rm -q --cached -- '" + h.path + "'";
            } else {
                oracle = "rm -f -- '" + h.path + "'";
            }
        } else {
            write_file(dir() / "hunk.patch", applied_alone(h.raw, action != HunkActionKind::Stage));
            if (action == HunkActionKind::Stage) oracle = "git apply --cached ../hunk.patch";
            else if (action == HunkActionKind::Unstage) oracle = "git apply --cached -R ../hunk.patch";
            else oracle = "git apply -R ../hunk.patch";
        }
        auto git = run_shell(b(), oracle);
        ASSERT_EQ(engine.has_value(), git.status == 0)
            << label << "\nengine: " << (engine ? "ok" : engine.error().message()) << "\ngit: " << git.out
            << "\npatch:\n"
            << h.client;
        ASSERT_EQ(repo_state(a()), repo_state(b())) << label << "\npatch:\n" << h.client;
        if (engine && !(action == HunkActionKind::Discard && h.new_file)) {
            if (fs::exists(a() / h.path)) {
                EXPECT_EQ(engine->new_disk_hash, sha256_hex(read_bytes(a() / h.path))) << label;
            } else {
                EXPECT_EQ(engine->new_disk_hash, std::nullopt) << label;
            }
        }
    }

private:
    TempDir dir_;
    FreedesktopTrash trash_;
};

std::string numbered(const std::string& tag, int n, const std::string& eol = "\n") {
    std::string s;
    for (int i = 1; i <= n; ++i) s += tag + " " + std::to_string(i) + eol;
    return s;
}

// Five separated changes, several of which change the line count.
std::string five_hunks(const std::string& base) {
    auto ls = lines_of(base);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < ls.size(); ++i) {
        if (i == 0) out.push_back("inserted at top\n");
        if (i == 10) continue;  // removal
        if (i == 30) {
            out.push_back("added a\n");
            out.push_back("added b\n");
            out.push_back("added c\n");
        }
        if (i == 40 || i == 41) continue;
        out.push_back(ls[i]);
    }
    out.push_back("appended at end\n");
    std::string s;
    for (const auto& l : out) s += l;
    return s;
}

// Staging hunk k of 5 must work whatever was staged before it, and unstaging in another order too.
const std::vector<std::vector<int>> kStagingOrders = {{2, 4, 0, 3, 1}, {4, 3, 2, 1, 0}, {1, 3}};

// One test per order (the index into kStagingOrders), so that each is run and timed on its own.
class EveryOrderOfStagingFiveHunks : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryOrderOfStagingFiveHunks, AgreesWithGit) {
    const auto& order = kStagingOrders[GetParam()];
    Differential d("true");
    d.write_both("f.txt", numbered("line", 50));
    sh(d.a(), "git add f.txt && git commit -qm base");
    sh(d.b(), "git add f.txt && git commit -qm base");
    d.write_both("f.txt", five_hunks(numbered("line", 50)));
    const auto all = d.hunks(false);
    ASSERT_EQ(all.size(), 5u);
    for (int k : order) d.step(HunkActionKind::Stage, all[static_cast<std::size_t>(k)], "stage " + std::to_string(k));
    const auto staged = d.hunks(true);
    for (std::size_t k = 0; k < staged.size(); k += 2) d.step(HunkActionKind::Unstage, staged[k], "unstage");
    const auto rest = d.hunks(false);
    for (std::size_t k = rest.size(); k-- > 0;) d.step(HunkActionKind::Discard, rest[k], "discard");
}

// "Order1": the order's place in the list.
INSTANTIATE_TEST_SUITE_P(StagingDifferential, EveryOrderOfStagingFiveHunks,
                         ::testing::Range<std::size_t>(0, kStagingOrders.size()),
                         [](const auto& info) { return "Order" + std::to_string(info.param); });

// Four copies of a block, the first and third with "X" in their middle, the others with "Y":
// the third's X becomes Y. Above them 26 lines are added or removed, a copy's distance twice over,
// so the line the changed block has on one side lies at another copy on the other side.
std::string repeated_blocks(bool changed, int above) {
    std::string s = numbered("top", 3) + numbered("r", 26);
    if (changed && above < 0) s = numbered("top", 3);
    if (changed && above > 0) s += numbered("n", 26);
    for (int copy = 1; copy <= 4; ++copy) {
        const bool x = (copy == 1 || copy == 3) && !(changed && copy == 3);
        s += std::string("A\nB\nC\n") + (x ? "X\n" : "Y\n") + "D\nE\nF\n" + numbered("mid " + std::to_string(copy), 6);
    }
    return s + numbered("end", 3);
}

TEST(StagingDifferential, AHunkActedOnAloneLandsWhereGitsPatchModeLandsIt) {
    // git add -p, git reset -p and git checkout -p apply the second hunk alone: answered n, then y.
    const std::vector<std::pair<HunkActionKind, std::string>> actions = {
        {HunkActionKind::Stage, "printf 'n\\ny\\n' | git add -p f.txt"},
        {HunkActionKind::Unstage, "printf 'n\\ny\\n' | git reset -q -p f.txt"},
        {HunkActionKind::Discard, "printf 'n\\ny\\n' | git checkout -p f.txt"},
    };
    for (const int above : {26, -26}) {
        for (const auto& [action, oracle] : actions) {
            Differential d("true");
            d.write_both("f.txt", repeated_blocks(false, above));
            sh(d.a(), "git add f.txt && git commit -qm base");
            sh(d.b(), "git add f.txt && git commit -qm base");
            d.write_both("f.txt", repeated_blocks(true, above));
            const bool staged = action == HunkActionKind::Unstage;
            if (staged) {
                sh(d.a(), "git add f.txt");
                sh(d.b(), "git add f.txt");
            }
            const auto all = d.hunks(staged);
            ASSERT_EQ(all.size(), 2u);
            d.step(action, all[1], fmt::format("{} lines above, {}", above, oracle), oracle + " >/dev/null");
        }
    }
}

TEST(StagingDifferential, AHunkDiscardOfMixedLineEndsUnderSafeCrlfActsAsGitCheckoutP) {
    // core.safecrlf refuses what an add would convert for good; a discard adds nothing, and git's
    // checkout -p reads the file with its mixed line ends all the same.
    Differential d(
        "printf 'a\\nb\\nc\\nd\\n' > f.txt && git add f.txt && git commit -qm base && git config core.autocrlf true && "
        "git config core.safecrlf true");
    d.write_both("f.txt", "a\r\nB\nc\r\nd\r\n");
    const auto all = d.hunks(false);
    ASSERT_EQ(all.size(), 1u);
    d.step(HunkActionKind::Discard, all[0], "mixed line ends, core.safecrlf",
           "printf 'y\\n' | git checkout -p f.txt >/dev/null");
}

TEST(StagingDifferential, AHunkActedOnAloneUnderEndOfLineConversionLandsWhereGitLandsIt) {
    // The working file has CRLF, the index LF; the first hunk adds lines, so the second lies at
    // another line on each side and is placed in the file as the conversion reads it.
    const std::vector<std::pair<HunkActionKind, std::string>> actions = {
        {HunkActionKind::Stage, "printf 'n\\ny\\n' | git add -p f.txt"},
        {HunkActionKind::Unstage, "printf 'n\\ny\\n' | git reset -q -p f.txt"},
        {HunkActionKind::Discard, "printf 'n\\ny\\n' | git checkout -p f.txt"},
    };
    const auto crlf = [](const std::string& lf) {
        std::string s;
        for (char c : lf) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return s;
    };
    std::string changed = numbered("line", 40);
    changed.insert(changed.find("line 5\n"), "new a\nnew b\nnew c\n");
    changed.replace(changed.find("line 30\n"), 7, "LINE 30");
    for (const std::string conversion : {"git config core.autocrlf true", "echo '* text eol=crlf' > .gitattributes"}) {
        for (const auto& [action, oracle] : actions) {
            Differential d(conversion);
            d.write_both("f.txt", crlf(numbered("line", 40)));
            sh(d.a(), "git add -A && git commit -qm base");
            sh(d.b(), "git add -A && git commit -qm base");
            d.write_both("f.txt", crlf(changed));
            const bool staged = action == HunkActionKind::Unstage;
            if (staged) {
                sh(d.a(), "git add f.txt");
                sh(d.b(), "git add f.txt");
            }
            const auto all = d.hunks(staged);
            ASSERT_EQ(all.size(), 2u) << conversion;
            d.step(action, all[1], fmt::format("{}, {}", conversion, oracle), oracle + " >/dev/null");
        }
    }
}

TEST(StagingDifferential, AHunkOfAPathWithoutConflictsIsActedOnAsGitDoesWhileOtherPathsHaveThem) {
    // f.txt conflicts in a stopped merge or cherry-pick; g.txt, changed in two places, has none of
    // its own: git's patch modes act on its second hunk all the same.
    const std::vector<std::pair<HunkActionKind, std::string>> actions = {
        {HunkActionKind::Stage, "printf 'n\\ny\\n' | git add -p g.txt"},
        {HunkActionKind::Unstage, "printf 'n\\ny\\n' | git reset -q -p g.txt"},
        {HunkActionKind::Discard, "printf 'n\\ny\\n' | git checkout -p g.txt"},
    };
    const std::string branches =
        "seq 1 10 > f.txt && seq 1 40 > g.txt && git add -A && git commit -qm base && git checkout -qb side && "
        "sed -i s/5/five/ f.txt && git commit -qam side && git checkout -q main && sed -i s/5/FIVE/ f.txt && "
        "git commit -qam main && ";
    for (const std::string stop : {"git merge side", "git cherry-pick side"}) {
        for (const auto& [action, oracle] : actions) {
            Differential d(branches + "{ " + stop + " >/dev/null 2>&1 || true; } && " +
                           "sed -i 's/^3$/three/; s/^30$/thirty/' g.txt" +
                           (action == HunkActionKind::Unstage ? " && git add g.txt" : ""));
            ASSERT_EQ(sh(d.a(), "git ls-files -u | wc -l"), "3\n") << stop;
            const auto all = split_diff(
                sh(d.a(), std::string(kDiff) + (action == HunkActionKind::Unstage ? " --cached" : "") + " -- g.txt"));
            ASSERT_EQ(all.size(), 2u) << stop;
            d.step(action, all[1], fmt::format("{}, {}", stop, oracle), oracle + " >/dev/null");
        }
    }
}

TEST(StagingDifferential, AHunkOfATextWhoseNulLiesPastGitsProbeIsActedOnAsGitDoes) {
    // git reads a file as binary only for a NUL among its first 8000 bytes: one just past them is
    // text, and the hunk beside it carries the NUL on a line of its own context.
    const auto text = [](const std::string& last) {
        std::string s;
        while (s.size() < 8000) s += "line of text\n";
        s.resize(8000);
        return s + std::string(1, '\0') + "\n" + last + "\n";
    };
    const std::vector<std::pair<HunkActionKind, std::string>> actions = {
        {HunkActionKind::Stage, "printf 'y\\n' | git add -p f.txt"},
        {HunkActionKind::Unstage, "printf 'y\\n' | git reset -q -p f.txt"},
        {HunkActionKind::Discard, "printf 'y\\n' | git checkout -p f.txt"},
    };
    for (const auto& [action, oracle] : actions) {
        Differential d("true");
        d.write_both("f.txt", text("after 1"));
        sh(d.a(), "git add f.txt && git commit -qm base");
        sh(d.b(), "git add f.txt && git commit -qm base");
        d.write_both("f.txt", text("after 2"));
        const bool staged = action == HunkActionKind::Unstage;
        if (staged) {
            sh(d.a(), "git add f.txt");
            sh(d.b(), "git add f.txt");
        }
        const auto all = d.hunks(staged);
        ASSERT_EQ(all.size(), 1u) << oracle;
        ASSERT_NE(all[0].client.find('\0'), std::string::npos);
        d.step(action, all[0], oracle, oracle + " >/dev/null");
    }
}

struct FixtureFile {
    std::string name;
    std::string base;     // committed; empty name means untracked below
    std::string changed;  // working tree (empty with `remove` means deleted)
    bool remove = false;
};

TEST(StagingDifferential, SpecialFilesAgreeWithGit) {
    const std::string crlf = numbered("crlf", 30, "\r\n");
    std::string crlf_changed = crlf;
    crlf_changed.replace(crlf_changed.find("crlf 5\r\n"), 8, "CRLF five\r\nextra\r\n");
    crlf_changed.replace(crlf_changed.find("crlf 25\r\n"), 9, "");
    std::string latin = numbered("caf\xe9", 25);
    std::string latin_changed = latin;
    latin_changed.replace(latin_changed.find("caf\xe9 3\n"), 7, "d\xe9j\xe0 vu\n");
    latin_changed += "fin \xff\n";
    const std::string no_eol = numbered("n", 12) + "last";
    const std::string dashes = "-- comment one\n++ counter\nselect 1;\n" + numbered("q", 10) + "-- tail\n";
    const std::vector<FixtureFile> files = {
        {"crlf.txt", crlf, crlf_changed},
        {"latin1.txt", latin, latin_changed},
        {"noeol.txt", no_eol, numbered("n", 12) + "LAST"},
        {"noeol_add.txt", no_eol, no_eol + "\nmore"},
        {"dashes.sql", dashes, "-- comment two\n+++ plus\nselect 2;\n" + numbered("q", 10) + "--- tail\n++ x\n"},
        {"gone.txt", numbered("gone", 8), "", true},
        {"start_end.txt", numbered("se", 20), "top\n" + numbered("se", 20).substr(5) + "bottom\n"},
    };
    Differential d("true");
    for (const auto& f : files) d.write_both(f.name, f.base);
    d.write_both("renamed_from.txt", numbered("mv", 9));
    d.write_both("exec_changed.sh", numbered("e", 6));
    d.write_both("exec_gone.sh", numbered("g", 6));
    sh(d.dir(), "chmod +x a/exec_changed.sh a/exec_gone.sh b/exec_changed.sh b/exec_gone.sh");
    sh(d.a(), "git add -A && git commit -qm base");
    sh(d.b(), "git add -A && git commit -qm base");
    d.write_both("exec_changed.sh", numbered("e", 6) + "more\n");
    fs::remove(d.a() / "exec_gone.sh");
    fs::remove(d.b() / "exec_gone.sh");
    for (const auto& f : files) {
        if (f.remove) {
            fs::remove(d.a() / f.name);
            fs::remove(d.b() / f.name);
        } else {
            d.write_both(f.name, f.changed);
        }
    }
    // A staged rename (shown as a deletion and a new file), a staged new file changed again.
    sh(d.a(), "git mv renamed_from.txt renamed_to.txt");
    sh(d.b(), "git mv renamed_from.txt renamed_to.txt");
    d.write_both("added.txt", "one\ntwo\n");
    sh(d.a(), "git add added.txt");
    sh(d.b(), "git add added.txt");
    d.write_both("added.txt", "one\ntwo\nthree\n");
    d.write_both("untracked.txt", "u1\nu2");

    for (const auto& h : d.hunks(false)) d.step(HunkActionKind::Stage, h, "stage " + h.path);
    for (const auto& h : d.untracked()) d.step(HunkActionKind::Stage, h, "stage untracked " + h.path);
    for (const auto& h : d.hunks(true)) d.step(HunkActionKind::Unstage, h, "unstage " + h.path);
    for (const auto& h : d.hunks(false)) d.step(HunkActionKind::Discard, h, "discard " + h.path);
    for (const auto& h : d.untracked()) d.step(HunkActionKind::Discard, h, "discard untracked " + h.path);
    // Nothing replaced by U+FFFD anywhere.
    EXPECT_EQ(sh(d.a(), "git grep -c --cached $(printf '\\357\\277\\275') || true"), "");
}

TEST(StagingDifferential, UnbornBranchAgreesWithGit) {
    Differential d("true");
    d.write_both("f.txt", numbered("u", 20));
    sh(d.a(), "git add f.txt");
    sh(d.b(), "git add f.txt");
    d.write_both("f.txt", five_hunks(numbered("u", 50)).substr(0, 200) + numbered("u", 20));
    d.write_both("new.txt", "n\n");
    for (const auto& h : d.hunks(false)) d.step(HunkActionKind::Stage, h, "stage " + h.path);
    for (const auto& h : d.untracked()) d.step(HunkActionKind::Stage, h, "stage untracked " + h.path);
    // Without a HEAD commit every staged file is new: unstaging takes it out of the index whole.
    for (const auto& h : d.hunks(true)) d.step(HunkActionKind::Unstage, h, "unstage " + h.path);
    EXPECT_EQ(sh(d.a(), "git ls-files"), "");
}

// A small deterministic generator, so the run is the same on every machine.
struct Rng {
    std::uint64_t s;
    std::uint64_t next() {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return s;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
};

std::string random_file(Rng& r, int id) {
    const int n = 5 + static_cast<int>(r.below(40));
    const std::string eol = r.below(6) == 0 ? "\r\n" : "\n";
    std::string s;
    for (int i = 0; i < n; ++i) {
        switch (r.below(8)) {
            case 0: s += "}" + eol; break;  // repeated lines make placement ambiguous
            case 1: s += "-- note " + std::to_string(i) + eol; break;
            case 2: s += "x\xe9" + std::to_string(i) + eol; break;
            default: s += "f" + std::to_string(id) + " line " + std::to_string(i) + eol;
        }
    }
    if (r.below(5) == 0) s.resize(s.size() - eol.size());
    return s;
}

std::string random_edit(Rng& r, const std::string& text) {
    auto ls = lines_of(text);
    const std::string eol = text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::size_t edits = 1 + r.below(4);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = ls.empty() ? 0 : r.below(ls.size() + 1);
        switch (r.below(4)) {
            case 0:
                ls.insert(ls.begin() + static_cast<std::ptrdiff_t>(at), "new " + std::to_string(r.below(1000)) + eol);
                break;
            case 1:
                if (at < ls.size()) ls.erase(ls.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 2:
                if (at < ls.size()) ls[at] = "changed " + std::to_string(r.below(1000)) + eol;
                break;
            default:
                for (int k = 0; k < 3; ++k)
                    ls.insert(ls.begin() + static_cast<std::ptrdiff_t>(std::min(at, ls.size())), "++block" + eol);
        }
    }
    std::string out;
    for (const auto& l : ls) out += l;
    return out;
}

TEST(StagingDifferential, RandomisedActionsWithFixedSeedAgreeWithGit) {
    Rng r{0x5eed1234abcdULL};
    Differential d("true");
    const int kFiles = 6;
    std::map<std::string, std::string> current;
    for (int f = 0; f < kFiles; ++f) {
        const std::string name = "r" + std::to_string(f) + ".txt";
        current[name] = random_file(r, f);
        d.write_both(name, current[name]);
    }
    sh(d.a(), "git add -A && git commit -qm base");
    sh(d.b(), "git add -A && git commit -qm base");
    for (auto& [name, text] : current) {
        text = random_edit(r, text);
        d.write_both(name, text);
    }
    for (int step = 0; step < 60; ++step) {
        if (r.below(8) == 0) {  // the user edits a file again
            auto it = current.begin();
            std::advance(it, static_cast<std::ptrdiff_t>(r.below(current.size())));
            it->second = random_edit(r, read_bytes(d.a() / it->first));
            d.write_both(it->first, it->second);
        }
        const auto action = static_cast<HunkActionKind>(r.below(3));
        const auto pool = d.hunks(action == HunkActionKind::Unstage);
        if (pool.empty()) continue;
        const auto& h = pool[r.below(pool.size())];
        d.step(action, h, "step " + std::to_string(step));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// ---- whole files -------------------------------------------------------------------------

class StagingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "w";
        sh(dir_.path(), "mkdir w && cd w && git init -q -b main");
    }
    std::string index_bytes() const { return read_bytes(root_ / ".git" / "index"); }

    TempDir dir_;
    fs::path root_;
};

// With core.ignoreCase on a file system that tells case apart, git takes a file named as a tracked
// path but for case for that path: `git add` of it changes nothing, and a tracked file of it, its
// own file gone, stays as it is in the index. A name of that kind with no file matches nothing.
TEST(StagingAsGit, AFileNamedAsATrackedPathButForCaseIsStagedAsGitAddStagesIt) {
    for (const std::string path : {"a.txt", "dir/f.txt", "A.txt", "Dir/f.txt", "a.TXT", "DIR/f.txt"}) {
        SCOPED_TRACE(path);
        Differential d(
            "mkdir Dir && echo x > Dir/f.txt && echo A > A.txt && git add -A && git commit -qm a && "
            "git config core.ignoreCase true && mv Dir dir && echo a > a.txt && echo changed > A.txt");
        const auto staged = stage_files(d.a(), {path}, processes);
        const auto git = run_shell(d.b(), "git add -- '" + path + "'");
        EXPECT_EQ(staged.has_value(), git.status == 0) << (staged ? "" : staged.error().message()) << git.out;
        EXPECT_EQ(repo_state(d.a()), repo_state(d.b()));
    }
    // A discard removes no file git takes for a tracked one: `git checkout --` knows no such name.
    for (const std::string path : {"a.txt", "dir/f.txt", "A.txt", "Dir/f.txt", "a.TXT", "DIR/f.txt"}) {
        SCOPED_TRACE("discard " + path);
        Differential d(
            "mkdir Dir && echo x > Dir/f.txt && echo A > A.txt && git add -A && git commit -qm a && "
            "git config core.ignoreCase true && mv Dir dir && echo a > a.txt && echo changed > A.txt");
        const auto discarded = discard_files(d.a(), {path}, discarding_trash);
        const auto git = run_shell(d.b(), "git checkout -- '" + path + "'");
        EXPECT_EQ(discarded.has_value(), git.status == 0) << (discarded ? "" : discarded.error().message()) << git.out;
        EXPECT_EQ(repo_state(d.a()), repo_state(d.b()));
    }
}

TEST_F(StagingFiles, StagesChangedNewAndDeletedFilesLikeGitAdd) {
    sh(root_,
       "printf 'a\\n' > a.txt && printf 'd\\n' > d.txt && git add . && git commit -qm one && "
       "printf 'A\\n' > a.txt && rm d.txt && printf 'n\\n' > n.txt");
    ASSERT_TRUE(stage_files(root_, {"a.txt", "d.txt", "./n.txt"}, processes));
    EXPECT_EQ(sh(root_, "git status --porcelain"), "M  a.txt\nD  d.txt\nA  n.txt\n");
    // A path that neither the disk, the index nor HEAD knows is not found, and nothing changes.
    const std::string before = index_bytes();
    auto never = stage_files(root_, {"never.txt"}, processes);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), DaemonError::not_found("path not found: never.txt"));
    EXPECT_EQ(index_bytes(), before);
    // An empty list still succeeds.
    ASSERT_TRUE(stage_files(root_, {}, processes));
}

// A trailing "/" names a folder, as git reads it: "sub/" is the folder, "a.txt/" names nothing.
TEST_F(StagingFiles, ATrailingSlashNamesAFolderOnly) {
    sh(root_,
       "mkdir sub && printf 'a\\n' > a.txt && printf 'x\\n' > sub/x.txt && git add . && git commit -qm one && "
       "printf 'A\\n' > a.txt && printf 'X\\n' > sub/x.txt && git add . && printf 'AA\\n' > a.txt && "
       "printf 'XX\\n' > sub/x.txt");
    const std::string before = index_bytes();
    const auto error_of = [](const auto& r) { return r ? std::string("ok") : r.error().debug_string(); };
    for (const auto& error :
         {error_of(stage_files(root_, {"a.txt/"}, processes)), error_of(unstage_files(root_, {"a.txt/"})),
          error_of(discard_files(root_, {"a.txt/"}, discarding_trash))}) {
        EXPECT_EQ(error, DaemonError::bad_request("pathspec 'a.txt/' did not match any files").debug_string());
    }
    EXPECT_EQ(index_bytes(), before);
    EXPECT_EQ(read_bytes(root_ / "a.txt"), "AA\n");
    sh(root_, "cp -a . ../copy && cd ../copy && git reset -q -- sub/ && git checkout -q -- sub/");
    ASSERT_TRUE(unstage_files(root_, {"sub/"}));
    ASSERT_TRUE(discard_files(root_, {"sub/"}, discarding_trash));
    const std::string state = "git ls-files -s && git status --porcelain && cat sub/x.txt";
    EXPECT_EQ(sh(root_, state), sh(dir_.path() / "copy", state));
}

TEST_F(StagingFiles, AFailingPathLeavesTheIndexFileAsItWas) {
    sh(root_,
       "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && printf 'b\\n' > a.txt && "
       "mkfifo pipe && printf 'c\\n' > c.txt");
    const std::string before = index_bytes();
    struct Case {
        std::vector<std::string> paths;
        ErrorKind kind;
    };
    for (const auto& c : std::vector<Case>{{{"a.txt", "../outside", "c.txt"}, ErrorKind::Forbidden},
                                           {{"a.txt", "pipe", "c.txt"}, ErrorKind::BadRequest},
                                           {{"a.txt", "/c.txt", "c.txt"}, ErrorKind::Forbidden},
                                           {{"a.txt", "", "c.txt"}, ErrorKind::BadRequest}}) {
        auto r = stage_files(root_, c.paths, processes);
        ASSERT_FALSE(r) << c.paths[1];
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
        EXPECT_EQ(index_bytes(), before) << c.paths[1];
    }
}

TEST_F(StagingFiles, ADanglingTrackedLinkIsStagedAsTheLink) {
    sh(root_,
       "printf 't\\n' > target.txt && ln -s target.txt link && git add . && git commit -qm one && "
       "rm link && ln -s missing.txt link");
    ASSERT_TRUE(stage_files(root_, {"link"}, processes));
    const std::string entry = sh(root_, "git ls-files -s link");
    EXPECT_TRUE(entry.starts_with("120000 ")) << entry;
    EXPECT_EQ(sh(root_, "git cat-file -p :link"), "missing.txt");
}

TEST_F(StagingFiles, UnstageResetsToHeadOrEmptiesAnUnbornIndex) {
    // Unborn branch: the entries leave the index, the files stay.
    sh(root_, "printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add .");
    ASSERT_TRUE(unstage_files(root_, {"a.txt"}));
    EXPECT_EQ(sh(root_, "git status --porcelain"), "A  b.txt\n?? a.txt\n");
    ASSERT_TRUE(unstage_files(root_, {}));  // nothing to reset against: nothing to refuse

    sh(root_, "git add . && git commit -qm one && printf 'A\\n' > a.txt && printf 'n\\n' > n.txt && git add .");
    ASSERT_TRUE(unstage_files(root_, {"a.txt", "n.txt"}));
    EXPECT_EQ(sh(root_, "git status --porcelain"), " M a.txt\n?? n.txt\n");
    EXPECT_EQ(read_bytes(root_ / "n.txt"), "n\n");
    auto empty = unstage_files(root_, {});
    ASSERT_FALSE(empty);
    EXPECT_TRUE(empty.error().message().starts_with("git error: ")) << empty.error().message();
}

// f.txt changed on a branch and on main, merged: a conflict.
constexpr const char* kConflict =
    "git checkout -qb side && sed -i s/5/five/ f.txt && git commit -qam side && git checkout -q main && "
    "sed -i s/5/FIVE/ f.txt && git commit -qam main && (git merge side >/dev/null 2>&1 || true)";

TEST(UnstageAsGitReset, LeavesTheIndexAsGitResetLeavesItForEveryKindOfEntry) {
    struct Case {
        const char* name;
        std::string change;  // run after the base commit (none when `unborn`)
        std::vector<std::string> paths;
        bool unborn = false;
    };
    const std::vector<Case> cases = {
        {"file replaced by a link", "rm f.txt && ln -s target f.txt && git add f.txt", {"f.txt"}},
        {"link replaced by a file", "rm link && echo text > link && git add link", {"link"}},
        {"file replaced by a folder", "rm f.txt && mkdir f.txt && echo in > f.txt/in && git add -A", {"f.txt"}},
        {"file replaced by a folder, both named",
         "rm f.txt && mkdir f.txt && echo in > f.txt/in && git add -A",
         {"f.txt", "f.txt/in"}},
        {"file replaced by a folder, the file in it named",
         "rm f.txt && mkdir f.txt && echo in > f.txt/in && git add -A",
         {"f.txt/in"}},
        {"folder replaced by a file", "rm -r d && echo flat > d && git add -A", {"d"}},
        {"link replaced by a folder", "rm link && mkdir link && echo in > link/in && git add -A", {"link"}},
        {"executable bit", "chmod +x f.txt && git add f.txt", {"f.txt"}},
        {"intent to add", "echo n > n.txt && git add -N n.txt", {"n.txt"}},
        {"a folder of new files, unborn", "mkdir -p e/f && echo 1 > e/1 && echo 2 > e/f/2 && git add -A", {"e"}, true},
        // git keeps what the conflict was (resolve-undo): `git checkout -m` makes it again.
        {"an unmerged path", kConflict, {"f.txt"}},
        {"an unmerged path its folder names", kConflict, {"."}},
        {"a path deleted on one side, modified on the other",
         "git checkout -qb side && git rm -q f.txt && git commit -qm side && git checkout -q main && "
         "sed -i s/5/FIVE/ f.txt && git commit -qam main && (git merge side >/dev/null 2>&1 || true)",
         {"f.txt"}},
        {"a resolved conflict staged", std::string(kConflict) + " && echo both > f.txt && git add f.txt", {"f.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path git = dir.path() / "git";
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && git config core.autocrlf false && "
           "seq 1 10 > f.txt && echo x > f.txt-x && ln -s f.txt link && mkdir d && echo g > d/g && "
           "echo t > target" +
               std::string(c.unborn ? "" : " && git add -A && git commit -qm base"));
        // Opened and its index read before the change, as a daemon keeps it.
        auto repo = open_repo(ours);
        ASSERT_TRUE(repo);
        proto::git::GitStatusSummary before;
        ASSERT_TRUE(read_status_changes(repo->get(), before));
        sh(ours, c.change + " && cp -a ../ours ../git");
        std::string quoted;
        for (const auto& p : c.paths) quoted += " '" + p + "'";
        sh(git, "git reset -q --" + quoted + " || true");
        auto r = unstage_files(repo->get(), ours, c.paths);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(sh(ours, "git ls-files -s --resolve-undo"), sh(git, "git ls-files -s --resolve-undo"));
        EXPECT_EQ(sh(ours, "git status --porcelain=v1 -uall"), sh(git, "git status --porcelain=v1 -uall"));
        const std::string remade = "git checkout -m -- . 2>&1; git ls-files -s; git status --porcelain=v1 -uall";
        EXPECT_EQ(sh(ours, remade), sh(git, remade));
    }
}

TEST(StageAsGitAdd, AnUnmergedPathIsStagedAsGitAddStagesItWhateverNamesIt) {
    // d/c.txt conflicts in a stopped merge; d/e.txt beside it is changed.
    const std::string merge =
        "mkdir d && seq 1 10 > d/c.txt && seq 1 5 > d/e.txt && git add -A && git commit -qm base && "
        "git checkout -qb side && sed -i s/5/five/ d/c.txt && git commit -qam side && git checkout -q main && "
        "sed -i s/5/FIVE/ d/c.txt && git commit -qam main && (git merge side >/dev/null 2>&1 || true) && "
        "echo e >> d/e.txt";
    struct Case {
        const char* name;
        std::string change;  // run once the merge stopped
        const char* path;
    };
    const std::vector<Case> cases = {
        {"deleted, its folder named", "rm d/c.txt", "d"},
        {"deleted, the top named", "rm d/c.txt", "."},
        {"deleted, named", "rm d/c.txt", "d/c.txt"},
        {"resolved, its folder named", "seq 1 10 > d/c.txt", "d"},
        {"left with its markers, the top named", "true", "."},
        {"deleted with its folder, the folder named", "rm -r d", "d"},
    };
    for (const auto& c : cases) {
        // `git add <path>` and `git add -A <path>` stage a removal alike.
        for (const char* oracle : {"git add -A -- ", "git add -- "}) {
            SCOPED_TRACE(std::string(c.name) + ", " + oracle);
            TempDir dir;
            const fs::path ours = dir.path() / "ours";
            const fs::path git = dir.path() / "git";
            sh(dir.path(), "mkdir ours && cd ours && git init -q -b main && git config core.autocrlf false && " +
                               merge + " && " + c.change + " && cp -a ../ours ../git");
            ASSERT_NE(sh(ours, "git ls-files -u"), "");
            const auto by_git = run_shell(git, oracle + std::string(c.path));
            auto r = stage_files(ours, {c.path}, processes);
            ASSERT_EQ(r.has_value(), by_git.status == 0) << (r ? "" : r.error().message()) << by_git.out;
            EXPECT_EQ(sh(ours, "git ls-files -s --resolve-undo"), sh(git, "git ls-files -s --resolve-undo"));
            EXPECT_EQ(sh(ours, "git status --porcelain=v1 -uall"), sh(git, "git status --porcelain=v1 -uall"));
        }
    }
}

TEST_F(StagingFiles, UnstagingARenamesNewPathUnstagesItsOldPathToo) {
    struct Case {
        const char* name;
        const char* change;  // run after the commit, before `git add -A`
        const char* unstaged;
        const char* status_after;
        const char* still_staged = "M\tother.txt\n";
    };
    const Case cases[] = {
        {"pure rename", "mv src/util.cc src/util_renamed.cc", "src/util_renamed.cc",
         " D src/util.cc\n?? src/util_renamed.cc\n"},
        {"rename with edits", "mv src/util.cc src/util2.cc && printf 'line 3 edited\\n' >> src/util2.cc",
         "src/util2.cc", " D src/util.cc\n?? src/util2.cc\n"},
        {"into another folder", "mkdir lib && mv src/util.cc lib/util.cc", "lib/util.cc", " D src/util.cc\n?? lib/\n"},
        {"the new file's folder", "mkdir lib && mv src/util.cc lib/util.cc", "lib", " D src/util.cc\n?? lib/\n"},
        // The old name read as a pattern would match src/a.cc, whose staged change must stay.
        {"pattern characters in the old name", "mv 'src/[ab]*.cc' src/plain.cc && echo 61 >> src/a.cc", "src/plain.cc",
         " D src/[ab]*.cc\nM  src/a.cc\n?? src/plain.cc\n", "M\tother.txt\nM\tsrc/a.cc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir.path();
        sh(root,
           "git init -q -b main && mkdir src && seq 1 20 > src/util.cc && seq 21 40 > 'src/[ab]*.cc' && "
           "seq 41 60 > src/a.cc && printf 'o\\n' > other.txt && git add -A && git commit -qm one && "
           "printf 'O\\n' > other.txt");
        sh(root, std::string(c.change) + " && git add -A");
        ASSERT_NE(sh(root, "git diff --cached --name-status"), "") << "no staged change to undo";
        ASSERT_TRUE(unstage_files(root, {c.unstaged}));
        // The other staged change stays staged; nothing of the rename does.
        EXPECT_EQ(sh(root, "git diff --cached --name-status"), c.still_staged);
        EXPECT_EQ(sh(root, "git status --porcelain -- src lib"), c.status_after);
    }
}

TEST_F(StagingFiles, DiscardRestoresTrackedFilesAndTrashesUntrackedOnes) {
    sh(root_,
       "printf 'a\\n' > a.txt && git add . && git commit -qm one && printf 'A\\n' > a.txt && "
       "printf 'u\\n' > u.txt");
    FreedesktopTrash trash(dir_.path() / "Trash", ::getuid());
    // A path nothing knows refuses the call before any path is acted on.
    auto refused = discard_files(root_, {"a.txt", "u.txt", "not-there.txt"}, trash);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), DaemonError::not_found("path not found: not-there.txt"));
    EXPECT_EQ(read_bytes(root_ / "a.txt"), "A\n");
    EXPECT_EQ(read_bytes(root_ / "u.txt"), "u\n");
    auto r = discard_files(root_, {"a.txt", "u.txt"}, trash);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->discarded, 2u);
    EXPECT_FALSE(r->stopped_by);
    EXPECT_EQ(read_bytes(root_ / "a.txt"), "a\n");
    EXPECT_FALSE(fs::exists(root_ / "u.txt"));
    EXPECT_EQ(read_bytes(dir_.path() / "Trash" / "files" / "u.txt"), "u\n");
    const std::string info = read_bytes(dir_.path() / "Trash" / "info" / "u.txt.trashinfo");
    EXPECT_TRUE(info.starts_with("[Trash Info]\nPath=" + (root_ / "u.txt").string() + "\nDeletionDate=")) << info;
    EXPECT_EQ(sh(root_, "git status --porcelain"), "");
}

TEST_F(StagingFiles, DiscardRefusesWhereGitCheckoutRefusesAndChangesNothing) {
    // A merge stopped on conflicts with half-resolved work, an ignored file, an untracked folder.
    sh(root_,
       "printf 'base\\n' > c.txt && mkdir d && printf 'base\\n' > d/c.txt && printf 'ig.log\\n' > .gitignore && "
       "git add . && git commit -qm base && git checkout -qb other && printf 'theirs\\n' | tee c.txt > d/c.txt && "
       "git commit -qam theirs && git checkout -q main && printf 'ours\\n' | tee c.txt > d/c.txt && "
       "git commit -qam ours && (git merge -q other >/dev/null 2>&1 || true) && "
       "printf 'half resolved\\n' | tee c.txt > d/c.txt && printf 'log\\n' > ig.log && mkdir u && "
       "printf 'u\\n' > u/f.txt");
    const char* state = "git ls-files -s && git status --porcelain -uall --ignored && cat c.txt d/c.txt ig.log u/f.txt";
    const std::string before = sh(root_, state);
    FreedesktopTrash trash(dir_.path() / "Trash", ::getuid());
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"c.txt", "path 'c.txt' is unmerged"},
        {"d", "path 'd/c.txt' is unmerged"},
        {"ig.log", "pathspec 'ig.log' did not match any file(s) known to git"},
        {"u", "pathspec 'u' did not match any file(s) known to git"},
    };
    for (const auto& [path, why] : cases) {
        sh(dir_.path(), "rm -rf g && cp -a w g");
        const auto git = run_shell(dir_.path() / "g", "git checkout -- " + path);
        EXPECT_NE(git.status, 0) << path;
        EXPECT_NE(git.out.find(why), std::string::npos) << git.out;
        auto r = discard_files(root_, {path}, trash);
        ASSERT_FALSE(r) << path;
        EXPECT_EQ(r.error(), DaemonError::from_git_message(why));
        EXPECT_EQ(sh(root_, state), before) << path;
    }
    // Nor is a hunk of the conflicted file discarded (git checkout -p passes it over).
    const std::string patch =
        "diff --git a/c.txt b/c.txt\n--- a/c.txt\n+++ b/c.txt\n@@ -1 +1 @@\n-ours\n+half resolved\n";
    auto hunk = apply_hunk_action(root_, {"c.txt", patch, HunkActionKind::Discard}, processes, trash);
    ASSERT_FALSE(hunk);
    EXPECT_EQ(hunk.error(), DaemonError::from_git_message("path 'c.txt' is unmerged"));
    EXPECT_EQ(sh(root_, state), before);
}

// Repositories with entries git leaves alone (left out by sparse patterns, marked skip-worktree or
// assume-unchanged), and the file actions taken on them in turn.
namespace left_alone {
enum Action { Stage, Discard, Unstage };
struct Step {
    Action action;
    std::string path;
};
struct Shape {
    std::string script;  // after a commit of f1..f4.txt and d/1..4
    std::vector<Step> steps;
    std::string hunk_path;  // a file whose hunk is neither staged nor discarded (if any)
};
const std::vector<Shape>& shapes() {
    static const std::vector<Shape> all = {
        // A sparse checkout leaving d/ out.
        {"git sparse-checkout set --no-cone '/*' '!/d/'",
         {{Stage, "d/1"}, {Stage, "d"}, {Discard, "d/1"}, {Discard, "d"}, {Stage, "f1.txt"}},
         "d/2"},
        // Files back in the folder it leaves out: a new one, an edited one taken back by git;
        // git adds neither (nor the folder), and restores the edited one.
        {"git sparse-checkout set --no-cone '/*' '!/d/' && mkdir d && echo n > d/new && echo x > d/1 && "
         "echo x >> f1.txt",
         {{Stage, "d/new"}, {Stage, "d/1"}, {Stage, "d"}, {Stage, "f1.txt"}, {Discard, "d/1"}},
         ""},
        // A folder partly in the patterns, with an entry edited, one deleted and a new one the
        // patterns leave out: git stages, unstages and restores the others, and passes over the
        // entries left out (staging the folder fails, naming the new file, after the rest is staged).
        {"git sparse-checkout set --no-cone '/*' '!/d/' '/d/1' '/d/2' && echo x >> d/1 && rm d/2 && echo n > d/new",
         {{Stage, "d"}, {Unstage, "d"}, {Discard, "d"}, {Stage, "d"}},
         ""},
        // The folder the patterns leave out gone, one of its entries no longer marked: git stages
        // nothing of it and names the folder.
        {"git sparse-checkout set --no-cone '/*' '!/d/' && git update-index --no-skip-worktree d/1",
         {{Stage, "d"}, {Unstage, "d"}, {Discard, "d"}},
         ""},
        // A file staged in the place of the folder the patterns leave out, then gone and back.
        {"git sparse-checkout set --no-cone '/*' '!/d/' && echo x > d && git add d",
         {{Discard, "d"}, {Unstage, "d"}, {Stage, "d"}, {Discard, "d"}},
         ""},
        // The same in cone mode, which keeps the top folder's files only.
        {"git sparse-checkout set --cone && mkdir d && echo n > d/new && echo x >> f1.txt",
         {{Stage, "d/new"}, {Stage, "f1.txt"}},
         ""},
        // Cone mode keeping d/in whole and d's own files: new files in, beside and out of it.
        {"git sparse-checkout set --cone d/in && mkdir -p d/in/deep d/out && echo n | tee d/in/new d/in/deep/new "
         "d/out/new > d/new && echo x >> f1.txt",
         {{Stage, "d/out/new"},
          {Stage, "d/out"},
          {Stage, "d/in/deep"},
          {Stage, "d/new"},
          {Stage, "d/in"},
          {Stage, "d"},
          {Stage, "f1.txt"}},
         ""},
        // A folder with a changed, a deleted, a new and an ignored file, and one deleted whole.
        {"mkdir d/sub && echo n > d/sub/n && echo x >> d/1 && rm d/2 && echo '*.log' > .gitignore && "
         "echo l > d/x.log && echo 5 > d/5 && mkdir e && echo e > e/1 && git add e && git commit -qm e && rm -r e",
         {{Stage, "d"}, {Stage, "e"}},
         ""},
        // Staged edits marked afterwards, one skip-worktree with its file gone, one assume-unchanged.
        {"echo x | tee -a f1.txt >> f2.txt && git add f1.txt f2.txt && git update-index --skip-worktree f1.txt && "
         "rm f1.txt && git update-index --assume-unchanged f2.txt",
         {{Unstage, "f1.txt"}, {Unstage, "f2.txt"}},
         ""},
        // An edit under skip-worktree and one under assume-unchanged, and an edit made executable
        // where the repository does not trust file modes.
        // f4.txt goes through an outside clean filter.
        {"git update-index --skip-worktree f1.txt && git update-index --assume-unchanged f2.txt && "
         "git config core.filemode false && echo x | tee -a f1.txt f2.txt f4.txt >> f3.txt && chmod +x f3.txt f4.txt && "
         "git config filter.cat.clean cat && echo 'f4.txt filter=cat' > .gitattributes",
         {{Stage, "f1.txt"},
          {Stage, "f2.txt"},
          {Stage, "f3.txt"},
          {Stage, "f4.txt"},
          {Discard, "f1.txt"},
          {Discard, "f2.txt"}},
         "f1.txt"},
    };
    return all;
}
}  // namespace left_alone

// One test per shape (the index into left_alone::shapes()), so that each is run and timed on its own.
class EntriesGitLeavesAlone : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EntriesGitLeavesAlone, AreStagedAndDiscardedAsGitDoes) {
    using namespace left_alone;
    const Shape& shape = shapes()[GetParam()];
    const char* state =
        "git ls-files -s -v && git status --porcelain -uall && (cat f1.txt f2.txt f3.txt 2>&1 || true) && ls";
    TempDir dir;
    const fs::path root = dir.path() / "w";
    sh(dir.path(),
       "mkdir -p w/d && cd w && git init -q -b main && for i in 1 2 3 4; do echo $i > f$i.txt; "
       "echo $i > d/$i; done && git add -A && git commit -qm base && " +
           shape.script);
    FreedesktopTrash trash(dir.path() / "Trash", ::getuid());
    for (const Step& step : shape.steps) {
        const char* git_command[] = {"git add -- ", "git checkout -- ", "git reset -q -- "};
        const std::string label = shape.script + ": " + git_command[step.action] + step.path;
        sh(dir.path(), "rm -rf g && cp -a w g");
        const auto git = run_shell(dir.path() / "g", git_command[step.action] + step.path);
        const bool engine = step.action == Stage     ? stage_files(root, {step.path}, processes).has_value()
                            : step.action == Discard ? discard_files(root, {step.path}, trash).has_value()
                                                     : unstage_files(root, {step.path}).has_value();
        EXPECT_EQ(engine, git.status == 0) << label << "\n" << git.out;
        EXPECT_EQ(sh(root, state), sh(dir.path() / "g", state)) << label;
    }
    // Nor is a hunk of a file git does not compare staged or discarded.
    const std::string& p = shape.hunk_path;
    if (p.empty()) return;
    const std::string patch = fmt::format("diff --git a/{0} b/{0}\n--- a/{0}\n+++ b/{0}\n@@ -1 +1,2 @@\n 1\n+x\n", p);
    const std::string before = sh(root, state);
    for (const auto action : {HunkActionKind::Stage, HunkActionKind::Discard})
        EXPECT_FALSE(apply_hunk_action(root, {p, patch, action}, processes, trash)) << p;
    EXPECT_EQ(sh(root, state), before);
}

// "Shape3": the shape's place in the table.
INSTANTIATE_TEST_SUITE_P(StagingAsGit, EntriesGitLeavesAlone,
                         ::testing::Range<std::size_t>(0, left_alone::shapes().size()),
                         [](const auto& info) { return "Shape" + std::to_string(info.param); });

// Staging or unstaging many paths for a client that has gone stops between them and writes no
// index: the request is answered to nobody.
TEST(StagingAsGit, WorkForAClientThatHasGoneStopsBeforeTheIndexIsWritten) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main && echo x > keep && git add keep && git commit -qm base && mkdir d && "
       "for i in $(seq 1 200); do echo $i > d/$i; done");
    for (const bool stage : {true, false}) {
        const std::string before = sh(dir.path(), "git ls-files -s");
        {
            const StillWantedScope gone([] { return false; });
            auto done = stage ? stage_files(dir.path(), {"d"}, processes) : unstage_files(dir.path(), {"d"});
            ASSERT_FALSE(done.has_value()) << stage;
            EXPECT_NE(done.error().message().find("nobody waits"), std::string::npos) << done.error().message();
        }
        EXPECT_EQ(sh(dir.path(), "git ls-files -s"), before) << stage;
        // With its client there, the same work is done.
        ASSERT_TRUE(stage ? stage_files(dir.path(), {"d"}, processes) : unstage_files(dir.path(), {"d"}));
        EXPECT_NE(sh(dir.path(), "git ls-files -s"), before) << stage;
    }
}

// What a negation without wildcards in a folder's .gitignore takes back from a rule above it (which
// libgit2 drops) is staged as `git add` stages it, named or in a folder, and discarded as the
// untracked file it is.
TEST(StagingAsGit, WhatANegationTakesBackFromAnIgnoreRuleAboveIsStagedAsGitAdd) {
    const char* state = "git ls-files -s && git status --porcelain -uall";
    for (const std::string path : {"sub", "sub/x.log", "sub/out"}) {
        TempDir dir;
        const fs::path root = dir.path() / "w";
        sh(dir.path(),
           "mkdir w && cd w && git init -q -b main && printf '*.log\\nout/\\n' > .gitignore && mkdir -p sub/out && "
           "printf '!x.log\\n!out/\\n' > sub/.gitignore && git add -A && git commit -qm base && "
           "echo x | tee sub/x.log sub/y.log sub/out/o.txt > top.log && cp -a . ../g");
        const auto git = run_shell(dir.path() / "g", "git add -- " + path);
        ASSERT_EQ(git.status, 0) << git.out;
        ASSERT_TRUE(stage_files(root, {path}, processes).has_value()) << path;
        EXPECT_EQ(sh(root, state), sh(dir.path() / "g", state)) << path;
    }
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main && echo '*.log' > .gitignore && mkdir sub && echo '!x.log' > sub/.gitignore && "
       "git add -A && git commit -qm base && echo x | tee sub/x.log > sub/y.log");
    FreedesktopTrash trash(dir.path() / "Trash", ::getuid());
    ASSERT_TRUE(discard_files(dir.path(), {"sub/x.log"}, trash).has_value());
    EXPECT_FALSE(fs::exists(dir.path() / "sub" / "x.log"));
    EXPECT_FALSE(discard_files(dir.path(), {"sub/y.log"}, trash).has_value());
    EXPECT_TRUE(fs::exists(dir.path() / "sub" / "y.log"));
}

// A sparse-checkout file larger than this program reads patterns from: git reads it whole and
// refuses a path its patterns leave out. Staging and unstaging are refused, naming the file, and
// never done without the patterns.
TEST(StagingAsGit, SparsePatternsTooLargeToReadRefuseTheWork) {
    TempDir dir;
    const fs::path root = dir.path() / "w";
    sh(dir.path(),
       "mkdir -p w/d && cd w && git init -q -b main && echo 1 > f1.txt && echo 1 > d/1 && git add -A && "
       "git commit -qm base && git sparse-checkout set --no-cone '/*' '!/d/' && mkdir -p d && echo n > d/new && "
       "echo x >> f1.txt && git add f1.txt && { printf '#'; head -c 101M /dev/zero | tr '\\0' x; echo; } >> "
       ".git/info/sparse-checkout");
    const char* state = "git ls-files -s -v && git status --porcelain -uall";
    const std::string before = sh(root, state);
    const std::string why = (root / ".git/info/sparse-checkout").string() +
                            " is larger than 100 MiB: its sparse-checkout patterns are not read, so nothing is staged "
                            "or unstaged past them";
    auto staged = stage_files(root, {"d/new"}, processes);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), DaemonError::conflict(why));
    auto unstaged = unstage_files(root, {"f1.txt"});
    ASSERT_FALSE(unstaged);
    EXPECT_EQ(unstaged.error(), DaemonError::conflict(why));
    EXPECT_EQ(sh(root, state), before);
    EXPECT_NE(run_shell(root, "git add -- d/new").status, 0);
}

// A path marked with `git add -N` holds the empty blob in the index until it is staged. A
// restore writes that empty file and leaves the mark, so the next commit leaves the path out;
// an unstage drops the entry. Each as git does on a copy, the commit after it too.
TEST(StagingAsGit, IntentToAddPathsKeepTheirMarkThroughARestore) {
    enum Action { Discard, Unstage };
    struct Case {
        const char* name;
        const char* script;  // after a commit of f.txt
        Action action;
        const char* path;
    };
    const Case cases[] = {
        {"a new file restored", "echo hello > n.txt && git add -N n.txt", Discard, "n.txt"},
        {"by its folder, beside a tracked edit",
         "mkdir d && echo t > d/t.txt && git add d && git commit -qm t && echo n > d/n.txt && git add -N d/n.txt && "
         "echo x >> d/t.txt",
         Discard, "d"},
        {"a path HEAD holds, marked again", "git rm -q --cached f.txt && git add -N f.txt && echo y >> f.txt", Discard,
         "f.txt"},
        {"an empty file restored", ": > e.txt && git add -N e.txt", Discard, "e.txt"},
        {"a deleted file restored", "echo hello > n.txt && git add -N n.txt && rm n.txt", Discard, "n.txt"},
        {"a new file unstaged", "echo hello > n.txt && git add -N n.txt", Unstage, "n.txt"},
    };
    const char* state =
        "git status --porcelain=v2 -uall && git ls-files -s && git diff --cached --name-status && "
        "for f in $(git ls-files) n.txt; do [ -f $f ] && printf '%s: ' $f && cat $f; done; true";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path root = dir.path() / "w";
        const fs::path git = dir.path() / "g";
        sh(dir.path(),
           std::string(
               "mkdir w && cd w && git init -q -b main && git config user.name R && "
               "git config user.email r@example.org && echo f > f.txt && git add -A && git commit -qm base && ") +
               c.script + " && cp -a ../w ../g");
        FreedesktopTrash trash(dir.path() / "Trash", ::getuid());
        const bool engine = c.action == Discard ? discard_files(root, {c.path}, trash).has_value()
                                                : unstage_files(root, {c.path}).has_value();
        const auto by_git =
            run_shell(git, std::string(c.action == Discard ? "git restore -- " : "git reset -q -- ") + c.path);
        EXPECT_EQ(engine, by_git.status == 0) << by_git.out;
        EXPECT_EQ(sh(root, state), sh(git, state));
        auto made = create_commit(root, {"next", false}, processes);
        const auto git_made = run_shell(git, "git commit -qm next");
        ASSERT_EQ(made.has_value(), git_made.status == 0) << (made ? made->sha : made.error().message());
        EXPECT_EQ(sh(root, "git show --name-status --format= HEAD"), sh(git, "git show --name-status --format= HEAD"));
        EXPECT_EQ(sh(root, state), sh(git, state));
    }
}

// Where the file system has no links (core.symlinks=false) a tracked link is a plain file holding
// its target: staging it changed keeps it a link, as `git add` does, and so does a hunk.
TEST_F(StagingFiles, LinkKeptALinkWithoutSymlinksAsGitAdd) {
    sh(root_,
       "printf 'x\\n' > target && ln -s target l && ln -s target m && git add . && git commit -qm one && "
       "git config core.symlinks false && rm l m && printf other > l && printf other > m && cp -a . ../g");
    const fs::path twin = dir_.path() / "g";
    ASSERT_TRUE(stage_files(root_, {"l"}, processes));
    const std::string patch = sh(root_, "git diff -- m");
    ASSERT_TRUE(apply_hunk_action(root_, {"m", patch, HunkActionKind::Stage}, processes, discarding_trash));
    sh(twin, "git add l m");
    EXPECT_EQ(sh(root_, "git ls-files -s"), sh(twin, "git ls-files -s"));
    EXPECT_EQ(sh(root_, "git status --porcelain"), sh(twin, "git status --porcelain"));
}

TEST_F(StagingFiles, DiscardTakesNamesLiterallyAndConfinesTrackedPaths) {
    sh(root_,
       "printf 'a\\n' > a.md && printf 's\\n' > '*.md' && git add . && git commit -qm one && "
       "printf 'A\\n' > a.md && printf 'S\\n' > '*.md'");
    FreedesktopTrash trash(dir_.path() / "Trash", ::getuid());
    ASSERT_TRUE(discard_files(root_, {"*.md"}, trash));
    EXPECT_EQ(read_bytes(root_ / "*.md"), "s\n");
    EXPECT_EQ(read_bytes(root_ / "a.md"), "A\n");
    // A folder's name still stands for the files below it, as with git checkout.
    sh(root_,
       "mkdir -p docs/x && printf 'd\n' > docs/x/d.txt && git add docs && git commit -qm two && "
       "printf 'D\n' > docs/x/d.txt");
    ASSERT_TRUE(discard_files(root_, {"docs"}, trash));
    EXPECT_EQ(read_bytes(root_ / "docs" / "x" / "d.txt"), "d\n");
    auto escape = discard_files(root_, {"../w/a.md"}, trash);
    ASSERT_FALSE(escape);
    EXPECT_EQ(escape.error().kind(), ErrorKind::Forbidden);
    EXPECT_EQ(read_bytes(root_ / "a.md"), "A\n");
}

TEST_F(StagingFiles, WhatCountsAsUntrackedMatchesGitStatus) {
    sh(root_,
       "printf 'build/\\n*.log\\n' > .gitignore && printf 'k\\n' > keep.txt && git add . && git commit -qm one && "
       "mkdir -p build newdir/deeper && printf 'o\\n' > build/out.txt && printf 'l\\n' > run.log && "
       "printf 'n\\n' > newdir/deeper/n.txt && ln -s keep.txt link");
    ASSERT_EQ(sh(root_, "git status --porcelain -uall --ignored"),
              "?? link\n?? newdir/deeper/n.txt\n!! build/out.txt\n!! run.log\n");
    FreedesktopTrash trash(dir_.path() / "Trash", ::getuid());
    // Ignored files are not untracked, and a folder is never taken for an untracked file: the index
    // holds nothing of them, so they are refused and stay.
    for (const char* path : {"build/out.txt", "run.log", "newdir"}) EXPECT_FALSE(discard_files(root_, {path}, trash));
    EXPECT_TRUE(fs::exists(root_ / "build" / "out.txt"));
    EXPECT_TRUE(fs::exists(root_ / "run.log"));
    EXPECT_TRUE(fs::exists(root_ / "newdir" / "deeper" / "n.txt"));
    // An untracked file deep in an untracked folder, and an untracked link: the link itself
    // goes to the Trash, not the file it points to.
    ASSERT_TRUE(discard_files(root_, {"newdir/deeper/n.txt", "link"}, trash));
    EXPECT_FALSE(fs::exists(root_ / "newdir" / "deeper" / "n.txt"));
    EXPECT_FALSE(fs::is_symlink(root_ / "link"));
    EXPECT_TRUE(fs::is_symlink(dir_.path() / "Trash" / "files" / "link"));
    EXPECT_EQ(read_bytes(root_ / "keep.txt"), "k\n");
    // A hunk discard on an ignored file reverses the hunk in place instead of trashing the file.
    const std::string patch = "diff --git a/run.log b/run.log\n--- a/run.log\n+++ b/run.log\n@@ -1 +1 @@\n-x\n+l\n";
    ASSERT_TRUE(apply_hunk_action(root_, {"run.log", patch, HunkActionKind::Discard}, processes, trash));
    EXPECT_EQ(read_bytes(root_ / "run.log"), "x\n");
    // A hunk that adds an ignored file whole (as its diff shows it) is refused as git's clean and
    // checkout -p leave it: it is not untracked.
    const std::string whole =
        "diff --git a/build/out.txt b/build/out.txt\nnew file mode 100644\n--- /dev/null\n+++ b/build/out.txt\n"
        "@@ -0,0 +1 @@\n+o\n";
    EXPECT_FALSE(apply_hunk_action(root_, {"build/out.txt", whole, HunkActionKind::Discard}, processes, trash));
    EXPECT_EQ(read_bytes(root_ / "build" / "out.txt"), "o\n");
}

TEST_F(StagingFiles, HunkOfAFileNewInTheIndexUnstagesTheWholeFile) {
    sh(root_,
       "printf 'k\\n' > keep.txt && git add . && git commit -qm one && printf 'a\\nb\\n' > n.txt && git add n.txt && "
       "printf 'a\\nB\\n' > n.txt");
    // A hunk of the working-tree diff (no new-file header): the index entry is new, so the whole file goes.
    const std::string patch = "diff --git a/n.txt b/n.txt\n--- a/n.txt\n+++ b/n.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n";
    auto r = apply_hunk_action(root_, {"n.txt", patch, HunkActionKind::Unstage}, processes, discarding_trash);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(sh(root_, "git status --porcelain"), "?? n.txt\n");
    EXPECT_EQ(r->new_disk_hash, sha256_hex("a\nB\n"));
}

TEST_F(StagingFiles, UnstagingAHunkThatIsNotStagedSaysSoAndChangesNothing) {
    sh(root_,
       "seq 1 30 > f.txt && git add . && git commit -qm one && sed -i -e 's/^3$/three/' -e 's/^25$/twenty-five/' "
       "f.txt && printf 'u\\n' > u.txt");
    const std::string first =
        "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,6 +1,6 @@\n 1\n 2\n-3\n+three\n 4\n 5\n 6\n";
    const std::string second =
        "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -22,7 +22,7 @@\n 22\n 23\n "
        "24\n-25\n+twenty-five\n 26\n 27\n 28\n";
    const std::string untracked =
        "diff --git a/u.txt b/u.txt\nnew file mode 100644\n--- /dev/null\n+++ b/u.txt\n@@ -0,0 +1 @@\n+u\n";
    const std::string nothing = "nothing of this hunk is staged";
    const std::string part =
        "only part of this hunk is staged, or none of it: nothing was unstaged; unstage the whole file instead";
    struct Case {
        const char* name;
        std::string path;
        const std::string& patch;
        bool stage_first_hunk;
        const std::string& message;
    };
    const Case cases[] = {
        {"nothing of the file staged", "f.txt", second, false, nothing},
        {"another hunk of the file staged", "f.txt", second, true, part},
        {"an untracked file", "u.txt", untracked, false, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh(root_, "git reset -q");
        if (c.stage_first_hunk) {
            ASSERT_TRUE(apply_hunk_action(root_, {"f.txt", first, HunkActionKind::Stage}, processes, discarding_trash));
        }
        const std::string before = index_bytes();
        auto r = apply_hunk_action(root_, {c.path, c.patch, HunkActionKind::Unstage}, processes, discarding_trash);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DaemonError::bad_request(c.message));
        EXPECT_EQ(index_bytes(), before);
    }
    // A staged hunk itself still unstages.
    ASSERT_TRUE(apply_hunk_action(root_, {"f.txt", first, HunkActionKind::Stage}, processes, discarding_trash));
    ASSERT_TRUE(apply_hunk_action(root_, {"f.txt", first, HunkActionKind::Unstage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git diff --cached --name-only"), "");
}

TEST_F(StagingFiles, DiscardStopsAtTheFirstFailureKeepingEarlierPaths) {
    sh(root_,
       "printf 'a\\n' > a.txt && printf 'b\\n' > b.txt && git add . && git commit -qm one && "
       "printf 'A\\n' > a.txt && printf 'B\\n' > b.txt && printf 'u\\n' > u.txt");
    struct FailingTrash : Trash {
        Result<fs::path> move_to_trash(const fs::path&) override {
            return unexpected(DaemonError::internal("failed moving to Trash: no Trash here"));
        }
    } failing;
    auto r = discard_files(root_, {"a.txt", "u.txt", "b.txt"}, failing);
    ASSERT_TRUE(r) << r.error().message();
    // The answer says what was done before the failure.
    EXPECT_EQ(r->discarded, 1u);
    EXPECT_EQ(r->stopped_by, DaemonError::internal("failed moving to Trash: no Trash here (already discarded: a.txt)"));
    EXPECT_EQ(read_bytes(root_ / "a.txt"), "a\n");
    EXPECT_EQ(read_bytes(root_ / "u.txt"), "u\n");  // no permanent deletion after a failed move
    EXPECT_EQ(read_bytes(root_ / "b.txt"), "B\n");
    // Stopped at the first path, nothing changed: a plain error.
    auto first = discard_files(root_, {"u.txt", "b.txt"}, failing);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), DaemonError::internal("failed moving to Trash: no Trash here"));
}

TEST_F(StagingFiles, NoRepositoryIsABadRequest) {
    TempDir plain;
    auto discarded = discard_files(plain.path(), {"a"}, discarding_trash);
    ASSERT_FALSE(discarded);
    for (auto r : {stage_files(plain.path(), {"a"}, processes), unstage_files(plain.path(), {"a"}),
                   VoidResult(unexpected(discarded.error()))}) {
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().message().starts_with("not a git repository at '" + plain.path().string() + "': "))
            << r.error().message();
    }
}

// ---- hunk actions beyond the oracle ------------------------------------------------------

TEST_F(StagingFiles, HunkActionAnswersContentBeforeAndHashAfter) {
    sh(root_, "printf 'a\\nb\\nc\\n' > f.txt && git add . && git commit -qm one && printf 'a\\nB\\nc\\n' > f.txt");
    const std::string patch = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
    auto staged = apply_hunk_action(root_, {"f.txt", patch, HunkActionKind::Stage}, processes, discarding_trash);
    ASSERT_TRUE(staged) << staged.error().message();
    EXPECT_EQ(staged->previous_content, "a\nB\nc\n");
    EXPECT_EQ(staged->new_disk_hash, sha256_hex("a\nB\nc\n"));
    EXPECT_EQ(sh(root_, "git diff --cached --stat"), " f.txt | 2 +-\n 1 file changed, 1 insertion(+), 1 deletion(-)\n");

    ASSERT_TRUE(apply_hunk_action(root_, {"f.txt", patch, HunkActionKind::Unstage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git status --porcelain"), " M f.txt\n");
    auto back = apply_hunk_action(root_, {"f.txt", patch, HunkActionKind::Discard}, processes, discarding_trash);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(back->previous_content, "a\nB\nc\n");
    EXPECT_EQ(back->new_disk_hash, sha256_hex("a\nb\nc\n"));
    EXPECT_EQ(read_bytes(root_ / "f.txt"), "a\nb\nc\n");
    // The hunk is gone from the file now: reversing it again finds nothing to reverse.
    auto again = apply_hunk_action(root_, {"f.txt", patch, HunkActionKind::Discard}, processes, discarding_trash);
    ASSERT_FALSE(again);
    EXPECT_TRUE(again.error().message().starts_with("git error: ")) << again.error().message();
    EXPECT_EQ(read_bytes(root_ / "f.txt"), "a\nb\nc\n");
}

// What a hunk action reads of the file before it acts: a regular file's bytes; nothing from a
// file above the big-file threshold (never read whole) or a FIFO (never opened). Staging the hunk
// needs only the index's side, so each still succeeds, as `git apply --cached` does.
TEST_F(StagingFiles, HunkActionReadsOnlyARegularFileBelowTheThreshold) {
    sh(root_,
       "git config core.bigFileThreshold 1k && printf 'a\\nb\\nc\\n' > f.txt && git add . && git commit -qm one");
    const std::string patch = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
    struct Case {
        const char* name;
        const char* make;                     // what stands at f.txt
        std::optional<std::string> previous;  // what the action read there
    };
    const Case cases[] = {
        {"regular", "printf 'a\\nB\\nc\\n' > f.txt", "a\nB\nc\n"},
        {"big", "printf 'a\\nB\\nc\\n' > f.txt && head -c 2048 /dev/zero | tr '\\0' x >> f.txt", std::nullopt},
        {"fifo", "rm f.txt && mkfifo f.txt", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sh(root_, "git reset -q && rm -f f.txt && git checkout -q -- f.txt");
        sh(root_, c.make);
        auto done = apply_hunk_action(root_, {"f.txt", patch, HunkActionKind::Stage}, processes, discarding_trash);
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(done->previous_content, c.previous);
        EXPECT_EQ(sh(root_, "git show :f.txt"), "a\nB\nc\n");
    }
}

TEST_F(StagingFiles, HunkPatchForAnotherFileIsRefusedAndChangesNothing) {
    sh(root_,
       "printf 'a\\n' > f.txt && printf 'a\\n' > g.txt && git add . && git commit -qm one && "
       "printf 'b\\n' > f.txt && printf 'b\\n' > g.txt");
    const std::string before = index_bytes();
    const std::string other = "diff --git a/g.txt b/g.txt\n--- a/g.txt\n+++ b/g.txt\n@@ -1 +1 @@\n-a\n+b\n";
    auto r = apply_hunk_action(root_, {"f.txt", other, HunkActionKind::Stage}, processes, discarding_trash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::bad_request("hunk patch must change only f.txt"));
    EXPECT_EQ(index_bytes(), before);
}

TEST_F(StagingFiles, UntrackedFileHunkIsStagedOrTrashedWhole) {
    sh(root_, "printf 'x\\n' > keep.txt && git add . && git commit -qm one && printf 'n1\\nn2\\n' > n.txt");
    const std::string patch =
        "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,1 @@\n+n1\n";
    FreedesktopTrash trash(dir_.path() / "Trash", ::getuid());
    auto discarded = apply_hunk_action(root_, {"n.txt", patch, HunkActionKind::Discard}, processes, trash);
    ASSERT_TRUE(discarded) << discarded.error().message();
    EXPECT_EQ(discarded->previous_content, "n1\nn2\n");
    EXPECT_EQ(discarded->new_disk_hash, std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / "n.txt"));
    EXPECT_TRUE(fs::exists(dir_.path() / "Trash" / "files" / "n.txt"));

    write_file(root_ / "n.txt", "n1\nn2\n");
    ASSERT_TRUE(apply_hunk_action(root_, {"n.txt", patch, HunkActionKind::Stage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git status --porcelain"), "A  n.txt\n");
    ASSERT_TRUE(apply_hunk_action(root_, {"n.txt", patch, HunkActionKind::Unstage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git status --porcelain"), "?? n.txt\n");
}

TEST_F(StagingFiles, CrlfHunkThatMatchesNoServerHunkIsRefusedWithoutReplacement) {
    sh(root_,
       "printf 'a\\r\\nb\\r\\nc\\r\\n' > w.txt && git add . && git commit -qm one && "
       "printf 'a\\r\\nB\\r\\nc\\r\\n' > w.txt");
    const std::string before = index_bytes();
    const std::string stale = "diff --git a/w.txt b/w.txt\n--- a/w.txt\n+++ b/w.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+Z\n c\n";
    auto r = apply_hunk_action(root_, {"w.txt", stale, HunkActionKind::Stage}, processes, discarding_trash);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(r.error().message().starts_with("hunk does not match the current diff of w.txt"))
        << r.error().message();
    EXPECT_EQ(index_bytes(), before);
    const std::string good = "diff --git a/w.txt b/w.txt\n--- a/w.txt\n+++ b/w.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
    ASSERT_TRUE(apply_hunk_action(root_, {"w.txt", good, HunkActionKind::Stage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git show :w.txt | od -c | head -1"), sh(root_, "od -c < w.txt | head -1"));
}

TEST(StagingAsGit, HunksOfNamesWithATabOrALineFeedAreActedOnAsGitDoes) {
    // The hunks as the daemon's diff gives them; git's patch modes take the second, then the first.
    for (const auto& [name, spec] : std::vector<std::pair<std::string, std::string>>{
             {"t\tab.txt", "t?ab.txt"}, {"l\nf.txt", "l?f.txt"}, {"q\"uo\\te.txt", "q?uo?te.txt"}}) {
        Differential d("true");
        d.write_both(name, numbered("line", 20));
        sh(d.a(), "git add -A && git commit -qm base");
        sh(d.b(), "git add -A && git commit -qm base");
        std::string changed = numbered("line", 20);
        changed.replace(changed.find("line 2\n"), 7, "LINE 2\n");
        changed.replace(changed.find("line 18\n"), 8, "LINE 18\n");
        d.write_both(name, changed);
        auto diff = file_diff({}, d.a(), name, DiffMode::Workdir, "", std::nullopt);
        ASSERT_TRUE(diff) << diff.error().message();
        ASSERT_EQ(diff->hunks.size(), 2u);
        HunkText second{name, "", diff->hunks[1].patch_text};
        d.step(HunkActionKind::Stage, second, "stage " + spec,
               "printf 'n\\ny\\n' | git add -p -- '" + spec + "' >/dev/null");
        HunkText first{name, "", diff->hunks[0].patch_text};
        d.step(HunkActionKind::Discard, first, "discard " + spec,
               "printf 'y\\n' | git checkout -p -- '" + spec + "' >/dev/null");
    }
}

TEST(StagingAsGit, NamesOfTwoHundredAndFiftyBytesAreDiscardedAsGitDoes) {
    const std::string name = std::string(246, 'n') + ".txt";
    Differential d("true");
    d.write_both(name, numbered("line", 20));
    sh(d.a(), "git add -A && git commit -qm base");
    sh(d.b(), "git add -A && git commit -qm base");
    std::string changed = numbered("line", 20);
    changed.replace(changed.find("line 2\n"), 7, "LINE 2\n");
    changed.replace(changed.find("line 18\n"), 8, "LINE 18\n");
    d.write_both(name, changed);
    const auto hunks = d.hunks(false);
    ASSERT_EQ(hunks.size(), 2u);
    d.step(HunkActionKind::Discard, hunks[1], "hunk discard");
    auto whole = discard_files(d.a(), {name}, d.trash());
    EXPECT_TRUE(whole) << whole.error().message();
    sh(d.b(), "git checkout -- " + name);
    EXPECT_EQ(repo_state(d.a()), repo_state(d.b()));
    // An untracked one goes to the Trash, where git would remove it.
    d.write_both("u" + name.substr(1), "u\n");
    auto untracked = discard_files(d.a(), {"u" + name.substr(1)}, d.trash());
    EXPECT_TRUE(untracked) << untracked.error().message();
    sh(d.b(), "rm u" + name.substr(1));
    EXPECT_EQ(repo_state(d.a()), repo_state(d.b()));
}

// "." names the workspace's folder, as it names the folder git runs in: `git add .` stages every
// change below it (not what is ignored), `git reset -- .` unstages it. Any other text is a name.
TEST(StagingAsGit, DotNamesTheWorkspacesFolderAsGitAddDotReadsIt) {
    struct Case {
        const char* name;
        const char* folder;  // the workspace's, in the work tree
        const char* text;
    };
    const std::vector<Case> cases = {
        {"at the top", ".", "."},
        {"at the top, with a slash", ".", "./"},
        {"at the top, twice", ".", "./."},
        {"in a subfolder", "sub", "."},
        {"in a subfolder, with a slash", "sub", "./"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && mkdir sub && echo a > a.txt && echo b > sub/b.txt && "
           "echo c > sub/c.txt && echo '*.log' > .gitignore && git add -A && git commit -qm base && "
           "echo A >> a.txt && echo B >> sub/b.txt && rm sub/c.txt && echo n > sub/n.txt && echo i > sub/i.log && "
           "echo t > t.txt && cd .. && cp -a ours git");
        const fs::path ours = dir.path() / "ours" / c.folder;
        const fs::path git = dir.path() / "git" / c.folder;
        const auto state = [](const fs::path& repo) {
            return sh(repo, "git ls-files -s && git status --porcelain=v1 -uall --ignored");
        };
        auto staged = stage_files(ours.lexically_normal(), {c.text}, processes);
        ASSERT_TRUE(staged) << staged.error().message();
        sh(git, "git add .");
        EXPECT_EQ(state(ours), state(git));
        auto unstaged = unstage_files(ours.lexically_normal(), {c.text});
        ASSERT_TRUE(unstaged) << unstaged.error().message();
        sh(git, "git reset -q -- .");
        EXPECT_EQ(state(ours), state(git));
    }
    // Names, not the folder: refused or not found as before.
    TempDir dir;
    sh(dir.path(), "git init -q -b main && echo a > a.txt && git add a.txt && git commit -qm base");
    for (const char* text : {"..", "...", ". ", " .", "/.", ""}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(stage_files(dir.path(), {text}, processes));
        EXPECT_FALSE(unstage_files(dir.path(), {text}));
    }
}

// git adds an ignored file that nothing tracks only when forced: it says so and adds the rest.
TEST(StagingAsGit, IgnoredUntrackedPathsNamedAreRefusedAsGitAddRefusesThem) {
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::vector<std::string> refused;  // named in the error, in order
    };
    const std::vector<Case> cases = {
        {"an ignored file", {"i.log"}, {"i.log"}},
        {"an ignored file beside another", {"a.txt", "i.log"}, {"i.log"}},
        {"a tracked file the rules cover", {"t.log"}, {}},
        {"a file in an ignored folder", {"build/x"}, {"build/x"}},
        {"an ignored folder", {"build"}, {"build"}},
        {"a folder holding an ignored file", {"sub"}, {}},
        {"two ignored files", {"i.log", "sub/j.log"}, {"i.log", "sub/j.log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && printf '*.log\nbuild/\n' > .gitignore && echo a > a.txt && "
           "echo t > t.log && git add .gitignore a.txt && git add -f t.log && git commit -qm base && "
           "echo A >> a.txt && echo T >> t.log && echo i > i.log && mkdir build sub && echo x > build/x && "
           "echo j > sub/j.log && echo s > sub/s.txt && cd .. && cp -a ours git");
        const fs::path ours = dir.path() / "ours";
        const fs::path git = dir.path() / "git";
        std::string quoted;
        for (const auto& p : c.paths) quoted += " '" + p + "'";
        const auto said = run_shell(git, "git add" + quoted);
        auto staged = stage_files(ours, c.paths, processes);
        EXPECT_EQ(staged.has_value(), said.status == 0) << said.out;
        if (!c.refused.empty()) {
            EXPECT_NE(said.out.find("The following paths are ignored by one of your .gitignore files"),
                      std::string::npos);
            ASSERT_FALSE(staged);
            std::string listed;
            for (const auto& p : c.refused) listed += (listed.empty() ? "" : ", ") + p;
            EXPECT_NE(staged.error().message().find("ignored by one of your .gitignore files, and git adds them only "
                                                    "when forced: " +
                                                    listed),
                      std::string::npos)
                << staged.error().message();
        }
        const std::string state = "git ls-files -s && git status --porcelain=v1 -uall";
        EXPECT_EQ(sh(ours, state), sh(git, state));
    }
}

TEST(StagingAsGit, ARepositoryWithItsGitFolderElsewhereHasItsOwnWorkTree) {
    // `git init --separate-git-dir`: a ".git" file names the git folder by its absolute path.
    TempDir dir;
    const fs::path root = dir.path() / "w";
    sh(dir.path(),
       "mkdir w && cd w && git init -q -b main --separate-git-dir ../gd . && echo a > f.txt && git add f.txt && "
       "git commit -qm a && echo b >> f.txt && echo n > n.txt");
    auto status = git_status(root);
    ASSERT_TRUE(status) << status.error().message();
    std::vector<std::string> rows;
    for (const auto& r : status->unstaged) rows.push_back(r.path);
    EXPECT_EQ(rows, (std::vector<std::string>{"f.txt", "n.txt"}));
    ASSERT_TRUE(stage_files(root, {"f.txt", "n.txt"}, processes));
    EXPECT_EQ(sh(root, "git status --porcelain -uall"), "M  f.txt\nA  n.txt\n");
    EXPECT_EQ(sh(root, "git ls-files"), "f.txt\nn.txt\n");
}

TEST_F(StagingFiles, AFileGitKeepsInAnotherEncodingIsRefusedNotStoredUnconverted) {
    // git stores u.txt as UTF-8 and writes it as UTF-16LE; the engine cannot convert it.
    sh(root_,
       "echo 'u.txt working-tree-encoding=UTF-16LE' > .gitattributes && "
       "printf 'a\\nb\\n' | iconv -f UTF-8 -t UTF-16LE > u.txt && git add -A && git commit -qm a && "
       "printf 'a\\nb\\nc\\n' | iconv -f UTF-8 -t UTF-16LE > u.txt");
    const char* state = "git ls-files -s && git status --porcelain && od -c u.txt";
    const std::string before = sh(root_, state);
    auto staged = stage_files(root_, {"u.txt"}, processes);
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.error().message().find("working-tree-encoding"), std::string::npos) << staged.error().message();
    auto discarded = discard_files(root_, {"u.txt"}, discarding_trash);
    ASSERT_FALSE(discarded);
    EXPECT_NE(discarded.error().message().find("working-tree-encoding"), std::string::npos);
    const std::string patch = "diff --git a/u.txt b/u.txt\n--- a/u.txt\n+++ b/u.txt\n@@ -1,2 +1,3 @@\n a\n b\n+c\n";
    for (const auto action : {HunkActionKind::Stage, HunkActionKind::Discard})
        EXPECT_FALSE(apply_hunk_action(root_, {"u.txt", patch, action}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, state), before);
}

TEST_F(StagingFiles, PathsWithBlanksQuotesAndNonAsciiLetters) {
    for (const std::string name : {"dir x/sp ace.txt", "d\xC3\xA9j\xC3\xA0.txt", "q\"uo\\te.txt"}) {
        write_file(root_ / name, "a\nb\nc\n");
        sh(root_, "git add -A && git commit -qm base");
        write_file(root_ / name, "a\nB\nc\n");
        const std::string patch = "diff --git a/" + name + " b/" + name + "\n--- a/" + name + "\n+++ b/" + name +
                                  "\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
        auto r = apply_hunk_action(root_, {name, patch, HunkActionKind::Stage}, processes, discarding_trash);
        ASSERT_TRUE(r) << name << ": " << r.error().message();
        EXPECT_EQ(sh(root_, "git diff --cached --numstat | cut -f1,2"), "1\t1\n") << name;
        auto d = apply_hunk_action(root_, {name, patch, HunkActionKind::Unstage}, processes, discarding_trash);
        ASSERT_TRUE(d) << name << ": " << d.error().message();
        EXPECT_EQ(sh(root_, "git diff --cached --numstat"), "") << name;
        sh(root_, "git checkout -q -- .");
    }
}

TEST_F(StagingFiles, AModeChangeInTheHunkPatchIsAppliedLikeGitApply) {
    sh(root_,
       "printf 'a\\nb\\n' > s.sh && git add . && git commit -qm one && printf 'a\\nB\\n' > s.sh && chmod +x s.sh");
    const std::string patch = sh(root_, "git diff --no-color s.sh");
    ASSERT_NE(patch.find("new mode 100755"), std::string::npos) << patch;
    sh(root_, "cp -a . ../copy");
    ASSERT_TRUE(apply_hunk_action(root_, {"s.sh", patch, HunkActionKind::Stage}, processes, discarding_trash));
    sh(dir_.path() / "copy", "git diff --no-color s.sh | git apply --cached");
    EXPECT_EQ(sh(root_, "git ls-files -s"), sh(dir_.path() / "copy", "git ls-files -s"));
    ASSERT_TRUE(apply_hunk_action(root_, {"s.sh", patch, HunkActionKind::Unstage}, processes, discarding_trash));
    EXPECT_EQ(sh(root_, "git diff --cached --name-only"), "");
}

TEST_F(StagingFiles, WorkspaceBelowTheTopOfTheRepository) {
    sh(root_,
       "mkdir -p sub && printf 'a\\nb\\n' > sub/f.txt && git add . && git commit -qm one && "
       "printf 'a\\nB\\n' > sub/f.txt && printf 'n\\n' > sub/n.txt");
    const fs::path ws = root_ / "sub";
    ASSERT_TRUE(stage_files(ws, {"n.txt"}, processes));
    const std::string patch = "diff --git a/f.txt b/f.txt\n--- a/f.txt\n+++ b/f.txt\n@@ -1,2 +1,2 @@\n a\n-b\n+B\n";
    auto r = apply_hunk_action(ws, {"f.txt", patch, HunkActionKind::Stage}, processes, discarding_trash);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(sh(root_, "git status --porcelain"), "M  sub/f.txt\nA  sub/n.txt\n");
    ASSERT_TRUE(unstage_files(ws, {"f.txt"}));
    EXPECT_EQ(sh(root_, "git status --porcelain"), " M sub/f.txt\nA  sub/n.txt\n");
}

}  // namespace
}  // namespace lurvik
