/*
 * Runs create_commit in throwaway repositories built by shell commands and lets git itself report
 * the outcome. Several tests prepare a repository "ours", copy it to "theirs", commit through
 * create_commit in the first and through git in the second, and compare what each leaves behind.
 * The CreateCommit fixture supplies a fresh repository, and the commit_cases table feeds a
 * parametrised test whose fake signing programs log what they are handed. Setup must be finished
 * before the copy is made, or the two sides would not start equal.
 */
#include "git_ops/commit/commit.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>

#include "git_ops/repository/git_repo.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

// One runner serves these tests, created at the first call; create_commit takes it by reference.
ProcessRunner& runner() {
    static SystemProcessRunner system;
    return system;
}

class CreateCommit : public ::testing::Test {
protected:
    // The branch name and identity are set in the repository itself, so the expected "main" and
    // "Rita Tester" do not depend on the configuration of the machine.
    void SetUp() override {
        root_ = dir_.path() / "w";
        sh(dir_.path(),
           "mkdir w && cd w && git init -q -b main && git config user.name 'Rita Tester' && "
           "git config user.email rita@example.org");
    }
    // Subject and author of HEAD, with its id, as git itself reports them.
    std::string head_line() { return sh(root_, "git log -1 --format=%H%n%s%n%an"); }

    // The repository is a subfolder of this one, which leaves room beside it for a bare clone or a
    // signing program that must not show up in its status.
    TempDir dir_;
    fs::path root_;
};

// The folder is no repository, so getting the message error shows that the message is judged
// before the repository is opened.
TEST_F(CreateCommit, BlankMessagesFailFirstEvenOutsideARepository) {
    TempDir plain;
    // The last text is an ideographic space and a no-break space in UTF-8: blank to a reader,
    // though neither is ASCII white space.
    for (const std::string m : {"", "   ", "\n\t \r", "\xE3\x80\x80\xC2\xA0"}) {
        auto r = create_commit(plain.path(), {m, false}, runner());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), DaemonError::bad_request("commit message cannot be empty"));
    }
    // With a usable message the same folder gets as far as the repository check.
    auto r = create_commit(plain.path(), {"real message", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message().starts_with("not a git repository at '" + plain.path().string() + "': "));
}

// The steps build on each other: the root commit, a child of it, then an amend that takes the
// child's place.
TEST_F(CreateCommit, FirstCommitOnAnUnbornBranchThenAChildThenAnAmend) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto first = create_commit(root_, {"first commit \n", false}, runner());
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->sha.size(), 40u);
    // The space typed after "first commit" is gone from the subject, as the default cleanup
    // removes it.
    EXPECT_EQ(head_line(), first->sha + "\nfirst commit\nRita Tester\n");
    // rev-list --parents prints a commit's id followed by those of its parents, so a single id on
    // the line means a root commit.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), first->sha + "\n");  // no parent
    EXPECT_EQ(sh(root_, "git rev-parse --abbrev-ref HEAD"), "main\n");

    // An index equal to HEAD's tree is refused, as git refuses it.
    auto unchanged = create_commit(root_, {"second", false}, runner());
    ASSERT_FALSE(unchanged);
    EXPECT_EQ(unchanged.error(), DaemonError::bad_request("nothing to commit"));
    // HEAD still names the first commit, so the refusal moved nothing.
    EXPECT_EQ(sh(root_, "git rev-parse HEAD"), first->sha + "\n");
    sh(root_, "printf 'c\\n' > c.txt && git add c.txt");
    auto second = create_commit(root_, {"second", false}, runner());
    ASSERT_TRUE(second);
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), second->sha + " " + first->sha + "\n");

    // The configured name changes before the amend so that a kept author and a new committer can
    // be told apart.
    sh(root_, "printf 'b\\n' > b.txt && git add b.txt && git config user.name 'Other Name'");
    auto amended = create_commit(root_, {"second, amended", true}, runner());
    ASSERT_TRUE(amended);
    EXPECT_NE(amended->sha, second->sha);
    EXPECT_EQ(head_line(), amended->sha + "\nsecond, amended\nRita Tester\n");  // the author kept
    EXPECT_EQ(sh(root_, "git log -1 --format=%cn"), "Other Name\n");
    // The parent is the first commit, not the second: the amend replaces the second instead of
    // being added on top of it.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), amended->sha + " " + first->sha + "\n");
    // Both files are listed because the amended commit, compared with the first, holds the second
    // commit's c.txt as well as the newly staged b.txt.
    EXPECT_EQ(sh(root_, "git show --name-only --format= HEAD"), "b.txt\nc.txt\n");
}

TEST_F(CreateCommit, NothingToCommitIsRefusedButAnAmendOrAMergeIsNot) {
    // Unborn branch, empty index: nothing to commit either.
    auto empty = create_commit(root_, {"empty", false}, runner());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), DaemonError::bad_request("nothing to commit"));
    // `|| echo none` turns git's failure on an unborn HEAD into text to compare, so the line
    // proves that no commit was made.
    EXPECT_EQ(sh(root_, "git rev-parse -q --verify HEAD || echo none"), "none\n");

    sh(root_, "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one");
    // Nothing is staged beyond HEAD here, yet the amend goes through, since it may change the
    // message alone.
    auto reworded = create_commit(root_, {"one, reworded", true}, runner());
    ASSERT_TRUE(reworded) << reworded.error().message();
    EXPECT_EQ(sh(root_, "git log -1 --format=%s"), "one, reworded\n");

    // A merge whose result equals HEAD's tree is still a merge to commit.
    sh(root_,
       "git checkout -qb side && printf 's\\n' > s.txt && git add s.txt && git commit -qm side && "
       "git checkout -q main && git merge -q --no-commit --no-ff -s ours side");
    // The "ours" strategy keeps main's tree, so the index equals HEAD's tree. What sets this apart
    // from the refused commit above is the merge in progress.
    auto merged = create_commit(root_, {"take ours", false}, runner());
    ASSERT_TRUE(merged) << merged.error().message();
    // Two parents are expected, HEAD's old commit first and the merged side second. The output of
    // rev-parse brings the closing newline with it.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"),
              merged->sha + " " + reworded->sha + " " + sh(root_, "git rev-parse side"));
}

TEST_F(CreateCommit, AResolvedConflictIsCommittedAsAMergeAndTheMergeEnds) {
    // The merge is meant to stop on a conflict and fail, so `|| true` lets the chain go on to
    // write and stage the resolution.
    sh(root_,
       "printf 'base\\n' > f.txt && git add f.txt && git commit -qm base && "
       "git checkout -qb side && printf 'side\\n' > f.txt && git commit -qam side && "
       "git checkout -q main && printf 'main\\n' > f.txt && git commit -qam main && "
       "(git merge -q side >/dev/null 2>&1 || true) && printf 'both\\n' > f.txt && git add f.txt");
    // Makes sure the merge is really open; otherwise the checks below would be testing an ordinary
    // commit.
    ASSERT_EQ(sh(root_, "git rev-parse -q --verify MERGE_HEAD >/dev/null && echo merging"), "merging\n");
    const std::string main_tip = sh(root_, "git rev-parse main");
    const std::string side_tip = sh(root_, "git rev-parse side");

    // An amend is refused while the merge is open. The merge must also survive the refusal,
    // because the next commit concludes it.
    auto amend = create_commit(root_, {"amend during merge", true}, runner());
    ASSERT_FALSE(amend);
    EXPECT_EQ(amend.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(sh(root_, "git rev-parse main"), main_tip);

    auto merged = create_commit(root_, {"merge side", false}, runner());
    ASSERT_TRUE(merged) << merged.error().message();
    // main_tip still ends in the newline that git printed, so it is cut to the 40 digits of the
    // id; side_tip keeps its own to end the line.
    EXPECT_EQ(sh(root_, "git rev-list --parents -1 HEAD"), merged->sha + " " + main_tip.substr(0, 40) + " " + side_tip);
    EXPECT_EQ(sh(root_, "git show HEAD:f.txt"), "both\n");
    // Had one of these files stayed behind, git would still see a merge, or offer its old message
    // for a later commit.
    for (const char* name : {"MERGE_HEAD", "MERGE_MSG", "MERGE_MODE"})
        EXPECT_FALSE(fs::exists(root_ / ".git" / name)) << name;
    // `grep -c` prints 0 but exits with failure when nothing matches, hence the `|| true`.
    EXPECT_EQ(sh(root_, "git status | grep -c 'still merging' || true"), "0\n");
    EXPECT_EQ(sh(root_, "git status --porcelain"), "");
}

// git's commit records how the conflicts it ends were resolved, where rerere is on (configured, or
// its folder made): the same conflict made again is then resolved as before.
TEST_F(CreateCommit, AResolvedConflictIsRecordedForRerereAsGitCommitRecordsIt) {
    // The two ways to have rerere on: by configuration, or by the mere presence of its folder.
    for (const std::string on : {"git config rerere.enabled true", "mkdir .git/rr-cache"}) {
        SCOPED_TRACE(on);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path theirs = dir.path() / "theirs";
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && git config user.name 'Rita Tester' && "
           "git config user.email rita@example.org && " +
               on +
               " && printf 'base\\n' > f.txt && git add f.txt && git commit -qm base && "
               "git checkout -qb side && printf 'side\\n' > f.txt && git commit -qam side && "
               "git checkout -q main && printf 'main\\n' > f.txt && git commit -qam main && "
               "(git merge -q side >/dev/null 2>&1 || true) && printf 'both\\n' > f.txt && git add f.txt && "
               "cd .. && cp -a ours theirs");
        // By now the conflict is resolved and copied, so create_commit and git each conclude the
        // same merge from the same recorded conflict.
        auto merged = create_commit(ours, {"merge side", false}, runner());
        ASSERT_TRUE(merged) << merged.error().message();
        sh(theirs, "git commit -qm 'merge side'");
        const std::string recorded =
            "find .git/rr-cache -type f | sed 's|/[0-9a-f]*/|/ID/|' | sort && cat .git/rr-cache/*/postimage; "
            "ls .git/MERGE_RR 2>&1; true";
        // Compares the kinds of files in the cache, with the conflict's id masked, the resolutions
        // they hold, and whether MERGE_RR is still there.
        EXPECT_EQ(sh(ours, recorded), sh(theirs, recorded));
        // The same conflict again: resolved as before.
        const std::string again =
            "git checkout -q -b again HEAD~1 && (git merge -q side >/dev/null 2>&1 || true) && cat f.txt";
        // HEAD~1 is the merge's first parent, main before the merge, so merging side again meets
        // the same conflict. Finding "both" in the file means the recorded resolution was
        // replayed.
        EXPECT_EQ(sh(ours, again), "both\n");
    }
}

// Each case commits through us in a repository and through `git commit -m` in a copy of it: the two
// commits agree byte for byte but for the dates taken now (author, committer, message, parents,
// signature), as do the reflog's line, the state files left, the status and what a signing
// program was handed; or both refuse, for the same reason, leaving the same state.
struct CommitCase {
    const char* name;
    // Runs before the repository is copied, so both sides inherit its commits, index,
    // configuration and any operation left in progress.
    std::string before;  // run in the repository first
    std::string message;
    bool amend = false;
    // Compared as a prefix only, so a case can stop before a part that varies: "is at " is
    // followed by a commit id.
    std::string refusal = {};   // ours; empty: the commit is made
    // Looked for anywhere in git's output, as git may print prefixes and hints around it.
    std::string git_says = {};  // in git's refusal
};

// The table's cases, with the fake signing programs at `gpg` and `ssh`.
std::vector<CommitCase> commit_cases(const fs::path& gpg, const fs::path& ssh) {
    // side's first commit clashes with main over f and carries its own author and a fixed date;
    // its second only adds g and applies without conflict. So side~1 is the pick that stops, and
    // `side side~1` stops at the last pick where `main..side` stops at the first.
    const std::string resolved_conflict =
        "printf 'base\\n' > f && git add f && git commit -qm base && git checkout -qb side && "
        "printf 'side\\n' > f && GIT_AUTHOR_NAME='Pia Picked' GIT_AUTHOR_EMAIL=pia@example.org "
        "GIT_AUTHOR_DATE='2001-02-03T04:05:06+0100' git commit -qam 'side change' && echo g > g && git add g && "
        "git commit -qm 'side two' && git checkout -q main && printf 'main\\n' > f && git commit -qam main && ";
    // One commit plus a staged edit: enough for either a new commit or an amend.
    const std::string staged = "echo a > a && git add a && git commit -qm one && echo b >> a && git add a";
    // The hook's body comes from the shell variable HOOK, so a case has to set it earlier in the
    // same command line.
    const std::string hook =
        "printf '#!/bin/sh\\n%s\\n' \"$HOOK\" > .git/hooks/pre-commit && chmod +x .git/hooks/pre-commit";
    // A case's position becomes the number in its test name, so adding one in the middle renumbers
    // those after it. In the case with a chosen comment character the lines start with '#', ';'
    // and '@', so '!' is picked and none of them is stripped. The NUL case gives its length, 12,
    // because a plain C string would end at "before".
    return {
        {"a cherry-pick's conflict resolved",
         resolved_conflict + "(git cherry-pick side~1 >/dev/null 2>&1 || true) && echo both > f && git add f",
         "picked, resolved"},
        {"the first of two picks resolved",
         resolved_conflict + "(git cherry-pick main..side >/dev/null 2>&1 || true) && echo both > f && git add f",
         "first pick"},
        {"the last of two picks resolved",
         resolved_conflict + "(git cherry-pick side side~1 >/dev/null 2>&1 || true) && echo both > f && git add f",
         "last pick"},
        {"a revert's conflict resolved",
         "echo 1 > f && git add f && git commit -qm one && echo 2 > f && git commit -qam two && echo 3 > f && "
         "git commit -qam three && (git revert --no-edit HEAD~1 >/dev/null 2>&1 || true) && echo 13 > f && git add f",
         "reverted two"},
        {"an amend during a cherry-pick",
         resolved_conflict + "(git cherry-pick side~1 >/dev/null 2>&1 || true) && echo both > f && git add f",
         "amended", true, "a cherry-pick is in progress: commit it before amending",
         "You are in the middle of a cherry-pick -- cannot amend."},
        {"an amend keeps the author", staged + " && git config user.name 'Otto Other'", "amended\n\nbody", true},
        {"verbatim", staged + " && git config commit.cleanup verbatim", "  subject  \n\n# comment\n\n\nbody\t"},
        {"strip, with its comment character",
         staged + " && git config commit.cleanup strip && git config core.commentChar ';'",
         "\n\n  subject\n# kept\n; dropped\n\n\nbody  "},
        {"strip, with a comment character chosen",
         staged + " && git config commit.cleanup strip && git config core.commentChar auto",
         "# not a comment\n; nor this\n@ nor this one\n\nbody"},
        {"whitespace", staged + " && git config commit.cleanup whitespace", "  subject\n# kept\n\n\n"},
        {"default, a subject's leading white space kept", staged + " && git config commit.cleanup default",
         "\n \t subject  \n\n\n\nbody"},
        {"author and committer configured apart",
         staged + " && git config author.name 'Ann Author' && git config author.email ann@example.org && "
                  "git config committer.name 'Cid Committer' && git config committer.email cid@example.org",
         "two identities"},
        {"signed by gpg as the committer",
         staged + " && git config commit.gpgsign true && git config gpg.program '" + gpg.string() + "'", "signed"},
        {"signed by gpgsm with its key",
         staged + " && git config commit.gpgsign true && git config gpg.format x509 && git config gpg.x509.program '" +
             gpg.string() + "' && git config user.signingKey 0xABCDEF",
         "signed by x509"},
        {"signed by ssh-keygen",
         staged + " && git config commit.gpgsign true && git config gpg.format ssh && git config gpg.ssh.program '" +
             ssh.string() + "' && git config user.signingKey /keys/id_test",
         "signed by ssh", true},
        {"signed by ssh-keygen with a key given whole",
         staged + " && git config commit.gpgsign true && git config gpg.format ssh && git config gpg.ssh.program '" +
             ssh.string() + "' && git config user.signingKey 'key::ssh-ed25519 AAAAC3Nz lurvik'",
         "signed by a literal key"},
        {"a signing program that fails",
         staged + " && git config commit.gpgsign yes && git config gpg.program /bin/false", "never unsigned", false,
         "gpg failed to sign the data; the commit was not made", "gpg failed to sign the data"},
        {"a NUL byte in the message", staged, std::string("before\0after", 12), false,
         "a NUL byte in commit log message not allowed.", "a NUL byte in commit log message not allowed."},
        {"a pre-commit hook that deletes the branch",
         staged + " && HOOK='git update-ref -d refs/heads/main' && " + hook, "on a deleted branch", false,
         "cannot lock ref 'HEAD': unable to resolve reference 'refs/heads/main'",
         "cannot lock ref 'HEAD': unable to resolve reference 'refs/heads/main'"},
        {"a pre-commit hook that moves the branch",
         staged +
             " && git commit -qm two && echo c >> a && git add a && "
             "HOOK='git update-ref refs/heads/main HEAD~1' && " +
             hook,
         "on a moved branch", false, "cannot lock ref 'HEAD': is at ", "cannot lock ref 'HEAD': is at "},
        // git locks HEAD as well as the branch it names; another program's lock on either refuses.
        {"HEAD locked by another program", staged + " && touch .git/HEAD.lock", "under a locked HEAD", false,
         "cannot lock ref 'HEAD': Unable to create '", "cannot lock ref 'HEAD': Unable to create '"},
        {"HEAD locked by another program, amending", staged + " && touch .git/HEAD.lock", "amended", true,
         "cannot lock ref 'HEAD': Unable to create '", "cannot lock ref 'HEAD': Unable to create '"},
        {"a detached HEAD locked by another program", staged + " && git checkout -q --detach && touch .git/HEAD.lock",
         "detached", false, "cannot lock ref 'HEAD': ", "cannot lock ref 'HEAD': Unable to create '"},
        {"the branch locked by another program", staged + " && touch .git/refs/heads/main.lock", "locked branch", false,
         "cannot lock ref 'HEAD': ", "cannot lock ref 'HEAD': Unable to create '"},
    };
}

// One test per case (the index into commit_cases()), so that each is run and timed on its own.
class CommitsAsGitMakesThem : public CreateCommit, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommitsAsGitMakesThem, InEveryState) {
    TempDir signers;
    // Fake signing programs: each writes down its arguments and input beside the repository it
    // signs for, and signs as its kind does.
    const fs::path gpg = signers.path() / "gpg";
    const fs::path ssh = signers.path() / "ssh-keygen";
    // The log's name comes from the folder the program is started in, so a run for "ours" writes
    // ours.signed beside the repository and one for "theirs" writes theirs.signed. It holds the
    // arguments, then the payload from standard input.
    testing::write_file(gpg,
                        "#!/bin/sh\nlog=\"$PWD/../$(basename \"$PWD\").signed\"\nprintf '[%s]' \"$@\" > \"$log\"\n"
                        "echo >> \"$log\"\ncat >> \"$log\"\necho '[GNUPG:] BEGIN_SIGNING' >&2\n"
                        "echo '[GNUPG:] SIG_CREATED D 1 8 00 1 AB' >&2\n"
                        "printf -- '-----BEGIN PGP SIGNATURE-----\\n\\nc2lnbmVk\\n-----END PGP SIGNATURE-----\\n'\n");
    // Temporary paths differ between runs, so they are logged as TEMPORARY. A key file's content
    // is logged as well, since its path would not show whether the right key was written. The last
    // argument is the payload's file, and the signature goes beside it as ".sig".
    testing::write_file(
        ssh,
        "#!/bin/sh\nlog=\"$PWD/../$(basename \"$PWD\").signed\"\nfor a; do last=$a; done\n"
        "printf '[%s]' \"$@\" | sed 's|[^[]*/\\.git_signing_[a-z]*_tmp[^]]*|TEMPORARY|g' > \"$log\"\n"
        "echo >> \"$log\"\nfor a; do case $a in *_key_tmp*) cat \"$a\" >> \"$log\";; esac; done\n"
        "cat \"$last\" >> \"$log\"\n"
        "printf -- '-----BEGIN SSH SIGNATURE-----\\nc3No\\n-----END SSH SIGNATURE-----\\n' > \"$last.sig\"\n");
    // Both scripts are started directly as programs, so they need the execute permission.
    for (const auto& program : {gpg, ssh}) fs::permissions(program, fs::perms::owner_all);
    // The table is built again with the real script paths; the copy that names and counts the
    // tests has empty ones.
    const CommitCase c = commit_cases(gpg, ssh)[GetParam()];
    // What the two repositories must agree on; dates made now read NOW, fixed ones stay.
    const std::string report =
        "{ git rev-parse -q --verify HEAD >/dev/null && git cat-file commit HEAD || echo 'no HEAD'; "
        "echo; git reflog -1 --format=%gs; git reflog -1 --format=%gs refs/heads/main; "
        "ls -A .git; ls -A .git/sequencer 2>/dev/null; echo; cat .git/COMMIT_EDITMSG 2>/dev/null; echo; "
        "git status; } 2>&1 | sed -E '/ (1577836800 \\+0000|981169506 \\+0100)$/!s/ [0-9]{9,} [-+][0-9]{4}$/ NOW/'";
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path ours = dir.path() / "ours";
    const fs::path theirs = dir.path() / "theirs";
    // The copy is made after the case's setup and before either commit, so both sides start from
    // the same files, including half-finished picks and lock files.
    sh(dir.path(),
       "mkdir ours && cd ours && git init -q -b main && git config user.name 'Rita Tester' && "
       "git config user.email rita@example.org && " +
           c.before + " && cd .. && cp -a ours theirs");
    // Kept outside both repositories so that it does not appear as an untracked file in the
    // statuses compared.
    testing::write_file(dir.path() / "message", c.message);
    // Empty when HEAD does not resolve to a commit; used at the end to show that HEAD moved.
    const std::string before = sh(ours, "git rev-parse -q --verify HEAD || true");
    // The git run that follows drops identity and date variables from its environment, so that the
    // configured names and the present time count. It appends a dot when reading the message and
    // cuts it off again, because `$(...)` would otherwise swallow trailing newlines that the
    // verbatim case depends on.
    auto made = create_commit(ours, {c.message, c.amend}, runner());
    // git is handed the message as `-m` hands it; a NUL byte only a file can carry.
    const auto git =
        testing::run_shell(theirs,
                           "env -u GIT_AUTHOR_NAME -u GIT_AUTHOR_EMAIL -u GIT_COMMITTER_NAME -u GIT_COMMITTER_EMAIL "
                           "-u GIT_AUTHOR_DATE -u GIT_COMMITTER_DATE sh -c '" +
                               std::string(c.message.find('\0') != std::string::npos
                                               ? "git commit -q -F ../message"
                                               : "m=$(cat ../message; printf .); git commit -q " +
                                                     std::string(c.amend ? "--amend " : "") + "-m \"${m%.}\"") +
                               "'");
    if (c.refusal.empty()) {
        // The streamed text is evaluated only when the check fails, so error() is not read from a
        // result that holds a commit.
        EXPECT_TRUE(made) << made.error().message();
        EXPECT_EQ(git.status, 0) << git.out;
    } else {
        EXPECT_FALSE(made) << made->sha;
        // A failed EXPECT does not end the test, so this guard keeps error() from being read when
        // a commit was made after all.
        if (!made) {
            EXPECT_EQ(made.error().message().substr(0, c.refusal.size()), c.refusal);
        }
        EXPECT_NE(git.status, 0);
        EXPECT_NE(git.out.find(c.git_says), std::string::npos) << git.out;
    }
    // Also runs for refusals, which must leave the same HEAD, reflog, state files and status as
    // git's own. Dates ending a line are masked except two fixed stamps; one is the picked
    // commit's author date, which has to come through unchanged.
    EXPECT_EQ(sh(ours, report), sh(theirs, report));
    if (c.refusal.empty() && made) {
        // Equal reports alone would not show that a commit was made, so the id of HEAD must differ
        // from the one before.
        EXPECT_NE(sh(ours, "git rev-parse HEAD"), before);
    }
    // git's side decides whether a signing log is expected. The case that uses /bin/false leaves
    // none on either side.
    const bool signed_commit = fs::exists(dir.path() / "theirs.signed");
    EXPECT_EQ(fs::exists(dir.path() / "ours.signed"), signed_commit);
    if (signed_commit) {
        // The logged payload contains author and committer lines whose seconds may differ between
        // the two runs. Unlike the report, this masks each date that ends a line.
        const std::string masked = "sed -E '/ [0-9]{9,} [-+][0-9]{4}$/s/ [0-9]+ [-+][0-9]{4}$/ NOW/' ";
        EXPECT_EQ(sh(dir.path(), masked + "ours.signed"), sh(dir.path(), masked + "theirs.signed"));
    }
}

// "K04_an_amend_during_a_cherry_pick": the case's place in the table and the letters and digits
// of its name.
std::string commit_case_name(const ::testing::TestParamInfo<std::size_t>& info) {
    // Numbers below ten get a leading zero, so the names sort in table order.
    std::string out = "K" + std::string(info.param < 10 ? "0" : "") + std::to_string(info.param) + "_";
    // The table is a temporary that is gone once the loop starts. The pointer stays good only
    // because `name` points at a string literal; a std::string there would leave it dangling.
    for (const char* ch = commit_cases({}, {})[info.param].name; *ch != '\0'; ++ch)
        out += std::isalnum(static_cast<unsigned char>(*ch)) ? *ch : '_';
    return out;
}

// The range is taken from the table itself, so a new case gets its test without a count to update.
// The empty paths do not affect the size.
INSTANTIATE_TEST_SUITE_P(CreateCommit, CommitsAsGitMakesThem,
                         ::testing::Range<std::size_t>(0, commit_cases({}, {}).size()), commit_case_name);

// Where git would make an unsigned commit though signing was asked for (the program says it signed
// but gives nothing), the commit is refused and HEAD stays.
TEST_F(CreateCommit, ASigningProgramThatGivesNoSignatureRefusesTheCommit) {
    const fs::path program = dir_.path() / "silent-gpg";
    // The script reads its input to the end, claims success on standard error and exits with 0, so
    // it passes the status check and is caught only by the check for an empty signature.
    testing::write_file(program, "#!/bin/sh\ncat >/dev/null\necho '[GNUPG:] SIG_CREATED D 1 8 00 1 AB' >&2\n");
    fs::permissions(program, fs::perms::owner_all);
    // The first commit is made before signing is turned on, so it does not go through the silent
    // program.
    sh(root_,
       "echo a > a && git add a && git commit -qm one && echo b > a && git add a && git config commit.gpgSign true && "
       "git config gpg.program '" +
           program.string() + "'");
    const std::string before = sh(root_, "git rev-parse HEAD");
    auto r = create_commit(root_, {"unsigned", false}, runner());
    ASSERT_FALSE(r) << r->sha;
    // The error is a conflict, and the reason follows the fixed sentence after a colon and a
    // newline.
    EXPECT_EQ(r.error(), DaemonError::conflict("gpg failed to sign the data; the commit was not made:\n"
                                               "the signing program gave no signature"));
    EXPECT_EQ(sh(root_, "git rev-parse HEAD"), before);
}

// The message file is written for every commit, as git writes it, but put in place whole: a pipe
// nobody reads standing at its name holds no commit up.
TEST_F(CreateCommit, AMessageFileThatIsAPipeHoldsNothingUp) {
    // Opening a named pipe for writing waits until someone opens it for reading, so writing to
    // this name directly would hang.
    sh(root_, "echo a > a && git add a && mkfifo .git/COMMIT_EDITMSG");
    // The commit runs on its own thread so that the test can notice a hang instead of sharing it.
    auto commit = std::async(std::launch::async, [&] { return create_commit(root_, {"through", false}, runner()); });
    const bool answered = commit.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!answered) {
        // Reads what the stuck writer writes, so the test can end.
        std::ifstream reader(root_ / ".git" / "COMMIT_EDITMSG");
        const std::string written((std::istreambuf_iterator<char>(reader)), std::istreambuf_iterator<char>());
    }
    // Waits for the thread to finish. If the commit was stuck, this returns only because the pipe
    // has been read above.
    auto made = commit.get();
    EXPECT_TRUE(answered);
    ASSERT_TRUE(made) << made.error().message();
    // %B gives the message and its newline, and git log adds another, hence the blank line. `test
    // -f` holds only for a regular file, so the second "through" shows that the pipe was replaced.
    EXPECT_EQ(sh(root_, "git log -1 --format=%B; test -f .git/COMMIT_EDITMSG && cat .git/COMMIT_EDITMSG"),
              "through\n\nthrough\n");
}

// Files marked with `git add -N` hold no content yet: the commit leaves them out, as `git commit`
// does, and they stay marked. Each case is committed by git in a copy of the repository too.
TEST_F(CreateCommit, IntentToAddFilesStayOutOfTheCommitAsGitLeavesThem) {
    struct Case {
        const char* name;
        const char* before;  // run in the repository before the commit
        bool amend;
        bool committed;  // false: nothing to commit, for git and for us
    };
    // Between them the cases cover a mark beside real changes, a mark as the only change with and
    // without a HEAD to compare to, and a mark inside a folder, where the tree must not gain an
    // entry for the folder either.
    const Case cases[] = {
        {"beside a staged edit",
         "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && printf 'hello\\n' > new.txt && "
         "git add -N new.txt && printf 'more\\n' >> a.txt && git add a.txt",
         false, true},
        {"alone", "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && echo n > n && git add -N n", false,
         false},
        {"alone on an unborn branch", "echo n > n && git add -N n", false, false},
        {"in an amend",
         "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one && mkdir sub && echo n > sub/n && "
         "git add -N sub/n && echo b > b && git add b",
         true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path theirs = dir.path() / "theirs";
        sh(dir.path(),
           "mkdir ours && cd ours && git init -q -b main && git config user.name R && git config user.email r@e && " +
               std::string(c.before) + " && cd .. && cp -a ours theirs");
        auto r = create_commit(ours, {"commit", c.amend}, runner());
        const auto git =
            testing::run_shell(theirs, c.amend ? "git commit -q --amend -m commit" : "git commit -q -m commit");
        // The expectation is checked against git as well as against create_commit, so a wrong
        // entry in the table fails too.
        ASSERT_EQ(r.has_value(), c.committed) << (r ? r->sha : r.error().message());
        ASSERT_EQ(git.status == 0, c.committed) << git.out;
        // Trees are compared rather than commits, since commit ids also depend on the dates.
        if (c.committed) EXPECT_EQ(sh(ours, "git rev-parse HEAD^{tree}"), sh(theirs, "git rev-parse HEAD^{tree}"));
        else EXPECT_EQ(r.error(), DaemonError::bad_request("nothing to commit"));
        // The marked files must still be reported the same way on both sides, which shows that the
        // commit kept the marks in the index.
        const std::string status = "git status --porcelain=v1 -z -uall";
        EXPECT_EQ(sh(ours, status), sh(theirs, status));
    }
}

// With i18n.commitEncoding the message typed (UTF-8) is written in the declared encoding under its
// header, as git writes a message the user typed in it; one that encoding cannot hold is refused.
TEST_F(CreateCommit, AMessageIsWrittenInTheEncodingTheRepositoryDeclaresAsGitWritesIt) {
    struct Case {
        const char* name;
        const char* encoding;
        std::string typed;    // UTF-8, as the page sends it
        std::string for_git;  // the same text in the declared encoding, as git is given it
    };
    // In the accents case "\xc3\xa9" is one letter in two bytes of UTF-8 and becomes the single
    // byte "\xe9" in ISO-8859-1. The "utf8" case expects the bytes to stay as they are.
    const Case cases[] = {
        {"plain letters", "ISO-8859-1", "plain subject\n\nbody\n", "plain subject\n\nbody\n"},
        {"accents", "ISO-8859-1", "caf\xc3\xa9 cr\xc3\xa8me\n", "caf\xe9 cr\xe8me\n"},
        {"another name for UTF-8", "utf8", "caf\xc3\xa9\n", "caf\xc3\xa9\n"},
        {"a Japanese encoding", "EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac\n", "\xc6\xfc\xcb\xdc\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path theirs = dir.path() / "theirs";
        sh(dir.path(), std::string("mkdir ours && cd ours && git init -q -b main && git config user.name R && "
                                   "git config user.email r@e && git config i18n.commitEncoding ") +
                           c.encoding + " && echo a > a && git add a && cd .. && cp -a ours theirs");
        { std::ofstream(dir.path() / "message", std::ios::binary) << c.for_git; }
        // Only create_commit has to convert: it gets the UTF-8 text, while git reads bytes already
        // in the declared encoding from a file.
        ASSERT_TRUE(create_commit(ours, {c.typed, false}, runner()));
        // Verbatim cleanup makes git store the file's bytes as they are, which makes its commit a
        // fixed reference.
        sh(theirs, "git commit -q --cleanup=verbatim -F ../message");
        // The header lines but the dates, and the message's bytes.
        const std::string object = "git cat-file commit HEAD | sed -e '/^author /d' -e '/^committer /d'";
        // Leaving out the author and committer lines removes the dates but keeps the encoding
        // header, so both its presence and its spelling are compared.
        EXPECT_EQ(sh(ours, object), sh(theirs, object));
    }
    TempDir dir;
    const fs::path repo = dir.path() / "w";
    sh(dir.path(),
       "mkdir w && cd w && git init -q -b main && git config user.name R && git config user.email r@e && "
       "git config i18n.commitEncoding ISO-8859-1 && echo a > a && git add a");
    // These two Japanese characters do not exist in ISO-8859-1, so there are no bytes to write for
    // them.
    auto refused = create_commit(repo, {"\xe6\x97\xa5\xe6\x9c\xac\n", false}, runner());
    ASSERT_FALSE(refused);
    // The message has to name the encoding, so that the user can tell which setting stands in the
    // way.
    EXPECT_NE(refused.error().message().find("ISO-8859-1"), std::string::npos) << refused.error().message();
    // With -q --verify, git exits with 1 without a message when the name does not resolve, so HEAD
    // is still unborn.
    EXPECT_EQ(testing::run_shell(repo, "git rev-parse -q --verify HEAD").status, 1);
}

TEST_F(CreateCommit, ABareRepositoryIsRefusedAndLeftAsItWas) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt && git commit -qm one");
    const fs::path bare = dir_.path() / "bare.git";
    // The clone gets an identity of its own, so that a missing one cannot be the cause of the
    // refusal.
    sh(dir_.path(),
       "git clone -q --bare w bare.git && git -C bare.git config user.name B && "
       "git -C bare.git config user.email b@example.org");
    const std::string tip = sh(bare, "git rev-parse HEAD");
    auto r = create_commit(bare, {"in a bare repository", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_NE(r.error().message().find("bare repository"), std::string::npos) << r.error().message();
    EXPECT_EQ(sh(bare, "git rev-parse HEAD"), tip);
    // A bare repository normally has no index, so a file here would mean the refusal came only
    // after one had been written.
    EXPECT_FALSE(fs::exists(bare / "index"));
    EXPECT_FALSE(fs::exists(bare / "index.lock"));
}

// On an unborn branch there is no commit to replace. A file is staged so that the refusal cannot
// be the one for nothing to commit.
TEST_F(CreateCommit, AmendWithoutCommitsIsAGitError) {
    sh(root_, "printf 'a\\n' > a.txt && git add a.txt");
    auto r = create_commit(root_, {"amend", true}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(r.error().message().starts_with("git error: ")) << r.error().message();
}

// Points libgit2's global and system configuration at an empty folder for one test.
class NoUserConfig {
public:
    // libgit2 has to be initialised before its options are touched. The paths in force are saved
    // first, level by level, so the destructor can put them back.
    explicit NoUserConfig(const fs::path& empty) {
        ensure_git_initialized();
        for (int level : kLevels) {
            git_buf buf = GIT_BUF_INIT;
            git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf);
            // The text is copied because the buffer is released on the next line.
            saved_.emplace_back(buf.ptr ? buf.ptr : "");
            git_buf_dispose(&buf);
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, empty.c_str());
        }
    }
    // The search paths belong to the whole process, so without this later tests in it would run
    // without the user's configuration. saved_[i] pairs with kLevels[i], as both loops go through
    // the same array.
    ~NoUserConfig() {
        for (std::size_t i = 0; i < std::size(kLevels); ++i)
            git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, kLevels[i], saved_[i].c_str());
    }

private:
    // The repository's own level is not among these; a test that needs it empty has to unset the
    // values itself.
    static constexpr int kLevels[] = {GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_SYSTEM};
    std::vector<std::string> saved_;
};

TEST_F(CreateCommit, MissingIdentityIsRefusedWithItsOwnMessage) {
    // Removes the identity that SetUp wrote; the guard below hides the one the machine may have.
    sh(root_,
       "git config --unset user.name && git config --unset user.email && printf 'a\\n' > a.txt && git add a.txt");
    // Declared before the guard and so destroyed after it: the folder exists for as long as
    // libgit2 is pointed at it.
    TempDir empty;
    NoUserConfig guard(empty.path());
    auto r = create_commit(root_, {"message", false}, runner());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), DaemonError::bad_request("git user.name and user.email must be configured before committing"));
    // The staged file would have been enough for a commit, so the missing identity alone kept the
    // branch unborn.
    EXPECT_EQ(sh(root_, "git rev-parse -q --verify HEAD || echo none"), "none\n");
}

}  // namespace
}  // namespace lurvik
