// Side-by-side timings of the git and review engine against the git CLI on one repository
// (made by gen_repo.py): status, the review overview, and one file diff. Each measured
// operation runs in a forked child so its peak memory can be read on its own.
//
// Usage: lurvik_engine_bench REPO [--runs N] [--diff-path PATH]

#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "git_ops/git_ops.h"
#include "git_ops/repository/git_repo.h"
#include "review/review_store.h"
#include "review_overview/review_overview.h"
#include "review_overview/reviewed_file_diff.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One measured run. A time of -1 means that the child sent no complete figure. The memory figure
// is ru_maxrss, which Linux counts in KiB.
struct Sample {
    double ms = 0;
    long max_rss_kb = 0;
};

// Runs `work` in a child; the child reports its own elapsed time through a pipe.
Sample run_ours(
    const std::function<bool()>& work, const std::function<void()>& setup = [] {}) {
    // The pipe carries one raw double from child to parent. Both ends share one program image, so
    // no text format is needed.
    int fds[2];
    if (::pipe(fds) != 0) std::exit(2);
    // Emptying the buffer before the fork leaves the child no copy of pending output that it could
    // print a second time.
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Set-up runs in the child, before the clock, so what it opens belongs to that process and
        // does not cross a fork.
        setup();
        // The daemon is a long-lived process: time a call made after a first one.
        (void)work();
        // Only the second call is timed. If it fails, its time is still sent, and the exit code 1
        // tells the parent about the failure.
        const auto start = Clock::now();
        const bool ok = work();
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        (void)!::write(fds[1], &ms, sizeof ms);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    Sample s;
    // This blocks until the child writes or exits. The parent has closed its own write end by now,
    // so a child that dies early gives end of file here instead of an endless wait.
    if (::read(fds[0], &s.ms, sizeof s.ms) != sizeof s.ms) s.ms = -1;
    ::close(fds[0]);
    // wait4 reports the usage of this one child. The peak spans the child's whole life, so set-up
    // and the untimed first call count towards memory though not towards time.
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "engine operation failed\n");
    s.max_rss_kb = ru.ru_maxrss;
    return s;
}

// Runs a git command with its output discarded; wall time includes starting it.
Sample run_git(const fs::path& repo, const std::vector<std::string>& args) {
    // The freopen in the child flushes the inherited buffer to the old stdout first, so text still
    // pending at the fork would appear twice.
    std::fflush(stdout);
    // The clock starts before the fork and is read after wait4, so the figure holds fork, exec,
    // the command itself and its exit.
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
        std::vector<std::string> full = {"git", "-C", repo.string()};
        full.insert(full.end(), args.begin(), args.end());
        // execvp takes an array of pointers ended by a null. The pointers lead into the strings of
        // `full`, which must not change or go away before the exec.
        std::vector<char*> argv;
        for (auto& a : full) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp("git", argv.data());
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    s.max_rss_kb = ru.ru_maxrss;
    // Exit code 1 passes because git diff can use it to say that differences exist. Higher codes,
    // such as 127 from a failed exec, and death by a signal are reported, yet the sample is still
    // returned.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) std::fprintf(stderr, "git command failed\n");
    return s;
}

// Time is summed up by its median, which one slow run hardly moves, and memory by the highest peak
// of the counted runs.
struct Summary {
    double median_ms = 0;
    long max_rss_kb = 0;
};

// Calls `once` one time more than `runs`, because the first sample is thrown away. `runs` must be
// at least 1 for a median to exist.
Summary repeat(int runs, const std::function<Sample()>& once) {
    once();  // warm the page cache and the index's stat data
    std::vector<double> times;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        const Sample s = once();
        times.push_back(s.ms);
        rss = std::max(rss, s.max_rss_kb);
    }
    std::sort(times.begin(), times.end());
    // With 5 runs this takes index 2, the true middle. With 4 runs it is also index 2, the upper
    // of the two middle values.
    return {times[times.size() / 2], rss};
}

void row(const char* what, const Summary& s) {
    std::printf("  %-58s %9.1f ms %8.1f MiB\n", what, s.median_ms, static_cast<double>(s.max_rss_kb) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s REPO [--runs N] [--diff-path PATH]\n", argv[0]);
        return 2;
    }
    // The canonical path is absolute with symbolic links resolved. It throws when the path does
    // not exist, so nothing is measured then.
    const fs::path repo = fs::canonical(argv[1]);
    int runs = 5;
    std::string diff_path;
    // Options are read as pairs of flag and value. An unknown flag is skipped together with its
    // value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        if (flag == "--runs") runs = std::atoi(argv[i + 1]);
        else if (flag == "--diff-path") diff_path = argv[i + 1];
    }
    // Done once in the parent before the first engine call, so the forked children inherit the
    // initialised state.
    lurvik::ensure_git_initialized();
    const fs::path store_dir = fs::temp_directory_path() / fmt::format("lurvik-bench-{}", ::getpid());
    {
        // The block closes this store again before the first fork. Children open the same file for
        // themselves.
        auto store = lurvik::ReviewStore::open(store_dir / "state.db", std::make_shared<lurvik::SystemWallClock>());
        if (!store) return 1;
    }
    if (diff_path.empty()) {
        auto status = lurvik::git_status(repo);
        for (const auto& f : status->unstaged)
            if (f.status == lurvik::proto::git::GitFileStatus::Modified) {
                diff_path = f.path;
                break;
            }
    }
    std::printf("repository %s, %d runs each (median time, peak memory)\n", repo.c_str(), runs);

    const auto ours_status =
        repeat(runs, [&] { return run_ours([&] { return lurvik::git_status(repo).has_value(); }); });
    const auto git_st = repeat(runs, [&] { return run_git(repo, {"status", "--porcelain=v2", "-uall"}); });
    // Same command with git's parallel index work switched off, to compare the engine with git on
    // one thread.
    const auto git_st1 = repeat(runs, [&] {
        return run_git(repo,
                       {"-c", "core.preloadIndex=false", "-c", "index.threads=1", "status", "--porcelain=v2", "-uall"});
    });
    std::printf("status\n");
    row("git_status (engine)", ours_status);
    row("git status --porcelain=v2 -uall", git_st);
    row("git status, single-threaded (preloadIndex=false, index.threads=1)", git_st1);
    // A ratio above 1 means the engine is slower: 30 ms against 20 ms prints 1.50.
    std::printf("  ratio engine / git: %.2f, engine / single-threaded git: %.2f (goal <= 2)\n",
                ours_status.median_ms / git_st.median_ms, ours_status.median_ms / git_st1.median_ms);

    // The daemon keeps its store open: opening it is set-up, not part of the timing.
    std::shared_ptr<lurvik::ReviewStore> child_store;
    // Passed as set-up, this assigns `child_store` in the child's copy of memory. The parent's
    // pointer stays empty, and each new child opens the store again.
    const auto open_store = [&] {
        child_store =
            std::move(*lurvik::ReviewStore::open(store_dir / "state.db", std::make_shared<lurvik::SystemWallClock>()));
    };
    const auto ours_overview = repeat(runs, [&] {
        return run_ours(
            [&] { return lurvik::compute_review_overview(*child_store, "bench", repo, "HEAD").has_value(); },
            open_store);
    });
    // The two commands run one after the other, so times add up while memory takes the larger
    // peak: 12 ms and 5 ms give 17 ms, 20,000 and 9,000 KiB give 20,000.
    const auto git_pair = repeat(runs, [&] {
        Sample a = run_git(repo, {"diff", "HEAD", "-U3"});
        Sample b = run_git(repo, {"diff", "--cached", "--name-only", "-M"});
        return Sample{a.ms + b.ms, std::max(a.max_rss_kb, b.max_rss_kb)};
    });
    std::printf("review overview\n");
    row("compute_review_overview (engine, baseline HEAD)", ours_overview);
    row("git diff HEAD -U3 + git diff --cached --name-only -M", git_pair);
    std::printf("  ratio engine / git pair: %.2f (goal <= 3)\n", ours_overview.median_ms / git_pair.median_ms);

    const auto ours_diff = repeat(runs, [&] {
        return run_ours(
            [&] {
                return lurvik::reviewed_file_diff(*child_store, "bench", repo, diff_path, lurvik::DiffMode::Workdir,
                                                  "HEAD", std::nullopt)
                    .has_value();
            },
            open_store);
    });
    // The double dash makes git read the argument as a path even where it could also name a
    // revision.
    const auto git_diff = repeat(runs, [&] { return run_git(repo, {"diff", "--", diff_path}); });
    std::printf("one file diff (%s)\n", diff_path.c_str());
    row("file_diff (engine, working tree)", ours_diff);
    row("git diff -- <path>", git_diff);
    std::printf("  ratio engine / git: %.2f; engine time %.1f ms (goal < 50 ms)\n",
                ours_diff.median_ms / git_diff.median_ms, ours_diff.median_ms);

    // With an error_code, a failed removal does not throw, so it cannot spoil a finished run.
    std::error_code ec;
    fs::remove_all(store_dir, ec);
    return 0;
}
