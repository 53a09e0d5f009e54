// When the daemon flushes a new index to disk: exactly when git would, by core.fsync.

#include <gtest/gtest.h>

#include "git_ops/repository/index_lock.h"

namespace lurvik {
namespace {

TEST(IndexFsync, FollowsGitsReadingOfCoreFsync) {
    const struct {
        const char* value;
        bool index;
    } cases[] = {
        {"", false},                   // the default leaves the index out
        {"committed", false},          // objects only
        {"objects,reference", false},  //
        {"index", true},
        {"added", true},
        {"all", true},
        {" pack, index", true},  // blanks before a name are skipped
        {"ind", true},           // a prefix names what it begins
        {"-index", false},
        {"all,-index", true},  // a named component is added whatever else takes away
        {"none", false},
        {"none,added", true},
        {"-all", false},
        {"index-x", false},  // not a name
    };
    for (const auto& c : cases) EXPECT_EQ(core_fsync_covers_index(c.value), c.index) << "core.fsync=" << c.value;
}

}  // namespace
}  // namespace lurvik
