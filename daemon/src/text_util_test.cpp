/*
 * Checks the text helpers on edge cases: white space beyond ASCII, ill-formed UTF-8, and capitals
 * from several scripts.
 */
#include "text_util.h"

#include <gtest/gtest.h>

namespace lurvik::textutil {
namespace {

TEST(TextUtil, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim("\u3000 a b\u00a0\n\t"), "a b");
    EXPECT_EQ(trim("\u2028x\u2029"), "x");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim("\u200bx"), "\u200bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim("caf\xc3\xa9"), "caf\xc3\xa9");
    // The space goes, then the invalid byte stops the trim.
    EXPECT_EQ(trim("x\xff "), "x\xff");
}

TEST(TextUtil, LossyDecodingReplacesEachInvalidSequence) {
    // The literal is split because a hex escape would otherwise take in the following b as another
    // digit.
    EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\uFFFDb");
    EXPECT_EQ(lossy_utf8("\xe2\x82"), "\uFFFD");        // truncated sequence: one replacement
    EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogate
    EXPECT_EQ(lossy_utf8("ok \xe2\x82\xac"), "ok \xe2\x82\xac");
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));  // overlong
    EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
}

TEST(TextUtil, LowerCaseAndHash) {
    // Covers both parities of Latin Extended-A: Ł is odd, while Ä, Σ and Ж use fixed offsets.
    EXPECT_EQ(to_lower("SRC/Äuth/ŁÓDŹ/ΣΑ/ЖУК"), "src/äuth/łódź/σα/жук");
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace lurvik::textutil
