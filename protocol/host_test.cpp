/*
 * Checks that the folder picker's query reads from an empty object, with no path and hidden
 * entries off, and from a full one.
 */
#include "protocol/host.h"

#include <gtest/gtest.h>

namespace lurvik::proto {
namespace {

TEST(HostRecords, BrowseQueryDefaults) {
    auto q = from_json<BrowseQuery>("{}");
    ASSERT_TRUE(q.has_value());
    EXPECT_FALSE(q->path);
    EXPECT_FALSE(q->include_hidden);
    auto full = from_json<BrowseQuery>(R"({"path":"~/src","include_hidden":true})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->path, "~/src");
    EXPECT_TRUE(full->include_hidden);
}

}  // namespace
}  // namespace lurvik::proto
