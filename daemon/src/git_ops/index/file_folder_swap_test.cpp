// A file in a tracked folder's place and a folder in a tracked file's place, staged, discarded
// and committed by the engine in one copy of a repository and by the git CLI in another: the
// index, the files and the committed tree must then agree. Where git deletes an entry of the
// user's that it does not track, the engine puts it in the Trash instead.

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "git_ops/commit/commit.h"
#include "git_ops/index/staging.h"
#include "os/process_runner.h"
#include "os/trash.h"
#include "testing/engine_test_support.h"
#include "testing/work_tree_entries.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
using lurvik::testing::run_shell;
using lurvik::testing::sh;
using lurvik::testing::TempDir;

// One runner serves both tests, for staging as well as committing.
ProcessRunner& processes() {
    static SystemProcessRunner runner;
    return runner;
}

// Selects the engine call of a case: stage_files, or discard_files with a Trash. Only Stage cases
// go on to a commit.
enum class Route { Stage, Discard };

// One swap, told as shell fragments that run at the top of the repository. `paths` goes to the
// engine and `git` must name the same paths, or the two copies would be asked for different
// things.
struct SwapCase {
    const char* name;
    const char* base;    // the committed state
    const char* change;  // what the user did since
    Route route;
    std::vector<std::string> paths;
    const char* git;                             // the same in git's copy
    // Keys are paths inside the Trash, values the entry's kind and content: "file file\n" is a
    // file holding "file\n", "link a.txt" a link to a.txt, "folder" a directory.
    std::map<std::string, std::string> trashed;  // what git deleted of the user's, in the engine's Trash
};

TEST(FileFolderSwap, StageDiscardAndCommitAgreeWithGit) {
    // The first three cases differ in what sorts around `d` in the index: a.txt, the capital
    // A.txt, or nothing before it. Among the discards, `trashed` turns on whether the entry in the
    // way is tracked. Discarding d/y while an unstaged file sits at `d` sends that file to the
    // Trash. Once `d` itself is staged, a later edit is overwritten from the index as git does it,
    // and the Trash stays empty.
    const std::vector<SwapCase> cases = {
        {"a file in a folder's place, an entry sorting before it",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && echo file > d",
         Route::Stage,
         {"d"},
         "git add -- d",
         {}},
        {"a file in a folder's place, a capital entry before it",
         "echo a > A.txt && mkdir d && echo y > d/y",
         "rm -r d && echo file > d",
         Route::Stage,
         {"d"},
         "git add -- d",
         {}},
        {"a file in a folder's place, nothing before it",
         "mkdir d && echo y > d/y && echo z > z.txt",
         "rm -r d && echo file > d",
         Route::Stage,
         {"d"},
         "git add -- d",
         {}},
        {"a file in a deep folder's place, staged with another file",
         "echo a > a.txt && mkdir -p d/e && echo y > d/e/y && echo w > d/w",
         "rm -r d && echo file > d && echo A > a.txt",
         Route::Stage,
         {"d", "a.txt"},
         "git add -- d a.txt",
         {}},
        {"a link in a folder's place",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && ln -s a.txt d",
         Route::Stage,
         {"d"},
         "git add -- d",
         {}},
        {"a folder in a file's place",
         "echo a > a.txt && echo x > x",
         "rm x && mkdir -p x/s && echo f > x/f && echo g > x/s/g",
         Route::Stage,
         {"x"},
         "git add -A -- x",
         {}},
        {"a folder in a link's place, an ignored file in it",
         "echo a > a.txt && ln -s a.txt x && echo '*.log' > .gitignore",
         "rm x && mkdir x && echo f > x/f && echo l > x/l.log",
         Route::Stage,
         {"x"},
         "git add -A -- x",
         {}},
        {"a nested repository staged by its folder",
         "echo a > a.txt",
         "mkdir nested && git -C nested init -q && echo f > nested/f && git -C nested add f && "
         "git -C nested commit -qm n",
         Route::Stage,
         {"nested"},
         "git add -A -- nested",
         {}},
        {"a nested repository staged with the folder holding it",
         "echo a > a.txt && mkdir sub && echo s > sub/s",
         "mkdir sub/nested && git -C sub/nested init -q && echo f > sub/nested/f && git -C sub/nested add f && "
         "git -C sub/nested commit -qm n && echo n > sub/n.txt",
         Route::Stage,
         {"sub"},
         "git add -A -- sub",
         {}},
        {"a file in a folder's place, a file of the folder discarded",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && echo file > d",
         Route::Discard,
         {"d/y"},
         "git checkout -- d/y",
         {{"d", "file file\n"}}},
        {"a link in a folder's place, a file of the folder discarded",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && ln -s a.txt d",
         Route::Discard,
         {"d/y"},
         "git checkout -- d/y",
         {{"d", "link a.txt"}}},
        {"a file staged in a folder's place, then edited, discarded",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && echo file > d && git add d && echo more >> d",
         Route::Discard,
         {"d"},
         "git checkout -- d",
         {}},
        {"a file staged in a folder's place, then deleted, discarded",
         "echo a > a.txt && mkdir d && echo y > d/y",
         "rm -r d && echo file > d && git add d && rm d",
         Route::Discard,
         {"d"},
         "git checkout -- d",
         {}},
        {"a folder in a file's place, the file discarded",
         "echo a > a.txt && echo x > x",
         "rm x && mkdir x && echo f > x/f",
         Route::Discard,
         {"x"},
         "git checkout -- x",
         {{"x", "folder"}, {"x/f", "file f\n"}}},
    };
    for (const auto& c : cases) {
        // Names the case in every failure below, since all cases share the same expectations.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path ours = dir.path() / "ours";
        const fs::path git = dir.path() / "git";
        // The copy is taken after the change, so both sides start from the same index, files and
        // links. Nested repositories are copied with their commit already made, which gives both
        // sides the same commit id to record.
        sh(dir.path(), "mkdir ours && cd ours && git init -q -b main && " + std::string(c.base) +
                           " && git add -A && git commit -qm base && " + c.change + " && cp -a ../ours ../git");
        sh(git, c.git);
        // The Trash lies in the temporary directory, beside the two copies, so it neither touches
        // the user's own nor shows up in a status.
        const fs::path trash_dir = dir.path() / "Trash";
        FreedesktopTrash trash(trash_dir, ::getuid());
        if (c.route == Route::Stage) {
            auto r = stage_files(ours, c.paths, processes());
            // The streamed message is evaluated only when the expectation fails, so error() is not
            // called on a success.
            EXPECT_TRUE(r) << r.error().message();
        } else {
            auto r = discard_files(ours, c.paths, trash);
            EXPECT_TRUE(r) << r.error().message();
            // EXPECT_TRUE does not stop the test, so a failed result must not be dereferenced
            // here. The count goes by requested paths, not by entries moved: discarding `x` gives
            // 1 although `x` and `x/f` both land in the Trash.
            EXPECT_EQ(r ? r->discarded : 0, c.paths.size());
        }
        // Prints mode, object id, stage and path, so a wrong file type or wrong content shows up
        // as well as a missing or leftover entry.
        EXPECT_EQ(sh(ours, "git ls-files -s"), sh(git, "git ls-files -s"));
        EXPECT_EQ(lurvik::testing::work_tree_entries(ours), lurvik::testing::work_tree_entries(git));
        // With -uall every untracked file is listed by itself; otherwise a folder holding only
        // untracked files would be one line and hide differences inside it.
        EXPECT_EQ(sh(ours, "git status --porcelain=v1 -uall"), sh(git, "git status --porcelain=v1 -uall"));
        std::map<std::string, std::string> in_trash;
        // Without a `files` folder the map stays empty, which is what the cases that trash nothing
        // expect.
        if (fs::exists(trash_dir / "files")) in_trash = lurvik::testing::work_tree_entries(trash_dir / "files");
        EXPECT_EQ(in_trash, c.trashed);
        if (c.route != Route::Stage) continue;
        auto committed = create_commit(ours, {"swap", false}, processes());
        sh(git, "git commit -qm swap");
        // Goes on to the next case instead of asserting, which would leave the whole test and skip
        // the cases after this one.
        if (!committed) {
            ADD_FAILURE() << committed.error().message();
            continue;
        }
        // Trees are compared and not commit ids, because an id also depends on the commit's time.
        EXPECT_EQ(sh(ours, "git ls-tree -r HEAD"), sh(git, "git ls-tree -r HEAD"));
        // A clean tree is not enough: an index left out of step with the new HEAD or the files
        // would show here.
        EXPECT_EQ(sh(ours, "git status --porcelain=v1 -uall"), sh(git, "git status --porcelain=v1 -uall"));
    }
}

// git refuses to add a nested repository with no commit checked out, and adds nothing.
TEST(FileFolderSwap, NestedRepositoryWithoutCommitIsRefusedAsGitRefuses) {
    TempDir dir;
    const fs::path root = dir.path();
    sh(root,
       "git init -q -b main && echo a > a.txt && git add -A && git commit -qm base && mkdir nested && "
       "git -C nested init -q && echo f > nested/f");
    // git goes first, in the same repository, to prove that it refuses this folder. The index read
    // next is therefore the state after git's refusal, and the engine must leave exactly that.
    EXPECT_NE(run_shell(root, "git add -A -- nested").status, 0);
    const std::string index = sh(root, "git ls-files -s");
    auto r = stage_files(root, {"nested"}, processes());
    // Must be an assertion that stops the test, since the lines below read the error of a failed
    // result.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_NE(r.error().message().find("does not have a commit checked out"), std::string::npos) << r.error().message();
    // A refusal has to come before anything is written: the index still lists a.txt alone, with no
    // entry for `nested` or `nested/f`.
    EXPECT_EQ(sh(root, "git ls-files -s"), index);
}

}  // namespace
}  // namespace lurvik
