// The daemon's actions against git's on seeded shapes of repository: the workspace at the top and
// at a subfolder (which names paths from its own folder and leaves out what lies outside), a
// tracked link to a folder (and paths through it), a sparse checkout with skip-worktree and
// assume-unchanged entries, core.filemode=false with chmod, files whose blocks repeat, a
// superproject with a submodule and a nested repository that is not one, and files and folders
// that take each other's place, names projects have (a folder beside a longer sibling named from
// it, white space at either end, glob and pathspec characters, a backslash, a line feed, UTF-8, a
// leading dash), a shallow clone, a merge, a cherry-pick and a revert stopped on their conflicts
// (a commit there compared with git's: its parents, its author, the state's files left), and
// files on both sides of each size the daemon treats apart (the preview limit, git's probe for a
// NUL, core.bigFileThreshold). Every change is made in the daemon's repository and in a twin
// copy: through the file system and git in both, or through a route in the daemon's and through
// what git does for it in the twin (`git add -A`, `git reset`, `git checkout`, `git commit` (from a
// subfolder workspace with what is staged outside the folder set aside), and
// for one hunk `git add -p`, `git reset -p`, `git checkout -p` with the answers on their input).
// After each step the index, the files and the commits' trees (of the submodule and the nested
// repository too) are the twin's, a route answers an error where git refuses (and may where git
// answers success but changes nothing, as checkout -p does for a submodule's commit), and the
// status, the overview's files and lines, the list's count and the tree's git columns are what git
// lists.
// LURVIK_SHAPE_DIFFERENTIAL_SEEDS and LURVIK_SHAPE_DIFFERENTIAL_STEPS run more of them;
// LURVIK_SHAPE_DIFFERENTIAL_FIRST_SEED starts further on (to run one failing seed again);
// LURVIK_SHAPE_DIFFERENTIAL_GO_ON=1 goes on past answers that differ from git's (waiting 3 s for
// them to settle), to see every fault of a run; a seed still stops where the two copies part.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fs_ops/fs_ops.h"
#include "git_ops/diff/delta_patch.h"
#include "server/testing/shape_differential.h"
#include "server/testing/status_observation.h"

namespace lurvik {
namespace {
using testing::seeded_setting;
using testing::Shape;

// Blocks of the same lines, as code repeats itself: a hunk's context occurs in every block.
const char* const kRepeated =
    "for i in 1 2 3 4 5 6 7 8 9; do printf '{\\n    alpha();\\n    beta();\\n    gamma();\\n}\\n\\n'; done";

// Names projects have, sent as they are: a folder beside a longer sibling with its name for a
// prefix, white space at either end, characters globs and pathspecs give a meaning to, a backslash,
// a line feed, UTF-8 and a leading dash. The first ones are committed by the set-up.
const std::vector<std::string> kOddNames = {"a/f.txt",
                                            "a-b/f.txt",
                                            "a.b",
                                            "a0",
                                            " x",
                                            "*",
                                            "[ab]",
                                            "#x",
                                            "-dash",
                                            "nl\nname",
                                            "caf\xc3\xa9.txt",
                                            ":(top)x",
                                            "x ",
                                            "?",
                                            "{a,b}",
                                            "!x",
                                            "back\\slash",
                                            "?d/in.txt",
                                            "a/new.txt",
                                            "a",
                                            "a-b",
                                            "[ab]x",
                                            "\xc3\xa9t\xc3\xa9/f"};
constexpr std::size_t kOddCommitted = 12;

std::string odd_names_setup() {
    std::string out = "mkdir -p a a-b";
    for (std::size_t i = 0; i < kOddCommitted; ++i)
        out += " && seq 1 " + std::to_string(9 + i) + " > " + testing::shell_quoted(kOddNames[i]);
    return out + " && git add -A && git commit -qm base";
}

// A merge, a cherry-pick or a revert stopped on its conflicts: both sides changed f.txt and d/g.txt,
// one deleted what the other changed (gone.txt), both added both.txt, and the other side's changes
// to keep.txt and added.txt came through. The picked commit's author is another, as a commit made
// during a cherry-pick takes it.
const char* const kConflictBranches =
    "mkdir d && seq 1 20 > f.txt && seq 1 9 > d/g.txt && seq 1 6 > gone.txt && seq 1 4 > keep.txt && "
    "git add -A && git commit -qm base && git checkout -q -b other && sed -i 's/^5$/five other/' f.txt && "
    "sed -i 's/^3$/three other/' d/g.txt && git rm -q gone.txt && printf 'new\\nlines\\n' > added.txt && "
    "echo theirs > both.txt && "
    "seq 10 14 >> keep.txt && git add -A && GIT_AUTHOR_NAME=Picked git commit -qm other && git checkout -q main && "
    "sed -i 's/^5$/five main/' f.txt && sed -i 's/^3$/three main/' d/g.txt && echo more >> gone.txt && "
    "echo ours > both.txt && git add -A && git commit -qm main && ";
// A commit's changes reverted after a later one changed the same lines and the file it added.
const char* const kRevertConflict =
    "mkdir d && seq 1 20 > f.txt && seq 1 9 > d/g.txt && seq 1 6 > gone.txt && seq 1 4 > keep.txt && "
    "git add -A && git commit -qm base && sed -i 's/^5$/five/' f.txt && sed -i 's/^3$/three/' d/g.txt && "
    "git rm -q gone.txt && printf 'new\\nlines\\n' > added.txt && seq 10 14 >> keep.txt && git add -A && "
    "git commit -qm one && "
    "sed -i 's/^five$/FIVE/' f.txt && sed -i 's/^three$/THREE/' d/g.txt && echo more >> added.txt && "
    "git add -A && git commit -qm two && { git revert --no-edit HEAD~1 >/dev/null 2>&1 || true; }";
const std::vector<std::string> kConflictNames = {"f.txt",     "d/g.txt",  "gone.txt", "both.txt",
                                                 "added.txt", "keep.txt", "new.txt",  "d"};
// What a commit in those states leaves: the state's files, the parents, the author (in lower case:
// the steps' git runs with an author of its own, "t", where the route takes the configured "T").
const char* const kConflictKept =
    "ls .git | grep -xE 'MERGE_HEAD|MERGE_MSG|MERGE_MODE|CHERRY_PICK_HEAD|REVERT_HEAD|sequencer' | tr '\\n' ' '; "
    "git rev-list --parents -n1 HEAD | wc -w; git log -1 --format=%an | tr A-Z a-z; "
    "git rev-parse -q --verify 'HEAD^2^{tree}'";

std::string conflict_change(std::size_t pick) {
    switch (pick % 4) {
        // The conflict made again from what the index keeps of its resolution.
        case 0: return "git checkout -m -- f.txt 2>/dev/null; true";
        case 1: return "git checkout -m -- gone.txt both.txt 2>/dev/null; true";
        case 2: return "git checkout --theirs -- d/g.txt 2>/dev/null; true";
        default: return "git checkout --ours -- both.txt 2>/dev/null; true";
    }
}

// A file of exactly `size` bytes of text lines, its last line the pick's number. The lines are long,
// so a file of the preview limit's size is diffed in a few seconds.
std::string text_of_size(const std::string& name, std::uint64_t size, std::size_t pick) {
    return "{ yes \"$(printf '%0127d' 0)\" | head -c " + std::to_string(size - 8) + "; printf '%07d\\n' " +
           std::to_string(pick) + "; } > " + name;
}

// Lines of text with a NUL at byte `at` (counted from 0).
std::string nul_at(const std::string& name, std::uint64_t at, std::size_t pick) {
    return "{ yes 'line of text' | head -c " + std::to_string(at) + "; printf '\\0\\nafter %d\\n' " +
           std::to_string(pick) + "; } > " + name;
}

// Files on both sides of each size the daemon treats apart, a shape for each setting: the preview
// limit past which a diff is too large to show and git's probe for a NUL that makes a file binary
// (under git's default threshold), and core.bigFileThreshold (set low) past which git diffs a file
// as binary unread. A file is its size's text, or (with a NUL) text with a NUL at its size.
struct SizedFile {
    std::string name;
    std::uint64_t size;
    bool nul = false;
};
struct SizedShape {
    std::string name, config;
    std::vector<SizedFile> files;
};
constexpr std::uint64_t kBigFrom = 20000;
const std::vector<SizedShape> kSizedShapes = {
    {"PreviewLimit",
     "true",
     {{"preview_at.txt", fs_ops::kPreviewLimitBytes},
      {"preview_over.txt", fs_ops::kPreviewLimitBytes + 1},
      {"nul_last_probed.txt", kBinaryProbeBytes - 1, true},
      {"nul_first_unprobed.txt", kBinaryProbeBytes, true}}},
    {"BigFileThreshold",
     "git config core.bigFileThreshold " + std::to_string(kBigFrom),
     {{"big_at.txt", kBigFrom}, {"big_over.txt", kBigFrom + 1}, {"big_over_too.txt", kBigFrom + 1}}},
};

std::string sized_file(const SizedFile& file, std::size_t pick) {
    return file.nul ? nul_at(file.name, file.size, pick) : text_of_size(file.name, file.size, pick);
}

template <std::size_t N>
std::string sized_change(std::size_t pick) {
    const auto& files = kSizedShapes[N].files;
    return sized_file(files[pick % files.size()], pick);
}

template <std::size_t N>
Shape sized_shape() {
    const SizedShape& sized = kSizedShapes[N];
    Shape out{sized.name, sized.config, "", {"new.txt"}, sized_change<N>, 5};
    for (const auto& file : sized.files) {
        out.setup += " && " + sized_file(file, 0);
        out.names.push_back(file.name);
    }
    out.setup += " && git add -A && git commit -qm base";
    return out;
}

std::vector<Shape> shapes() {
    const std::string repeated = std::string(kRepeated);
    return {
        {"Top",
         "mkdir d && seq 1 20 > f.txt && seq 1 9 > d/g.txt && (" + repeated +
             ") > rep.txt && git add -A && "
             "git commit -qm base",
         "",
         {"f.txt", "d/g.txt", "rep.txt", "new.txt", "d/new.txt", "d"},
         nullptr},
        {"Subfolder",
         "mkdir -p s/s && seq 1 9 > a.txt && seq 1 9 > s/a.txt && seq 1 9 > s/s/a.txt && (" + repeated +
             ") > s/b.txt && git add -A && git commit -qm base",
         "s",
         // Named from the workspace's folder; the changes outside it are made by the shape's own.
         {"a.txt", "s/a.txt", "b.txt", "new.txt", "s/new.txt", "s"},
         [](std::size_t pick) -> std::string {
             switch (pick % 4) {
                 case 0: return "echo out >> ../a.txt";
                 case 1: return "git add -A ../a.txt ../new.txt";
                 case 2: return "echo new > ../new.txt";
                 default: return "git mv -k ../a.txt moved.txt";
             }
         }},
        {"Link",
         "mkdir real && seq 1 9 > real/a.txt && (" + repeated +
             ") > real/b.txt && seq 1 5 > f.txt && ln -s real link && git add -A && git commit -qm base",
         "",
         {"real/a.txt", "link/a.txt", "real/b.txt", "link/b.txt", "link", "link/new.txt", "f.txt"},
         nullptr},
        {"Sparse",
         "mkdir tests src && seq 1 9 > f.txt && seq 1 7 > src/s.txt && (" + repeated +
             ") > src/rep.txt && for i in 1 2 3; do seq 1 $i > tests/t$i.txt; done && git add -A && "
             "git commit -qm base && git sparse-checkout set --no-cone '/*' '!/tests/'",
         "",
         {"f.txt", "src/s.txt", "src/rep.txt", "tests/t1.txt", "tests/t2.txt", "tests", "tests/new.txt"},
         [](std::size_t pick) -> std::string {
             switch (pick % 4) {
                 case 0: return "git update-index --skip-worktree src/s.txt";
                 case 1: return "git update-index --no-skip-worktree src/s.txt";
                 case 2: return "git update-index --assume-unchanged f.txt";
                 default: return "git update-index --no-assume-unchanged f.txt";
             }
         }},
        {"FileMode",
         "seq 1 9 > f.txt && seq 1 5 > x.sh && chmod +x x.sh && (" + repeated +
             ") > rep.txt && git add -A && git commit -qm base && git config core.filemode false",
         "",
         {"f.txt", "x.sh", "rep.txt", "new.txt"},
         [](std::size_t pick) -> std::string {
             const char* names[] = {"f.txt", "x.sh", "rep.txt", "new.txt"};
             return std::string(pick % 2 ? "chmod +x " : "chmod -x ") + names[(pick / 2) % 4] + " 2>/dev/null; true";
         },
         5},
        {"Repeated",
         "(" + repeated + ") > one.txt && (" + repeated + "; " + repeated +
             ") > two.txt && git add -A && "
             "git commit -qm base",
         "",
         {"one.txt", "two.txt", "one.txt", "two.txt"},
         nullptr},
        {"Repositories",
         // The submodule's origin is made beside the superproject, in a folder the test removes.
         "seq 1 9 > top.txt && mkdir ../origin && (cd ../origin && git init -q -b main . && seq 1 9 > s.txt && "
         "git add -A && git commit -qm o) && git -c protocol.file.allow=always submodule add -q ../origin sm && "
         "rm -rf ../origin && git -C sm config user.name T && git -C sm config user.email t@e && "
         "mkdir nested && (cd nested && git init -q -b main . && seq 1 9 > f.txt && git add -A && "
         "git commit -qm n) && git add -A .gitmodules sm top.txt && git commit -qm base",
         "",
         {"top.txt", "sm/s.txt", "sm", "nested/f.txt", "nested", "sm/new.txt", "nested/new.txt"},
         [](std::size_t pick) -> std::string {
             switch (pick % 3) {
                 case 0: return "git -C sm commit -qam inner";
                 case 1: return "git -C nested commit -qam inner";
                 default: return "git -C sm checkout -q HEAD~1 2>/dev/null; true";
             }
         }},
        {"Swaps",
         "mkdir d && seq 1 3 > A.txt && seq 1 4 > a.txt && seq 1 5 > d/y && seq 1 6 > x && seq 1 7 > e.txt && "
         "git add -A && git commit -qm base",
         "",
         {"a.txt", "d", "d/y", "x", "x/in", "e.txt"},
         [](std::size_t pick) -> std::string {
             // A file in a folder's place, or a folder in a file's.
             const std::string name = pick % 2 ? "d" : "x";
             const std::string inner = pick % 2 ? "d/y" : "x/in";
             return "if [ -d " + name + " ] && [ ! -L " + name + " ]; then rm -rf " + name + " && seq 1 " +
                    std::to_string(pick % 7 + 1) + " > " + name + "; else rm -rf " + name + " && mkdir " + name +
                    " && seq 1 " + std::to_string(pick % 5 + 1) + " > " + inner + "; fi";
         },
         5},
        {"OddNames", odd_names_setup(), "", kOddNames,
         [](std::size_t pick) -> std::string {
             // A name moved to another's place, as git mv takes it.
             const std::string& from = kOddNames[pick % kOddNames.size()];
             const std::string& to = kOddNames[(pick / kOddNames.size()) % kOddNames.size()];
             return "git mv -k -- " + testing::shell_quoted(from) + " " + testing::shell_quoted(to);
         }},
        {"ShallowClone",
         // The origin is made beside the repository, in the folder the test removes.
         "cd .. && rm -rf repo && git init -q -b main origin && cd origin && git config user.name T && "
         "git config user.email t@e && mkdir d && seq 1 20 > f.txt && seq 1 9 > d/g.txt && git add -A && "
         "git commit -qm one && seq 1 25 > f.txt && echo n > d/n.txt && git add -A && git commit -qm two && cd .. && "
         "git clone -q --depth 1 \"file://$PWD/origin\" repo && cd repo && git config user.name T && "
         "git config user.email t@e && git config core.autocrlf false",
         "",
         {"f.txt", "d/g.txt", "d/n.txt", "new.txt", "d"},
         // Back to the clone's boundary, past which there is no parent.
         [](std::size_t pick) -> std::string {
             return pick % 2 ? "git reset -q --soft HEAD~1 2>/dev/null; true" : "git commit -q --allow-empty -m e";
         },
         2,
         false,
         "",
         "",
         "cat .git/shallow"},
        {"MergeStopped", std::string(kConflictBranches) + "{ git merge other >/dev/null 2>&1 || true; }", "",
         kConflictNames, conflict_change, 2, false, "", "", kConflictKept},
        {"CherryPickStopped", std::string(kConflictBranches) + "{ git cherry-pick other >/dev/null 2>&1 || true; }", "",
         kConflictNames, conflict_change, 2, false, "", "", kConflictKept},
        {"RevertStopped", kRevertConflict, "", kConflictNames, conflict_change, 2, false, "", "", kConflictKept},
        sized_shape<0>(),
        sized_shape<1>(),
    };
}

// The seeds of a run are dealt to this many tests of each shape (the n-th takes every
// kSeedTests-th from the n-th on), so that CTest runs and times each on its own: one seed each
// in the default run.
constexpr int kSeedTests = 2;

class RepositoryShapeDifferential : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(RepositoryShapeDifferential, ActsAsGitDoes) {
    const Shape& shape = std::get<0>(GetParam());
    const int nth = std::get<1>(GetParam());
    const int first_seed = seeded_setting("LURVIK_SHAPE_DIFFERENTIAL_FIRST_SEED", 1);
    const int seeds = seeded_setting("LURVIK_SHAPE_DIFFERENTIAL_SEEDS", kSeedTests);
    const int steps = seeded_setting("LURVIK_SHAPE_DIFFERENTIAL_STEPS", 20);
    const bool go_on = seeded_setting("LURVIK_SHAPE_DIFFERENTIAL_GO_ON", 0) != 0;
    if (nth >= seeds) GTEST_SKIP() << "the run has fewer seeds than this test's place";
    for (int seed = first_seed + nth; seed < first_seed + seeds; seed += kSeedTests) {
        SCOPED_TRACE(shape.name + ", seed " + std::to_string(seed));
        (void)testing::run_shape_seed(shape, seed, steps, go_on);
    }
}

// "Repositories_Seed2": the shape, and the seed the test runs in the default run.
INSTANTIATE_TEST_SUITE_P(Shapes, RepositoryShapeDifferential,
                         ::testing::Combine(::testing::ValuesIn(shapes()), ::testing::Range(0, kSeedTests)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_Seed" +
                                    std::to_string(std::get<1>(info.param) + 1);
                         });

}  // namespace
}  // namespace lurvik
