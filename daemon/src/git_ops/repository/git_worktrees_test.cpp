// Worktree listing with the real git program, and with canned listings where the
// program's output is the point.

#include <gtest/gtest.h>

#include <algorithm>

#include "git_ops/repository/git_worktrees.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

using testing::sh;
using testing::TempDir;
namespace fs = std::filesystem;
namespace pg = proto::git;

// Cut to 7 characters, the length the listing gives, rather than git's own short form, whose
// length can vary.
std::string short_rev(const fs::path& dir, const std::string& r) { return sh(dir, "git rev-parse " + r).substr(0, 7); }

// A lister that succeeds with the same list on every call.
RegisteredWorkspaceLister registered(std::vector<RegisteredWorkspace> list) {
    return [list = std::move(list)]() -> Result<std::vector<RegisteredWorkspace>> { return list; };
}

// A runner that starts no program and gives the same answer whatever it is asked. `seen_args`,
// when given, receives the arguments of the last call and must outlive the runner.
GitProgramRunner canned(std::optional<std::string> output, std::vector<std::string>* seen_args = nullptr) {
    return [output = std::move(output), seen_args](const std::vector<std::string>& args) {
        if (seen_args) *seen_args = args;
        return output;
    };
}

// "name|root|branch|head|main|registered" per entry.
std::vector<std::string> rows(const std::vector<pg::GitWorktreeEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name + "|" + e.root_path + "|" + e.branch.value_or("<null>") + "|" +
                      e.head_sha.value_or("<null>") + "|" + (e.is_main ? "main" : "linked") + "|" +
                      e.registered_workspace_id.value_or("<null>"));
    return out;
}

// At namespace scope because the runners made from it keep a reference to it.
SystemProcessRunner processes;

// Fails the test on an error but still returns an empty list, so a caller that indexes the result
// must check its size first.
std::vector<pg::GitWorktreeEntry> list(const fs::path& root, const RegisteredWorkspaceLister& lister,
                                       const GitProgramRunner& runner = git_program_runner(processes)) {
    auto r = list_worktrees(root, lister, runner);
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? *r : std::vector<pg::GitWorktreeEntry>{};
}

TEST(Worktrees, MainAndLinkedWorktreesWithRegisteredWorkspace) {
    TempDir dir;
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    // Two commits, so that the worktree detached at HEAD~1 has another id than the main and
    // feature ones and a mixed-up head would show.
    sh(repo,
       "git init -q -b main . && git commit -q --allow-empty -m one && git commit -q --allow-empty -m two && "
       "git worktree add -q ../feature-wt -b feature && git worktree add -q --detach ../detached-wt HEAD~1 && "
       "ln -s feature-wt ../link-to-feature");
    const std::string head = short_rev(repo, "HEAD"), prev = short_rev(repo, "HEAD~1");
    const std::string base = dir.path().string();
    // Registered through a symbolic link; the later of two workspaces on one folder wins.
    const auto entries = list(
        repo,
        registered({{"ws-repo-old", repo}, {"ws-feature", dir.path() / "link-to-feature"}, {"ws-repo", repo / "."}}));
    auto got = rows(entries);
    // The first row stays where it is, since the main worktree's place is part of what is tested.
    std::sort(got.begin() + 1, got.end());  // linked worktrees come in git's own order
    EXPECT_EQ(got, (std::vector<std::string>{
                       "repo|" + base + "/repo|main|" + head + "|main|ws-repo",
                       "detached-wt|" + base + "/detached-wt|detached|" + prev + "|linked|<null>",
                       "feature-wt|" + base + "/feature-wt|feature|" + head + "|linked|ws-feature",
                   }));
    // Asked from a linked worktree, the main one is still listed first.
    const auto from_linked = list(dir.path() / "feature-wt", registered({}));
    // Stops the test here on a wrong size, as the next line reads the first element.
    ASSERT_EQ(from_linked.size(), 3u);
    EXPECT_EQ(from_linked[0].root_path, base + "/repo");
}

// The bare repository has neither branch nor head in its entry, while its linked worktrees have
// both. The answer has to be the same from whichever linked worktree it is asked.
TEST(Worktrees, ABareRepositoryIsTheMainWorktreeOfItsLinkedOnesAsInGit) {
    TempDir dir;
    sh(dir.path(),
       "git init -q -b main src && git -C src commit -q --allow-empty -m one && git clone -q --bare src bare.git && "
       "git -C bare.git worktree add -q ../one main && git -C bare.git worktree add -q -b two ../two main");
    const std::string base = dir.path().string(), head = short_rev(dir.path() / "src", "HEAD");
    const std::vector<std::string> want = {
        "bare.git|" + base + "/bare.git|<null>|<null>|main|<null>",
        "one|" + base + "/one|main|" + head + "|linked|ws-one",
        "two|" + base + "/two|two|" + head + "|linked|<null>",
    };
    // Checks the premise against git itself: the sed script cuts each line at its first space,
    // leaving the paths alone, with the bare repository first.
    ASSERT_EQ(sh(dir.path() / "one", "git worktree list | sed 's/ .*(bare)$/ bare/; s/ .*//'"),
              base + "/bare.git\n" + base + "/one\n" + base + "/two\n");
    for (const char* from : {"one", "two"}) {
        SCOPED_TRACE(from);
        auto got = rows(list(dir.path() / from, registered({{"ws-one", dir.path() / "one"}})));
        std::sort(got.begin() + 1, got.end());
        EXPECT_EQ(got, want);
    }
}

// Asked from a subfolder, the entry still names the repository's top folder, while git is started
// with the subfolder just as it was given.
TEST(Worktrees, RepositoryWithoutLinkedWorktrees) {
    TempDir dir;
    sh(dir.path(), "git init -q -b main . && git commit -q --allow-empty -m one && mkdir sub");
    std::vector<std::string> args;
    GitProgramRunner real = git_program_runner(processes);
    // Records the arguments and passes them on to the real program, so one call checks both the
    // command line and its result.
    const auto entries = list(dir.path() / "sub", registered({}), [&](const std::vector<std::string>& a) {
        args = a;
        return real(a);
    });
    EXPECT_EQ(args, (std::vector<std::string>{"-C", (dir.path() / "sub").string(), "worktree", "list", "--porcelain"}));
    const std::string name = dir.path().filename().string();
    EXPECT_EQ(rows(entries), (std::vector<std::string>{name + "|" + dir.path().string() + "|main|" +
                                                       short_rev(dir.path(), "HEAD") + "|main|<null>"}));
}

// The lister would fail if it were called, so both the success and the untouched flag show that
// the missing repository is noticed first.
TEST(Worktrees, OutsideAnyRepositoryIsEmptyWithoutAskingTheStore) {
    TempDir dir;
    bool asked = false;
    auto r = list_worktrees(
        dir.path(),
        [&]() -> Result<std::vector<RegisteredWorkspace>> {
            asked = true;
            return unexpected(DaemonError::internal("db down"));
        },
        canned(std::nullopt));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_FALSE(asked);
}

// Here a repository exists, so the lister is reached, and its error must come back unchanged
// instead of leading to the fallback entry.
TEST(Worktrees, StoreFailurePassesThrough) {
    TempDir dir;
    sh(dir.path(), "git init -q .");
    auto r = list_worktrees(
        dir.path(),
        []() -> Result<std::vector<RegisteredWorkspace>> { return unexpected(DaemonError::internal("db down")); },
        canned(std::nullopt));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::internal("db down"));
}

TEST(Worktrees, FallbackWhenGitIsMissingOrListsNothing) {
    TempDir dir;
    sh(dir.path(), "git init -q -b trunk .");
    const std::string name = dir.path().filename().string();
    // Before the first commit the branch is marked as unborn and there is no head id to give.
    const std::string want = name + "|" + dir.path().string() + "|trunk (unborn)|<null>|main|ws1";
    // Four ways to get no entry: a program that cannot be started, a runner without output, empty
    // output, and a record that has no "worktree" line. All must end in the same fallback entry,
    // with its workspace id.
    for (const GitProgramRunner& runner : {git_program_runner(processes, "/nonexistent/git"), canned(std::nullopt),
                                           canned(std::string("")), canned(std::string("bare\n\n"))}) {
        EXPECT_EQ(rows(list(dir.path(), registered({{"ws1", dir.path()}}), runner)), (std::vector<std::string>{want}));
    }
    // With HEAD detached the fallback names the branch "detached@" and the short id, unlike the
    // plain "detached" that a parsed listing gives.
    sh(dir.path(), "git commit -q --allow-empty -m one && git checkout -q --detach");
    const std::string head = short_rev(dir.path(), "HEAD");
    EXPECT_EQ(rows(list(dir.path(), registered({}), canned(std::nullopt))),
              (std::vector<std::string>{name + "|" + dir.path().string() + "|detached@" + head + "|" + head +
                                        "|main|<null>"}));
}

// Feeds the parser records that are awkward on purpose: "\r\n" endings, spaces around lines, a
// path through "..", lines with unused keywords, and a last record that no empty line closes.
TEST(Worktrees, PorcelainRecordsBareDetachedAndCarriageReturns) {
    TempDir dir;
    // The repository is there only so that discovery succeeds; wt-a and wt-b are plain folders
    // that the canned listing calls worktrees.
    sh(dir.path(), "git init -q . && mkdir wt-a wt-b");
    const std::string a = (dir.path() / "wt-a").string(), b = (dir.path() / "wt-b").string();
    const std::string listing =
        "worktree /srv/bare.git\r\nbare\r\n\r\n"
        "worktree " +
        a +
        "\r\nHEAD 0123456789abcdef0123456789abcdef01234567\r\n"
        "branch refs/heads/feature/x\r\n\r\n"
        "  worktree " +
        b +
        "/../wt-b  \nHEAD fedcba9876543210fedcba9876543210fedcba98\n"
        "detached\nlocked reason\n\n"
        "worktree /does/not/exist/gone\nprunable gitdir file points to non-existent location\n";
    // "wt-b/../wt-b" resolves to wt-b and so finds its workspace, and ids are cut to 7 characters.
    // The folder that does not exist keeps its listed path and takes its name "gone" from it.
    EXPECT_EQ(rows(list(dir.path(), registered({{"ws-b", dir.path() / "wt-b"}}), canned(listing))),
              (std::vector<std::string>{
                  "bare.git|/srv/bare.git|<null>|<null>|main|<null>",
                  "wt-a|" + a + "|feature/x|0123456|linked|<null>",
                  "wt-b|" + b + "|detached|fedcba9|linked|ws-b",
                  "gone|/does/not/exist/gone|<null>|<null>|linked|<null>",
              }));
}

TEST(Worktrees, TimeLimitKillsAHangingProgram) {
    TempDir dir;
    // `exec` puts sleep in the shell's place, so the process that is killed is the one that hangs,
    // with no child left behind.
    testing::write_file(dir.path() / "slow-git", "#!/bin/sh\nexec sleep 30\n");
    // The script needs its execute bit to be started as a program.
    fs::permissions(dir.path() / "slow-git", fs::perms::owner_all);
    const auto start = std::chrono::steady_clock::now();
    auto out = git_program_runner(processes, (dir.path() / "slow-git").string(), std::chrono::milliseconds(200))({});
    EXPECT_FALSE(out);
    // Far above the limit of 200 ms, to allow for a slow machine, yet far below the 30 seconds the
    // program would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // printf repeats its format for each argument, so every argument comes back followed by "|"
    // and a split or expanded one would show.
    testing::write_file(dir.path() / "args-git", "#!/bin/sh\nprintf '%s|' \"$@\"\n");
    fs::permissions(dir.path() / "args-git", fs::perms::owner_all);
    // Arguments reach the program as they are, never through a shell.
    EXPECT_EQ(git_program_runner(processes, (dir.path() / "args-git").string())({"-C", "a b;$(x)", "'q'"}),
              std::optional<std::string>("-C|a b;$(x)|'q'|"));
    // Prints something before it exits with status 3: the partial output must not be returned.
    testing::write_file(dir.path() / "fail-git", "#!/bin/sh\necho partial\nexit 3\n");
    fs::permissions(dir.path() / "fail-git", fs::perms::owner_all);
    EXPECT_FALSE(git_program_runner(processes, (dir.path() / "fail-git").string())({}));
}

}  // namespace
}  // namespace lurvik
