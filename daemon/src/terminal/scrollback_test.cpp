/*
 * Checks that the ring holds exactly the newest bytes, in order, for chunks below, at and above
 * its capacity and for small appends.
 */
#include "terminal/scrollback.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

// Running numbers make a lost or shifted byte show, which a constant fill would not.
std::string numbered(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) s += std::to_string(i) + ",";
    s.resize(n);
    return s;
}

TEST(Scrollback, KeepsExactlyTheLastBytesWhateverTheChunking) {
    const std::string all = numbered(200000);
    for (std::size_t chunk : {1u, 7u, 4096u, 8192u, 131071u, 131072u, 150000u}) {
        Scrollback sb(131072);
        for (std::size_t pos = 0; pos < all.size(); pos += chunk) sb.append(std::string_view(all).substr(pos, chunk));
        EXPECT_EQ(sb.size(), 131072u) << chunk;
        EXPECT_EQ(sb.snapshot(), all.substr(all.size() - 131072)) << chunk;
    }
}

TEST(Scrollback, BelowCapacityHoldsEverythingInOrder) {
    Scrollback sb(16);
    EXPECT_EQ(sb.snapshot(), "");
    sb.append(std::string_view("hello "));
    sb.append(std::string_view(""));
    sb.append(std::string_view("world"));
    EXPECT_EQ(sb.snapshot(), "hello world");
    // 11 bytes held plus 10 new exceed 16 by 5, so "hello" is dropped.
    sb.append(std::string_view("0123456789"));
    EXPECT_EQ(sb.snapshot(), " world0123456789");
}

}  // namespace
}  // namespace lurvik
