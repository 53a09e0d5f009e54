// The stat data of untracked folders the watcher never reports, walked with few descriptors.

#include "git_ops/status/unreported_stamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "os/folder_descent.h"
#include "testing/deep_tree.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

// Nothing changed too lately to tell: every signature is known.
constexpr std::int64_t kNeverRacy = std::numeric_limits<std::int64_t>::max();

TEST(UnreportedStampTest, DeepTreeIsWalkedToTheBottomWithFewDescriptors) {
    testing::TempDir dir;
    const auto top = dir.path() / "node_modules";
    std::filesystem::create_directory(top);
    const std::string bottom = "node_modules/" + testing::make_deep_tree(top, "a\n");
    {
        testing::LowDescriptorLimit low(64);
        const auto before = UnreportedStamp::take(dir.path(), {"node_modules"}, kNeverRacy);
        const auto unchanged = before.changed_in(UnreportedStamp::take(dir.path(), {"node_modules"}, kNeverRacy), 10);
        EXPECT_FALSE(unchanged.all);
        EXPECT_EQ(unchanged.paths, std::vector<std::string>{}) << "every folder read: none unknown";

        const int fd = open_long_path((dir.path() / bottom).string(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "b\n", 2), 2);
        ::close(fd);
        const auto changed = before.changed_in(UnreportedStamp::take(dir.path(), {"node_modules"}, kNeverRacy), 10);
        EXPECT_FALSE(changed.all);
        EXPECT_EQ(changed.paths, std::vector<std::string>{bottom}) << "the file at the bottom alone";
    }
    testing::remove_deep_tree(top);
}

// An entry that came or went in a folder of many is named alone, not the folder: what is read
// again is that entry.
TEST(UnreportedStampTest, EntriesThatCameOrWentAreNamedEach) {
    struct Case {
        const char* name;
        std::string script;
        std::set<std::string> paths;
        bool rules;
    };
    const std::vector<Case> cases = {
        {"FileAdded", "echo n > nm/pkg/new.js", {"nm/pkg/new.js"}, false},
        {"FileRemoved", "rm nm/pkg/f1.js", {"nm/pkg/f1.js"}, false},
        {"FileRenamed", "mv nm/pkg/f1.js nm/pkg/f9.js", {"nm/pkg/f1.js", "nm/pkg/f9.js"}, false},
        {"FolderAdded", "mkdir nm/pkg/sub && echo s > nm/pkg/sub/s.js", {"nm/pkg/sub"}, false},
        {"FolderRemoved", "rm -r nm/pkg/deep", {"nm/pkg/deep"}, false},
        {"FileTurnedFolder", "rm nm/pkg/f2.js && mkdir nm/pkg/f2.js", {"nm/pkg/f2.js"}, false},
        {"FileAddedAndAnotherEdited",
         "echo n > nm/pkg/new.js && echo more >> nm/pkg/deep/d.js",
         {"nm/pkg/new.js", "nm/pkg/deep/d.js"},
         false},
        {"RulesAdded", "echo '*.js' > nm/pkg/.gitignore", {"nm/pkg/.gitignore"}, true},
        // The folder is then listed as one entry, as git lists a repository it holds.
        {"RepositoryMadeThere", "git init -q nm/pkg", {"nm/pkg"}, false},
    };
    // Also where the folders changed too lately for their times to tell (as a file just added makes
    // them): their listings still do. Every file there is then named too: its own time cannot tell.
    for (const std::int64_t racy_from : {kNeverRacy, std::int64_t{0}})
        for (const auto& c : cases) {
            testing::TempDir dir;
            testing::sh(dir.path(),
                        "mkdir -p nm/pkg/deep && for i in 1 2 3 4 5; do echo $i > nm/pkg/f$i.js; done && "
                        "echo d > nm/pkg/deep/d.js");
            const auto before = UnreportedStamp::take(dir.path(), {"nm"}, kNeverRacy);
            testing::sh(dir.path(), c.script);
            const auto changed = before.changed_in(UnreportedStamp::take(dir.path(), {"nm"}, racy_from), 20);
            EXPECT_FALSE(changed.all) << c.name;
            const std::set<std::string> named(changed.paths.begin(), changed.paths.end());
            if (racy_from == kNeverRacy) {
                EXPECT_EQ(named, c.paths) << c.name;
            }
            for (const auto& p : c.paths) EXPECT_TRUE(named.contains(p)) << c.name << " " << p;
            EXPECT_EQ(changed.rules, c.rules) << c.name;
        }
}

}  // namespace
}  // namespace lurvik
