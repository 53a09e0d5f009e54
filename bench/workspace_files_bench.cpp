// Workspace file services on a generated 100,000-file repository, side by side with rg and git:
// flat file list, search (rare literal, regex), tree, watcher latency and memory during a
// 20,000-file checkout.
//
//   build/bench/lurvik_workspace_files_bench [work-folder] [--files N] [--runs N]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs_ops/file_search.h"
#include "fs_ops/file_tree.h"
#include "fs_ops/workspace_walk.h"
#include "watcher/watcher.h"

namespace fs = std::filesystem;
using namespace lurvik;
using Clock = std::chrono::steady_clock;

namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

// The redirection binds to the last command of an && chain; earlier ones rely on their own quiet
// options.
int run_quiet(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Calls f runs + 1 times and leaves the first out of the median. f must therefore be repeatable,
// and a result it stores by reference is that of the last call.
double time_ms(const std::function<void()>& f, int runs) {
    std::vector<double> t;
    f();  // warm the caches once
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median_ms(t);
}

const char* kWords[] = {"alpha",    "beta",   "gamma",  "delta", "return", "value", "struct", "impl", "const", "let",
                        "function", "import", "export", "class", "self",   "match", "while",  "loop", "data",  "node"};

// Ten top-level folders of files/10 files each, 100 files per folder below them.
void generate(const fs::path& root, int files) {
    fs::create_directories(root);
    // A fixed seed with a generator whose sequence the standard defines gives the same text for
    // the same file count.
    std::mt19937 rng(42);
    std::string body;
    for (int i = 0; i < files; ++i) {
        const int top = i % 10;
        const int sub = (i / 10) / 100;
        const fs::path dir = root / fmt::format("d{}", top) / fmt::format("s{:03}", sub);
        // Only the first file of a folder creates it: files 1000 to 1009 open s001 in the ten top
        // folders. Later files count on it, since ofstream does not create folders.
        if (i / 10 % 100 == 0) fs::create_directories(dir);
        body.clear();
        const int lines = 20 + static_cast<int>(rng() % 40);
        for (int l = 0; l < lines; ++l) {
            for (int w = 0; w < 8; ++w) {
                body += kWords[rng() % std::size(kWords)];
                body += ' ';
            }
            body += fmt::format("{}\n", rng() % 1000);
        }
        // With 100,000 files the marker lands in 10 files and the call below in 12 (0, 9000, up to
        // 99000). Both steps are multiples of ten, so the hits lie in d0 and a search of that
        // subset still finds every one.
        if (i % 10000 == 0) body += "the zanzibarquux marker\n";
        if (i % 9000 == 0) body += "call foo123bar(x)\n";
        std::ofstream(dir / fmt::format("f{}.{}", i,
                                        i % 3 == 0   ? "rs"
                                        : i % 3 == 1 ? "ts"
                                                     : "md"),
                      std::ios::binary)
            << body;
    }
    std::ofstream(root / ".gitignore") << "*.log\nbuild/\n";
}

// Reads the kernel's high-water mark of resident memory, which does not fall when memory is freed.
// stol skips the blanks after the label and stops before the unit. The result is 0 if the line is
// absent.
long peak_rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    return 0;
}

// Records when each path was last reported. The stamp is taken on delivery, so a waiter's wake-up
// delay stays out of the latency; seen and events are guarded by mu.
class LatencySink : public watcher::WatchReports {
public:
    void git_state_changed(const std::string&) override {}
    void files_changed(const std::string&, const std::vector<watcher::ChangedFile>& files) override {
        std::lock_guard lock(mu);
        for (const auto& f : files) seen[f.path] = Clock::now();
        // Counts reported paths, not calls, so one batch of 300 files adds 300.
        events += files.size();
        cv.notify_all();
    }
    std::mutex mu;
    std::condition_variable cv;
    std::map<std::string, Clock::time_point> seen;
    std::size_t events = 0;
};

}  // namespace

int main(int argc, char** argv) {
    fs::path work = fs::temp_directory_path() / "lurvik-bench";
    int files = 100000, runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else work = a;
    }
    const fs::path repo = work / "repo";
    // An existing repository is reused as it is, so --files shapes only a newly generated one.
    if (!fs::exists(repo / ".git")) {
        // Removes the whole work folder, not just repo, so it must be a folder given over to this
        // bench.
        fs::remove_all(work);
        const auto start = Clock::now();
        generate(repo, files);
        // The identity is passed on the command line, so the commit works without any git
        // configuration.
        run_quiet(
            fmt::format("cd '{}' && git init -q . && git add -A && git -c user.name=b -c user.email=b@b "
                        "commit -qm base",
                        repo.string()));
        fmt::print("generated {} files in {:.1f} s\n", files,
                   std::chrono::duration<double>(Clock::now() - start).count());
    }
    const std::string r = repo.string();
    const fs::path subset = repo / "d0";  // a tenth: fewer files than the 15,000 cap
    const std::string s = subset.string();

    fmt::print("\n== flat file list ({} files) ==\n", files);
    std::size_t listed = 0;
    fmt::print("list_flat_files (stops at 15,000) {:8.1f} ms\n",
               time_ms([&] { listed = fs_ops::list_flat_files(repo, process_environment).paths.size(); }, runs));
    fmt::print("  listed {}\n", listed);
    fs_ops::WalkOptions all;
    // Lifts the limit so the walk covers the same ground as the tools below.
    all.max_files = SIZE_MAX;
    fmt::print("walk without the cap              {:8.1f} ms\n",
               time_ms([&] { listed = fs_ops::walk_workspace_files(repo, all, process_environment).size(); }, runs));
    fmt::print("  listed {}\n", listed);
    // The outside tools are timed through a shell, so their figures include starting the
    // processes.
    fmt::print("rg --files                        {:8.1f} ms\n",
               time_ms([&] { run_quiet("rg --files '" + r + "'"); }, runs));
    fmt::print("git ls-files -co --exclude-standard {:6.1f} ms\n",
               time_ms([&] { run_quiet("git -C '" + r + "' ls-files -co --exclude-standard"); }, runs));
    fmt::print("subset d0: list_flat_files        {:8.1f} ms\n",
               time_ms([&] { fs_ops::list_flat_files(subset, process_environment); }, runs));
    fmt::print("subset d0: git ls-files -co       {:8.1f} ms\n",
               time_ms([&] { run_quiet("git -C '" + s + "' ls-files -co --exclude-standard"); }, runs));

    auto search = [&](const fs::path& root, const std::string& q, bool regex) {
        proto::fs::SearchReq req;
        req.query = q;
        req.is_regex = regex;
        // rg and git grep are case-sensitive by default, so this keeps the comparison equal.
        req.case_sensitive = true;
        auto resp = fs_ops::search_workspace(root, req, process_environment);
        // A failed search shows up as 0 hits in the printed line.
        return resp ? resp->found.total_matches : 0;
    };
    for (const auto& [label_, q_, regex_] : {std::tuple{"rare literal", std::string("zanzibarquux"), false},
                                             std::tuple{"regex", std::string("foo[0-9]+bar\\("), true}}) {
        // Plain copies: lambdas below may not capture structured bindings under every compiler.
        const std::string label = label_, q = q_;
        const bool regex = regex_;
        fmt::print("\n== search: {} ({}) ==\n", label, q);
        const std::string rg_flag = regex ? "" : "-F ";
        // git grep needs -E because its basic syntax takes + literally and treats \( as a group;
        // rg understands the pattern without a flag.
        const std::string gg_flag = regex ? "-E " : "-F ";
        std::uint64_t n = 0;
        // n is both set by the timed lambda and printed in the same call. This works because fmt
        // takes its arguments by reference and reads them after time_ms has returned; a copy could
        // still hold 0.
        fmt::print("search_workspace, whole repo (15,000-file cap) {:8.1f} ms  ({} hits)\n",
                   time_ms([&] { n = search(repo, q, regex); }, runs), n);
        fmt::print("rg, whole repo                                 {:8.1f} ms\n",
                   time_ms([&] { run_quiet("rg -c " + rg_flag + "'" + q + "' '" + r + "'"); }, runs));
        // One thread separates rg's search speed from what it gains by running in parallel.
        fmt::print("rg -j1, whole repo                             {:8.1f} ms\n",
                   time_ms([&] { run_quiet("rg -j1 -c " + rg_flag + "'" + q + "' '" + r + "'"); }, runs));
        fmt::print("git grep, whole repo                           {:8.1f} ms\n",
                   time_ms([&] { run_quiet("git -C '" + r + "' grep -c " + gg_flag + "'" + q + "'"); }, runs));
        fmt::print("search_workspace, subset d0 (same files as rg) {:8.1f} ms  ({} hits)\n",
                   time_ms([&] { n = search(subset, q, regex); }, runs), n);
        fmt::print("rg, subset d0                                  {:8.1f} ms\n",
                   time_ms([&] { run_quiet("rg -c " + rg_flag + "'" + q + "' '" + s + "'"); }, runs));
        fmt::print("rg -j1, subset d0                              {:8.1f} ms\n",
                   time_ms([&] { run_quiet("rg -j1 -c " + rg_flag + "'" + q + "' '" + s + "'"); }, runs));
        fmt::print("git grep, subset d0                            {:8.1f} ms\n",
                   time_ms([&] { run_quiet("git -C '" + s + "' grep -c " + gg_flag + "'" + q + "' -- ."); }, runs));
    }

    fmt::print("\n== tree ==\n");
    std::size_t top = 0;
    fmt::print(
        "build_file_tree (15,000-node budget) {:8.1f} ms\n",
        time_ms([&] { top = fs_ops::build_file_tree(repo, false, {}, {}, process_environment)->nodes.size(); }, runs));

    // The watcher runs in a child process so that its peak memory is its own.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        auto sink = std::make_shared<LatencySink>();
        watcher::WatcherManager manager(sink, watcher::make_inotify_backend(), {},
                                        std::make_shared<const SteadyClock>());
        const auto watch_start = Clock::now();
        manager.watch("bench", repo);
        // The set-up time runs until sync returns, and the writes below start only after that.
        manager.sync();
        fmt::print("\n== watcher ==\nwatch set-up over {} files      {:8.1f} ms\n", files,
                   std::chrono::duration<double, std::milli>(Clock::now() - watch_start).count());
        std::vector<double> lat;
        std::mt19937 rng(1);
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 60));
            // The s000 folders come from the generator. rel must have the form in which the
            // watcher reports paths, because it is the key looked up in seen; i = 37 gives
            // d7/s000/lat37.txt.
            const std::string rel = fmt::format("d{}/s000/lat{}.txt", i % 10, i);
            const auto t0 = Clock::now();
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the wait begins.
            std::ofstream(repo / rel) << "x";
            std::unique_lock lock(sink->mu);
            // The predicate also accepts a report that came before the lock was taken. After five
            // seconds without one the file gives no sample, so the printed count shows how many
            // arrived.
            sink->cv.wait_for(lock, std::chrono::seconds(5), [&] { return sink->seen.contains(rel); });
            if (sink->seen.contains(rel))
                lat.push_back(std::chrono::duration<double, std::milli>(sink->seen[rel] - t0).count());
        }
        std::sort(lat.begin(), lat.end());
        // With 100 samples these are the sorted elements 50 and 95.
        fmt::print("write -> FsChanged latency  p50 {:.1f} ms  p95 {:.1f} ms  ({} samples)\n", lat[lat.size() / 2],
                   lat[lat.size() * 95 / 100], lat.size());
        // Removes the untracked files written above and restores tracked ones, so the commit below
        // starts from a clean tree.
        run_quiet(fmt::format("cd '{}' && git clean -qfd && git checkout -q .", r));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        // Rewrite 20,000 files in a commit, then check out the base and back.
        const long before = peak_rss_kb();
        // Puts a word before the first line of each of the first 20,000 tracked files, commits
        // that, and steps back to the parent commit. The change then waits on the branch for the
        // timed checkout.
        run_quiet(
            fmt::format("cd '{}' && git ls-files | head -20000 | xargs -d '\\n' sed -i '1s/^/changed /' && "
                        "git -c user.name=b -c user.email=b@b commit -qam change && git checkout -q HEAD~1",
                        r));
        {
            std::lock_guard lock(sink->mu);
            // Drops what the preparation has reported so far from the count.
            sink->events = 0;
        }
        const auto t0 = Clock::now();
        // The dash returns to the branch left a moment ago, which rewrites the changed files in
        // one go.
        run_quiet(fmt::format("cd '{}' && git checkout -q -", r));
        // Covers only the git command; the reports may still be arriving.
        const double checkout_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        // Until nothing has arrived for a second.
        std::size_t last = SIZE_MAX;
        // Ends when two looks a second apart see the same count: 12000, 20000, 20000 stops at the
        // third. Starting from SIZE_MAX keeps the first look from matching. The sleep comes before
        // the lock, so the sink can record meanwhile.
        while (true) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::lock_guard lock(sink->mu);
            if (sink->events == last) break;
            last = sink->events;
        }
        // Both memory figures are peaks, so their difference is how far the checkouts raised the
        // maximum.
        fmt::print(
            "20,000-file checkout: {:.0f} ms, {} paths reported, peak RSS {} KiB (before the checkouts: {} KiB)\n",
            checkout_ms, last, peak_rss_kb(), before);
        // _exit does not flush stdio, so without this the child's buffered output could be lost.
        std::fflush(stdout);
        ::_exit(0);
    }
    // The parent waits so that the watcher's results are printed before the program ends.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return 0;
}
