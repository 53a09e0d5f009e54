#include "base/text_utf8.h"

#include <gtest/gtest.h>

namespace lurvik {
namespace {

TEST(TextUtf8, ValidityFollowsTheWellFormedTable) {
    struct Case {
        std::string bytes;
        bool valid;
    };
    for (const auto& c : std::vector<Case>{{"", true},
                                           {"plain", true},
                                           {"\xc3\xa9", true},
                                           {"\xe2\x82\xac", true},
                                           {"\xf0\x9f\x98\x80", true},
                                           {"\xc0\xaf", false},          // overlong
                                           {"\xed\xa0\x80", false},      // surrogate
                                           {"\xf4\x90\x80\x80", false},  // above U+10FFFF
                                           {"\xe2\x82", false},          // truncated
                                           {"\xff", false}}) {
        EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    }
}

TEST(TextUtf8, LossyReplacesEachMaximalInvalidPart) {
    EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
    // A truncated three-byte sequence is one replacement, the stray byte after it another.
    EXPECT_EQ(lossy_utf8("\xe2\x82\x41"),
              "\xEF\xBF\xBD"
              "A");
    EXPECT_EQ(lossy_utf8("\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate is three errors
}

TEST(TextUtf8, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim_white_space("  \t x y \n"), "x y");
    EXPECT_EQ(trim_white_space("\xc2\xa0\xe3\x80\x80name\xe2\x80\x83"), "name");  // NBSP, ideographic space, em space
    EXPECT_EQ(trim_white_space("\xe2\x80\x8bname"), "\xe2\x80\x8bname");          // zero width space is no white space
    EXPECT_EQ(trim_white_space("   "), "");
    EXPECT_EQ(trim_white_space("\u2028x\u2029"), "x");
    EXPECT_EQ(trim_white_space("x\xff "), "x\xff");  // an invalid byte ends the trim, it is not dropped
}

TEST(TextUtf8, LowerCasesBeyondAscii) {
    EXPECT_EQ(unicode_lower("AbC"), "abc");
    EXPECT_EQ(unicode_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");  // ÉTÉ
    EXPECT_EQ(unicode_lower("\xce\xa3"), "\xcf\x83");                    // Σ
    EXPECT_EQ(unicode_lower("SRC/Äuth/ŁÓDŹ/ΣΑ/ЖУК"), "src/äuth/łódź/σα/жук");
}

}  // namespace
}  // namespace lurvik
