// Files whose `filter` attribute names a driver with outside commands or a long-running process,
// held against git on a twin: what a discard writes, what a stage stores, the status, a diff's lines
// and counts, the failures git fails with, and how many processes an operation starts.

#include "git_ops/repository/filter_drivers.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/still_wanted.h"
#include "git_ops/git_ops.h"
#include "git_ops/index/staging.h"
#include "os/trash.h"
#include "testing/engine_test_support.h"
#include "testing/filter_process_script.h"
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

// The filter process script in `dir`, and the command that runs it: `command` with "{}" in it
// replaced by the script's, such as "FILTER_ERROR=a.txt {}".
std::string filter_process(const fs::path& dir, const std::string& command = "{}") {
    const fs::path script = dir / "filter.py";
    if (!fs::exists(script)) testing::write_file(script, testing::kFilterProcessScript);
    std::string out = command;
    if (const auto at = out.find("{}"); at != std::string::npos)
        out.replace(at, 2, std::string(testing::python_interpreter()) + " " + script.string());
    return out;
}

// `lower` keeps text upper-case in the repository and lower-case on disk; `ptr` keeps a pointer
// in the repository and the content in a store beside the repository, as large-file storage does;
// `proc` is `lower` by a long-running process alone.
std::string repository_with_filters(const fs::path& store) {
    return fmt::format(
        "git init -q -b main && git config filter.lower.smudge 'tr A-Z a-z' && "
        "git config filter.lower.clean 'tr a-z A-Z' && "
        "git config filter.ptr.clean 't=$(mktemp {0}/in.XXXXXX) && cat > $t && h=$(git hash-object $t) && "
        "mv $t {0}/$h && echo ptr $h' && "
        "git config filter.ptr.smudge 'read w h && cat {0}/$h' && git config filter.proc.process '{1}' && "
        "printf 'a.txt filter=lower\\nbig.bin filter=ptr\\np.txt filter=proc\\n' > .gitattributes && "
        "printf 'hello\\n' > a.txt && printf 'payload\\n' > big.bin && printf 'proc\\nline\\n' > p.txt && "
        "git add -A && git commit -qm base",
        store.string(), filter_process(store.parent_path()));
}

// The index, git's status and the files' bytes.
std::string state(const fs::path& root) {
    return sh(root, "git ls-files -s && git status --porcelain && cat a.txt big.bin p.txt");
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
    // What git says of a failed filter on its standard error is not its answer.
    std::string counts =
        sh(root, "git diff --cached --numstat 2>/dev/null | sed 's/$/ (staged)/'; git diff --numstat 2>/dev/null");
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
    sh(w, "rm a.txt big.bin p.txt && git checkout -- . && " + step.edit);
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
    {"TouchedOnly", "touch -d 2030-01-01 a.txt big.bin p.txt", Act::Nothing, "", ""},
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
    // A driver with a long-running process alone.
    {"ProcessEditShownCleaned", "echo world >> p.txt", Act::Nothing, "p.txt", ""},
    {"ProcessDiscardSmudges", "echo world >> p.txt", Act::Discard, "p.txt", "git checkout -- p.txt"},
    {"ProcessHunkDiscardSmudges", "echo world >> p.txt", Act::HunkDiscard, "p.txt", "git checkout -- p.txt"},
    {"ProcessHunkStageStoresCleaned", "echo world >> p.txt", Act::HunkStage, "p.txt", "git add p.txt"},
    {"ProcessStageStoresCleaned", "echo world >> p.txt", Act::Stage, "p.txt", "git add p.txt"},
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

// A long-running process that refuses a file, gives up a direction, ends mid-way or lacks a
// capability, with and without `required`: what git stores and writes then, or the failure it
// fails with. a.txt and b.txt are both filtered, a.txt first.
struct ProcessFailure {
    std::string name;
    std::string command;  // the process's, "{}" the script (filter_process_script.h)
    bool required;
    Act act;  // Stage or Discard, of a.txt and b.txt
    std::string git;
    std::string fails_with;  // git's words when it fails; empty: it succeeds
};

void PrintTo(const ProcessFailure& f, std::ostream* os) { *os << f.name; }

class FilterProcessFailures : public ::testing::TestWithParam<ProcessFailure> {};

TEST_P(FilterProcessFailures, AsGit) {
    const ProcessFailure& f = GetParam();
    TempDir dir;
    const fs::path w = dir.path() / "w";
    const fs::path g = dir.path() / "g";
    fs::create_directories(w);
    // A second file larger than a pipe holds, so that a process that ended meets the content.
    sh(w, "git init -q -b main && printf '*.txt filter=x\\n' > .gitattributes && git config filter.x.process '" +
              filter_process(dir.path()) +
              "' && echo hello > a.txt && seq 1 40000 | sed 's/^/line /' > b.txt && "
              "git add -A && git commit -qm base && echo world >> a.txt && echo more >> b.txt");
    sh(w, fmt::format("git config filter.x.process '{}' && git config filter.x.required {} && "
                      "git config filter.x.smudge 'sed s/^/S:/' && git config filter.x.clean 'sed s/^/C:/'",
                      filter_process(dir.path(), f.command), f.required ? "true" : "false"));
    sh(dir.path(), "cp -a w g");
    const auto git = run_shell(g, f.git);
    if (f.fails_with.empty()) {
        EXPECT_EQ(git.status, 0) << git.out;
        EXPECT_EQ(daemon_rows(w), git_rows(w)) << "before";
    } else {
        EXPECT_NE(git.out.find("fatal: " + f.fails_with), std::string::npos) << git.out;
    }
    VoidResult done = Ok{};
    if (f.act == Act::Stage) {
        done = stage_files(w, {"a.txt", "b.txt"}, processes);
    } else {
        auto r = discard_files(w, {"a.txt", "b.txt"}, trash);
        if (!r) done = unexpected(std::move(r).error());
        else EXPECT_FALSE(r->stopped_by);
    }
    if (f.fails_with.empty()) {
        ASSERT_TRUE(done) << done.error().message();
        EXPECT_EQ(daemon_rows(w), git_rows(w));
        const std::string look = "git ls-files -s && git status --porcelain 2>/dev/null && cat a.txt b.txt";
        EXPECT_EQ(sh(w, look), sh(g, look));
        return;
    }
    ASSERT_FALSE(done);
    EXPECT_NE(done.error().message().find(f.fails_with), std::string::npos) << done.error().message();
    EXPECT_EQ(sh(w, "git ls-files -s"), sh(g, "git ls-files -s"));
    // git removes the working file it failed to write; the daemon leaves it as it was.
    if (f.act == Act::Discard) {
        EXPECT_EQ(sh(w, "tail -n 1 a.txt"), "world\n");
    }
}

const ProcessFailure kProcessFailures[] = {
    {"Works", "{}", false, Act::Stage, "git add a.txt b.txt", ""},
    {"ErrorStagesTheFileAsItIs", "FILTER_ERROR=a.txt {}", false, Act::Stage, "git add a.txt b.txt", ""},
    {"ErrorWritesTheBlobAsItIs", "FILTER_ERROR=a.txt {}", false, Act::Discard, "git checkout -- a.txt b.txt", ""},
    {"RequiredErrorFailsTheStage", "FILTER_ERROR=a.txt {}", true, Act::Stage, "git add a.txt b.txt",
     "a.txt: clean filter 'x' failed"},
    {"RequiredErrorFailsTheDiscard", "FILTER_ERROR=a.txt {}", true, Act::Discard, "git checkout -- a.txt b.txt",
     "a.txt: smudge filter x failed"},
    // Its end fails the file; the next file starts another.
    {"EndedMidWay", "FILTER_EXIT=b.txt {}", false, Act::Stage, "git add a.txt b.txt", ""},
    {"EndedMidWayDiscard", "FILTER_EXIT=a.txt {}", false, Act::Discard, "git checkout -- a.txt b.txt", ""},
    {"RequiredEndedMidWay", "FILTER_EXIT=b.txt {}", true, Act::Stage, "git add a.txt b.txt",
     "b.txt: clean filter 'x' failed"},
    // An abort gives the direction up for the process's life: b.txt is not cleaned either.
    {"AbortGivesTheDirectionUp", "FILTER_ABORT=a.txt {}", false, Act::Stage, "git add a.txt b.txt", ""},
    // A process without a direction leaves it unfiltered: the direction's command is not run.
    {"NoSmudgeCapability", "FILTER_CAPS=clean {}", false, Act::Discard, "git checkout -- a.txt b.txt", ""},
    {"RequiredNoSmudgeCapability", "FILTER_CAPS=clean {}", true, Act::Discard, "git checkout -- a.txt b.txt",
     "a.txt: smudge filter x failed"},
    {"NoCleanCapability", "FILTER_CAPS=smudge {}", false, Act::Stage, "git add a.txt b.txt", ""},
    // A program that cannot be started is a failed filter; one that hangs up in the handshake (read
    // whole first, so that it ends only once it was written) fails the command, as git dies.
    {"CannotStart", "no-such-filter-program", false, Act::Stage, "git add a.txt b.txt", ""},
    {"RequiredCannotStart", "no-such-filter-program", true, Act::Stage, "git add a.txt b.txt",
     "a.txt: clean filter 'x' failed"},
    {"HangsUpInTheHandshake", "head -c 40 >/dev/null", false, Act::Stage, "git add a.txt b.txt",
     "the remote end hung up unexpectedly"},
};

INSTANTIATE_TEST_SUITE_P(Failures, FilterProcessFailures, ::testing::ValuesIn(kProcessFailures),
                         [](const auto& info) { return info.param.name; });

// As git starts a driver's process once per command, an operation on several files starts one.
TEST(FilterProcessStarts, OncePerOperationAsGit) {
    TempDir dir;
    const fs::path w = dir.path() / "w";
    const fs::path g = dir.path() / "g";
    fs::create_directories(w);
    // Each copy's process counts its starts beside the copy.
    sh(w, "git init -q -b main && printf '*.txt filter=x\\n' > .gitattributes && git config filter.x.process '" +
              filter_process(dir.path(), "FILTER_LOG=\"$PWD.starts\" {}") +
              "' && for f in a b c; do echo $f > $f.txt; done && git add -A && git commit -qm base");
    sh(dir.path(), "cp -a w g");
    const auto starts = [&](const fs::path& copy) {
        const fs::path log = copy.string() + ".starts";
        const std::string text = fs::exists(log) ? testing::slurp(log) : "";
        fs::remove(log);
        return std::count(text.begin(), text.end(), '\n');
    };
    const std::string edit = "for f in a b c; do echo more >> $f.txt; done";
    struct Case {
        std::string name, before;
        std::function<bool()> daemon;
        std::string git;
    };
    const Case cases[] = {
        {"Status", edit, [&] { return git_status(w).has_value(); }, "git diff --numstat"},
        {"Stage", "",
         [&] {
             return stage_files(w, {"a.txt", "b.txt", "c.txt"}, processes).has_value();
         },
         "git add a.txt b.txt c.txt"},
        {"Discard", "git reset -q && " + edit,
         [&] {
             return discard_files(w, {"a.txt", "b.txt", "c.txt"}, trash).has_value();
         },
         "git checkout -- a.txt b.txt c.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty()) {
            sh(w, c.before);
            sh(g, c.before);
        }
        starts(w);
        starts(g);
        EXPECT_TRUE(c.daemon());
        sh(g, c.git);
        EXPECT_EQ(starts(w), starts(g));
        const std::string look = "git ls-files -s && git status --porcelain && cat a.txt b.txt c.txt";
        EXPECT_EQ(sh(w, look), sh(g, look));
    }
}

// A driver's work that nobody waits for any more fails rather than pass the content on as a failed
// driver does: a discard would write the stored form.
TEST(FilterDriversUnwanted, FailRatherThanPassTheContentOn) {
    TempDir dir;
    const fs::path w = dir.path() / "w";
    fs::create_directories(w);
    sh(w,
       "git init -q -b main && printf 'a.txt filter=cmd\\np.txt filter=proc\\n' > .gitattributes && "
       "git config filter.cmd.smudge 'sleep 5; tr A-Z a-z' && git config filter.proc.process '" +
           filter_process(dir.path(), "sleep 5; {}") + "'");
    auto repo = open_repo(w);
    ASSERT_TRUE(repo);
    const StillWantedScope gone([] { return false; });
    for (const char* path : {"a.txt", "p.txt"}) {
        SCOPED_TRACE(path);
        const auto start = std::chrono::steady_clock::now();
        auto out = through_filter_driver(repo->get(), path, "HELLO\n", GIT_FILTER_TO_WORKTREE);
        EXPECT_FALSE(out) << *out;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

}  // namespace
}  // namespace lurvik
