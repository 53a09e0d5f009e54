/*
 * Works on real files and programs: writes and reads whole files as raw bytes, runs a shell
 * command to its end, and cuts text at a separator. The shell helper hands its input over in a
 * temporary file made with the same writer, and the text it returns can go straight to the
 * splitter.
 */
#pragma once
// Helpers for tests that work on real folders and run real programs.

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/test_support.h"

namespace lurvik::testing {

inline void write_text(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

inline std::string read_text(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs a shell command in `cwd`, feeding `input` on standard input; returns standard output.
inline std::string run_shell(const std::string& command, const std::filesystem::path& cwd, const std::string& input = {}) {
    // The process id in the name keeps test processes that run side by side from sharing an input
    // file.
    auto in_file = std::filesystem::temp_directory_path() / ("lurvik-in-" + std::to_string(::getpid()));
    write_text(in_file, input);
    // The parentheses make the redirection cover the entire command: with `a; b`, both read from
    // the file, not just `b`.
    const std::string full = "cd '" + cwd.string() + "' && (" + command + ") < '" + in_file.string() + "'";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 65536> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
    ::pclose(pipe);
    std::filesystem::remove(in_file);
    return out;
}

// Empty fields are kept and a final separator adds none: "a\n\nb\n" gives "a", "", "b", and empty
// text gives no fields.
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

}  // namespace lurvik::testing
