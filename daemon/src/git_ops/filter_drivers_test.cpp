// Files whose `filter` attribute names a driver with outside commands, held against git on a twin:
// what a discard writes, what a stage stores, the status, a diff's lines and counts.

#include "git_ops/repository/filter_drivers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "os/trash.h"
#include "testing/engine_test_support.h"
#include "testing/git_porcelain.h"
#include "testing/test_os_env.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using proto::git::HunkActionKind;
using testing::run_shell;
using testing::sh;
using testing::TempDir;

SystemProcessRunner processes;
testing::DiscardingTrash trash;

// `lower` keeps text upper-case in the repository and lower-case on disk; `ptr` keeps a pointer
// in the repository and the content in a store beside the repository, as large-file storage does.
std::string repository_with_filters(const fs::path& store) {
    return fmt::format(
        "git init -q -b main && git config filter.lower.smudge 'tr A-Z a-z' && "
        "git config filter.lower.clean 'tr a-z A-Z' && "
        "git config filter.ptr.clean 't=$(mktemp {0}/in.XXXXXX) && cat > $t && h=$(git hash-object $t) && "
        "mv $t {0}/$h && echo ptr $h' && "
        "git config filter.ptr.smudge 'read w h && cat {0}/$h' && "
        "printf 'a.txt filter=lower\\nbig.bin filter=ptr\\n' > .gitattributes && "
        "printf 'hello\\n' > a.txt && printf 'payload\\n' > big.bin && git add -A && git commit -qm base",
        store.string());
}

// The index, git's status and the files' bytes.
std::string state(const fs::path& root) {
    return sh(root, "git ls-files -s && git status --porcelain && cat a.txt big.bin");
}

// The daemon's rows as git's porcelain lines, with each row's counts.
std::string daemon_rows(const fs::path& root) {
    auto status = git_status(root);
    EXPECT_TRUE(status) << status.error().message();
    if (!status) return {};
    std::vector<testing::ListedRow> rows;
    std::string counts;
    for (const auto* side : {&status->staged, &status->unstaged})
        for (const auto& f : *side) {
            rows.push_back({f.path, f.old_path, std::string(proto::git::status_text(f.status)), f.staged});
            counts += fmt::format("{}\t{}\t{}{}\n", f.additions.value(), f.deletions.value(), f.path,
                                  f.staged ? " (staged)" : "");
        }
    return testing::porcelain_text(testing::porcelain_of(rows)) + counts;
}

// git's porcelain lines with its counts, in the same form.
std::string git_rows(const fs::path& root) {
    std::string counts = sh(root, "git diff --cached --numstat | sed 's/$/ (staged)/'; git diff --numstat");
    return testing::porcelain_text(testing::git_porcelain_by_path(root)) + counts;
}

enum class Act { Nothing, Discard, HunkDiscard, HunkStage, Stage };

struct Step {
    std::string name;
    std::string edit;  // made before the twin is copied
    Act act;
    std::string path;
    std::string git;  // git's command for the same action on the twin
};

void PrintTo(const Step& s, std::ostream* os) { *os << s.name; }

class FilterDrivers : public ::testing::TestWithParam<Step> {};

TEST_P(FilterDrivers, ActAndShowAsGit) {
    const Step& step = GetParam();
    TempDir dir;
    const fs::path w = dir.path() / "w";
    const fs::path g = dir.path() / "g";
    fs::create_directories(dir.path() / "store");
    fs::create_directories(w);
    sh(w, repository_with_filters(dir.path() / "store"));
    // As a checkout leaves it: the working files smudged.
    sh(w, "rm a.txt big.bin && git checkout -- . && " + step.edit);
    sh(dir.path(), "cp -a w g");

    // The diff shows the stored form on both sides, as `git diff` does.
    if (!step.path.empty()) {
        auto diff = file_diff({}, w, step.path, DiffMode::Workdir, "HEAD", std::nullopt);
        ASSERT_TRUE(diff) << diff.error().message();
        std::string shown;
        for (const auto& h : diff->hunks)
            for (const auto& l : h.lines)
                shown += (l.kind == proto::git::DiffLineKind::Addition   ? "+"
                          : l.kind == proto::git::DiffLineKind::Deletion ? "-"
                                                                         : " ") +
                         l.content + "\n";
        EXPECT_EQ(shown, sh(w, "git diff -U3 -- " + step.path + " | sed -n '/^@@/,$p' | grep -v '^@@'"));
        const std::string rows = daemon_rows(w);
        EXPECT_EQ(rows, git_rows(w));

        const auto hunk = [&](HunkActionKind kind) {
            ASSERT_EQ(diff->hunks.size(), 1u);
            auto r = apply_hunk_action(w, {step.path, diff->hunks[0].patch_text, kind}, processes, trash);
            EXPECT_TRUE(r) << r.error().message();
        };
        switch (step.act) {
            case Act::Nothing: break;
            case Act::Discard: {
                auto r = discard_files(w, {step.path}, trash);
                ASSERT_TRUE(r) << r.error().message();
                EXPECT_FALSE(r->stopped_by);
                break;
            }
            case Act::HunkDiscard: hunk(HunkActionKind::Discard); break;
            case Act::HunkStage: hunk(HunkActionKind::Stage); break;
            case Act::Stage: {
                auto r = stage_files(w, {step.path}, processes);
                EXPECT_TRUE(r) << r.error().message();
                break;
            }
        }
    }
    if (!step.git.empty()) sh(g, step.git);
    const std::string rows = daemon_rows(w);
    EXPECT_EQ(rows, git_rows(w));
    EXPECT_EQ(state(w), state(g));
}

const Step kSteps[] = {
    // A file only touched is unchanged to git: its cleaned content is the stored one.
    {"TouchedOnly", "touch -d 2030-01-01 a.txt big.bin", Act::Nothing, "", ""},
    {"EditShownCleaned", "echo world >> a.txt", Act::Nothing, "a.txt", ""},
    {"DiscardSmudges", "echo world >> a.txt", Act::Discard, "a.txt", "git checkout -- a.txt"},
    {"HunkDiscardSmudges", "echo world >> a.txt", Act::HunkDiscard, "a.txt", "git checkout -- a.txt"},
    {"HunkStageStoresCleaned", "echo world >> a.txt", Act::HunkStage, "a.txt", "git add a.txt"},
    {"StageStoresCleaned", "echo world >> a.txt", Act::Stage, "a.txt", "git add a.txt"},
    {"PointerDiscardWritesTheContent", "echo more >> big.bin", Act::Discard, "big.bin", "git checkout -- big.bin"},
    {"PointerHunkDiscard", "echo more >> big.bin", Act::HunkDiscard, "big.bin", "git checkout -- big.bin"},
    {"PointerHunkStage", "echo more >> big.bin", Act::HunkStage, "big.bin", "git add big.bin"},
    {"PointerStage", "echo more >> big.bin", Act::Stage, "big.bin", "git add big.bin"},
    // The pointer text itself in the working file is content to git: a pointer to it is stored.
    {"PointerTextStaged", "git cat-file -p :big.bin > big.bin", Act::Stage, "big.bin", "git add big.bin"},
};

INSTANTIATE_TEST_SUITE_P(Steps, FilterDrivers, ::testing::ValuesIn(kSteps),
                         [](const auto& info) { return info.param.name; });

// A required driver without the command, or whose command fails, fails the stage as `git add` does.
TEST(FilterDriversRequired, FailTheStageAsGit) {
    const char* setups[] = {"git config filter.x.required true",
                            "git config filter.x.required true && git config filter.x.clean false"};
    for (const char* setup : setups) {
        TempDir dir;
        const fs::path w = dir.path() / "w";
        fs::create_directories(w);
        sh(w,
           std::string("git init -q -b main && echo 'a.txt filter=x' > .gitattributes && echo a > a.txt && ") + setup);
        const auto git = run_shell(dir.path(), "cp -a w twin && cd twin && git add a.txt");
        EXPECT_NE(git.status, 0);
        EXPECT_NE(git.out.find("clean filter 'x' failed"), std::string::npos) << git.out;
        auto r = stage_files(w, {"a.txt"}, processes);
        ASSERT_FALSE(r) << setup;
        EXPECT_NE(r.error().message().find("a.txt: clean filter 'x' failed"), std::string::npos) << r.error().message();
        EXPECT_EQ(sh(w, "git ls-files -s"), "");
    }
}

}  // namespace
}  // namespace lurvik
