/*
 * Checks percent_decode against a table covering both digit cases, multi-byte and NUL output,
 * malformed escapes and the plus option.
 */
#include "base/percent_decoding.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

// In "%%41" the first '%' has no two hex digits after it and stays, while the second still
// decodes, giving "%A".
TEST(PercentDecoding, EscapesWithTwoHexDigitsOnly) {
    struct Case {
        std::string_view text;
        bool plus_as_space;
        std::string decoded;
    } cases[] = {
        {"a%20b", false, "a b"},
        {"%41%4a%4A", false, "AJJ"},
        {"%e2%9c%93", false, "\xe2\x9c\x93"},
        {"%00", false, std::string(1, '\0')},
        {"100%", false, "100%"},
        {"%4", false, "%4"},
        {"%zz%4g", false, "%zz%4g"},
        {"%%41", false, "%A"},
        {"a+b%2B", false, "a+b+"},
        {"a+b%2B", true, "a b+"},
        {"", false, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text, c.plus_as_space), c.decoded) << c.text;
}

}  // namespace
}  // namespace lurvik
