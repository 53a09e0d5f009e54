#include "white_space.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

TEST(WhiteSpace, TrimsUnicodeWhiteSpaceAtBothEnds) {
    struct {
        std::string_view in, out;
    } cases[] = {
        {"", ""},
        {"  \t\r\n", ""},
        {" a b ", "a b"},
        {"\u00a0x\u3000", "x"},
        {"\u2028\u2029\u202f\u205f\u1680\u0085y\u2000\u200a", "y"},
        {"\u200bz\u200b", "\u200bz\u200b"},  // zero-width space is not White_Space
        {"\xc3\xa9 ", "\xc3\xa9"},
        {" \xff ", "\xff"},
        {"\xa0", "\xa0"},  // a lone continuation byte stays
    };
    for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lurvik
