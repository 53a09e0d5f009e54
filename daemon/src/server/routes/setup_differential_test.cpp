// The shapes' seeded steps (shape_differential.h) on set-ups users have: clean and smudge filters
// (one required, one that keeps the content in a side store and a pointer in the repository, as
// large-file storage does, one a long-running process alone, as large-file storage runs), partial
// clones from a local promisor remote, repositories with format extensions (and those refused at
// registration), a subfolder workspace with changes staged outside it, a repository made in the
// workspace's folder or a link to another put in its place, a hook that leaves a job writing, and
// configuration git honours, one set-up a row of the table. Each set-up and block of seeds is its
// own case.
// LURVIK_SETUP_DIFFERENTIAL_SEEDS (a block's seeds) and LURVIK_SETUP_DIFFERENTIAL_STEPS run more;
// LURVIK_SETUP_DIFFERENTIAL_FIRST_SEED starts further on (to run one failing seed again);
// LURVIK_SETUP_DIFFERENTIAL_GO_ON=1 goes on past answers that differ from git's.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "server/testing/shape_differential.h"
#include "server/testing/status_observation.h"
#include "testing/filter_process_script.h"

namespace lurvik {
namespace {
using testing::seeded_setting;
using testing::Shape;

// The first commit most set-ups start from.
const char* const kBase = "mkdir d && seq 1 20 > f.txt && seq 1 9 > d/g.txt && git add -A && git commit -qm base";
const std::vector<std::string> kBaseNames = {"f.txt", "d/g.txt", "new.txt", "d/new.txt", "d"};

// A promisor remote with some history beside the repository, cloned without blobs.
const char* const kPartialOrigin =
    "cd .. && rm -rf repo && git init -q -b main origin && cd origin && git config user.name T && "
    "git config user.email t@e && mkdir d e && seq 1 20 > f.txt && seq 1 9 > d/g.txt && seq 1 5 > h.txt && "
    "seq 1 4 > e/x.txt && git add -A && git commit -qm one && seq 1 25 > f.txt && rm h.txt && "
    "seq 1 12 > d/g.txt && git add -A && git commit -qm two && seq 3 30 > f.txt && echo n > d/n.txt && "
    "seq 2 6 > e/x.txt && git add -A && git commit -qm three && git config uploadpack.allowFilter true && cd .. && ";
const char* const kPartialIdentity =
    " && cd repo && git config user.name T && git config user.email t@e && git config core.autocrlf false";

// The large-file filter: clean keeps the content under its hash in the git folder and leaves a
// pointer; smudge gives the content back for a pointer and passes anything else through. An empty
// file stays empty, as large-file storage leaves it (git's diff reads an empty working file as
// empty without its filter, where git add cleans it).
const char* const kPointerFilter =
    "cat > .git/pointer.sh <<'EOF'\n"
    "t=$(mktemp); cat > \"$t\"\n"
    "if [ ! -s \"$t\" ]; then :\n"
    "elif [ \"$(head -c 8 \"$t\")\" = 'pointer ' ]; then\n"
    "  if [ \"$1\" = clean ]; then cat \"$t\"; else cat \".git/store/$(cut -c9-72 < \"$t\")\"; fi\n"
    "elif [ \"$1\" = clean ]; then\n"
    "  s=$(sha256sum < \"$t\" | cut -c1-64); mkdir -p .git/store; cp \"$t\" \".git/store/$s\"; echo \"pointer $s\"\n"
    "else cat \"$t\"; fi\n"
    "rm -f \"$t\"\n"
    "EOF\n"
    "git config filter.lfs.clean 'sh .git/pointer.sh clean' && git config filter.lfs.smudge 'sh .git/pointer.sh smudge' "
    "&& git config filter.lfs.required true && echo '*.big filter=lfs' > .gitattributes && mkdir d && "
    "seq 1 30 > a.big && seq 1 12 > d/b.big && seq 1 9 > plain.txt && git add -A && git commit -qm base";

// A post-commit hook that leaves a job writing to its output and a log, then pushing to a mirror
// in the git folder (git prints what it pushed); the job's mark is gone when it has finished.
const char* const kHookJob =
    "git init -q --bare .git/mirror.git && cat > .git/hooks/post-commit <<'EOF'\n"
    "#!/bin/sh\n"
    "j=.git/jobs/$$; mkdir -p .git/jobs; : > \"$j\"\n"
    "(for i in 1 2 3; do echo chatter $i; echo chatter $i >> .git/chatter; sleep 0.1; done\n"
    " git push .git/mirror.git +HEAD:refs/heads/mirror; echo pushed $? >> .git/chatter; rm -f \"$j\") &\n"
    "EOF\n"
    "chmod +x .git/hooks/post-commit";

std::string chmod_change(std::size_t pick) {
    const char* names[] = {"f.txt", "x.sh", "d/g.txt", "new.txt"};
    return std::string(pick % 2 ? "chmod +x " : "chmod -x ") + names[(pick / 2) % 4] + " 2>/dev/null; true";
}

std::string rename_change(std::size_t pick) {
    return pick % 2 ? "git mv -k f.txt moved.txt" : "git mv -k moved.txt f.txt";
}

// A configuration git honours, on the base commit: what sets it up, the names the steps use
// besides the base's, and the configuration's own change.
struct Configuration {
    std::string name, setup;
    std::vector<std::string> names;
    std::string (*change)(std::size_t pick) = nullptr;
    std::string kept{};  // compared too, as the shape's
};

std::vector<Configuration> configurations() {
    return {
        {"SymlinksOff",
         "ln -s f.txt link && ln -s d dlink && git add -A && git commit -qm links && "
         "git config core.symlinks false && rm link dlink && git checkout -- link dlink",
         {"link", "dlink"}},
        {"AutoCrlfTrue",
         "git config core.autocrlf true && rm f.txt d/g.txt && git checkout -- f.txt d/g.txt && "
         "printf 'a\\r\\nb\\r\\n' > crlf.txt",
         {"crlf.txt"}},
        {"AutoCrlfInput", "git config core.autocrlf input && printf 'a\\r\\nb\\r\\n' > crlf.txt", {"crlf.txt"}},
        {"SafeCrlf",
         "git config core.autocrlf true && git config core.safecrlf true && rm f.txt d/g.txt && "
         "git checkout -- f.txt d/g.txt",
         {}},
        {"AttributesFile",
         "printf '*.txt text eol=crlf\\n*.dat -diff\\n' > ../attributes && "
         "git config core.attributesFile \"$(cd .. && pwd)/attributes\" && seq 1 6 > a.dat",
         {"a.dat"}},
        {"RenamesOff",
         "git config status.renames false && git config diff.renames false",
         {"moved.txt"},
         rename_change},
        {"DiffAlgorithmHistogram", "git config diff.algorithm histogram", {}},
        {"IndexVersion4", "git update-index --index-version 4", {}},
        {"UntrackedCache",
         "git config core.untrackedCache true && git update-index --untracked-cache && echo u > u.txt",
         {"u.txt"}},
        {"CheckStatMinimal", "git config core.checkStat minimal && git config core.trustctime false", {}},
        {"HooksPath",
         "mkdir .githooks && printf '#!/bin/sh\\ngit diff --cached --name-only | grep -q ^d/ && "
         "{ echo no d/ today; exit 1; }\\nexit 0\\n' > .githooks/pre-commit && chmod +x .githooks/pre-commit && "
         "git add .githooks && git commit -qm hooks && git config core.hooksPath .githooks",
         {}},
        {"CommitSigningFails", "git config commit.gpgSign true && git config gpg.program false", {}},
        {"FileModeOffInWorktreeConfig",
         "seq 1 5 > x.sh && chmod +x x.sh && git add -A && git commit -qm x && "
         "git config core.repositoryformatversion 1 && git config extensions.worktreeConfig true && "
         "git config --worktree core.filemode false",
         {"x.sh"},
         chmod_change},
        {"ExcludesFile",
         "printf '*.log\\nbuild/\\n' > ../excludes && git config core.excludesFile \"$(cd .. && pwd)/excludes\" && "
         "echo x > a.log && mkdir build && echo y > build/out.txt",
         {"a.log", "build/out.txt", "build"}},
        {"CommitEncoding",
         "git config i18n.commitEncoding ISO-8859-1",
         {},
         nullptr,
         "git cat-file commit HEAD | sed -n 's/^encoding //p'"},
        {"ShowUntrackedNo", "git config status.showUntrackedFiles no && echo u > u.txt", {"u.txt"}},
        {"IgnoreCase", "git config core.ignoreCase true", {"F.txt", "D/g.txt"}},
        {"SharedRepositoryGroup",
         "git config core.sharedRepository group",
         {},
         nullptr,
         "stat -c %A .git/index .git/refs/heads/main"},
    };
}

std::vector<Shape> setups() {
    std::vector<Shape> out = {
        {"CaseFilter",
         "printf '*.txt filter=case\\n' > .gitattributes && git config filter.case.clean 'tr a-z A-Z' && "
         "git config filter.case.smudge 'tr A-Z a-z' && mkdir d && seq 1 20 | sed 's/^/line /' > f.txt && "
         "seq 1 9 | sed 's/^/word /' > d/g.txt && seq 1 5 > plain.md && git add -A && git commit -qm base",
         "",
         {"f.txt", "d/g.txt", "plain.md", "new.txt", "d/new.txt", "d"}},
        {"RequiredCaseFilter",
         "printf '*.txt filter=case\\n' > .gitattributes && git config filter.case.clean 'tr a-z A-Z' && "
         "git config filter.case.smudge 'tr A-Z a-z' && git config filter.case.required true && mkdir -p s/d && "
         "seq 1 20 | sed 's/^/line /' > s/f.txt && seq 1 9 | sed 's/^/word /' > s/d/g.txt && echo top > t.txt && "
         "git add -A && git commit -qm base",
         "s",
         {"f.txt", "d/g.txt", "new.txt", "d/new.txt", "d"}},
        {"PointerFilter", kPointerFilter, "", {"a.big", "d/b.big", "plain.txt", "new.big", "d/new.big", "d"}},
        {"ProcessFilter",
         std::string("cat > .git/filter.py <<'EOF'\n") + testing::kFilterProcessScript +
             "EOF\n"
             "printf '*.txt filter=case\\n' > .gitattributes && git config filter.case.process '" +
             testing::python_interpreter() +
             " .git/filter.py' "
             "&& mkdir d && seq 1 20 | sed 's/^/line /' > f.txt && seq 1 9 | sed 's/^/word /' > d/g.txt && "
             "seq 1 5 > plain.md && git add -A && git commit -qm base",
         "",
         {"f.txt", "d/g.txt", "plain.md", "new.txt", "d/new.txt", "d"}},
        {"PartialClone",
         std::string(kPartialOrigin) + "git clone -q --filter=blob:none \"file://$PWD/origin\" repo" + kPartialIdentity,
         "",
         {"f.txt", "d/g.txt", "d/n.txt", "e/x.txt", "new.txt", "d"},
         // Back to older commits whose blobs were never fetched, their content staged.
         [](std::size_t pick) -> std::string {
             switch (pick % 3) {
                 case 0: return "git reset -q --soft HEAD~1 2>/dev/null; true";
                 case 1: return "git reset -q --soft HEAD~2 2>/dev/null; true";
                 default: return "git reset -q --soft origin/main";
             }
         }},
        {"SparsePartialClone",
         std::string(kPartialOrigin) + "git clone -q --filter=blob:none --sparse \"file://$PWD/origin\" repo" +
             kPartialIdentity + " && git sparse-checkout set d",
         "",
         {"f.txt", "d/g.txt", "d/n.txt", "e/x.txt", "new.txt", "d"},
         [](std::size_t pick) -> std::string {
             switch (pick % 3) {
                 case 0: return "git sparse-checkout add e";
                 case 1: return "git sparse-checkout set d";
                 default: return "git reset -q --soft HEAD~1 2>/dev/null; true";
             }
         }},
        {"Sha256Refused",
         "rm -rf .git && git init -q -b main --object-format=sha256 . && echo u > u.txt",
         "",
         {"u.txt"},
         nullptr,
         2,
         false,
         "extensions.objectformat = sha256"},
        {"UnknownExtensionRefused",
         std::string(kBase) + " && git config core.repositoryformatversion 1 && git config extensions.futureThing yes",
         "", kBaseNames, nullptr, 2, false, "extensions.futurething = yes"},
        {"FormatVersion2Refused", std::string(kBase) + " && git config core.repositoryformatversion 2", "", kBaseNames,
         nullptr, 2, false, "repository format version 2"},
        {"SubfolderStagedOutside",
         "mkdir -p crates/core/src crates/cli && seq 1 9 > crates/core/lib.rs && seq 1 7 > crates/core/src/a.rs && "
         "seq 1 5 > crates/core/old.rs && seq 1 6 > crates/cli/README.md && seq 1 8 > crates/cli/main.rs && "
         "echo top > top.txt && git add -A && git commit -qm base && git rm -q crates/cli/README.md && "
         "echo more >> crates/cli/main.rs && git add crates/cli/main.rs && echo new > crates/cli/new.rs && "
         "git add crates/cli/new.rs",
         "crates/core",
         {"lib.rs", "src/a.rs", "old.rs", "main.rs", "new.rs", "src/new.rs", "src"},
         [](std::size_t pick) -> std::string {
             switch (pick % 6) {
                 case 0: return "git mv -k crates/core/old.rs crates/cli/old.rs";
                 case 1: return "git mv -k crates/cli/old.rs crates/core/old.rs";
                 case 2: return "git rm -q --ignore-unmatch crates/cli/README.md";
                 case 3: return "echo x >> top.txt && git add top.txt";
                 case 4: return "git reset -q -- crates/cli top.txt";
                 default: return "git mv -k crates/cli/main.rs crates/core/main.rs";
             }
         },
         4,
         true},
        {"RepositoryMadeInside",
         "mkdir -p s/d && seq 1 9 > a.txt && seq 1 9 > s/a.txt && seq 1 5 > s/d/b.txt && git add -A && "
         "git commit -qm base",
         "s",
         {"a.txt", "d/b.txt", "new.txt", "d/new.txt", "d"},
         [](std::size_t pick) -> std::string {
             const std::string init =
                 "[ -e s/.git ] || (cd s && git init -q -b main . && git config user.name T && "
                 "git config user.email t@e";
             switch (pick % 3) {
                 case 0: return init + ")";
                 case 1: return init + " && git add -A && git commit -qm inner)";
                 default: return "rm -rf s/.git";
             }
         },
         2,
         true},
        {"RepositoryReplacedByLink",
         "mkdir -p s/d o/d && seq 1 9 > s/a.txt && seq 1 5 > s/d/b.txt && seq 1 4 > top.txt && "
         "git add s top.txt && git commit -qm base && printf '/o/\\n/s.away/\\n' >> .git/info/exclude && "
         "(cd o && git init -q -b main . && git config user.name T && git config user.email t@e && "
         "seq 1 7 > a.txt && seq 1 3 > d/b.txt && git add -A && git commit -qm other)",
         "s",
         {"a.txt", "d/b.txt", "new.txt", "d/new.txt", "d"},
         // Swapped for the link and back.
         [](std::size_t) -> std::string {
             return "if [ -L s ]; then rm s && mv s.away s; else mv s s.away && ln -s o s; fi";
         },
         2,
         true},
        {"HookLeavesJob", std::string(kBase) + " && " + kHookJob, "", kBaseNames, nullptr, 2, false, "",
         "[ -z \"$(ls .git/jobs 2>/dev/null)\" ]",
         "cat .git/chatter 2>/dev/null; git -C .git/mirror.git rev-parse -q --verify mirror^{tree}"},
    };
    for (auto& shape : out)
        if (shape.name.find("Partial") != std::string::npos) shape.git_reads_twin = true;
    for (const auto& c : configurations()) {
        Shape shape{"Config" + c.name, std::string(kBase) + " && " + c.setup, "", kBaseNames, c.change};
        shape.kept = c.kept;
        shape.names.insert(shape.names.end(), c.names.begin(), c.names.end());
        out.push_back(shape);
    }
    return out;
}

// Seeds a case runs by default, in blocks that are cases of their own (one block keeps the suite
// within its share of the test run; more seeds come from the settings below).
constexpr int kBlocks = 1;

class SetupDifferential : public ::testing::TestWithParam<std::tuple<Shape, int>> {};

TEST_P(SetupDifferential, ActsAsGitDoes) {
    const auto& [shape, block] = GetParam();
    const int seeds = seeded_setting("LURVIK_SETUP_DIFFERENTIAL_SEEDS", 1);
    const int first_seed = seeded_setting("LURVIK_SETUP_DIFFERENTIAL_FIRST_SEED", 1) + block * seeds;
    const int steps = seeded_setting("LURVIK_SETUP_DIFFERENTIAL_STEPS", 16);
    const bool go_on = seeded_setting("LURVIK_SETUP_DIFFERENTIAL_GO_ON", 0) != 0;
    for (int seed = first_seed; seed < first_seed + seeds; ++seed) {
        SCOPED_TRACE(shape.name + ", seed " + std::to_string(seed));
        const auto ran = testing::run_shape_seed(shape, seed, steps, go_on);
        std::printf("%s seed %d: %d steps, %d through routes, %d of them hunks\n", shape.name.c_str(), seed, ran.steps,
                    ran.routes, ran.hunks);
    }
}

INSTANTIATE_TEST_SUITE_P(Setups, SetupDifferential,
                         ::testing::Combine(::testing::ValuesIn(setups()), ::testing::Range(0, kBlocks)),
                         [](const auto& info) {
                             return std::get<0>(info.param).name + "_Block" + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
}  // namespace lurvik
