/*
 * Checks shell choice, search path building and the final session environment against made-up
 * environments. Disk lookups are replaced by sets of paths that count as present, so results do
 * not depend on the machine. The first two tests run tables of cases and print the case name on
 * failure, while the last one inspects a complete environment.
 */
#include "terminal/terminal_environment.h"

#include <gtest/gtest.h>

#include <set>

namespace lurvik {
namespace {

// The set is captured by value, because the returned predicate outlives the parameter.
PathTest only(std::set<std::string> present) {
    return [present](const std::string& p) { return present.count(p) > 0; };
}

TEST(TerminalEnvironment, ShellChoice) {
    struct Case {
        const char* name;
        EnvironmentList env;
        std::set<std::string> files;
        std::string shell;
        std::vector<std::string> args;
    };
    // In the "not text" case the odd path is listed as present, so the fallback to /bin/sh can
    // only come from the UTF-8 check. With nothing present /bin/sh is still returned, although no
    // test of it succeeded.
    const std::vector<Case> cases = {
        {"SHELL used, trimmed", {"SHELL= /bin/dash "}, {"/bin/dash", "/bin/zsh"}, "/bin/dash", {}},
        {"SHELL unset, zsh present", {}, {"/bin/zsh", "/bin/bash", "/bin/sh"}, "/bin/zsh", {"-l"}},
        {"SHELL missing file", {"SHELL=/nope/fish"}, {"/bin/bash", "/bin/sh"}, "/bin/bash", {"-l"}},
        {"SHELL blank", {"SHELL=   "}, {"/bin/sh"}, "/bin/sh", {}},
        {"SHELL not text", {"SHELL=/bin/\xff"}, {"/bin/\xff", "/bin/sh"}, "/bin/sh", {}},
        {"nothing present", {}, {}, "/bin/sh", {}},
        {"fish gets -l", {"SHELL=/usr/bin/fish"}, {"/usr/bin/fish"}, "/usr/bin/fish", {"-l"}},
    };
    // The arguments are derived from the shell actually chosen, so each row covers both steps
    // together.
    for (const auto& c : cases) {
        std::string shell = choose_shell(c.env, only(c.files));
        EXPECT_EQ(shell, c.shell) << c.name;
        EXPECT_EQ(shell_arguments(shell), c.args) << c.name;
    }
}

TEST(TerminalEnvironment, SearchPath) {
    struct Case {
        const char* name;
        EnvironmentList env;
        std::set<std::string> folders;
        std::string path;
    };
    // The first case also shows that empty PATH pieces vanish. In the second, /usr/local/bin
    // exists but is already listed, so it stays last.
    const std::vector<Case> cases = {
        {"adds existing candidates in order",
         {"PATH=/usr/bin::/bin:", "HOME=/home/u"},
         {"/opt/homebrew/bin", "/usr/local/bin", "/home/u/.cargo/bin"},
         "/opt/homebrew/bin:/usr/local/bin:/home/u/.cargo/bin:/usr/bin:/bin"},
        {"skips entries already there", {"PATH=/bin:/usr/local/bin"}, {"/usr/local/bin"}, "/bin:/usr/local/bin"},
        {"skips missing folders and blank HOME", {"PATH=/bin", "HOME=  "}, {"/  /.cargo/bin"}, "/bin"},
        {"empty when nothing", {}, {}, ""},
        {"PATH unset, candidate exists", {}, {"/usr/local/bin"}, "/usr/local/bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(extended_search_path(c.env, only(c.folders)), c.path) << c.name;
}

TEST(TerminalEnvironment, SessionVariables) {
    // TERM must be replaced, KEEP must pass through, and the blank LANG must give way to the
    // default.
    EnvironmentList base{"TERM=dumb", "KEEP=1", "LANG=  ", "PATH=/bin"};
    auto env = session_environment(base, "ws-1", "/r/\xff", 7420, only({}));
    EXPECT_EQ(environment_value(env, "KEEP"), "1");
    EXPECT_EQ(environment_value(env, "TERM"), "xterm-256color");
    EXPECT_EQ(environment_value(env, "COLORTERM"), "truecolor");
    EXPECT_EQ(environment_value(env, "TERM_PROGRAM"), "Lurvik");
    EXPECT_EQ(environment_value(env, "TERM_PROGRAM_VERSION"), "0.5.1");
    EXPECT_EQ(environment_value(env, "LURVIK_WORKSPACE_ID"), "ws-1");
    // The single byte ff becomes U+FFFD, which is the three bytes ef bf bd in UTF-8.
    EXPECT_EQ(environment_value(env, "LURVIK_WORKSPACE_ROOT"), "/r/\xef\xbf\xbd");
    EXPECT_EQ(environment_value(env, "LURVIK_PORT"), "7420");
    EXPECT_EQ(environment_value(env, "LANG"), "en_US.UTF-8");
    EXPECT_EQ(environment_value(env, "PATH"), "/bin");
    // environment_value stops at the first match, so only a count shows that the old TERM=dumb is
    // gone and not merely hidden behind the new entry.
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const auto& e) { return e.rfind("TERM=", 0) == 0; }), 1);

    // A usable LANG passes untrimmed; an empty search path leaves PATH as inherited (absent).
    auto env2 = session_environment({"LANG= sv_SE.UTF-8"}, "w", "/", 0, only({}));
    EXPECT_EQ(environment_value(env2, "LANG"), " sv_SE.UTF-8");
    EXPECT_EQ(environment_value(env2, "PATH"), std::nullopt);
}

}  // namespace
}  // namespace lurvik
