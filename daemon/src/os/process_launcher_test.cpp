/*
 * Starts real programs through the launcher: a shell reports from inside the child what it
 * inherited, and the test reads that report while the child still runs.
 */
#include "os/process_launcher.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "testing/test_support.h"

namespace lurvik {
namespace {

// The started program leads a session of its own, reads the null device and takes
// SIGPIPE at its default action even when its starter ignores it.
TEST(LaunchDetached, StartsInItsOwnSessionWithDefaultSignals) {
    testing::TempDir dir;
    const auto report = dir / "report";
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &before);
    // The report is moved into place once written, so its existence means it is complete. The exec
    // keeps the process id, so the sleep is what getsid and kill meet below.
    auto pid = launch_detached(
        "/bin/sh", {"-c", "{ grep SigIgn /proc/$$/status; readlink /proc/$$/fd/0; } > '" + report.string() +
                              ".part'; mv '" + report.string() + ".part' '" + report.string() + "'; exec sleep 30"});
    ::sigaction(SIGPIPE, &before, nullptr);
    ASSERT_TRUE(pid) << pid.error();
    ASSERT_TRUE(testing::wait_for([&] { return std::filesystem::exists(report); }));
    EXPECT_EQ(::getsid(*pid), *pid);
    std::istringstream lines(testing::slurp(report));
    std::string sig_ign, label, stdin_target;
    lines >> label >> sig_ign >> stdin_target;
    const unsigned long ignored = std::stoul(sig_ign, nullptr, 16);
    // The mask is hexadecimal with signal n at bit n - 1: SIGPIPE is 13 on Linux, so 0x1000 must
    // be clear.
    EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0u) << sig_ign;
    EXPECT_EQ(stdin_target, "/dev/null");
    ::kill(*pid, SIGKILL);
    // A death by signal is expected as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(testing::wait_exit(*pid), 128 + SIGKILL);
}

TEST(LaunchDetached, AMissingProgramIsAnError) {
    auto pid = launch_detached("/nonexistent/lurvik-program", {});
    ASSERT_FALSE(pid);
    EXPECT_EQ(pid.error(), ENOENT);
}

TEST(CurrentExecutable, IsThisTestProgram) {
    auto exe = current_executable();
    ASSERT_TRUE(exe) << exe.error().message();
    EXPECT_EQ(exe->filename(), "lurvik_os_tests");
}

}  // namespace
}  // namespace lurvik
