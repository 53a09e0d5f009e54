/*
 * Exercises gitignore matching from the smallest part upwards: single globs, one set of rules, the
 * reading of ignore files from disk, and whole paths through nested ignore files. The first three
 * compare with verdicts written in the tests. The last builds a real repository, asks the
 * installed git about each path in a table and expects the walk's stack of ignore files to give
 * the same answers. Entries must exist on disk before git is asked, because folder-only patterns
 * depend on what kind of entry a path is.
 */
#include "fs_ops/gitignore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "fs_ops/confined_entry.h"
#include "fs_ops/workspace_walk.h"
#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using testing::TempDir;

TEST(Wildmatch, PathSemantics) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"*.c", "a.c", true},    {"*.c", "dir/a.c", false},    {"a?c", "abc", true},
        {"a?c", "a/c", false},   {"**/x", "x", true},          {"**/x", "a/b/x", true},
        {"a/**/b", "a/b", true}, {"a/**/b", "a/x/y/b", true},  {"a/**", "a/x/y", true},
        {"a/**", "a", false},    {"a**b", "a/b", false},       {"a**b", "axxb", true},
        {"[a-c]x", "bx", true},  {"[!a-c]x", "bx", false},     {"[^a-c]x", "dx", true},
        {"[]]", "]", true},      {"[[:digit:]]z", "7z", true}, {"[[:digit:]]z", "az", false},
        {"\\*x", "*x", true},    {"\\*x", "ax", false},        {"[a/]b", "/b", false},
        {"*/b", "a/b", true},    {"*/b", "a/c/b", false},      {"[", "[", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wildmatch_path(c.pattern, c.text), c.match) << c.pattern << " vs " << c.text;
}

TEST(GitignoreRules, LastMatchWinsAndParentsAreConsulted) {
    GitignoreRules rules;
    // Six lines give four rules, since the comment and the blank line add none.
    rules.add_text("*.log\n!keep.log\nbuild/\n# comment\n\n/anchored\n");
    EXPECT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules.match("x/a.log", false), IgnoreMatch::Ignore);
    // Both "*.log" and "!keep.log" match here and the later line decides. The result is Whitelist
    // rather than None, so a caller can tell a re-included path from one that no rule names.
    EXPECT_EQ(rules.match("x/keep.log", false), IgnoreMatch::Whitelist);
    EXPECT_EQ(rules.match("build", false), IgnoreMatch::None);
    EXPECT_EQ(rules.match("build", true), IgnoreMatch::Ignore);
    EXPECT_EQ(rules.match("anchored", false), IgnoreMatch::Ignore);
    EXPECT_EQ(rules.match("x/anchored", false), IgnoreMatch::None);
    // No rule names the file or "build/deep"; the climb then tries "build" as a folder, which
    // "build/" matches.
    EXPECT_EQ(rules.match_path_or_parents("build/deep/file.c", false), IgnoreMatch::Ignore);
    EXPECT_EQ(rules.match_path_or_parents("src/file.c", false), IgnoreMatch::None);
}

// Git's verdict on one path: a folder on the way that is excluded excludes everything below it.
bool walk_verdict(const std::filesystem::path& root, const std::string& rel, bool is_dir) {
    IgnoreStack stack(root, true, process_environment);
    // Folders have to be pushed from the root downwards, each under its path relative to the root;
    // the empty name stands for the root itself.
    auto push = [&](const std::string& dir, bool has_git) {
        const UniqueFd fd(::open((root / dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        stack.push(dir, fd.get(), root / dir, has_git);
    };
    push("", true);
    std::string prefix;
    // Visits each parent folder in turn: for "sub/inner/x.log" that is "sub", then "sub/inner". A
    // folder is matched before its own ignore file is pushed, so its rules cannot decide about the
    // folder itself. An ignored folder ends the walk: "out/keep.log" is ignored because of "out/",
    // although "!keep.log" would re-include the file.
    for (std::size_t pos = rel.find('/'); pos != std::string::npos; pos = rel.find('/', pos + 1)) {
        const std::string dir = rel.substr(0, pos);
        if (stack.match(dir, true) == IgnoreMatch::Ignore) return true;
        push(dir, false);
    }
    // Whitelist and None both count as not ignored here.
    return stack.match(rel, is_dir) == IgnoreMatch::Ignore;
}

// An ignore file is read whole only when it is a regular file of a sane size: a FIFO must not
// hang the walk, a huge (sparse) one must not be taken into memory, a link is followed only by
// the path form.
TEST(GitignoreRules, ReadsOnlyRegularIgnoreFilesOfBoundedSize) {
    TempDir dir;
    testing::write_file(dir / "plain", "*.log\n!keep.log\n");
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    testing::write_file(dir / "huge", "");
    // Truncating upwards makes a file one byte over the limit without writing its content.
    ASSERT_EQ(::truncate((dir / "huge").c_str(), static_cast<off_t>(kIgnoreFileLimit) + 1), 0);
    std::filesystem::create_symlink("plain", dir / "link");
    struct Case {
        const char* name;
        bool by_path;       // add_file, else add_file_at
        std::size_t rules;  // rules added; 0 when the file is refused
    };
    const Case cases[] = {
        {"plain", true, 2}, {"plain", false, 2}, {"missing", true, 0}, {"missing", false, 0},
        {"fifo", true, 0},  {"fifo", false, 0},  {"folder", true, 0},  {"folder", false, 0},
        {"huge", true, 0},  {"huge", false, 0},  {"link", true, 2},    {"link", false, 0},
    };
    // An O_PATH descriptor cannot be read from, but it is enough as the starting folder for
    // opening names below it.
    const UniqueFd dir_fd(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dir_fd.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.by_path ? " by path" : " below a folder"));
        GitignoreRules rules;
        const bool added = testing::read_without_blocking(dir / c.name, [&] {
            return c.by_path ? rules.add_file((dir / c.name).string()) : rules.add_file_at(dir_fd.get(), c.name);
        });
        EXPECT_EQ(added, c.rules > 0);
        // A refused file must leave the rules empty, not just return false.
        EXPECT_EQ(rules.size(), c.rules);
    }
}

TEST(GitignoreRules, AgreesWithGitCheckIgnore) {
    TempDir dir;
    const auto& root = dir.path();
    // Besides making this a repository that git can answer for, this creates the .git folder that
    // holds info/exclude.
    testing::sh(root, "git init -q .");
    testing::write_file(root / ".gitignore",
                        "# comment\n"
                        "*.log\n"
                        "!keep.log\n"
                        "/build\n"
                        "out/\n"
                        "doc/**/*.pdf\n"
                        "**/tmp\n"
                        "cache/**\n"
                        "logs/*\n"
                        "!logs/important\n"
                        "\\#hash\n"
                        "\\!bang\n"
                        "trail\\ \n"
                        "spaces   \n"
                        "foo[0-9].txt\n"
                        "[!x]y.z\n"
                        "bin/\n"
                        "!bin/keep\n"
                        "abc/def\n"
                        "**/deep/**/leaf\n"
                        "q?.md\n"
                        "*.tmp\r\n"
                        "sub/anch\n"
                        "vendor\n"
                        "!vendor/\n"
                        "**/**/**/twice\n"
                        "n/**/**/m\n");
    testing::write_file(root / ".git/info/exclude", "excluded-by-info\n");
    testing::write_file(root / "sub/.gitignore", "!*.log\n*.txt\n/only-here\n!special.txt\n");
    // Three levels disagree about one name: "sub" ignores "*.txt" but re-includes "special.txt",
    // and this deeper file ignores it again, so the verdict differs between "sub" and "sub/inner".
    testing::write_file(root / "sub/inner/.gitignore", "special.txt\n");
    // A re-inclusion below wins over the exclusion above, also when it names one file.
    testing::write_file(root / "neg/.gitignore", "!a.log\n!twice\n");

    struct P {
        const char* path;
        bool dir;
    };
    const P paths[] = {
        {"a.log", false},
        {"keep.log", false},
        {"x/keep.log", false},
        {"build", true},
        {"x/build", true},
        {"build.c", false},
        {"out", true},
        {"x/out", true},
        {"doc/a.pdf", false},
        {"doc/x/y/a.pdf", false},
        {"doc/a.txt", false},
        {"tmp", true},
        {"a/b/tmp", true},
        {"cache/f", false},
        {"cache", true},
        {"logs/a", false},
        {"logs/important", false},
        {"#hash", false},
        {"!bang", false},
        {"trail ", false},
        {"trail", false},
        {"spaces", false},
        {"foo1.txt", false},
        {"fooa.txt", false},
        {"ay.z", false},
        {"xy.z", false},
        {"bin", true},
        {"bin/keep", false},
        {"abc/def", false},
        {"x/abc/def", false},
        {"deep/leaf", false},
        {"a/deep/b/c/leaf", false},
        {"q1.md", false},
        {"q12.md", false},
        {"a.tmp", false},
        {"sub/anch", false},
        {"x/sub/anch", false},
        {"vendor", true},
        {"excluded-by-info", false},
        {"neg/a.log", false},
        {"neg/b.log", false},
        {"neg/twice", false},
        {"twice", false},
        {"x/y/twice", false},
        {"n/m", false},
        {"n/a/b/m", false},
        {"a/n/m", false},
        {"sub/a.log", false},
        {"sub/a.txt", false},
        {"sub/only-here", false},
        {"sub/x/only-here", false},
        {"sub/special.txt", false},
        {"sub/inner/special.txt", false},
        {"sub/inner/x.log", false},
        {"build/inner.c", false},
        {"out/keep.log", false},
        {"bin/x/y", false},
    };
    std::string input;
    for (const auto& p : paths) {
        const auto full = root / p.path;
        std::filesystem::create_directories(full.parent_path());
        // The exists check keeps a folder made earlier as some entry's parent from being written
        // over as a file, as with "cache" after "cache/f".
        if (p.dir) std::filesystem::create_directories(full);
        else if (!std::filesystem::exists(full)) testing::write_file(full, "x");
        input += p.path;
        input += '\n';
    }
    // -v -n prints every path, with the deciding pattern (empty when none); "!" marks negation.
    const auto out = testing::run_shell(root, "git check-ignore --no-index -v -n --stdin", input).out;
    std::map<std::string, bool> git;
    for (const auto& line : testing::split_lines(out)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        // A line reads source:line:pattern, a tab, then the path. ".gitignore:2:*.log" has its
        // second colon at 12 and the tab at 18, giving the five bytes "*.log". With no match the
        // line starts with "::" and the pattern comes out empty.
        const auto second_colon = line.find(':', line.find(':') + 1);
        const std::string pattern = line.substr(second_colon + 1, tab - second_colon - 1);
        // An escaped "\!bang" starts with a backslash, so it is not taken for a negation.
        git[line.substr(tab + 1)] = !pattern.empty() && pattern.front() != '!';
    }
    // Catches paths git left out, and also a path listed twice in the table, which would collapse
    // into one key.
    ASSERT_EQ(git.size(), std::size(paths)) << out;
    for (const auto& p : paths) {
        // A path that is both a file and a folder in the table was created once, as a folder.
        const bool is_dir = std::filesystem::is_directory(root / p.path);
        EXPECT_EQ(walk_verdict(root, p.path, is_dir), git.at(p.path)) << p.path;
    }
}

}  // namespace
}  // namespace lurvik::fs_ops
