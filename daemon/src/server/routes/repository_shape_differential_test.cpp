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

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "server/testing/status_observation.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using testing::run_shell;
using testing::seeded_setting;
using testing::shell_quoted;
using testing::sh;
using testing::TempDir;

// Blocks of the same lines, as code repeats itself: a hunk's context occurs in every block.
const char* const kRepeated =
    "for i in 1 2 3 4 5 6 7 8 9; do printf '{\\n    alpha();\\n    beta();\\n    gamma();\\n}\\n\\n'; done";

struct Shape {
    std::string name;
    std::string setup;      // run in the repository's top after `git init`; makes the first commit
    std::string workspace;  // the folder registered, from the top
    std::vector<std::string> names;
    // The shape's own change, made alike in both copies: a script to run, given a seeded pick.
    std::string (*change)(std::size_t pick) = nullptr;
    std::size_t change_weight = 2;  // in 15 + this many steps
};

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

void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

// A file's bytes on one line, for messages.
std::string one_line(const std::string& bytes) {
    std::string out;
    for (char c : bytes.substr(0, 160)) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return bytes.size() > 160 ? out + "... (" + std::to_string(bytes.size()) + " bytes)" : out;
}

// What a repository holds, one entry a line: its index (flags of skip-worktree and
// assume-unchanged entries too), its commits' trees, its files, and the same of the submodule and
// nested repository in it.
std::vector<std::string> state_of(const fs::path& top) {
    const auto repository = [](const fs::path& dir, const std::string& label) {
        std::vector<std::string> out;
        for (const auto& e : testing::split_lines(run_shell(dir, "git ls-files -s -v -z").out, '\0'))
            out.push_back(label + "index " + e);
        out.push_back(label + "commits " +
                      one_line(run_shell(dir, "git rev-list --count HEAD; git rev-parse HEAD^{tree}").out));
        return out;
    };
    std::vector<std::string> out = repository(top, "");
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), top).string();
        const auto st = it->symlink_status();
        if (it->path().filename() == ".git") {
            if (rel != ".git") {
                const auto inner = repository(it->path().parent_path(), fs::path(rel).parent_path().string() + ": ");
                out.insert(out.end(), inner.begin(), inner.end());
            }
            if (fs::is_directory(st)) it.disable_recursion_pending();
            continue;
        }
        if (fs::is_symlink(st)) out.push_back("file " + rel + " -> " + fs::read_symlink(it->path()).string());
        else if (fs::is_directory(st)) out.push_back("file " + rel + "/");
        else
            out.push_back("file " + rel +
                          ((st.permissions() & fs::perms::owner_exec) != fs::perms::none ? " x " : " - ") +
                          one_line(testing::slurp(it->path())));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The entries of one state the other lacks, for messages.
std::string differences(const std::vector<std::string>& daemons, const std::vector<std::string>& gits) {
    std::string out;
    for (const auto& e : daemons)
        if (!std::binary_search(gits.begin(), gits.end(), e)) out += "  daemon's only: " + e + "\n";
    for (const auto& e : gits)
        if (!std::binary_search(daemons.begin(), daemons.end(), e)) out += "  git's only:    " + e + "\n";
    return out;
}

// Whether two states differ only in the executable bit of the working file `name`. With
// core.filemode=false git's checkout rewrites a file whose content equals the index's only when
// its stat data moved since the index was written (at whole seconds), so whether a discard keeps a
// bit set by chmod depends on the clock, in git as in the daemon.
bool only_exec_bit_of(const std::vector<std::string>& daemons, const std::vector<std::string>& gits,
                      const std::string& name) {
    if (daemons.size() != gits.size()) return false;
    const std::string label = "file " + name + " ";
    for (std::size_t i = 0; i < daemons.size(); ++i) {
        if (daemons[i] == gits[i]) continue;
        if (daemons[i].rfind(label, 0) != 0 || gits[i].rfind(label, 0) != 0 ||
            daemons[i].substr(label.size() + 1) != gits[i].substr(label.size() + 1))
            return false;
    }
    return true;
}

// An edit of a few places: lines inserted, deleted or changed where the seed says, so hunks fall
// on blocks that repeat, and runs of lines inserted or deleted, so a hunk left out moves the lines
// of those after it past the next block alike.
std::string edited(const std::string& text, std::mt19937& rng, int step) {
    std::vector<std::string> lines = testing::split_lines(text);
    for (std::size_t i = 0, n = 1 + rng() % 3; i < n; ++i) {
        const std::size_t at = lines.empty() ? 0 : rng() % lines.size();
        const auto where = lines.begin() + static_cast<std::ptrdiff_t>(at);
        switch (rng() % 5) {
            case 0: lines.insert(where, "edit " + std::to_string(step)); break;
            case 1:
                if (!lines.empty()) lines.erase(where);
                break;
            case 2: lines.insert(where, 4 + rng() % 9, "run " + std::to_string(step)); break;
            case 3:
                lines.erase(where, where + static_cast<std::ptrdiff_t>(
                                               std::min<std::size_t>(lines.size() - at, 4 + rng() % 9)));
                break;
            default:
                if (!lines.empty()) lines[at] = "changed " + std::to_string(step);
                break;
        }
    }
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// git as it cuts hunks for the daemon's comparison: the daemon's diffs slide runs of identical
// lines as git does without its indent heuristic (git's own default places them by indentation).
constexpr const char* kGitHunks = "git -c diff.indentHeuristic=false --literal-pathspecs";
// git reading only: its diff would write the index it refreshed (and the marks a sparse checkout
// clears) where the daemon's copy is left as it is.
constexpr const char* kGitReads = "git --no-optional-locks -c diff.indentHeuristic=false --literal-pathspecs";

// A hunk's place in a diff: its header's numbers.
struct HunkPlace {
    std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
    bool operator==(const HunkPlace&) const = default;
};

std::vector<HunkPlace> git_hunks(const fs::path& top, const std::string& args) {
    std::vector<HunkPlace> out;
    for (const auto& line : testing::split_lines(run_shell(top, std::string(kGitReads) + " diff " + args).out)) {
        if (line.rfind("@@ -", 0) != 0) continue;
        HunkPlace h{0, 1, 0, 1};
        const char* p = line.c_str() + 4;
        char* end = nullptr;
        h.old_start = static_cast<std::uint32_t>(std::strtoul(p, &end, 10));
        if (*end == ',') h.old_lines = static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10));
        h.new_start = static_cast<std::uint32_t>(std::strtoul(end + 2, &end, 10));
        if (*end == ',') h.new_lines = static_cast<std::uint32_t>(std::strtoul(end + 1, &end, 10));
        out.push_back(h);
    }
    return out;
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
        TempDir data, place;
        const fs::path root = place.path() / "repo";
        const fs::path twin = place.path() / "twin";
        fs::create_directories(root);
        sh(root,
           "set -e; git init -q -b main .; git config user.name T; git config user.email t@e; "
           "git config core.autocrlf false; " +
               shape.setup);
        sh(place.path(), "cp -a repo twin");
        testing::TestDaemonOptions options;
        options.data_dir = data.path();
        options.assembled = true;
        options.watchers = true;
        testing::TestDaemon server(options);
        const auto call = [&](http::verb verb, const std::string& target, const json& body = nullptr) {
            return server.send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
        };
        auto created = call(http::verb::post, "/workspaces", json{{"root_path", (root / shape.workspace).string()}});
        ASSERT_EQ(created.status, 200u) << created.body;
        const std::string id = json::parse(created.body)["id"];
        const std::string base = "/workspaces/" + id;
        // Where the workspace's names start, in both copies.
        const fs::path work = root / shape.workspace, twin_work = twin / shape.workspace;
        const std::string prefix = shape.workspace.empty() ? "" : shape.workspace + "/";

        std::mt19937 rng(static_cast<unsigned>(seed * 7919 + static_cast<int>(shape.name.size())));
        const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        const auto both = [&](const std::string& script) {
            (void)run_shell(work, script);
            (void)run_shell(twin_work, script);
        };
        // What git knows of a path in the twin: an untracked file, an index entry, or one HEAD
        // alone keeps (a deletion staged), else nothing.
        enum class Known { Untracked, Indexed, HeadOnly, Nothing };
        const auto known = [&](const std::string& name) {
            const std::string q = shell_quoted(name);
            if (run_shell(twin_work, "git --literal-pathspecs ls-files -z --others --exclude-standard -- " + q).out ==
                    name + std::string(1, '\0') &&
                !fs::is_directory(fs::symlink_status(twin_work / name)))
                return Known::Untracked;
            if (!run_shell(twin_work, "git --literal-pathspecs ls-files -z -- " + q).out.empty()) return Known::Indexed;
            if (run_shell(twin_work, "git cat-file -e HEAD:./" + q).status == 0 &&
                !fs::exists(fs::symlink_status(twin_work / name)))
                return Known::HeadOnly;
            return Known::Nothing;
        };

        std::string history;
        // A path through a submodule or a nested repository: git adds nothing of it, silently.
        const auto in_other_repository = [&](const std::string& name) {
            for (fs::path up = fs::path(name).parent_path(); !up.empty(); up = up.parent_path())
                if (fs::exists(fs::symlink_status(twin_work / up / ".git"))) return true;
            return false;
        };
        bool failed = false;
        for (int step = -1; step < steps && !failed; ++step) {
            const std::string name = shape.names[pick(shape.names.size())];
            const std::string q = shell_quoted(name);
            std::string what;
            // A route's answer and git's outcome, for a step through a route; `either` when git's
            // refusal is not the daemon's rule (git reset refuses nothing, a path HEAD alone knows).
            std::optional<unsigned> answer;
            bool git_refused = false, either = false;
            const auto route = [&](const std::string& target, const json& body) {
                const auto reply = call(http::verb::post, base + target, body);
                answer = reply.status;
                what += " -> " + std::to_string(reply.status) + (reply.status == 200 ? "" : " " + reply.body);
            };
            const auto git = [&](const std::string& script, const std::string& input = {}) {
                const auto done = run_shell(twin_work, script, input);
                git_refused = done.status != 0;
                what +=
                    "; git " + std::to_string(done.status) + (done.status == 0 ? "" : " " + done.out.substr(0, 200));
            };
            // Step -1 compares the repository as set up.
            const std::size_t op = step < 0 ? 99 : pick(shape.change ? 15 + shape.change_weight : 15);
            switch (op) {
                case 0:
                case 1:
                case 2: {
                    what = "edit " + name;
                    const fs::path path = work / name;
                    const auto parent = fs::status(path.parent_path());
                    if (fs::is_directory(fs::status(path)) || (fs::exists(parent) && !fs::is_directory(parent))) break;
                    const std::string text =
                        edited(fs::is_regular_file(fs::status(path)) ? testing::slurp(path) : std::string(), rng, step);
                    testing::write_file(path, text);
                    testing::write_file(twin_work / name, text);
                    break;
                }
                case 3:
                    what = "rm " + name;
                    both("rm -rf -- " + q);
                    break;
                case 4:
                    what = "git add -A " + name;
                    both("git --literal-pathspecs add -A -- " + q);
                    break;
                case 5:
                    what = "git commit";
                    both("git commit -qm c" + std::to_string(step));
                    break;
                case 6:
                    what = "route stage " + name;
                    route("/git/stage", json{{"paths", {name}}});
                    either = known(name) == Known::HeadOnly || in_other_repository(name);
                    git("git --literal-pathspecs add -A -- " + q);
                    break;
                case 7:
                    what = "route unstage " + name;
                    route("/git/unstage", json{{"paths", {name}}});
                    git("git --literal-pathspecs reset -q -- " + q);
                    either = true;
                    break;
                case 8:
                    what = "route discard " + name;
                    route("/git/discard", json{{"paths", {name}}});
                    switch (known(name)) {
                        case Known::Untracked: git("rm -f -- " + q); break;
                        case Known::HeadOnly:
                            either = true;
                            git("true");
                            break;
                        default: git("git --literal-pathspecs checkout -q -- " + q); break;
                    }
                    break;
                case 9:
                    what = "route commit";
                    route("/git/commit", json{{"message", "r" + std::to_string(step)}});
                    if (shape.workspace.empty()) {
                        git("git commit -qm r" + std::to_string(step));
                    } else {
                        // A workspace below the top commits its folder's staged entries alone: in
                        // the twin, what is staged outside is set aside for git's commit.
                        git("i=$(git rev-parse --git-path index) && cp \"$i\" \"$i.whole\" && "
                            "git reset -q -- ':/' ':(top,exclude)" +
                            shape.workspace + "'; git commit -qm r" + std::to_string(step) +
                            "; s=$?; cp \"$i.whole\" \"$i\"; exit $s");
                    }
                    break;
                case 10:
                case 11:
                case 12:
                case 13: {
                    // One hunk, as git's interactive commands take it: "n" to those before it.
                    static const char* const kActions[] = {"Stage", "Unstage", "Discard"};
                    const std::string action = kActions[pick(3)];
                    const bool unstage = action == "Unstage";
                    what = "route hunk " + action + " " + name;
                    const auto diff =
                        call(http::verb::get,
                             base + "/git/diff?scope=" + std::string(unstage ? "staged" : "workdir") + "&path=" + name);
                    if (diff.status != 200) {
                        what += " (diff " + std::to_string(diff.status) + ")";
                        break;
                    }
                    const json hunks = json::parse(diff.body).value("hunks", json::array());
                    if (hunks.empty()) {
                        what += " (no hunks)";
                        break;
                    }
                    const std::size_t k = pick(hunks.size());
                    const json& hunk = hunks[k];
                    const HunkPlace place{hunk["old_start"], hunk["old_lines"], hunk["new_start"], hunk["new_lines"]};
                    what += " #" + std::to_string(k) + " " + hunk.value("header", std::string());
                    route("/git/hunk-action",
                          json{{"path", name}, {"hunk_patch", hunk["patch_text"]}, {"action", action}});
                    const Known kind = known(name);
                    if (kind == Known::Untracked && !unstage) {
                        // A new file is taken whole.
                        if (action == "Stage") git("git --literal-pathspecs add -- " + q);
                        else git("rm -f -- " + q);
                        break;
                    }
                    const auto theirs = git_hunks(twin_work, std::string(unstage ? "--cached " : "") + "-- " + q);
                    std::size_t j = 0;
                    while (j < theirs.size() && !(theirs[j] == place)) ++j;
                    if (j == theirs.size()) {
                        // git has no such hunk of this path: the daemon changes nothing either.
                        what += " (git lists no such hunk:";
                        for (const auto& h : theirs)
                            what += " -" + std::to_string(h.old_start) + "," + std::to_string(h.old_lines) + " +" +
                                    std::to_string(h.new_start) + "," + std::to_string(h.new_lines);
                        what += ")";
                        git("false");
                        break;
                    }
                    std::string answers;
                    for (std::size_t i = 0; i < j; ++i) answers += "n\n";
                    answers += "y\nq\n";
                    const char* command = action == "Stage" ? "add" : unstage ? "reset" : "checkout";
                    const auto twin_before = state_of(twin);
                    // From the top: below it, git's patch modes with literal pathspecs find "No changes."
                    git("cd \"$(git rev-parse --show-toplevel)\" && " + std::string(kGitHunks) + " " + command +
                            " -p -- " + shell_quoted(prefix + name) + " >/dev/null",
                        answers);
                    // git's checkout -p answers 0 for a submodule's commit it leaves as it is (it only
                    // warns): the route may say why it changes nothing.
                    either = !git_refused && state_of(twin) == twin_before;
                    break;
                }
                case 14:
                    what = "git add -u";
                    both("git add -u");
                    break;
                case 99: what = "set up"; break;
                default: {
                    const std::string script = shape.change(pick(1000));
                    what = script;
                    both(script);
                    break;
                }
            }
            history += "  " + std::to_string(step) + ": " + what + "\n";
            const std::string after = "after step " + std::to_string(step) + ": " + what + "\nsteps:\n" + history;
            auto daemon_state = state_of(root), git_state = state_of(twin);
            const bool discarded = what.rfind("route discard ", 0) == 0 || what.rfind("route hunk Discard ", 0) == 0;
            if (daemon_state != git_state && discarded &&
                run_shell(twin_work, "git config --bool core.filemode").out == "false\n" &&
                only_exec_bit_of(daemon_state, git_state, prefix + name)) {
                // Either answer is git's; the twin follows the daemon's so later steps compare alike.
                const bool exec = (fs::status(work / name).permissions() & fs::perms::owner_exec) != fs::perms::none;
                fs::permissions(twin_work / name,
                                fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                                exec ? fs::perm_options::add : fs::perm_options::remove);
                history += "  (the executable bit of " + name + " taken from the daemon's copy)\n";
                git_state = state_of(twin);
            }
            if (daemon_state != git_state) {
                ADD_FAILURE() << after << differences(daemon_state, git_state);
                failed = true;
                break;
            }
            if (answer && !either && (*answer == 200) == git_refused) {
                ADD_FAILURE() << after << "\nthe route " << (git_refused ? "acted where git refuses" : "refused");
                failed = true;
                break;
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(go_on ? 3 : 15);
            const testing::Observed want = testing::git_observation(root, true, prefix);
            testing::Observed got;
            for (;;) {
                got = testing::served_observation(server, id, true);
                if (got == want || std::chrono::steady_clock::now() > deadline) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
            }
            if (got != want) {
                EXPECT_EQ(testing::describe(got), testing::describe(want)) << after;
                failed = !go_on;
            }
        }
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
