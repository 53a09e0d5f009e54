/*
 * Draws 100 identifiers and checks the layout of each one and that none repeats.
 */
#include "base/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace lurvik {
namespace {

TEST(Uuid, IsARandomVersionFourInLowerCaseText) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) EXPECT_EQ(id[at], '-') << id;
            else EXPECT_NE(std::string_view("0123456789abcdef").find(id[at]), std::string_view::npos) << id;
        }
        // Index 14 holds the version digit. Index 19 holds the variant, whose top bits 10 allow
        // only 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string_view("89ab").find(id[19]), std::string_view::npos) << id;
        seen.insert(id);
    }
    // The set drops duplicates, so a repeated identifier would make it smaller.
    EXPECT_EQ(seen.size(), 100u);
}

}  // namespace
}  // namespace lurvik
