// What shape_differential.h declares: the run moved here from the shapes' test, so the set-ups'
// test runs the same steps.
#include "server/testing/shape_differential.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/testing/status_observation.h"
#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik::testing {
namespace {
namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// A file's bytes on one line, for messages (line ends shown).
std::string one_line(const std::string& bytes) {
    std::string out;
    for (char c : bytes.substr(0, 160))
        out += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    return bytes.size() > 160 ? out + "... (" + std::to_string(bytes.size()) + " bytes)" : out;
}

// What a repository holds, one entry a line: its index (flags of skip-worktree and
// assume-unchanged entries too), its commits' trees, its files, and the same of the submodule and
// nested repository in it.
std::vector<std::string> state_of(const fs::path& top) {
    const auto repository = [](const fs::path& dir, const std::string& label) {
        std::vector<std::string> out;
        for (const auto& e : split_lines(run_shell(dir, "git ls-files -s -v -z").out, '\0'))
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
                          one_line(slurp(it->path())));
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

// Whether two states differ only in the working file `name`'s bytes.
bool only_file_of(const std::vector<std::string>& daemons, const std::vector<std::string>& gits,
                  const std::string& name) {
    if (daemons.size() != gits.size()) return false;
    const std::string label = "file " + name + " ";
    for (std::size_t i = 0; i < daemons.size(); ++i)
        if (daemons[i] != gits[i] && (daemons[i].rfind(label, 0) != 0 || gits[i].rfind(label, 0) != 0)) return false;
    return true;
}

// An edit of a few places: lines inserted, deleted or changed where the seed says, so hunks fall
// on blocks that repeat, and runs of lines inserted or deleted, so a hunk left out moves the lines
// of those after it past the next block alike.
std::string edited(const std::string& text, std::mt19937& rng, int step) {
    std::vector<std::string> lines = split_lines(text);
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
    for (const auto& line : split_lines(run_shell(top, std::string(kGitReads) + " diff " + args).out)) {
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

// A command's output in `dir`, its last line break dropped.
std::string output_of(const fs::path& dir, const std::string& script) {
    std::string out = run_shell(dir, script).out;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

}  // namespace

ShapeRun run_shape_seed(const Shape& shape, int seed, int steps, bool go_on) {
    ShapeRun ran;
    TempDir data, place;
    const fs::path root = place.path() / "repo";
    const fs::path twin = place.path() / "twin";
    fs::create_directories(root);
    sh(root,
       "set -e; git init -q -b main .; git config user.name T; git config user.email t@e; "
       "git config core.autocrlf false; " +
           shape.setup);
    // Whether git writes the index where it changes nothing (an add's refresh, a commit's status)
    // depends on its stat data: racily clean entries (files as new as the index) or the twin's
    // files, which the index names by the first copy's. Both copies start with the files older than
    // an index refreshed for them, its mode kept (a shared repository's index modes are compared).
    const std::string refresh =
        "if [ -f .git/index ]; then m=$(stat -c %a .git/index) && "
        "find . -name .git -prune -o -exec touch -h -d \"@$(($(date +%s) - 2))\" {} + && "
        "git -c core.sharedRepository=umask update-index -q --refresh >/dev/null 2>&1; chmod \"$m\" .git/index; fi; "
        "true";
    sh(root, refresh);
    sh(place.path(), "cp -a repo twin");
    sh(twin, refresh);
    TestDaemonOptions options;
    options.data_dir = data.path();
    options.assembled = true;
    options.watchers = true;
    TestDaemon server(options);
    const auto call = [&](http::verb verb, const std::string& target, const json& body = nullptr) {
        return server.send(verb, "/api/v1" + target, body.is_null() ? "" : body.dump());
    };
    auto created = call(http::verb::post, "/workspaces", json{{"root_path", (root / shape.workspace).string()}});
    if (!shape.refused.empty()) {
        EXPECT_EQ(created.status, 400u) << created.body;
        EXPECT_NE(created.body.find(shape.refused), std::string::npos) << created.body;
        return ran;
    }
    EXPECT_EQ(created.status, 200u) << created.body;
    if (created.status != 200u) return ran;
    const std::string id = json::parse(created.body)["id"];
    const std::string base = "/workspaces/" + id;
    // Where the workspace's names start, in both copies, and in the copies' files.
    const fs::path work = root / shape.workspace, twin_work = twin / shape.workspace;
    const std::string prefix = shape.workspace.empty() ? "" : shape.workspace + "/";
    // Where they start in the repository the workspace's folder is in now: a repository made in it
    // or a link put in its place changes that.
    const auto git_prefix = [&] { return output_of(twin_work, "git rev-parse --show-prefix"); };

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
    // The copy's state, with what the shape keeps in the git folder.
    const auto state = [&](const fs::path& top) {
        auto out = state_of(top);
        if (!shape.kept.empty()) {
            out.push_back("kept " + one_line(run_shell(top, shape.kept).out));
            std::sort(out.begin(), out.end());
        }
        return out;
    };
    // Until what the repository set off has finished in both copies (else the comparison tells).
    const auto settle = [&] {
        if (shape.settled.empty()) return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while ((run_shell(root, shape.settled).status != 0 || run_shell(twin, shape.settled).status != 0) &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // polling interval
    };

    // The daemon unstages a staged rename as one change (else the next commit would lose the
    // file): the old paths, from the top, of the renames whose new path `name` names, to reset in
    // the twin after git's reset of `name` (a pathspec for each, or "" for none).
    const auto rename_sources = [&](const std::string& name) {
        const std::string named = git_prefix() + name;
        const auto fields = split_lines(run_shell(twin_work, "git diff --cached -M --name-status -z").out, '\0');
        std::string specs;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].empty() || (fields[i][0] != 'R' && fields[i][0] != 'C')) continue;
            if (i + 2 >= fields.size()) break;
            const std::string& to = fields[i + 2];
            if (fields[i][0] == 'R' && (to == named || to.starts_with(named + "/")))
                specs += " " + shell_quoted(":(top,literal)" + fields[i + 1]);
            i += 2;
        }
        return specs.empty() ? specs : "git reset -q --" + specs;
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
            what += "; git " + std::to_string(done.status) + (done.status == 0 ? "" : " " + done.out.substr(0, 200));
        };
        // Step -1 compares the repository as set up.
        const std::size_t op = step < 0 ? 99 : pick(shape.change ? 15 + shape.change_weight : 15);
        if (step >= 0) ++ran.steps;
        if (op >= 6 && op <= 13) ++ran.routes;
        if (op >= 10 && op <= 13) ++ran.hunks;
        switch (op) {
            case 0:
            case 1:
            case 2: {
                what = "edit " + name;
                const fs::path path = work / name;
                const auto parent = fs::status(path.parent_path());
                if (fs::is_directory(fs::status(path)) || (fs::exists(parent) && !fs::is_directory(parent))) break;
                const std::string text =
                    edited(fs::is_regular_file(fs::status(path)) ? slurp(path) : std::string(), rng, step);
                write_file(path, text);
                write_file(twin_work / name, text);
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
            case 7: {
                what = "route unstage " + name;
                const std::string sources = rename_sources(name);
                route("/git/unstage", json{{"paths", {name}}});
                const std::string index_mode = output_of(twin, "stat -c %a .git/index 2>/dev/null");
                git("git --literal-pathspecs reset -q -- " + q + (sources.empty() ? "" : " && " + sources));
                // git's reset writes the index even for a path it does not know; the daemon refuses
                // it, as `git restore --staged` does, and writes nothing: the twin's index keeps its mode.
                if (answer != 200u && !index_mode.empty()) (void)run_shell(twin, "chmod " + index_mode + " .git/index");
                either = true;
                break;
            }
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
            case 9: {
                what = "route commit";
                route("/git/commit", json{{"message", "r" + std::to_string(step)}});
                const std::string folder = git_prefix();
                if (folder.empty()) {
                    git("git commit -qm r" + std::to_string(step));
                } else {
                    // A workspace below the top commits its folder's staged entries alone: in
                    // the twin, what is staged outside is set aside for git's commit.
                    git("i=$(git rev-parse --git-path index) && cp \"$i\" \"$i.whole\" && "
                        "git reset -q -- ':/' ':(top,exclude)" +
                        folder.substr(0, folder.size() - 1) + "'; git commit -qm r" + std::to_string(step) +
                        "; s=$?; cp \"$i.whole\" \"$i\"; exit $s");
                }
                break;
            }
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
                    call(http::verb::get, base + "/git/diff?scope=" + std::string(unstage ? "staged" : "workdir") +
                                              "&path=" + query_quoted(name));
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
                route("/git/hunk-action", json{{"path", name}, {"hunk_patch", hunk["patch_text"]}, {"action", action}});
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
                const auto twin_before = state(twin);
                // A file new in the index is unstaged whole, a rename with it.
                const std::string sources = unstage ? rename_sources(name) : std::string();
                // From the top: below it, git's patch modes with literal pathspecs find "No changes."
                git("cd \"$(git rev-parse --show-toplevel)\" && " + std::string(kGitHunks) + " " + command + " -p -- " +
                        shell_quoted(git_prefix() + name) + " >/dev/null" + (sources.empty() ? "" : " && " + sources),
                    answers);
                // git's checkout -p answers 0 for a submodule's commit it leaves as it is (it only
                // warns): the route may say why it changes nothing.
                either = !git_refused && state(twin) == twin_before;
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
                if (shape.change_at_top) {
                    (void)run_shell(root, script);
                    (void)run_shell(twin, script);
                } else {
                    both(script);
                }
                break;
            }
        }
        history += "  " + std::to_string(step) + ": " + what + "\n";
        const std::string after = "after step " + std::to_string(step) + ": " + what + "\nsteps:\n" + history;
        settle();
        auto daemon_state = state(root), git_state = state(twin);
        const bool discarded = what.rfind("route discard ", 0) == 0 || what.rfind("route hunk Discard ", 0) == 0;
        if (daemon_state != git_state && discarded &&
            run_shell(twin_work, "git config --bool core.filemode").out == "false\n" &&
            only_exec_bit_of(daemon_state, git_state, prefix + name)) {
            // Either answer is git's; the twin follows the daemon's so later steps compare alike.
            const bool exec = (fs::status(work / name).permissions() & fs::perms::owner_exec) != fs::perms::none;
            fs::permissions(twin_work / name, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                            exec ? fs::perm_options::add : fs::perm_options::remove);
            history += "  (the executable bit of " + name + " taken from the daemon's copy)\n";
            git_state = state(twin);
        }
        if (daemon_state != git_state && what.rfind("route discard ", 0) == 0 &&
            only_file_of(daemon_state, git_state, prefix + name) &&
            fs::is_regular_file(fs::symlink_status(work / name)) &&
            slurp(work / name) ==
                run_shell(twin_work, "f=$(git checkout-index --temp -- " + q + " | cut -f1) && cat \"$f\" && rm \"$f\"")
                    .out) {
            // git's checkout leaves a file it takes for its index's content as it is (unless its stat
            // data moved); the daemon writes it anew, through what a checkout converts now (line
            // ends an attribute asks for): either is git's, and the twin follows the daemon's.
            write_file(twin_work / name, slurp(work / name));
            history += "  (" + name + " as written anew taken from the daemon's copy)\n";
            git_state = state(twin);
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
        // git's answers from the repository the workspace's folder is in now, named from there.
        const fs::path read_in = shape.git_reads_twin ? twin_work : work;
        const fs::path top = output_of(read_in, "git rev-parse --show-toplevel");
        const std::string folder = output_of(read_in, "git rev-parse --show-prefix");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(go_on ? 3 : 15);
        const Observed want = git_observation(top, true, folder);
        Observed got;
        for (;;) {
            got = served_observation(server, id, true);
            if (got == want || std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling interval
        }
        if (got != want) {
            EXPECT_EQ(describe(got), describe(want)) << after;
            failed = !go_on;
        }
    }
    return ran;
}

}  // namespace lurvik::testing
