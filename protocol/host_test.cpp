#include "protocol/host.h"

#include <gtest/gtest.h>

namespace lurvik::proto {
namespace {

TEST(HostRecords, BrowseListingGolden) {
    BrowseDirResp r{"/", std::nullopt, "/home/u", {{"Home", "/home/u", "home"}},
                    {{"a", "/a", true, "id-1"}, {"b", "/b", false, std::nullopt}}};
    EXPECT_EQ(to_json(r), R"({"current_path":"/","parent_path":null,"home_path":"/home/u",)"
                          R"("shortcuts":[{"label":"Home","path":"/home/u","kind":"home"}],)"
                          R"("entries":[{"name":"a","path":"/a","is_git_repo":true,"registered_workspace_id":"id-1"},)"
                          R"({"name":"b","path":"/b","is_git_repo":false,"registered_workspace_id":null}]})");
}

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
