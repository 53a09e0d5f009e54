/*
 * Tests the command line at two levels: most tests call parse_cli directly and inspect the
 * outcome, while the last runs the real executable to see the exit status and that no data
 * directory appears.
 */
#include "main/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace lurvik {
namespace {

// Puts a program path in front, since parse_cli skips the first argument and uses just its last
// path component in the usage line.
CliOutcome parse(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/lurvik-daemon");
    return parse_cli(args);
}

TEST(Cli, NoArgumentsGivesDefaults) {
    auto r = parse({});
    ASSERT_TRUE(r.cli.has_value());
    EXPECT_EQ(r.cli->port, 7420);
    EXPECT_FALSE(r.cli->bind || r.cli->data_dir || r.cli->static_dir || r.cli->network_mode);
    EXPECT_FALSE(r.cli->no_auth || r.cli->mcp || r.cli->tailscale_only || r.cli->pairing_info ||
                 r.cli->enable_tailscale || r.cli->local_only);
}

TEST(Cli, EveryOptionAndBothValueForms) {
    // Mixes "--name value" with "--name=value". Port 0 is valid, and " LAN " must keep its spaces
    // and capitals because the parser does not normalise values.
    auto r =
        parse({"--bind", "0.0.0.0", "--port=0", "--data-dir", "rel/dir", "--static-dir=/s", "--no-auth", "--mcp",
               "--network-mode", " LAN ", "--tailscale-only", "--pairing-info", "--enable-tailscale", "--local-only"});
    ASSERT_TRUE(r.cli.has_value()) << r.output;
    const Cli& c = *r.cli;
    EXPECT_EQ(*c.bind, "0.0.0.0");
    EXPECT_EQ(c.port, 0);
    EXPECT_EQ(*c.data_dir, "rel/dir");
    EXPECT_EQ(*c.static_dir, "/s");
    EXPECT_EQ(*c.network_mode, " LAN ");
    EXPECT_TRUE(c.no_auth && c.mcp && c.tailscale_only && c.pairing_info && c.enable_tailscale && c.local_only);
}

TEST(Cli, BadArgumentsExitTwo) {
    // Covers bad port numbers, an empty value, a short form, a value given to a flag, a
    // positional, a missing value at the end and before another option, and unknown names.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "65536"},     {"--port", "-1"},   {"--port", "12a"}, {"--port="},
        {"-p", "7420"},          {"--no-auth=true"}, {"positional"},    {"--bind"},
        {"--bind", "--no-auth"}, {"--unknown"},      {"--version"},
    };
    for (const auto& c : cases) {
        auto r = parse(c);
        EXPECT_FALSE(r.cli.has_value()) << c[0];
        EXPECT_EQ(r.exit_status, 2) << c[0];
        EXPECT_TRUE(r.to_stderr);
        EXPECT_NE(r.output.find("Usage: lurvik-daemon [OPTIONS]"), std::string::npos) << r.output;
    }
}

TEST(Cli, HelpListsTheOptionsAndExitsZero) {
    auto r = parse({"--help"});
    EXPECT_FALSE(r.cli.has_value());
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_FALSE(r.to_stderr);
    // Finding the text at position 0 makes this a test of the prefix.
    EXPECT_EQ(r.output.rfind("Lurvik v2 headless workspace & git daemon", 0), 0u);
    for (const char* name :
         {"--bind <BIND>", "--port <PORT>", "--data-dir <DATA_DIR>", "--static-dir <STATIC_DIR>", "--no-auth", "--mcp",
          "--network-mode <NETWORK_MODE>", "--tailscale-only", "--pairing-info", "--enable-tailscale", "--local-only"})
        EXPECT_NE(r.output.find(name), std::string::npos) << name;
    EXPECT_EQ(parse({"-h"}).exit_status, 0);
}

// The real executable refuses a bad command line before it touches the data directory.
TEST(Cli, ProcessExitsTwoWithoutCreatingDataDir) {
    // The pid in the name keeps test processes running at the same time apart; a folder left by an
    // earlier run is removed, as it would fail the check below.
    auto dir = std::filesystem::temp_directory_path() / ("lurvik-cli-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    for (const char* bad : {"65536", "-1"}) {
        pid_t pid = fork();
        if (pid == 0) {
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            execl(LURVIK_DAEMON_EXE, LURVIK_DAEMON_EXE, "--data-dir", dir.c_str(), "--port", bad, (char*)nullptr);
            // Reached only if execl fails. _exit skips the exit handlers inherited from the test
            // process, and 127 cannot be mistaken for the expected 2.
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The exit status has a meaning only if the process was not ended by a signal.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_FALSE(std::filesystem::exists(dir));
    }
}

}  // namespace
}  // namespace lurvik
