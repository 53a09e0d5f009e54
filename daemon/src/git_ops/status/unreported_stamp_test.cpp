// The stat data of untracked folders the watcher never reports, walked with few descriptors.

#include "git_ops/status/unreported_stamp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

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

}  // namespace
}  // namespace lurvik
