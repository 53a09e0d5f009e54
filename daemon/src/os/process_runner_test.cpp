#include "os/process_runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

namespace lurvik {
namespace {

using namespace std::chrono_literals;

ProcessOutput run_ok(ProcessRequest req) {
    auto r = SystemProcessRunner().run(req);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? *r : ProcessOutput{};
}

TEST(ProcessRunner, CapturesBothStreamsAndExitStatus) {
    auto out = run_ok({"sh", {"-c", "printf 'a b\\n'; printf oops >&2; exit 3"}});
    EXPECT_TRUE(out.exited);
    EXPECT_EQ(out.exit_status, 3);
    EXPECT_FALSE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes, "a b\n");
    EXPECT_EQ(out.stderr_bytes, "oops");
}

TEST(ProcessRunner, ArgumentsAreNeverInterpretedByAShell) {
    auto out = run_ok({"printf", {"%s|", "$(echo hi)", "a;b", "*"}});
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes, "$(echo hi)|a;b|*|");
}

TEST(ProcessRunner, StandardInputIsEmpty) {
    auto out = run_ok({"cat", {}, 2000ms});
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes, "");
}

TEST(ProcessRunner, LargeOutputOnBothStreamsDoesNotDeadlock) {
    auto out = run_ok({"sh", {"-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2"}});
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes.size(), 300000u);
    EXPECT_EQ(out.stderr_bytes.size(), 200000u);
}

TEST(ProcessRunner, StartsInTheFolderWithTheVariablesAndInputGiven) {
    ProcessRequest req{"sh", {"-c", "pwd; echo \"$LURVIK_RUNNER_TEST|$HOME\"; cat; echo err >&2"}};
    req.working_dir = std::filesystem::path("/tmp");
    req.environment = {{"LURVIK_RUNNER_TEST", "set"}, {"HOME", "/elsewhere"}};
    req.input = std::string(200000, 'i') + "\n";  // more than a pipe holds
    auto out = run_ok(req);
    EXPECT_TRUE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes, "/tmp\nset|/elsewhere\n" + req.input);
    EXPECT_EQ(out.stderr_bytes, "err\n");
}

TEST(ProcessRunner, OneStreamKeepsTheOrderAndTheLimitKeepsBothEnds) {
    ProcessRequest req{"sh", {"-c", "echo one; echo two >&2; echo three"}};
    req.stdout_to_stderr = true;
    auto out = run_ok(req);
    EXPECT_EQ(out.stdout_bytes, "");
    EXPECT_EQ(out.stderr_bytes, "one\ntwo\nthree\n");

    ProcessRequest big{"sh", {"-c", "printf start; head -c 1000000 /dev/zero | tr '\\0' x; printf end"}};
    big.output_limit = 64;
    auto cut = run_ok(big);
    EXPECT_TRUE(cut.succeeded());
    EXPECT_EQ(cut.stdout_left_out, 1000008u - 64u);
    EXPECT_TRUE(cut.stdout_bytes.starts_with("startxxx")) << cut.stdout_bytes;
    EXPECT_TRUE(cut.stdout_bytes.ends_with("xxxend")) << cut.stdout_bytes;
    EXPECT_NE(cut.stdout_bytes.find("[999944 bytes left out]"), std::string::npos) << cut.stdout_bytes;
}

TEST(ProcessRunner, ARunNoLongerWantedIsKilledWithItsGroup) {
    std::atomic<bool> wanted{true};
    ProcessRequest req{"sh", {"-c", "sleep 30 & echo started; sleep 30"}, 60s};
    req.still_wanted = [&] { return wanted.load(); };
    const auto start = std::chrono::steady_clock::now();
    auto run = std::async(std::launch::async, [&] { return run_ok(req); });
    EXPECT_EQ(run.wait_for(300ms), std::future_status::timeout);
    wanted = false;
    auto out = run.get();
    EXPECT_TRUE(out.abandoned);
    EXPECT_FALSE(out.succeeded());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(ProcessRunner, MissingProgramIsAnError) {
    EXPECT_FALSE(SystemProcessRunner().run({"lurvik-no-such-program-xyz", {}}).has_value());
    EXPECT_FALSE(SystemProcessRunner().run({"/nonexistent/dir/prog", {}}).has_value());
}

TEST(ProcessRunner, KilledBySignalIsNotAnExit) {
    auto out = run_ok({"sh", {"-c", "kill -9 $$"}});
    EXPECT_FALSE(out.exited);
    EXPECT_FALSE(out.succeeded());
}

TEST(ProcessRunner, TimeLimitKillsTheWholeProcessGroup) {
    auto start = std::chrono::steady_clock::now();
    // The background sleep keeps the output pipe open after its parent is gone.
    auto out = run_ok({"sh", {"-c", "sleep 30 & echo started; sleep 30"}, 300ms});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(out.timed_out);
    EXPECT_FALSE(out.succeeded());
    EXPECT_EQ(out.stdout_bytes, "started\n");
    EXPECT_LT(elapsed, 5s);
}

TEST(ProcessRunner, TimeLimitAppliesAfterTheStreamsClose) {
    auto out = run_ok({"sh", {"-c", "exec >&- 2>&-; sleep 30"}, 300ms});
    EXPECT_TRUE(out.timed_out);
}

// As git waits for a hook: the run is over when the program ends, with what it wrote by then,
// though a child it left running still holds both streams. The child is left alone.
TEST(ProcessRunner, AProgramIsDoneWhenItEndsThoughAChildItLeftHoldsItsOutput) {
    for (const bool one_stream : {false, true}) {
        SCOPED_TRACE(one_stream ? "one stream" : "two streams");
        ProcessRequest req{"sh", {"-c", "sleep 300 & echo \"$!\"; printf 'err' >&2; exit 4"}, 120s};
        req.stdout_to_stderr = one_stream;
        req.still_wanted = [] { return true; };
        const auto start = std::chrono::steady_clock::now();
        auto out = run_ok(req);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(out.exit_status, 4);
        EXPECT_FALSE(out.timed_out);
        const std::string& printed = one_stream ? out.stderr_bytes : out.stdout_bytes;
        const pid_t child = std::atoi(printed.c_str());
        ASSERT_GT(child, 0) << printed;
        EXPECT_EQ(::kill(child, 0), 0) << "the child left running was killed";
        ::kill(child, SIGKILL);
        EXPECT_EQ(one_stream ? out.stderr_bytes : out.stdout_bytes + out.stderr_bytes, std::to_string(child) + "\nerr");
    }
}

// What a program leaves running keeps a place to write after the run is over, as it has where
// the program's output goes to a file: it is never killed by a closed pipe, whatever it writes
// (more than a pipe holds too), and the run neither waits for it nor keeps what it writes then.
TEST(ProcessRunner, AChildLeftRunningWritesOnAfterTheRunIsOver) {
    for (const bool one_stream : {false, true}) {
        SCOPED_TRACE(one_stream ? "one stream" : "two streams");
        const auto dir = std::filesystem::temp_directory_path() /
                         ("runner-left-" + std::to_string(::getpid()) + (one_stream ? "-one" : "-two"));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        // It writes only once told to, after the run answered.
        const std::string job =
            "(while [ ! -e \"$0/go\" ]; do sleep 0.02; done; i=0; while [ $i -lt 200 ]; do echo chatter; "
            "echo chatter >&2; i=$((i+1)); done; head -c 300000 /dev/zero; echo done > \"$0/ended\") & "
            "echo started; exit 0";
        ProcessRequest req{"sh", {"-c", job, dir.string()}, 60s};
        req.stdout_to_stderr = one_stream;
        req.output_limit = 64u << 10;
        auto out = run_ok(req);
        EXPECT_TRUE(out.succeeded());
        EXPECT_EQ(one_stream ? out.stderr_bytes : out.stdout_bytes, "started\n");
        { std::ofstream go(dir / "go"); }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!std::filesystem::exists(dir / "ended") && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(std::filesystem::exists(dir / "ended")) << "the job left running was ended by its writes";
        std::filesystem::remove_all(dir);
    }
}

// A program that ends without reading its input closes the pipe the runner writes to: the run
// answers how it ended, and the signal a closed pipe raises never reaches this process (which, as
// the daemon does, leaves it at its default: the end of the process).
TEST(ProcessRunner, AProgramThatLeavesItsInputUnreadEndsOnlyItsRun) {
    ASSERT_NE(::signal(SIGPIPE, SIG_DFL), SIG_ERR);
    for (const char* script : {"exit 3", "exec 0<&-; sleep 0.2; exit 3"}) {
        SCOPED_TRACE(script);
        ProcessRequest req{"sh", {"-c", script}, 60s};
        req.input = std::string(4u << 20, 'x');
        auto out = run_ok(req);
        EXPECT_TRUE(out.exited);
        EXPECT_EQ(out.exit_status, 3);
    }
}

TEST(ProcessRunner, ChildInheritsNoneOfTheRunnersDescriptors) {
    // What this test process itself leaves inheritable is not the runner's doing.
    std::set<int> inheritable;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(e.path().filename().string());
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(fd);
    }
    auto out = run_ok({"ls", {"/proc/self/fd"}});
    ASSERT_TRUE(out.succeeded());
    std::istringstream lines(out.stdout_bytes);
    int fd = 0, unexplained = 0;
    while (lines >> fd)
        if (fd > 2 && !inheritable.contains(fd)) ++unexplained;
    EXPECT_LE(unexplained, 1) << out.stdout_bytes;  // the one ls opens to read the folder
}

TEST(ProcessRunner, ConcurrentRunsDoNotHoldEachOthersPipes) {
    // If one run's pipe leaked into another run's long-lived child, the short runs would
    // wait for that child to end before seeing end-of-file. The long one here ends only when
    // told to, after the short ones are checked.
    const auto release = std::filesystem::temp_directory_path() / ("runner-release-" + std::to_string(::getpid()));
    std::filesystem::remove(release);
    auto slow = std::async(std::launch::async, [&] {
        return run_ok({"sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.05; done", release.string()}, 120s});
    });
    std::vector<std::future<ProcessOutput>> quick;
    for (int i = 0; i < 8; ++i)
        quick.push_back(std::async(std::launch::async, [] {
            ProcessOutput last;
            for (int k = 0; k < 10; ++k) last = run_ok({"echo", {"hi"}});
            return last;
        }));
    bool short_ones_ended = true;
    for (auto& q : quick) short_ones_ended = short_ones_ended && q.wait_for(60s) == std::future_status::ready;
    const bool long_one_running = slow.wait_for(0s) == std::future_status::timeout;
    { std::ofstream touch(release); }
    EXPECT_TRUE(short_ones_ended) << "a short run waited for the long one";
    EXPECT_TRUE(long_one_running) << "the long run ended before it was released";
    for (auto& q : quick) EXPECT_EQ(q.get().stdout_bytes, "hi\n");
    EXPECT_TRUE(slow.get().succeeded());
    std::filesystem::remove(release);
}

// A program spoken with while it runs: what it answers is read while its standard error (more than
// a pipe holds) is read and dropped; a program that ends, one that never answers and one whose
// answer nobody waits for any more are errors, each at once or at its deadline, never a hang.
TEST(RunningProcess, AnswersAndEndsAreReadWithinTheirDeadlines) {
    std::atomic<bool> wanted{true};
    ProcessRequest req{"sh", {"-c", "head -c 300000 /dev/zero >&2; while read l; do echo \"got $l\"; done"}};
    req.still_wanted = [&] { return wanted.load(); };
    auto proc = SystemProcessRunner().start(req);
    ASSERT_TRUE(proc) << proc.error().message();
    const auto in = [](auto d) { return std::chrono::steady_clock::now() + d; };
    ASSERT_TRUE((*proc)->write("a\n", in(30s)));
    std::string answer;
    while (answer.size() < 6) {
        auto got = (*proc)->read_some(2, in(30s));
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_LE(got->size(), 2u);
        answer += *got;
    }
    EXPECT_EQ(answer, "got a\n");

    // Nothing more to read: the deadline ends the wait, and so does a client gone.
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*proc)->read_some(100, in(300ms)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    wanted = false;
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*proc)->read_some(100, in(60s)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // A program that ends is an error at once, its last words read first.
    auto ending = SystemProcessRunner().start({"sh", {"-c", "read l; echo bye; exit 3"}});
    ASSERT_TRUE(ending);
    ASSERT_TRUE((*ending)->write("x\n", in(30s)));
    auto bye = (*ending)->read_some(100, in(60s));
    ASSERT_TRUE(bye) << bye.error().message();
    EXPECT_EQ(*bye, "bye\n");
    start = std::chrono::steady_clock::now();
    EXPECT_FALSE((*ending)->read_some(100, in(60s)));
    EXPECT_FALSE((*ending)->write(std::string(1u << 20, 'x'), in(60s)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// finish() closes the input: a program that ends then is waited for; one that does not is killed
// with its group at the deadline; what it left running and holding its output is left alone.
TEST(RunningProcess, FinishEndsTheProgramWithinItsDeadline) {
    // A killed child of a killed program stays a zombie until whoever adopted it reaps it.
    const auto alive = [](pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    const auto in = [](auto d) { return std::chrono::steady_clock::now() + d; };
    const auto pids = [&](RunningProcess& p) {
        std::string text;
        while (std::count(text.begin(), text.end(), '\n') < 2) {
            auto got = p.read_some(100, in(30s));
            if (!got) break;
            text += *got;
        }
        std::istringstream lines(text);
        pid_t a = 0, b = 0;
        lines >> a >> b;
        return std::pair{a, b};
    };
    // Ends once its input does, leaving a child that holds its output.
    auto polite = SystemProcessRunner().start({"sh", {"-c", "sleep 300 & echo $$; echo $!; cat >/dev/null"}});
    ASSERT_TRUE(polite);
    const auto [shell, left] = pids(**polite);
    ASSERT_GT(left, 0);
    auto start = std::chrono::steady_clock::now();
    (*polite)->finish(in(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(alive(shell));
    EXPECT_TRUE(alive(left)) << "what the program left running was killed";
    ::kill(left, SIGKILL);

    // Reads no input and runs on, with a child in its group: both killed at the deadline.
    auto stubborn = SystemProcessRunner().start({"sh", {"-c", "sleep 300 & echo $$; echo $!; sleep 300"}});
    ASSERT_TRUE(stubborn);
    const auto [main, child] = pids(**stubborn);
    ASSERT_GT(child, 0);
    start = std::chrono::steady_clock::now();
    (*stubborn)->finish(in(300ms));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_FALSE(alive(main));
    const auto gone = in(30s);
    while (alive(child) && std::chrono::steady_clock::now() < gone) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(alive(child)) << "the program's group was not killed";
}

}  // namespace
}  // namespace lurvik
