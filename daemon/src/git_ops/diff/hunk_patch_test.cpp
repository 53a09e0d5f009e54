/*
 * Pins down, byte for byte where text is written, how a unified diff of one file is read, written
 * back, reversed, placed in a target, applied and hashed. The first tests start from patch text:
 * reverse_text runs it through parser, reversal and formatter in turn, so a fault in one of them
 * can show up in the reversal tests. The later tests skip the parser and build hunks with hunk_of,
 * which derives the line counts from the lines given. Targets are plain strings in memory, and the
 * tests share nothing but one constant patch and these helpers.
 */
#include "git_ops/diff/hunk_patch.h"

#include <gtest/gtest.h>

#include "base/disk_hash.h"
#include "base/text_utf8.h"

namespace lurvik {
namespace {

// Three context lines, one deletion and two additions give the uneven ranges 4 and 5, so a mix-up
// of the old and the new side cannot go unnoticed.
const std::string kTwoLinePatch =
    "diff --git a/src/a.txt b/src/a.txt\n"
    "--- a/src/a.txt\n"
    "+++ b/src/a.txt\n"
    "@@ -3,4 +3,5 @@ fn main\n"
    " c\n"
    "-d\n"
    "+D\n"
    "+E\n"
    " f\n"
    " g\n";

TEST(HunkPatchParse, ReadsHeaderRangesAndLines) {
    auto p = parse_single_file_patch(kTwoLinePatch, "src/a.txt");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->old_path, "src/a.txt");
    EXPECT_EQ(p->new_path, "src/a.txt");
    // A fatal check, because the lines below index into the vector.
    ASSERT_EQ(p->hunks.size(), 1u);
    const auto& h = p->hunks[0];
    EXPECT_EQ(h.old_start, 3u);
    EXPECT_EQ(h.old_lines, 4u);
    EXPECT_EQ(h.new_start, 3u);
    EXPECT_EQ(h.new_lines, 5u);
    // The tail keeps the blank after the closing "@@", so the header can be written back by
    // appending it unchanged.
    EXPECT_EQ(h.tail, " fn main");
    ASSERT_EQ(h.lines.size(), 6u);
    EXPECT_EQ(h.lines[1].kind, PatchLineKind::Deletion);
    EXPECT_EQ(h.lines[1].text, "d");
    EXPECT_EQ(h.lines[3].kind, PatchLineKind::Addition);
}

// The old side counts two lines, "-- old comment" and "x", and the new side "++ new counter" and
// "x". Read by prefix alone, the first two body lines would pass for the file labels of another
// patch. The backslash line belongs to neither count and arrives when both are used up, yet it
// must still mark "x".
TEST(HunkPatchParse, BodyLinesThatLookLikeHeadersStayBodyLines) {
    const std::string text =
        "diff --git a/q.sql b/q.sql\n"
        "--- a/q.sql\n"
        "+++ b/q.sql\n"
        "@@ -1,2 +1,2 @@\n"
        "--- old comment\n"
        "+++ new counter\n"
        " x\n"
        "\\ No newline at end of file\n";
    auto p = parse_single_file_patch(text, "q.sql");
    ASSERT_TRUE(p) << p.error().message();
    ASSERT_EQ(p->hunks[0].lines.size(), 3u);
    EXPECT_EQ(p->hunks[0].lines[0].kind, PatchLineKind::Deletion);
    EXPECT_EQ(p->hunks[0].lines[0].text, "-- old comment");
    EXPECT_EQ(p->hunks[0].lines[1].kind, PatchLineKind::Addition);
    EXPECT_EQ(p->hunks[0].lines[1].text, "++ new counter");
    EXPECT_TRUE(p->hunks[0].lines[2].no_newline);
    // Written back and read again, nothing changes.
    auto again = parse_single_file_patch(format_patch(*p, "q.sql"), "q.sql");
    ASSERT_TRUE(again);
    // Compares the written texts, since FilePatch declares no equality of its own.
    EXPECT_EQ(format_patch(*again, "q.sql"), format_patch(*p, "q.sql"));
}

// The label may carry a time stamp after a tab, quotes, a blank in the name or no a/ and b/
// prefix, and text may precede the header. One side may be /dev/null, as long as the other names
// the path.
TEST(HunkPatchParse, AcceptsOtherSpellingsOfTheSameFile) {
    struct Case {
        const char* name;
        std::string text;
        std::string path;
    };
    const std::vector<Case> cases = {
        {"new file",
         "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1 @@\n+x\n", "n.txt"},
        {"deleted file",
         "diff --git a/n.txt b/n.txt\ndeleted file mode 100644\n--- a/n.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-x\n",
         "n.txt"},
        {"plain diff with time stamps", "--- n.txt\t2020-01-01\n+++ n.txt\t2020-01-02\n@@ -1 +1 @@\n-x\n+y\n", "n.txt"},
        {"quoted path",
         "diff --git \"a/sp ace.txt\" \"b/sp ace.txt\"\nindex 1..2 100644\n--- \"a/sp ace.txt\"\n+++ \"b/sp ace.txt\"\n@@ -1 +1 @@\n-x\n+y\n",
         "sp ace.txt"},
        {"unquoted path with blank",
         "diff --git a/sp ace.txt b/sp ace.txt\n--- a/sp ace.txt\n+++ b/sp ace.txt\n@@ -1 +1 @@\n-x\n+y\n",
         "sp ace.txt"},
        {"mail preamble",
         "From: someone\nSubject: x\n\n---\n diff --git a/n.txt b/n.txt\n--- a/n.txt\n+++ b/n.txt\n@@ -1 +1 @@\n-x\n+y\n",
         "n.txt"},
    };
    for (const auto& c : cases) {
        auto p = parse_single_file_patch(c.text, c.path);
        EXPECT_TRUE(p) << c.name << ": " << (p ? "" : p.error().message());
    }
}

TEST(HunkPatchParse, RefusesPatchesThatTouchAnythingElse) {
    // A valid one-line replacement, so that in the cases using it the refusal comes from the
    // header or from what follows the body.
    const std::string body = "@@ -1 +1 @@\n-x\n+y\n";
    struct Case {
        const char* name;
        std::string text;
    };
    // In the rename case both labels name a.txt, so the rename lines alone must cause the refusal.
    // The truncated body promises three lines a side and holds one.
    const std::vector<Case> cases = {
        {"other old label", "diff --git a/a.txt b/a.txt\n--- a/b.txt\n+++ b/a.txt\n" + body},
        {"other new label", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/../etc/passwd\n" + body},
        {"other git line", "diff --git a/b.txt b/b.txt\n--- a/a.txt\n+++ b/a.txt\n" + body},
        {"second file", "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n" + body +
                            "diff --git a/b.txt b/b.txt\n--- a/b.txt\n+++ b/b.txt\n" + body},
        {"second file without git line", "--- a/a.txt\n+++ b/a.txt\n" + body + "--- a/b.txt\n+++ b/b.txt\n" + body},
        {"rename", "diff --git a/a.txt b/a.txt\nrename from b.txt\nrename to a.txt\n--- a/a.txt\n+++ b/a.txt\n" + body},
        {"both sides /dev/null", "--- /dev/null\n+++ /dev/null\n" + body},
        {"no header", body},
        {"truncated body", "--- a/a.txt\n+++ b/a.txt\n@@ -1,3 +1,3 @@\n x\n"},
        {"malformed range", "--- a/a.txt\n+++ b/a.txt\n@@ -x +1 @@\n-x\n+y\n"},
        {"binary", "diff --git a/a.txt b/a.txt\nGIT binary patch\nliteral 0\n"},
    };
    for (const auto& c : cases) {
        auto p = parse_single_file_patch(c.text, "a.txt");
        // Fatal, because error() is read next and has a meaning only for a failed result; the
        // cases after a failing one are then not run.
        ASSERT_FALSE(p) << c.name;
        EXPECT_EQ(p.error().kind(), ErrorKind::BadRequest) << c.name;
    }
}

// The patch that undoes `text`, as the parser reads it and the formatter writes it.
std::string reverse_text(std::string_view text, std::string_view path) {
    auto p = parse_single_file_patch(text, path);
    // ASSERT_TRUE works only in functions returning void, so the failure is recorded here and the
    // caller gets an empty string to compare.
    EXPECT_TRUE(p) << p.error().message();
    return p ? format_patch(reversed_patch(*p), path) : std::string();
}

// Flipping markers in place would give "+d", "-D", "-E"; the reversal must also move the new
// deletions ahead of the addition. The ranges -3,4 +3,5 become -3,5 +3,4.
TEST(HunkPatchReverse, SwapsRangesAndMarkersAndKeepsTheFileHeader) {
    // A change block is written deletions first, as git writes it.
    EXPECT_EQ(reverse_text(kTwoLinePatch, "src/a.txt"),
              "diff --git a/src/a.txt b/src/a.txt\n"
              "--- a/src/a.txt\n"
              "+++ b/src/a.txt\n"
              "@@ -3,5 +3,4 @@ fn main\n"
              " c\n"
              "-D\n"
              "-E\n"
              "+d\n"
              " f\n"
              " g\n");
}

// Three things must change together: the mode line's wording, the side holding /dev/null and the
// side with the range 0,0. The mark for the missing line feed stays with "b" whichever marker that
// line has.
TEST(HunkPatchReverse, NewFileBecomesDeletedFileAndBack) {
    const std::string added =
        "diff --git a/n.txt b/n.txt\nnew file mode 100644\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n"
        "\\ No newline at end of file\n";
    const std::string removed = reverse_text(added, "n.txt");
    EXPECT_EQ(
        removed,
        "diff --git a/n.txt b/n.txt\ndeleted file mode 100644\n--- a/n.txt\n+++ /dev/null\n@@ -1,2 +0,0 @@\n-a\n-b\n"
        "\\ No newline at end of file\n");
    EXPECT_EQ(reverse_text(removed, "n.txt"), added);
}

// The body runs deletion, addition, addition, deletion with no context between, so it is one
// change block: both former additions come out first as deletions, then both former deletions as
// additions, each group in its old order. The mode words in the body keep their text, unlike a
// header's mode line.
TEST(HunkPatchReverse, BodyTextStartingWithDashesOrPlusesIsOnlyFlipped) {
    const std::string text =
        "diff --git a/q.sql b/q.sql\n--- a/q.sql\n+++ b/q.sql\n@@ -1,3 +1,3 @@\n"
        "--- drop it\n"
        "+++ counter\n"
        "+new file mode 100644\n"
        "-deleted file mode 1\n"
        " ctx\n";
    EXPECT_EQ(reverse_text(text, "q.sql"),
              "diff --git a/q.sql b/q.sql\n--- a/q.sql\n+++ b/q.sql\n@@ -1,3 +1,3 @@\n"
              "-++ counter\n"
              "-new file mode 100644\n"
              "+-- drop it\n"
              "+deleted file mode 1\n"
              " ctx\n");
    EXPECT_FALSE(is_new_file_patch(text));
}

// Holds byte for byte because this patch already has its deletions first; a block with mixed
// markers would come back regrouped.
TEST(HunkPatchReverse, ReversingTwiceGivesThePatchBack) {
    EXPECT_EQ(reverse_text(reverse_text(kTwoLinePatch, "src/a.txt"), "src/a.txt"), kTwoLinePatch);
}

TEST(HunkPatchNewFile, LooksOnlyAtHeaderLines) {
    EXPECT_TRUE(
        is_new_file_patch("diff --git a/n b/n\nnew file mode 100644\n--- /dev/null\n+++ b/n\n@@ -0,0 +1 @@\n+x\n"));
    EXPECT_FALSE(is_new_file_patch("diff --git a/n b/n\n--- a/n\n+++ b/n\n@@ -1 +1 @@\n-x\n+new file mode 100644\n"));
}

// Both ends are included, so with from = 1 the line "l10" has the 0-based index 9.
std::string numbered(int from, int to) {
    std::string s;
    for (int i = from; i <= to; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

// A context line counts on both sides, a deletion only on the old and an addition only on the new.
// One context line, one deletion and two additions give old_lines 2 and new_lines 3.
PatchHunk hunk_of(std::uint32_t old_start, std::uint32_t new_start, std::vector<PatchLine> lines) {
    PatchHunk h;
    h.old_start = old_start;
    h.new_start = new_start;
    for (const auto& l : lines) {
        if (l.kind != PatchLineKind::Addition) ++h.old_lines;
        if (l.kind != PatchLineKind::Deletion) ++h.new_lines;
    }
    h.lines = std::move(lines);
    return h;
}

TEST(HunkPlacement, FindsTheHunkWhereGitApplyWould) {
    const std::string target = numbered(1, 30);
    const auto lines = lines_with_feeds(target);
    const PatchHunk h = hunk_of(20, 25,
                                {{PatchLineKind::Context, "l10"},
                                 {PatchLineKind::Context, "l11"},
                                 {PatchLineKind::Context, "l12"},
                                 {PatchLineKind::Deletion, "l13"},
                                 {PatchLineKind::Addition, "X"},
                                 {PatchLineKind::Context, "l14"},
                                 {PatchLineKind::Context, "l15"},
                                 {PatchLineKind::Context, "l16"}});
    EXPECT_EQ(find_hunk_position(lines, h, 24), 9u);
    FilePatch p;
    p.old_path = p.new_path = "f";
    p.hunks = {h};
    const FilePatch placed = place_hunks(p, target);
    EXPECT_EQ(placed.hunks[0].old_start, 10u);
    EXPECT_EQ(placed.hunks[0].new_start, 10u);
    // A pre-image that occurs nowhere leaves the patch as it was.
    PatchHunk missing = h;
    missing.lines[0].text = "nope";
    p.hunks = {missing};
    EXPECT_EQ(place_hunks(p, target).hunks[0].old_start, 20u);
}

// The braces stand at indexes 0, 2, 4 and 6.
TEST(HunkPlacement, PrefersTheNearestOfRepeatedBlocksAndHonoursAnchors) {
    const std::string target = "}\na\n}\nb\n}\nc\n}\n";
    const auto lines = lines_with_feeds(target);
    const PatchHunk mid =
        hunk_of(5, 5, {{PatchLineKind::Context, "}"}, {PatchLineKind::Addition, "new"}, {PatchLineKind::Context, "}"}});
    // "}" then "}" never follow each other here: nothing fits.
    EXPECT_FALSE(find_hunk_position(lines, mid, 4));
    const PatchHunk brace = hunk_of(5, 5, {{PatchLineKind::Addition, "new"}, {PatchLineKind::Context, "}"}});
    EXPECT_EQ(find_hunk_position(lines, brace, 4), 4u);
    // Indexes 0 and 2 are equally far from the hint 1; the later one wins.
    EXPECT_EQ(find_hunk_position(lines, brace, 1), 2u);
    // Starting at line 1 binds the hunk to the start; no trailing context binds it to the end.
    const PatchHunk at_start = hunk_of(1, 1, {{PatchLineKind::Addition, "top"}, {PatchLineKind::Context, "}"}});
    // Indexes 4 and 6 lie right beside the hint, but the anchor to the start rules them out.
    EXPECT_EQ(find_hunk_position(lines, at_start, 5), 0u);
    const PatchHunk at_end = hunk_of(3, 3, {{PatchLineKind::Context, "}"}, {PatchLineKind::Addition, "tail"}});
    // The brace at the hint itself matches, yet only the last line satisfies the anchor to the
    // end.
    EXPECT_EQ(find_hunk_position(lines, at_end, 0), 6u);
}

TEST(HunkPlacement, LaterHunksKeepTheirOrderAndShift) {
    const std::string target = numbered(1, 20);
    FilePatch p;
    p.old_path = p.new_path = "f";
    p.hunks = {
        hunk_of(1, 1, {{PatchLineKind::Addition, "A"}, {PatchLineKind::Context, "l1"}, {PatchLineKind::Context, "l2"}}),
        hunk_of(10, 11,
                {{PatchLineKind::Context, "l15"}, {PatchLineKind::Deletion, "l16"}, {PatchLineKind::Context, "l17"}})};
    const FilePatch placed = place_hunks(p, target);
    EXPECT_EQ(placed.hunks[1].old_start, 15u);
    EXPECT_EQ(placed.hunks[1].new_start, 16u);  // one line added above it
}

TEST(HunkApplication, MakesTheTextGitApplyMakesOrNoneWhereAHunkDoesNotMatch) {
    // Built in pieces because a string made from a literal such as "b\0x" would end at the NUL.
    const std::string nul = std::string("b") + '\0' + "x";
    struct Case {
        const char* name;
        std::string target;
        std::vector<PatchHunk> hunks;
        // None where the hunk must not apply, which the comparison keeps apart from an empty text.
        std::optional<std::string> result;
    };
    // Nothing is searched for here: each hunk is tried at its old start only, and target lines
    // between hunks, like "b" in the second case, are copied over. The third value of a line is
    // its no_newline flag, and it takes part in the match: "b" without a line feed does not match
    // "b\n".
    const std::vector<Case> cases = {
        {"a line holding a NUL, kept and removed",
         "a\n" + nul + "\nc\n" + nul + "\n",
         {hunk_of(1, 1, {{PatchLineKind::Context, "a"}, {PatchLineKind::Context, nul}, {PatchLineKind::Deletion, "c"}}),
          hunk_of(4, 3, {{PatchLineKind::Deletion, nul}, {PatchLineKind::Addition, "d"}})},
         "a\n" + nul + "\nd\n"},
        {"lines added where none are removed, and at the end without a line feed",
         "a\nb\nc\n",
         {hunk_of(1, 1, {{PatchLineKind::Context, "a"}, {PatchLineKind::Addition, "new"}}),
          hunk_of(3, 4, {{PatchLineKind::Context, "c"}, {PatchLineKind::Addition, "end", true}})},
         "a\nnew\nb\nc\nend"},
        {"a last line that gains its line feed",
         "a\nb",
         {hunk_of(2, 2, {{PatchLineKind::Deletion, "b", true}, {PatchLineKind::Addition, "b"}})},
         "a\nb\n"},
        {"a context line the target does not hold", "a\nb\n", {hunk_of(1, 1, {{PatchLineKind::Context, "z"}})}, {}},
        {"a removed line without its line feed where the target has one",
         "a\nb\n",
         {hunk_of(2, 2, {{PatchLineKind::Deletion, "b", true}})},
         {}},
        {"a hunk past the end", "a\n", {hunk_of(3, 3, {{PatchLineKind::Deletion, "a"}})}, {}},
    };
    for (const auto& c : cases) {
        FilePatch p;
        p.old_path = p.new_path = "f";
        p.hunks = c.hunks;
        EXPECT_EQ(apply_placed(p, c.target), c.result) << c.name;
    }
}

// The carriage return after "old" is cut off, and the invalid byte FF is hashed as the replacement
// character EF BF BD. Changing the context text and the start line leaves the hash as it was, so a
// hunk keeps its identity when it moves within the file.
TEST(HunkPatchHash, CoversPathAndChangedLinesOnly) {
    PatchHunk h = hunk_of(
        1, 1,
        {{PatchLineKind::Context, "ctx"}, {PatchLineKind::Deletion, "old\r"}, {PatchLineKind::Addition, "n\xff"}});
    EXPECT_EQ(hunk_hash("p.txt", h), sha256_hex("p.txt\n-old\n+n\xEF\xBF\xBD\n"));
    h.lines[0].text = "other context";
    h.old_start = 40;
    EXPECT_EQ(hunk_hash("p.txt", h), sha256_hex("p.txt\n-old\n+n\xEF\xBF\xBD\n"));
    EXPECT_NE(hunk_hash("q.txt", h), hunk_hash("p.txt", h));
}

}  // namespace
}  // namespace lurvik
