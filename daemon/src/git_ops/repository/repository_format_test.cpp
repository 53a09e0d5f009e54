// The repository format as git reads it from the configuration text, against the words of git's
// own refusal where it refuses.
#include "git_ops/repository/repository_format.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

TEST(RepositoryFormat, NamesWhatLibgit2CannotOpenAsGitWritesIt) {
    struct Case {
        const char* config;
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"[core]\n\trepositoryformatversion = 0\n", std::nullopt},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tobjectformat = sha256\n",
         "extensions.objectformat = sha256"},
        // Names and sections in any case, values quoted or commented.
        {"[CORE]\nRepositoryFormatVersion=1\n[Extensions]\n  ObjectFormat = \"sha256\" # new\n",
         "extensions.objectformat = sha256"},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig = true\n\tpartialclone = origin\n"
         "\tpreciousObjects\n\tnoop = x\n",
         std::nullopt},
        {"[core]\n\trepositoryformatversion = 1\n[extensions]\n\tworktreeConfig\n\tfoo = 1\n\tbar = 2\n",
         "extensions.foo = 1, extensions.bar = 2"},
        // Before format version 1 git ignores the extensions.
        {"[extensions]\n\tfoo = 1\n", std::nullopt},
        {"[core]\n\trepositoryformatversion = 2\n", "repository format version 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(unsupported_repository_format(c.config), c.named) << c.config;
}

}  // namespace
}  // namespace lurvik
