#pragma once
// Helpers for engine tests: temporary folders and running shell commands (the git CLI
// is the oracle for the git engine, `git check-ignore` for the ignore rules).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lurvik::testing {

struct CommandOutput {
    int status = -1;
    std::string out;
};

// Runs `sh -c script` in `dir` with a fixed git identity and no user configuration;
// `input`, when given, is its standard input. Standard error joins the output.
inline CommandOutput run_shell(const std::filesystem::path& dir, const std::string& script,
                               const std::string& input = {}) {
    // One shell (popen's) sets the environment and runs the script itself: a test makes
    // thousands of these calls, and a shell and an env started for each cost more than git.
    std::string quoted_dir;
    for (char c : dir.string()) {
        if (c == '\'') quoted_dir += "'\\''";
        else quoted_dir += c;
    }
    std::string cmd = "exec 2>&1; cd '" + quoted_dir +
                      "' || exit 125; unset GIT_DIR GIT_WORK_TREE; export HOME=/nonexistent GIT_CONFIG_NOSYSTEM=1 "
                      "GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@e "
                      "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@e GIT_AUTHOR_DATE='2020-01-01T00:00:00Z' "
                      "GIT_COMMITTER_DATE='2020-01-01T00:00:00Z'\n";
    std::optional<TempDir> input_dir;
    if (!input.empty()) {
        input_dir.emplace();
        write_file(input_dir->path() / "input", input);
        cmd += "exec < '" + (input_dir->path() / "input").string() + "'\n";
    }
    cmd += script + "\n";
    CommandOutput result;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return result;
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) result.out.append(buf.data(), n);
    const int st = ::pclose(p);
    result.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return result;
}

// Runs a script that must succeed; returns its output.
inline std::string sh(const std::filesystem::path& dir, const std::string& script) {
    auto r = run_shell(dir, script);
    EXPECT_EQ(r.status, 0) << "script failed: " << script << "\n" << r.out;
    return r.out;
}

// The pieces of `text` between separators (a last empty piece is dropped).
inline std::vector<std::string> split_lines(const std::string& text, char sep = '\n') {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find(sep, start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs `read` on a thread of its own and gives what it returns. One still running after
// `timeout` has blocked opening the FIFO at `fifo`: the test fails, and a writer that comes and
// goes lets the open return.
template <class Read>
auto read_without_blocking(const std::filesystem::path& fifo, Read read,
                           std::chrono::seconds timeout = std::chrono::seconds(10)) {
    auto result = std::async(std::launch::async, std::move(read));
    if (result.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "the read blocked on " << fifo;
        ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    return result.get();
}

}  // namespace lurvik::testing
