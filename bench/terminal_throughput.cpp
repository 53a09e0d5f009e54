// Output throughput of a terminal session, in process: a plain forkpty reader as the
// baseline, then a session with 0, 1 and 4 viewers, and one stalled viewer beside an
// active one. Usage: lurvik_terminal_throughput [MiB, default 256] [rounds, default 3]
//
// The WebSocket path end to end is measured by lurvik_terminal_ws_throughput.

#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "terminal/terminal.h"

#include <map>

// Measures how fast the output of one shell command crosses a pseudo-terminal, first with a bare
// read loop and then through a TerminalManager session with different sets of viewers. In a
// session run the viewers attach to an idle shell, the command is typed, and viewer threads drain
// their own streams while ExitWatch tells the main thread when the shell has ended. The threads
// are joined before their results are read. main goes through the configurations once per round,
// keeps one list of rates per printed row, and reports medians against the bare loop together with
// losses and CPU cost.
extern "C" int forkpty(int* master, char* name, const struct termios* termp, const struct winsize* winp);

namespace {

using Clock = std::chrono::steady_clock;
using namespace lurvik;

// The output is one unbroken run of 'a' without a newline, so the terminal's newline translation
// adds no bytes to it. head reads the M suffix as 1048576 bytes, which is why the expected size
// elsewhere is mib << 20: 256 gives 268435456.
std::string command(std::size_t mib) { return "head -c " + std::to_string(mib) + "M /dev/zero | tr '\\0' a"; }

// CPU seconds spent by this process's own threads (the reader, the viewers), not the shell's.
double own_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // User and system microseconds are added before the division, so a sum above one million
    // carries over correctly: 1 s 700000 us user and 0 s 600000 us system give 1 + 1.3 = 2.3 s.
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Figure {
    std::uint64_t bytes = 0;
    double seconds = 0;
    std::uint64_t lost = 0;
    // Decimal megabytes: 268435456 bytes in 0.5 s is about 537 MB/s. A figure that was not timed
    // yields 0 instead of a division by zero.
    double mb_per_s() const { return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0; }
};

Figure plain_forkpty(std::size_t mib) {
    winsize ws{};
    ws.ws_row = 28;
    ws.ws_col = 100;
    int master = -1;
    // Starting before the fork puts the shell's own start-up into the baseline time.
    auto start = Clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) {
        std::perror("forkpty");
        std::exit(1);
    }
    // The child's standard streams are the terminal here. If execl fails, _exit leaves without
    // running the exit handlers or flushing the stdio buffers copied from the parent.
    if (pid == 0) {
        std::string cmd = command(mib);
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    Figure f;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) {
            f.bytes += static_cast<std::uint64_t>(n);
            continue;
        }
        // An interrupted read is retried. Other errors end the loop like end of file does, because
        // Linux reports EIO on the master once the last slave descriptor is closed.
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    f.seconds = seconds_since(start);
    ::close(master);
    int status;
    ::waitpid(pid, &status, 0);
    return f;
}

// Waits for the session's exit as the manager reports it.
struct ExitWatch final : TerminalReports {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> exited;

    // The caller must hold the mutex, since session_ended appends to the same vector.
    bool has(const std::string& id) { return std::find(exited.begin(), exited.end(), id) != exited.end(); }
    void wait(const std::string& id) {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping, so an exit recorded before this call is not
        // missed.
        cv.wait(lock, [&] { return has(id); });
    }

    void session_opened(const TerminalSessionInfo&) override {}
    void session_retitled(const TerminalSessionInfo&) override {}
    void session_ended(const TerminalSessionInfo& session) override {
        std::lock_guard lock(mutex);
        exited.push_back(session.id);
        cv.notify_all();
    }
    void session_closed(const std::string&, const std::string&) override {}
};

// A viewer drains its stream as fast as it can until it has the whole output, or until the
// shell has exited and nothing more is pending.
Figure view(TerminalSubscription& stream, std::uint64_t target, Clock::time_point start) {
    Figure f;
    // Having seen the exit is not enough to stop, as output may still be queued. It only changes
    // what an empty result means: before the exit the shell is merely quiet, after it the stream
    // is drained.
    bool exited = false;
    for (;;) {
        auto r = stream.receive_for(std::chrono::milliseconds(200));
        if (auto* e = std::get_if<TerminalStreamEvent>(&r)) {
            if (auto* o = std::get_if<terminal_stream::Output>(e)) f.bytes += o->bytes->size();
            else if (std::holds_alternative<terminal_stream::Exited>(*e)) exited = true;
            // Reaching the target ends the timing without waiting for the exit event. A viewer
            // that lost output may never reach it and leaves through the branch below instead; a
            // lagged result matches neither branch and simply loops.
            if (f.bytes >= target) break;
        } else if (std::holds_alternative<BroadcastClosed>(r) ||
                   (exited && std::holds_alternative<BroadcastEmpty>(r))) {
            break;
        }
    }
    f.seconds = seconds_since(start);
    f.lost = stream.lost();
    return f;
}

struct SessionRun {
    Figure session;  // until the shell's exit was announced
    std::vector<Figure> viewers;
    Figure stalled;  // bytes are those still held when it finally looked
};

// One complete session: create, attach, type the command, wait for the exit, then collect. The
// viewer count and the stalled stream are the only things that differ between configurations.
SessionRun run_session(std::size_t mib, int viewers, bool with_stalled) {
    auto watch = std::make_shared<ExitWatch>();
    TerminalManagerOptions options = terminal_options(system_os_env(), 0);
    options.environment = std::make_shared<const FixedEnvironment>(
        std::map<std::string, std::string>{{"SHELL", "/bin/sh"}, {"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}});
    TerminalManager manager(watch, options);

    // The shell starts idle; viewers attach, then the command is typed.
    auto start = Clock::now();
    auto created = manager.create_session("bench", std::filesystem::temp_directory_path(), {});
    if (!created) {
        std::fprintf(stderr, "create failed: %s\n", created.error().message().c_str());
        std::exit(1);
    }
    const std::string id = created->id;
    std::vector<TerminalSubscription> streams;
    for (int i = 0; i < viewers; ++i) streams.push_back(std::move(manager.get_session_attach(id)->stream));
    TerminalSubscription stalled;
    // Attached like the others but given no thread, so nothing is read from it until the run is
    // over.
    if (with_stalled) stalled = std::move(manager.get_session_attach(id)->stream);

    const std::uint64_t target = static_cast<std::uint64_t>(mib) << 20;
    SessionRun run;
    // Sized before the threads start, because each thread writes its own element by reference and
    // a later reallocation would move the elements away.
    run.viewers.resize(static_cast<std::size_t>(viewers));
    std::vector<std::thread> threads;
    start = Clock::now();
    for (int i = 0; i < viewers; ++i)
        threads.emplace_back([&, i] { run.viewers[i] = view(streams[i], target, start); });
    (void)manager.write_input(id, "exec sh -c \"" + command(mib) + "\"\n");
    // This wait ends because the typed line uses exec: the pipeline's shell replaces the session's
    // shell, so the session ends with the command. Without exec the shell would return to its
    // prompt and no exit would be reported.
    watch->wait(id);
    run.session.seconds = seconds_since(start);
    // The size is taken as given, not counted, so that a session without viewers has a rate too.
    run.session.bytes = target;
    // The threads refer to streams and run on this stack frame, so they must finish before the
    // function returns.
    for (auto& t : threads) t.join();
    if (with_stalled) {
        for (;;) {
            auto r = stalled.try_receive();
            if (auto* e = std::get_if<TerminalStreamEvent>(&r)) {
                if (auto* o = std::get_if<terminal_stream::Output>(e)) run.stalled.bytes += o->bytes->size();
            } else if (!std::holds_alternative<BroadcastLagged>(r)) {
                break;
            }
        }
        run.stalled.lost = stalled.lost();
    }
    return run;
}

// Sorts its own copy, so the caller's order stays. It needs at least one value; for an even count
// it takes the upper middle, index 2 of 4.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::printf("terminal output throughput, %zu MiB of 'a' per run, median of %d rounds (MB = 10^6 bytes)\n", mib,
                rounds);

    std::vector<double> base, none, one, four_min, four_max, stalled_active;
    // Own CPU time per configuration, in seconds over all rounds.
    double cpu[6] = {0, 0, 0, 0, 0, 0};
    // Charges the process CPU time used during fn to one slot, added up over the rounds. Session
    // set-up and teardown inside fn are included.
    auto timed = [&](int slot, auto&& fn) {
        double before = own_cpu_seconds();
        auto result = fn();
        cpu[slot] += own_cpu_seconds() - before;
        return result;
    };
    std::uint64_t lost_active = 0, stalled_lost = 0, four_lost = 0, one_lost = 0;
    for (int r = 0; r < rounds; ++r) {
        base.push_back(timed(0, [&] { return plain_forkpty(mib); }).mb_per_s());
        none.push_back(timed(1, [&] { return run_session(mib, 0, false); }).session.mb_per_s());
        auto o = timed(2, [&] { return run_session(mib, 1, false); });
        one.push_back(o.viewers[0].mb_per_s());
        one_lost += o.viewers[0].lost;
        auto f = timed(3, [&] { return run_session(mib, 4, false); });
        // Slowest and fastest are picked anew in each round, so the two medians need not belong to
        // the same viewer.
        double lo = 1e18, hi = 0;
        for (const auto& v : f.viewers) {
            lo = std::min(lo, v.mb_per_s());
            hi = std::max(hi, v.mb_per_s());
            four_lost += v.lost;
        }
        four_min.push_back(lo);
        four_max.push_back(hi);
        auto s = timed(5, [&] { return run_session(mib, 1, true); });
        stalled_active.push_back(s.viewers[0].mb_per_s());
        lost_active += s.viewers[0].lost;
        stalled_lost += s.stalled.lost;
    }
    const double b = median(base);
    // Converts MiB to MB over all rounds: 256 MiB in 3 rounds is 805.3 MB, so 0.4 s of CPU prints
    // as about 0.50 ms/MB.
    const double mb_total = static_cast<double>(mib) * 1.048576 * rounds;
    auto line = [&](const char* what, double v, int slot) {
        std::printf("  %-44s %8.0f MB/s  %5.1f%%", what, v, 100 * v / b);
        if (slot >= 0) std::printf("   own CPU %6.2f ms/MB", 1000 * cpu[slot] / mb_total);
        std::printf("\n");
    };
    line("plain forkpty reader (baseline)", b, 0);
    line("session, no viewer", median(none), 1);
    line("session, 1 viewer", median(one), 2);
    line("session, 4 viewers (slowest)", median(four_min), 3);
    // Slot -1 leaves out the CPU column, since this row comes from the same runs as the one above.
    line("session, 4 viewers (fastest)", median(four_max), -1);
    line("session, 1 viewer beside 1 stalled viewer", median(stalled_active), 5);
    std::printf("  events lost by active viewers: 1 viewer %llu, 4 viewers %llu, beside stalled %llu\n",
                static_cast<unsigned long long>(one_lost), static_cast<unsigned long long>(four_lost),
                static_cast<unsigned long long>(lost_active));
    std::printf("  events lost by the stalled viewer (all rounds): %llu\n",
                static_cast<unsigned long long>(stalled_lost));
    return 0;
}
