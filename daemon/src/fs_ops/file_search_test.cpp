/*
 * Runs the workspace search against small trees written into temporary folders and compares the
 * answers with exact expected hits. Most tests build a request with `q`, run it through `search`,
 * and either flatten the answer with `hits` or check its totals; tests of refused requests call
 * `search_workspace` directly to see the error. The fixtures decide which code runs: a "\r" in a
 * file forces matching line by line, and fewer than 64 candidate files keep all reading on the
 * calling thread. Changing line ends or file counts can therefore move a test onto another path.
 */
#include "fs_ops/file_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "testing/engine_test_support.h"

namespace lurvik::fs_ops {
namespace {

// Where the walk finds the global excludes file: the test process's own variables.
const ProcessEnvironment process_environment;

using proto::fs::SearchReq;
using proto::fs::SearchResp;
using testing::TempDir;

// A failed search is recorded as a test failure and yields an empty response, so the caller goes
// on to its own comparisons. Tests that expect an error must call `search_workspace` themselves.
SearchResp search(const std::filesystem::path& root, SearchReq req) {
    auto r = search_workspace(root, req, process_environment);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
    return r ? r->found : SearchResp{};
}

// Without further arguments the query is a literal matched without regard to case, so tests about
// case have to pass `cs`.
SearchReq q(std::string query, bool regex = false, bool cs = false) {
    SearchReq r;
    r.query = std::move(query);
    r.is_regex = regex;
    r.case_sensitive = cs;
    return r;
}

// Every (path:line:column:text[start,end)) of an answer, in order.
std::vector<std::string> hits(const SearchResp& resp) {
    // The column counts characters from 1, while the bracketed range counts UTF-16 units from 0
    // within the shown line text. The two drift apart after an emoji: in "😀 smile" the word is at
    // column 3 but starts at unit 3, not 2, as the emoji takes two units.
    std::vector<std::string> out;
    for (const auto& f : resp.files)
        for (const auto& m : f.matches)
            out.push_back(fmt::format("{}:{}:{}:{}[{},{})", f.path, m.line_number, m.column, m.line_text, m.match_start,
                                      m.match_end));
    return out;
}

TEST(FileSearch, PatternModesCaseAndUnicode) {
    TempDir dir;
    // The expected hits below refer to these lines by number, so a new line belongs at the end.
    // There is no "\r" here, which leaves the whole-buffer scan in use for every pattern but the
    // one with "\A".
    testing::write_file(dir / "a.txt",
                        "axb\n"
                        "a.b\n"
                        " foo \n"
                        "xfoox\n"
                        "README readme\n"
                        "héllo wörld\n"
                        "n٣m\n"
                        "nbsp\xC2\xA0here\n"
                        "ÉTÉ\n"
                        "😀 smile x😀y\n"
                        "dup dup dup\n"
                        "a\n"
                        "b\n");
    struct Case {
        SearchReq req;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {q("a.b"), {"a.txt:2:1:a.b[0,3)"}},
        {q("a.b", true), {"a.txt:1:1:axb[0,3)", "a.txt:2:1:a.b[0,3)"}},
        {q(" foo "), {"a.txt:3:1: foo [0,5)"}},
        {q("readme", false, true), {"a.txt:5:8:README readme[7,13)"}},
        {q("readme"), {"a.txt:5:1:README readme[0,6)"}},
        {q("wörld"), {"a.txt:6:7:héllo wörld[6,11)"}},
        {q("\\w+", true),
         {"a.txt:1:1:axb[0,3)", "a.txt:2:1:a.b[0,1)", "a.txt:3:2: foo [1,4)", "a.txt:4:1:xfoox[0,5)",
          "a.txt:5:1:README readme[0,6)", "a.txt:6:1:héllo wörld[0,5)", "a.txt:7:1:n٣m[0,3)",
          "a.txt:8:1:nbsp\xC2\xA0here[0,4)", "a.txt:9:1:ÉTÉ[0,3)", "a.txt:10:3:😀 smile x😀y[3,8)",
          "a.txt:11:1:dup dup dup[0,3)", "a.txt:12:1:a[0,1)", "a.txt:13:1:b[0,1)"}},
        {q("\\d", true), {"a.txt:7:2:n٣m[1,2)"}},
        {q("p\\sh", true), {"a.txt:8:4:nbsp\xC2\xA0here[3,6)"}},
        {q("été"), {"a.txt:9:1:ÉTÉ[0,3)"}},
        {q("été", false, true), {}},
        {q("x😀y"), {"a.txt:10:9:😀 smile x😀y[9,13)"}},
        {q("dup"), {"a.txt:11:1:dup dup dup[0,3)"}},
        {q("^b", true), {"a.txt:13:1:b[0,1)"}},
        {q("^a$", true), {"a.txt:12:1:a[0,1)"}},
        {q("a\\sb", true), {}},
        {q("\\Ab", true), {"a.txt:13:1:b[0,1)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(hits(search(dir.path(), c.req)), c.expected) << c.req.query;
}

TEST(FileSearch, BlankQueryAndInvalidPattern) {
    TempDir dir;
    // The file holds the very text of the blank query, so a search that did not return early for
    // blank queries would report a hit here.
    testing::write_file(dir / "a.txt", "   \n");
    const auto blank = search(dir.path(), q("   "));
    EXPECT_EQ(blank.query, "   ");
    EXPECT_EQ(blank.total_matches, 0u);
    EXPECT_FALSE(blank.truncated);
    EXPECT_TRUE(blank.files.empty());

    auto bad = search_workspace(dir.path(), q("(", true), process_environment);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().kind(), ErrorKind::BadRequest);
    EXPECT_TRUE(bad.error().message().starts_with("invalid search regex: ")) << bad.error().message();
    // A root that cannot be opened is no error: the candidate list is emptied and the search
    // succeeds with no files.
    EXPECT_TRUE(search(dir.path() / "missing", q("x")).files.empty());
}

TEST(FileSearch, AQueryLongerThanTheBoundIsRefused) {
    TempDir dir;
    // The letter "q" means the same as a literal and as a regex, so one string tests the bound in
    // both modes. Exactly 1024 bytes pass; the byte added below makes 1025.
    const std::string longest(kSearchMaxQueryBytes, 'q');
    testing::write_file(dir / "a.txt", longest + "\n");
    for (const bool regex : {false, true}) {
        EXPECT_EQ(search(dir.path(), q(longest, regex)).total_matches, 1u);
        auto refused = search_workspace(dir.path(), q(longest + "q", regex), process_environment);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), DaemonError::bad_request("search query too long: 1025 bytes, at most 1024"));
    }
}

TEST(FileSearch, LinesEndsAndEmptyMatches) {
    TempDir dir;
    testing::write_file(dir / "crlf.txt", "one foo\r\ntwo foo\r\n");
    testing::write_file(dir / "lines.txt", "x\n\ny\n");
    EXPECT_EQ(hits(search(dir.path(), q("foo$", true))),
              (std::vector<std::string>{"crlf.txt:1:5:one foo[4,7)", "crlf.txt:2:5:two foo[4,7)"}));
    // A pattern that matches the empty text hits every line; the final line feed starts none.
    EXPECT_EQ(hits(search(dir.path(), q("z*", true, true))),
              (std::vector<std::string>{"crlf.txt:1:1:one foo[0,0)", "crlf.txt:2:1:two foo[0,0)",
                                        "lines.txt:1:1:x[0,0)", "lines.txt:2:1:[0,0)", "lines.txt:3:1:y[0,0)"}));
}

// Files with "\r\n" line ends are matched line by line; the same lines with "\n" ends go through the
// whole-file scan. Both must give the same hits for patterns that touch line edges.
TEST(FileSearch, WholeFileScanAgreesWithLineByLine) {
    const std::string lines[] = {"foo bar", "", "  indented", "abcd ab", "trailing  ", "é foo", "x", "a"};
    std::string lf, crlf;
    for (const auto& l : lines) {
        lf += l + "\n";
        crlf += l + "\r\n";
    }
    // Several of these, such as "[^a]+", "\W" and "[\s\S]$", could take in a line feed when run
    // over a whole buffer. They would then differ from the line-by-line result if the buffer
    // program were allowed to match "\n".
    for (const char* pattern : {"\\bfoo\\b", "o$", "^\\s*", "[^a]+", "\\W", "x*", "(a|ab)(c|bcd)", "\\s+$", ".$", "^$",
                                "\\w\\s", "[\\s\\S]$", "\\B"}) {
        TempDir a, b;
        // Both files have the same name because the path is part of each compared hit string.
        testing::write_file(a / "f.txt", lf);
        testing::write_file(b / "f.txt", crlf);
        auto req = q(pattern, true, true);
        EXPECT_EQ(hits(search(a.path(), req)), hits(search(b.path(), req))) << pattern;
    }
}

TEST(FileSearch, LongLinesAreCutAroundTheMatch) {
    TempDir dir;
    // The replacements keep the length at 2000 bytes, above the 300 at which a line is cut. For
    // "needle" at byte 500 the window runs from 500 - 80 = 420 to 506 + 180 = 686, and the leading
    // ellipsis counts as one unit, so the match starts at 1 + 80 = 81.
    std::string line(2000, 'a');
    line.replace(500, 6, "needle");
    line.replace(10, 5, "early");
    testing::write_file(dir / "long.txt", line + "\n");
    auto r = search(dir.path(), q("needle"));
    ASSERT_EQ(r.files.size(), 1u);
    const auto& m = r.files[0].matches[0];
    EXPECT_EQ(m.column, 501u);
    EXPECT_EQ(m.match_start, 81u);
    EXPECT_EQ(m.match_end, 87u);
    EXPECT_EQ(m.line_text, "…" + line.substr(420, 80 + 6 + 180) + "…");

    // A match at byte 10 has fewer than 80 bytes before it, so the window starts at 0 with no
    // leading ellipsis and the match keeps its own offset.
    auto e = search(dir.path(), q("early")).files.at(0).matches.at(0);
    EXPECT_EQ(e.line_text, line.substr(0, 15 + 180) + "…");
    EXPECT_EQ(e.match_start, 10u);

    // Window edges inside a multi-byte character move outwards to whole characters.
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "é";  // 400 bytes
    wide += "NEEDLE";
    testing::write_file(dir / "wide.txt", wide + "\n");
    // The match is at byte 400, so the window starts at byte 320. The 80 bytes between are 40
    // characters, which with the ellipsis gives 41. The window reaches the end of the line, so no
    // ellipsis follows.
    auto w = search(dir.path(), q("NEEDLE", false, true)).files.at(0).matches.at(0);
    EXPECT_EQ(w.column, 201u);
    EXPECT_EQ(w.line_text, "…" + std::string(wide.begin() + 320, wide.end()));
    EXPECT_EQ(w.match_start, 41u);
}

TEST(FileSearch, SkipsLargeBinaryAndNonUtf8Files) {
    TempDir dir;
    std::string exact(kSearchMaxFileBytes, 'a');
    // Four bytes replace four, so the file stays exactly at the size limit and is searched;
    // "over.txt" is one byte larger and is skipped.
    exact.replace(0, 4, "hit\n");
    testing::write_file(dir / "exact.txt", exact);
    testing::write_file(dir / "over.txt", exact + "a");
    std::string nul_early(9000, 'a');
    nul_early[8191 - 4] = '\0';  // byte 8191 of the file
    testing::write_file(dir / "nul-early.txt", "hit\n" + nul_early);
    // `substr(4)` makes up for the four bytes of "hit\n", so the zero byte stays at offset 8192 of
    // the file. The pair fixes the boundary: a zero byte at 8191 excludes a file, one at 8192 does
    // not.
    std::string nul_late(9000, 'a');
    nul_late[8192] = '\0';
    testing::write_file(dir / "nul-late.txt", "hit\n" + nul_late.substr(4));
    testing::write_file(dir / "latin1.txt", "hit caf\xE9\n");
    const auto r = search(dir.path(), q("hit"));
    std::vector<std::string> files;
    for (const auto& f : r.files) files.push_back(f.path);
    EXPECT_EQ(files, (std::vector<std::string>{"exact.txt", "nul-late.txt"}));
}

TEST(FileSearch, HiddenIgnoredAndVendorFiles) {
    TempDir dir;
    testing::sh(dir.path(), "git init -q .");
    testing::write_file(dir / ".gitignore", "ignored.txt\n");
    testing::write_file(dir / "ignored.txt", "hit\n");
    testing::write_file(dir / ".env", "hit\n");
    testing::write_file(dir / "visible.txt", "hit\n");
    testing::write_file(dir / "node_modules/x.txt", "hit\n");
    auto paths = [&](bool hidden) {
        auto req = q("hit");
        // This one flag also turns git's ignore rules off, which is why "ignored.txt" appears
        // together with ".env". The vendor folder stays out either way.
        req.include_hidden = hidden;
        std::vector<std::string> out;
        for (const auto& f : search(dir.path(), req).files) out.push_back(f.path);
        return out;
    };
    EXPECT_EQ(paths(false), (std::vector<std::string>{"visible.txt"}));
    EXPECT_EQ(paths(true), (std::vector<std::string>{".env", "ignored.txt", "visible.txt"}));
}

TEST(FileSearch, LimitsAndOrder) {
    TempDir dir;
    testing::write_file(dir / "a.ts", "hit\nmiss\nhit\n");
    testing::write_file(dir / "B.ts", "hit\n");
    std::string many;
    for (int i = 0; i < 1200; ++i) many += "hit\n";
    testing::write_file(dir / "sub/many.txt", many);

    auto req = q("hit");
    req.max_results = 2;
    auto two = search(dir.path(), req);
    // Paths sort by byte, so "B.ts" comes before "a.ts". It uses one of the two places, which
    // leaves "a.ts" room for only the first of its two hits.
    EXPECT_EQ(hits(two), (std::vector<std::string>{"B.ts:1:1:hit[0,3)", "a.ts:1:1:hit[0,3)"}));
    EXPECT_EQ(two.total_matches, 2u);
    EXPECT_TRUE(two.truncated);

    req.max_results = 0;
    // A limit of zero is treated as one.
    EXPECT_EQ(search(dir.path(), req).total_matches, 1u);
    req.max_results = 5000;
    auto capped = search(dir.path(), req);
    EXPECT_EQ(capped.total_matches, 1000u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.files.at(1).matches.at(1).line_number, 3u);

    // Exactly as many matches as the limit still reports truncation.
    TempDir exact;
    testing::write_file(exact / "a.txt", "hit\nhit\n");
    // Truncation means that the total reached the limit, not that more hits are known to exist.
    // Two hits with a limit of 2 therefore count as truncated, and with a limit of 3 they do not.
    req.max_results = 2;
    EXPECT_TRUE(search(exact.path(), req).truncated);
    req.max_results = 3;
    EXPECT_FALSE(search(exact.path(), req).truncated);
}

// Enough files for the parallel readers: results still come in path order and stop at the limit.
TEST(FileSearch, ManyFilesKeepOrderAndLimit) {
    TempDir dir;
    for (int i = 0; i < 300; ++i)
        testing::write_file(dir / fmt::format("f{:03}.txt", i), i % 7 == 3 ? "miss\n" : "hit\nhit\n");
    auto req = q("hit");
    req.max_results = 101;
    const auto r = search(dir.path(), req);
    EXPECT_EQ(r.total_matches, 101u);
    EXPECT_TRUE(r.truncated);
    // Fifty files with two hits each give 100, and the 51st supplies the last one. Workers scan
    // each file with the full limit, so the collecting loop is what trims that file to a single
    // hit.
    ASSERT_EQ(r.files.size(), 51u);
    EXPECT_EQ(r.files.front().path, "f000.txt");
    EXPECT_EQ(r.files.back().matches.size(), 1u);
    for (std::size_t i = 1; i < r.files.size(); ++i) EXPECT_LT(r.files[i - 1].path, r.files[i].path);
    req.max_results = 1000;
    // The files with i % 7 == 3 run from 3 to 297, which is 43 of the 300.
    EXPECT_EQ(search(dir.path(), req).total_matches, 2u * (300 - 43));
}

TEST(FileSearch, WidensPerlClasses) {
    EXPECT_EQ(widen_perl_classes("\\d+"), "\\p{Nd}+");
    EXPECT_EQ(widen_perl_classes("[\\d_]"), "[\\p{Nd}_]");
    // The quoted "\d" is copied untouched. After it the escaped backslash is copied as a pair, so
    // the "d" that follows is a plain letter.
    EXPECT_EQ(widen_perl_classes("\\Q\\d\\E\\\\d"), "\\Q\\d\\E\\\\d");
    EXPECT_EQ(widen_perl_classes("[\\W]"), "[\\W]");
    EXPECT_EQ(widen_perl_classes("[]\\d]"), "[]\\p{Nd}]");
    EXPECT_EQ(widen_perl_classes("\\x{41}\\pL"), "\\x{41}\\pL");
}

// Sixteen searches at once, each with a query as long as allowed, over files that never match: a
// literal, and a pattern whose automaton has a state for every set of "a"s among the last twenty
// letters, more than any memory budget holds. The peak grows by less than 64 MiB.
TEST(FileSearch, ParallelSearchesAtTheQueryBoundStayWithinTheirMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers bring an allocator of their own";
#endif
    TempDir dir;
    // The fixed seed gives the same files and patterns on every run.
    std::mt19937 random(7);
    const auto letters = [&](std::size_t n, std::string_view alphabet) {
        std::string out;
        for (std::size_t i = 0; i < n; ++i) out += alphabet[random() % alphabet.size()];
        return out;
    };
    for (int f = 0; f < 16; ++f) {
        std::string text;
        while (text.size() < 8 * 1024) text += letters(120, "ab") + "\n";
        testing::write_file(dir / fmt::format("f{:02}.txt", f), text);
    }
    // No line in the files is longer than 120 letters, so a literal of 1024 cannot match.
    const SearchReq literal = q(letters(kSearchMaxQueryBytes, "ab"));
    std::string pattern = "a[ab]{20}x";
    while (pattern.size() + 9 < kSearchMaxQueryBytes) pattern += "|" + letters(8, "ABCDEFGH");
    // Brings the pattern to exactly the bound: the loop adds nine bytes at a time and stops at
    // 1018, so a "|" and five letters remain.
    pattern += "|" + letters(kSearchMaxQueryBytes - pattern.size() - 1, "ABCDEFGH");
    ASSERT_EQ(pattern.size(), kSearchMaxQueryBytes);
    const SearchReq regex = q(pattern, true, true);
    // Running both requests once before the baseline puts whatever memory they leave in the
    // process into `before`, not into the growth.
    for (const auto& req : {literal, regex}) EXPECT_EQ(search(dir.path(), req).total_matches, 0u);

    testing::forget_peak_resident();
    const std::uint64_t before = testing::peak_resident_kib();
    // Eight threads run each request, but only two searches hold a slot at a time and the rest
    // wait before compiling. Two searches with two programs of 8 MiB each come to 32 MiB, which
    // leaves room for buffers under the 64 MiB bound.
    std::vector<std::thread> searches;
    for (int i = 0; i < 16; ++i)
        searches.emplace_back([&, i] { EXPECT_EQ(search(dir.path(), i % 2 ? regex : literal).total_matches, 0u); });
    for (auto& t : searches) t.join();
    const std::uint64_t grew_kib = testing::peak_resident_kib() - before;
    EXPECT_LT(grew_kib, 64u * 1024) << "peak memory grew by " << grew_kib / 1024 << " MiB";
}

}  // namespace
}  // namespace lurvik::fs_ops
