// Configuration values read as git reads them, compared with `git config` on the same file.

#include "git_ops/repository/config_values.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

struct Form {
    const char* name;
    const char* lines;  // the [t] section's body in .git/config
};

// Every value form git reads as a boolean, ones it refuses, a key given twice and one from an
// included file. The section is the test's own: no user configuration sets it.
const Form kForms[] = {
    {"true", "\tv = true\n"},
    {"yes", "\tv = yes\n"},
    {"on_any_case", "\tv = ON\n"},
    {"one", "\tv = 1\n"},
    {"other_integer", "\tv = 2\n"},
    {"negative", "\tv = -1\n"},
    {"scaled", "\tv = 1k\n"},
    {"false", "\tv = false\n"},
    {"no", "\tv = no\n"},
    {"off", "\tv = off\n"},
    {"zero", "\tv = 0\n"},
    {"empty", "\tv =\n"},
    {"no_value", "\tv\n"},
    {"no_boolean", "\tv = maybe\n"},
    {"missing", "\tw = true\n"},
    {"last_wins", "\tv = true\n\tv = off\n"},
    {"included", "[include]\n\tpath = extra\n"},
};

class ConfigValues : public ::testing::TestWithParam<Form> {};

TEST_P(ConfigValues, BooleanAsGitReadsIt) {
    testing::TempDir dir;
    testing::sh(dir.path(), "git init -q . && printf '[t]\\n\\tv = yes\\n' > .git/extra");
    {
        std::ofstream config(dir.path() / ".git" / "config", std::ios::app);
        config << "[t]\n" << GetParam().lines;
    }
    const auto git = testing::run_shell(dir.path(), "git config --type=bool --get t.v");
    // 1: not set; 128: no boolean.
    std::optional<bool> expected;
    if (git.status == 0) {
        expected = git.out == "true\n";
    } else {
        ASSERT_TRUE(git.status == 1 || git.status == 128) << git.out;
    }

    git_libgit2_init();
    git_repository* raw = nullptr;
    ASSERT_EQ(git_repository_open(&raw, dir.path().c_str()), 0);
    const std::unique_ptr<git_repository, void (*)(git_repository*)> repo(raw, git_repository_free);
    EXPECT_EQ(repo_config_bool(repo.get(), "t.v"), expected) << "git: " << git.out;
    git_libgit2_shutdown();
}

INSTANTIATE_TEST_SUITE_P(Forms, ConfigValues, ::testing::ValuesIn(kForms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lurvik
