// The hooks a commit runs, with git as the reference: the same hooks in a copy of the repository
// see what they see under `git commit -m` (arguments, folder, variables, input), refuse as they
// refuse there, and leave the same commit.
#include "git_ops/commit/commit_hooks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "base/still_wanted.h"
#include "git_ops/commit/commit.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using lurvik::testing::run_shell;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

ProcessRunner& runner() {
    static SystemProcessRunner system;
    return system;
}

// A hook that writes down what it was handed: its name, arguments, folder, input and the
// variables git sets for hooks, with the work tree's top written TOP.
std::string recording_hook(const std::string& name, const fs::path& log) {
    return "#!/bin/sh\n"
           "top=$(pwd -P)\n"
           "{ printf '%s' '" +
           name +
           "'; for a in \"$@\"; do if [ -e \"$a\" ]; then a=$(readlink -f \"$a\"); fi; printf ' [%s]' \"$a\"; done\n"
           "  echo; echo \"  cwd=$top stdin=$(cat)\"\n"
           "  echo \"  index=${GIT_INDEX_FILE+$(readlink -f \"$GIT_INDEX_FILE\")} editor=${GIT_EDITOR-unset}\"\n"
           "  echo \"  prefix=${GIT_PREFIX-unset} author=${GIT_AUTHOR_NAME-unset}/${GIT_AUTHOR_EMAIL-unset} "
           "date=${GIT_AUTHOR_DATE+set}\"\n"
           "  [ -n \"$1\" ] && [ -f \"$1\" ] && sed 's/^/  | /' \"$1\"\n"
           "} | sed \"s|$top|TOP|g; s|[0-9a-f]\\{40\\}|SHA|g\" >> '" +
           log.string() + "'\n";
}

class CommitHooksTest : public ::testing::Test {
protected:
    void SetUp() override {
        sh(dir_.path(),
           "mkdir w && cd w && git init -q -b main && git config user.name 'Rita Tester' && "
           "git config user.email rita@example.org && mkdir sub && printf 'a\\n' > sub/a.txt && git add . && "
           "git commit -qm base");
    }
    fs::path root() const { return dir_.path() / "w"; }
    void hook(const fs::path& repo, const std::string& name, const std::string& body, bool executable = true) {
        testing::write_file(repo / ".git" / "hooks" / name, body);
        fs::permissions(repo / ".git" / "hooks" / name,
                        executable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
    }
    // What git commits with the same hooks, in a copy of the repository as it is now.
    fs::path git_copy() {
        sh(dir_.path(), "rm -rf g && cp -a w g");
        return dir_.path() / "g";
    }
    static std::string git_commit(const fs::path& repo, const std::string& args) {
        // The identity comes from the repository's configuration, as the daemon's does.
        return run_shell(repo,
                         "env -u GIT_AUTHOR_NAME -u GIT_AUTHOR_EMAIL -u GIT_COMMITTER_NAME "
                         "-u GIT_COMMITTER_EMAIL git commit -q " +
                             args)
            .out;
    }
    TempDir dir_;
};

TEST_F(CommitHooksTest, EachHookSeesWhatGitHandsItForACommitAndAnAmend) {
    for (const bool amend : {false, true}) {
        SCOPED_TRACE(amend ? "amend" : "commit");
        sh(root(), "printf 'x\\n' >> sub/a.txt && git add sub/a.txt");
        const fs::path git = git_copy();
        for (const auto& [repo, log] :
             {std::pair{root(), dir_.path() / "ours.log"}, std::pair{git, dir_.path() / "git.log"}}) {
            fs::remove(log);
            for (const char* name : {"pre-commit", "prepare-commit-msg", "commit-msg", "post-commit", "post-rewrite"})
                hook(repo, name, recording_hook(name, log));
        }
        // The workspace is a folder below the top, as git run from there.
        auto made = create_commit(root() / "sub", {"subject line  \n\n\nbody  ", amend}, runner());
        ASSERT_TRUE(made) << made.error().message();
        git_commit(git / "sub", std::string(amend ? "--amend " : "") + "-m 'subject line  \n\n\nbody  '");
        const std::string ours = testing::slurp(dir_.path() / "ours.log");
        EXPECT_EQ(ours, testing::slurp(dir_.path() / "git.log"));
        EXPECT_NE(ours.find(amend ? "post-rewrite [amend]" : "post-commit"), std::string::npos) << ours;
        EXPECT_EQ(sh(root(), "git log -1 --format=%B%an"), sh(git, "git log -1 --format=%B%an"));
        for (const auto& repo : {root(), git}) sh(repo, "rm .git/hooks/*");
    }
}

// Each case: the hook, what it does, whether the commit is made, what the refusal says, and that
// git, with the same hook, agrees on both and on the commit's content.
TEST_F(CommitHooksTest, AHookThatRefusesRefusesTheCommitWithItsOutputAsTheReason) {
    struct Case {
        std::string hook;
        std::string body;
        bool executable;
        bool made;
        std::string reason;  // in the refusal
    };
    const std::vector<Case> cases{
        {"pre-commit", "#!/bin/sh\necho 'lint: 2 problems'\necho 'a.txt:1 tab' >&2\nexit 1\n", true, false,
         "the pre-commit hook exited with 1; the commit was not made:\nlint: 2 problems\na.txt:1 tab"},
        {"pre-commit", "#!/bin/sh\nexit 1\n", false, true, ""},
        {"pre-commit", "echo 'no interpreter line'\nexit 4\n", true, false,
         "the pre-commit hook exited with 4; the commit was not made:\nno interpreter line"},
        {"pre-commit", "#!/bin/sh\nkill -9 $$\n", true, false, "the pre-commit hook was killed by a signal"},
        {"prepare-commit-msg", "#!/bin/sh\necho no >&2; exit 3\n", true, false,
         "the prepare-commit-msg hook exited with 3; the commit was not made:\nno"},
        {"commit-msg", "#!/bin/sh\ngrep -q '^JIRA-' \"$1\" || { echo 'message must start with JIRA-'; exit 1; }\n",
         true, false, "the commit-msg hook exited with 1; the commit was not made:\nmessage must start with JIRA-"},
        {"commit-msg", "#!/bin/sh\nprintf 'JIRA-1 rewritten   \\n\\n\\n\\nmore\\n\\n' > \"$1\"\n", true, true, ""},
        {"commit-msg", "#!/bin/sh\nprintf '\\n  \\n' > \"$1\"\n", true, false,
         "Aborting commit due to empty commit message."},
        {"pre-commit", "#!/bin/sh\nprintf 'new\\n' > staged-by-hook.txt && git add staged-by-hook.txt\n", true, true,
         ""},
        {"post-commit", "#!/bin/sh\necho ignored; exit 1\n", true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook + ": " + c.body);
        sh(root(), "printf 'y\\n' >> sub/a.txt && git add sub/a.txt");
        const fs::path git = git_copy();
        for (const auto& repo : {root(), git}) hook(repo, c.hook, c.body, c.executable);
        const std::string before = sh(root(), "git rev-parse HEAD");
        auto made = create_commit(root(), {"a change", false}, runner());
        const std::string git_said = git_commit(git, "-m 'a change'");
        const bool git_made = sh(git, "git rev-parse HEAD") != before;
        EXPECT_EQ(made.has_value(), c.made) << (made ? "" : made.error().message());
        EXPECT_EQ(git_made, c.made) << git_said;
        if (made) {
            EXPECT_EQ(sh(root(), "git log -1 --format=%B; git show --stat --format= HEAD; git status --porcelain"),
                      sh(git, "git log -1 --format=%B; git show --stat --format= HEAD; git status --porcelain"));
        } else {
            EXPECT_EQ(made.error().message().substr(0, c.reason.size()), c.reason);
            EXPECT_EQ(sh(root(), "git rev-parse HEAD"), before);
            EXPECT_EQ(sh(root(), "git status --porcelain"), sh(git, "git status --porcelain"));
            sh(root(), "git reset -q --hard HEAD && git clean -qfd");
        }
        for (const auto& repo : {root(), git}) sh(repo, "rm -f .git/hooks/*");
    }
}

// core.hooksPath replaces the hooks folder: a relative one is read from the top, wherever the
// workspace lies; the folder it replaces is not looked at.
TEST_F(CommitHooksTest, TheConfiguredHooksFolderIsTheOneUsed) {
    for (const std::string& configured : {std::string("team-hooks"), (dir_.path() / "w" / "team-hooks").string()}) {
        SCOPED_TRACE(configured);
        sh(root(),
           "mkdir -p team-hooks && printf '#!/bin/sh\\necho from team; exit 1\\n' > team-hooks/pre-commit && "
           "chmod +x team-hooks/pre-commit && git config core.hooksPath '" +
               configured +
               "' && "
               "printf 'z\\n' >> sub/a.txt && git add sub/a.txt");
        hook(root(), "pre-commit", "#!/bin/sh\nexit 0\n");
        auto made = create_commit(root() / "sub", {"a change", false}, runner());
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error().message(), "the pre-commit hook exited with 1; the commit was not made:\nfrom team");
        EXPECT_EQ(git_commit(root() / "sub", "-m 'a change'"), "from team\n");
    }
}

// A hook is done when its process ends, as git waits for it: a child it leaves running with its
// output does not hold the commit, its output is what it wrote by then, and a post-commit hook
// never decides whether the commit was made. git, with the same hooks in a copy, agrees.
TEST_F(CommitHooksTest, AHookThatLeavesAChildRunningIsDoneWhenItEnds) {
    const fs::path pids = dir_.path() / "children";
    // The children left running, ended once the case is checked (or gave up on).
    const auto end_children = [&] {
        if (fs::exists(pids))
            run_shell(dir_.path(), "xargs kill -9 < '" + pids.string() + "'; rm -f '" + pids.string() + "'");
    };
    struct Case {
        std::string hook;
        int status;
        bool made;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"pre-commit", 0, true, ""},
        {"post-commit", 0, true, ""},
        {"post-commit", 1, true, ""},
        {"pre-commit", 1, false, "the pre-commit hook exited with 1; the commit was not made:\nbefore the child"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hook + " exiting with " + std::to_string(c.status));
        sh(root(), "printf 'c\\n' >> sub/a.txt && git add sub/a.txt");
        const fs::path git = git_copy();
        const std::string body = "#!/bin/sh\necho 'before the child'\nsleep 300 &\necho $! >> '" + pids.string() +
                                 "'\nexit " + std::to_string(c.status) + "\n";
        for (const auto& repo : {root(), git}) hook(repo, c.hook, body);
        const std::string before = sh(root(), "git rev-parse HEAD");
        auto commit = std::async(std::launch::async, [&] {
            return create_commit(root(), {"a change", false}, runner());
        });
        const bool answered = commit.wait_for(60s) == std::future_status::ready;
        // Still running: the answer came while the child lived.
        const bool child_alive = run_shell(dir_.path(), "kill -0 $(cat '" + pids.string() + "')").status == 0;
        end_children();
        auto made = commit.get();
        EXPECT_TRUE(answered);
        EXPECT_TRUE(child_alive);
        // git's output goes to a file, which the child may hold as long as it likes.
        run_shell(git,
                  "env -u GIT_AUTHOR_NAME -u GIT_AUTHOR_EMAIL -u GIT_COMMITTER_NAME -u GIT_COMMITTER_EMAIL "
                  "git commit -q -m 'a change' > ../git.out 2>&1");
        end_children();
        const bool git_made = sh(git, "git rev-parse HEAD") != before;
        EXPECT_EQ(git_made, c.made);
        ASSERT_EQ(made.has_value(), c.made) << (made ? made->sha : made.error().message());
        if (made) {
            EXPECT_EQ(sh(root(), "git log -1 --format=%B; git show --stat --format= HEAD; git status --porcelain"),
                      sh(git, "git log -1 --format=%B; git show --stat --format= HEAD; git status --porcelain"));
        } else {
            EXPECT_EQ(made.error().message(), c.reason);
            EXPECT_EQ(sh(root(), "git rev-parse HEAD"), before);
        }
        sh(root(), "git reset -q --hard HEAD");
        for (const auto& repo : {root(), git}) sh(repo, "rm -f .git/hooks/*");
    }
}

// A job a post-commit hook leaves running, writing on after the hook ended (as `git push &`
// prints its progress), runs to its end as it does under git: it is never killed by a closed
// pipe, and the commit's answer does not wait for it.
TEST_F(CommitHooksTest, AJobAHookLeavesWritingRunsOnAfterTheCommitAnswered) {
    const fs::path go = dir_.path() / "go";
    for (const auto& repo : {root(), git_copy()}) {
        SCOPED_TRACE(repo.filename().string());
        const fs::path ended = dir_.path() / (repo.filename().string() + ".ended");
        // It writes only once told to, after the commit answered.
        hook(repo, "post-commit",
             "#!/bin/sh\necho 'the hook'\n(while [ ! -e '" + go.string() +
                 "' ]; do sleep 0.02; done; i=0; while [ $i -lt 300 ]; do echo chatter; echo chatter >&2; "
                 "i=$((i+1)); done; head -c 300000 /dev/zero; echo done > '" +
                 ended.string() + "') &\n");
        sh(repo, "printf 'j\\n' >> sub/a.txt && git add sub/a.txt");
        if (repo == root()) {
            auto made = create_commit(root(), {"a change", false}, runner());
            ASSERT_TRUE(made) << made.error().message();
        } else {
            // git's output goes to a file, where the job writes on.
            run_shell(repo,
                      "env -u GIT_AUTHOR_NAME -u GIT_AUTHOR_EMAIL -u GIT_COMMITTER_NAME -u GIT_COMMITTER_EMAIL "
                      "git commit -q -m 'a change' > ../git.out 2>&1");
        }
        EXPECT_FALSE(fs::exists(ended)) << "the commit waited for the job";
        testing::write_file(go, "");
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!fs::exists(ended) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(fs::exists(ended)) << "the job the hook left was ended by its writes";
        fs::remove(go);
    }
    EXPECT_EQ(sh(root(), "git log -1 --format=%B; git show --stat --format= HEAD"),
              sh(dir_.path() / "g", "git log -1 --format=%B; git show --stat --format= HEAD"));
}

// A hook's run ends with its request: the client gone, the hook is killed and nothing committed.
TEST_F(CommitHooksTest, AHookWhoseRequestIsGivenUpIsStoppedAndNothingCommitted) {
    sh(root(), "printf 'w\\n' >> sub/a.txt && git add sub/a.txt");
    hook(root(), "pre-commit", "#!/bin/sh\necho started > '" + (dir_.path() / "started").string() + "'\nsleep 60\n");
    const std::string before = sh(root(), "git rev-parse HEAD");
    std::atomic<bool> wanted{true};
    const auto start = std::chrono::steady_clock::now();
    auto commit = std::async(std::launch::async, [&] {
        const StillWantedScope scope([&] { return wanted.load(); });
        return create_commit(root(), {"a change", false}, runner());
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(dir_.path() / "started") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(dir_.path() / "started"));
    wanted = false;
    auto made = commit.get();
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().message(),
              "the pre-commit hook was stopped: the request was given up; the commit was not made");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_EQ(sh(root(), "git rev-parse HEAD"), before);
}

}  // namespace
}  // namespace lurvik
