// First graph page (300 rows) on generated histories, next to git's own topological
// log over the same starting refs, with and without a commit-graph file.
//
//   lurvik_graph_bench [work-folder] [sizes...]     (default sizes 10000 100000 300000)
//
// Repositories are generated once with `git fast-import` under the work folder and
// reused by later runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git_graph/git_graph.h"
#include "testing/git_history_fixture.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns the raw status from std::system. Zero means that the shell ran and the command
// succeeded; other values are not plain exit codes.
int run(const std::string& cmd) {
    const int rc = std::system(cmd.c_str());
    return rc;
}

// Single quotes keep spaces and dollar signs literal for the shell. The path itself must hold no
// single quote.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

void ensure_repo(const fs::path& dir, std::size_t commits) {
    // The marker is the last thing written, so a generation that was cut short has none and is
    // started again from an empty folder. Only its presence is checked; the commit count is in the
    // folder name chosen by main.
    if (fs::exists(dir / ".git" / "lurvik-bench-ready")) return;
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path stream = dir / "stream.fi";
    {
        // The inner block closes the file, which flushes it before git reads it. Binary mode
        // matters because fast-import counts data in bytes.
        std::ofstream f(stream, std::ios::binary);
        f << lurvik::testing::fast_import_stream(
            {.commits = commits, .max_branches = 24, .merge_percent = 10, .branch_percent = 2, .seed = commits});
    }
    const std::string git = "git -C " + quoted(dir) + " ";
    // The steps are joined with &&, so the first failure ends the chain and the marker is not
    // written. The final gc packs the objects before anything is timed.
    if (run(git + "init -q -b b0 . && " + git + "fast-import --quiet < " + quoted(stream) + " && " + git +
            "symbolic-ref HEAD refs/heads/b0 && " + git + "gc -q") != 0) {
        std::fprintf(stderr, "generating %s failed\n", dir.c_str());
        std::exit(1);
    }
    fs::remove(stream);
    std::ofstream(dir / ".git" / "lurvik-bench-ready") << "";
}

// Has no warm-up run. The run counts used here are odd, so the result is a true middle: index 2 of
// 5, index 4 of 9.
template <class F>
double median_ms(int runs, F&& f) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

double time_graph(const fs::path& dir, int runs, std::uint64_t skip = 0) {
    return median_ms(runs, [&] {
        auto g = lurvik::build_commit_graph(dir, 300, skip);
        // A short page would make the timing meaningless, so it ends the program. A history
        // therefore needs at least skip + 300 rows, which is 5,300 for the deep page.
        if (!g || g->nodes.size() != 300) {
            std::fprintf(stderr, "graph failed: %s\n", g ? "short page" : g.error().message().c_str());
            std::exit(1);
        }
    });
}

// The time includes starting a shell and git. Turning core.commitGraph off makes git ignore the
// file even if one is there.
double time_git_log(const fs::path& dir, int runs, bool use_commit_graph) {
    const std::string cmd =
        "git -C " + quoted(dir) + " -c core.commitGraph=" + (use_commit_graph ? "true" : "false") +
        " log --branches --remotes HEAD --topo-order --date-order -n 300 --format='%H %P' >/dev/null";
    return median_ms(runs, [&] { run(cmd); });
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "lurvik-graph-bench";
    std::vector<std::size_t> sizes;
    // Sizes start at the second argument, so choosing them means naming the work folder too.
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty()) sizes = {10'000, 100'000, 300'000};

    // graph+cg@5k: the page after the first 5,000 rows, with the file.
    std::printf("%-9s | %-10s | %-10s | %-10s | %-10s | %-10s\n", "commits", "graph", "graph+cg", "git log",
                "git log+cg", "graph+cg@5k");
    for (std::size_t n : sizes) {
        const fs::path dir = work / ("h" + std::to_string(n));
        ensure_repo(dir, n);
        const int runs = n >= 100'000 ? 5 : 9;
        const fs::path cg = dir / ".git" / "objects" / "info" / "commit-graph";
        // git gc can write a commit-graph itself, and a run that was cut short may leave one. The
        // plain timings need it gone.
        fs::remove(cg);
        const double graph_plain = time_graph(dir, runs);
        const double git_plain = time_git_log(dir, runs, false);
        // Written only after both plain timings, since the engine call takes no switch for the
        // file here: its presence is what separates the two columns.
        run("git -C " + quoted(dir) + " commit-graph write --reachable >/dev/null 2>&1");
        const double graph_cg = time_graph(dir, runs);
        const double git_cg = time_git_log(dir, runs, true);
        const double graph_cg_deep = time_graph(dir, runs, 5000);
        // Leaves the reused repository without the file once its timings are done.
        fs::remove(cg);
        std::printf("%-9zu | %7.1f ms | %7.1f ms | %7.1f ms | %7.1f ms | %7.1f ms\n", n, graph_plain, graph_cg,
                    git_plain, git_cg, graph_cg_deep);
        std::fflush(stdout);
    }
    return 0;
}
