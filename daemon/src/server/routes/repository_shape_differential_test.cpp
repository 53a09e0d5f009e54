// The daemon's actions against git's on seeded shapes of repository: the workspace at the top and
// at a subfolder (which names paths from its own folder and leaves out what lies outside), a
// tracked link to a folder (and paths through it), a sparse checkout with skip-worktree and
// assume-unchanged entries, core.filemode=false with chmod, files whose blocks repeat, a
// superproject with a submodule and a nested repository that is not one, and files and folders
// that take each other's place. Every change is made in the daemon's repository and in a twin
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

#include <string>
#include <tuple>
#include <vector>

#include "server/testing/shape_differential.h"
#include "server/testing/status_observation.h"

namespace lurvik {
namespace {
using testing::seeded_setting;
using testing::Shape;

// Blocks of the same lines, as code repeats itself: a hunk's context occurs in every block.
const char* const kRepeated =
    "for i in 1 2 3 4 5 6 7 8 9; do printf '{\\n    alpha();\\n    beta();\\n    gamma();\\n}\\n\\n'; done";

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
