// An untracked file's lines as the attributes of every place a rule can come from make them:
// the status skips libgit2's look-up only where no such place holds a file.

#include <gtest/gtest.h>

#include <map>

#include "git_ops/git_ops.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using testing::sh;
using testing::TempDir;
using testing::write_file;

struct Case {
    const char* name;
    std::string script;  // run in the repository; $XDG and $SYS are libgit2's user and system folders
    bool binary;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// libgit2's search path for `level`, set for the test's life.
class SearchPath {
public:
    SearchPath(int level, const fs::path& folder) : level_(level) {
        git_buf buf = GIT_BUF_INIT;
        EXPECT_EQ(git_libgit2_opts(GIT_OPT_GET_SEARCH_PATH, level, &buf), 0);
        before_.assign(buf.ptr != nullptr ? buf.ptr : "", buf.size);
        git_buf_dispose(&buf);
        EXPECT_EQ(git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, folder.c_str()), 0);
    }
    ~SearchPath() { git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level_, before_.c_str()); }

private:
    int level_;
    std::string before_;
};

class UntrackedAttributes : public ::testing::TestWithParam<Case> {};

TEST_P(UntrackedAttributes, CountLinesAsTheRulesReachingThemSay) {
    const Case& c = GetParam();
    ensure_git_initialized();
    TempDir dir, xdg, system, global;
    const SearchPath xdg_path(GIT_CONFIG_LEVEL_XDG, xdg.path());
    const SearchPath system_path(GIT_CONFIG_LEVEL_SYSTEM, system.path());
    const SearchPath global_path(GIT_CONFIG_LEVEL_GLOBAL, global.path());
    const fs::path root = dir.path();
    sh(root,
       "git init -q -b main . && echo t > tracked && mkdir -p u/v && git add . && git commit -qm base && "
       "XDG='" +
           xdg.path().string() + "' SYS='" + system.path().string() + "'; " + c.script);
    write_file(root / "u/v/f.txt", "x\ny\n");
    write_file(root / "u/v/g.md", "x\ny\n");
    auto status = git_status(root);
    ASSERT_TRUE(status) << status.error().message();
    std::map<std::string, std::uint64_t> additions;
    for (const auto& row : status->unstaged) additions[row.path] = row.additions.value_or(99);
    EXPECT_EQ(additions["u/v/f.txt"], c.binary ? 0u : 2u);
    // A rule for other names leaves a file as it is.
    EXPECT_EQ(additions["u/v/g.md"], 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, UntrackedAttributes,
    ::testing::Values(
        Case{"NoRuleAnywhere", "true", false}, Case{"RuleForOtherNames", "echo '*.c binary' > .gitattributes", false},
        Case{"TopFolderFile", "echo '*.txt binary' > .gitattributes", true},
        Case{"OwnFolderFile", "echo '*.txt -diff' > u/v/.gitattributes", true},
        Case{"FolderAboveInTheIndexAlone",
             "echo '*.txt binary' > u/.gitattributes && git add u/.gitattributes && "
             "rm u/.gitattributes",
             true},
        Case{"RepositoryInfoFile", "mkdir -p .git/info && echo '*.txt binary' > .git/info/attributes", true},
        Case{"ConfiguredUserFile",
             "echo '*.txt binary' > .git/attrs && git config core.attributesFile \"$PWD/.git/attrs\"", true},
        Case{"UserFolderFile", "echo '*.txt binary' > \"$XDG/attributes\"", true},
        Case{"SystemFile", "echo '*.txt binary' > \"$SYS/gitattributes\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lurvik
