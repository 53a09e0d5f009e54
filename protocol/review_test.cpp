/*
 * Pins the JSON form of the review records, both written and read. The writing tests build records
 * by hand and compare the whole text, since to_json keeps the record's own field order while
 * to_value yields an object whose keys come out sorted. The reading tests run tables of input and
 * expected error through expect_read, then parse further inputs with from_json to check the field
 * values that the tables leave out. The tests share only the constant hash and the note builder,
 * so they can run in any order.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/read_case_test_util.h"
#include "protocol/review.h"

namespace lurvik::proto {
namespace {

using namespace review;
using testing::expect_read;
using testing::ReadCase;

const std::string kHash(64, 'c');

// The values are positional, so they must follow the member order of ReviewNote. They are picked
// to strain the writer: both optionals are empty, the texts hold two- and three-byte UTF-8
// characters, a quote, a backslash, a newline and a control byte, and the times are negative, one
// day (86,400,000 ms) below zero.
ReviewNote open_note() {
    return ReviewNote{"1b4e28ba-2fa1-41d2-883f-0016d3cca427",
                      "ws",
                      "src/m\xc3\xa9.rs",
                      12,
                      std::nullopt,
                      "let x = \"\\\";\n\x02",
                      "pourquoi \xe2\x80\x94 ?",
                      ReviewNoteStatus::Open,
                      std::nullopt,
                      -86400000,
                      -86400000};
}

TEST(ReviewRecords, NoteGoldenWithNullsAndValueKeyOrder) {
    const auto note = open_note();
    EXPECT_EQ(to_json(note),
              R"({"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","workspace_id":"ws","file_path":"src/m)"
              "\xc3\xa9"
              R"(.rs",)"
              R"("line_number":12,"hunk_hash":null,"code_snippet":"let x = \"\\\";\n\u0002","body":"pourquoi )"
              "\xe2\x80\x94"
              R"( ?",)"
              R"("status":"Open","resolution_note":null,"created_at_ms":-86400000,"updated_at_ms":-86400000})");
    EXPECT_EQ(
        to_value(note).dump(-1, ' ', false),
        R"({"body":"pourquoi )"
        "\xe2\x80\x94"
        R"( ?","code_snippet":"let x = \"\\\";\n\u0002","created_at_ms":-86400000,)"
        R"("file_path":"src/m)"
        "\xc3\xa9"
        R"(.rs","hunk_hash":null,"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427",)"
        R"("line_number":12,"resolution_note":null,"status":"Open","updated_at_ms":-86400000,"workspace_id":"ws"})");
    // Works on a copy and fills both optionals, to show that their values take the place of the
    // nulls.
    auto resolved = note;
    resolved.hunk_hash = kHash;
    resolved.status = ReviewNoteStatus::Resolved;
    resolved.resolution_note = "done";
    // The open note has two equal times, so it could not reveal created_at_ms and updated_at_ms
    // being swapped; from here on they differ.
    resolved.updated_at_ms = 5;
    // A listing is a top-level array of notes.
    EXPECT_EQ(to_json(std::vector<ReviewNote>{resolved}),
              R"([{"id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427","workspace_id":"ws","file_path":"src/m)"
              "\xc3\xa9"
              R"(.rs",)"
              R"("line_number":12,"hunk_hash":")" +
                  kHash +
                  R"(","code_snippet":"let x = \"\\\";\n\u0002",)"
                  R"("body":"pourquoi )"
                  "\xe2\x80\x94"
                  R"( ?","status":"Resolved","resolution_note":"done",)"
                  R"("created_at_ms":-86400000,"updated_at_ms":5}])");
}

TEST(ReviewRecords, EmptyOverview) {
    // The two empty lists must be written as [], neither null nor left out, and the zero counts
    // must appear too.
    ReviewOverview o{"HEAD~1", 0, 0, 0, 0, 0, 0, {}, {}};
    EXPECT_EQ(to_json(o),
              R"({"baseline_ref":"HEAD~1","total_files":0,"reviewed_files":0,"total_hunks":0,"reviewed_hunks":0,)"
              R"("total_additions":0,"total_deletions":0,"modules":[],"files":[]})");
}

TEST(ReviewRecords, OverviewGoldenAndValueKeyOrder) {
    // The flags are not in alphabetical order, so the comparison also shows that the writer keeps
    // the order of the list.
    ModuleImpact m{"(root)",
                   1,
                   1,
                   1,
                   1,
                   0,
                   7,
                   {RiskFlag::HighChurn, RiskFlag::ConfigOrBuild, RiskFlag::SecurityOrAuth, RiskFlag::DeletedFiles,
                    RiskFlag::NewUntracked}};
    // Nothing here sets not_present, and the expected text shows it written as null rather than
    // dropped.
    ReviewFileEntry f{"Cargo.toml",
                      "(root)",
                      FileCategory::Config,
                      git::GitFileStatus::Deleted,
                      true,
                      0,
                      7,
                      1,
                      1,
                      ReviewStatus::Reviewed,
                      -1,
                      {kHash}};
    // Both hunks carry the same hash, and the output must list it twice: duplicates are not
    // merged.
    ReviewFileEntry g{"docs/a b/\xc3\xa9.md",
                      "docs/a b",
                      FileCategory::Docs,
                      git::GitFileStatus::Untracked,
                      false,
                      3,
                      0,
                      2,
                      1,
                      ReviewStatus::PartiallyReviewed,
                      1700000000000,
                      {kHash, kHash}};
    // The totals agree with the two files: hunks 1 + 2 = 3, reviewed hunks 1 + 1 = 2, additions 0
    // + 3 and deletions 7 + 0. They are typed in by hand, as writing only copies them. The newline
    // in the baseline must appear escaped.
    ReviewOverview o{"main\n", 2, 1, 3, 2, 3, 7, {m}, {f, g}};
    // The j delimiter is needed because "(root)" puts a closing parenthesis right before a quote,
    // which would end a plain raw literal early.
    const std::string module_json =
        R"j({"module_path":"(root)","file_count":1,"reviewed_file_count":1,"hunk_count":1,"reviewed_hunk_count":1,)j"
        R"("additions":0,"deletions":7,"risk_flags":["HighChurn","ConfigOrBuild","SecurityOrAuth","DeletedFiles","NewUntracked"]})";
    // Adjacent literals are joined before + is applied, so each + has a std::string on at least
    // one side.
    EXPECT_EQ(
        to_json(o),
        R"({"baseline_ref":"main\n","total_files":2,"reviewed_files":1,"total_hunks":3,"reviewed_hunks":2,)"
        R"("total_additions":3,"total_deletions":7,"modules":[)" +
            module_json +
            R"(],"files":[)"
            R"j({"path":"Cargo.toml","module_path":"(root)","category":"Config","status":"Deleted","staged":true,)j"
            R"("additions":0,"deletions":7,"total_hunks":1,"reviewed_hunks":1,"review_state":"Reviewed","modified_ms":-1,)"
            R"("hunk_hashes":[")" +
            kHash +
            R"("],"not_present":null},)"
            R"({"path":"docs/a b/)"
            "\xc3\xa9"
            R"(.md","module_path":"docs/a b","category":"Docs","status":"Untracked",)"
            R"("staged":false,"additions":3,"deletions":0,"total_hunks":2,"reviewed_hunks":1,"review_state":"PartiallyReviewed",)"
            R"("modified_ms":1700000000000,"hunk_hashes":[")" +
            kHash + R"(",")" + kHash + R"("],"not_present":null}]})");
    EXPECT_EQ(to_value(m).dump(),
              R"j({"additions":0,"deletions":7,"file_count":1,"hunk_count":1,"module_path":"(root)",)j"
              R"("reviewed_file_count":1,"reviewed_hunk_count":1,)"
              R"("risk_flags":["HighChurn","ConfigOrBuild","SecurityOrAuth","DeletedFiles","NewUntracked"]})");
    // Sorting goes by byte, which puts review_state before reviewed_hunks: the underscore (0x5f)
    // is lower than the letter e (0x65).
    EXPECT_EQ(to_value(f).dump(),
              R"({"additions":0,"category":"Config","deletions":7,"hunk_hashes":[")" + kHash +
                  R"j("],"modified_ms":-1,"module_path":"(root)","not_present":null,"path":"Cargo.toml",)j"
                  R"("review_state":"Reviewed",)"
                  R"("reviewed_hunks":1,"staged":true,"status":"Deleted","total_hunks":1})");
    // Kept in a variable because items() only refers to the value; calling it on a temporary in
    // the loop header would leave a dangling reference before C++23.
    const auto v = to_value(o);
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"baseline_ref", "files", "modules", "reviewed_files", "reviewed_hunks",
                                              "total_additions", "total_deletions", "total_files", "total_hunks"}));
}

TEST(ReviewRequests, CreateNoteReadCases) {
    // A row holds a label, the input, the path of the expected error and its message; nullptr
    // means the input must read. A missing field is reported at the enclosing record, hence the
    // empty path, and the first one in record order wins. A bad value is reported at its own
    // field: 4294967296 is 2^32, one more than a u32 can hold. The array form takes the fields by
    // position and needs all five.
    const ReadCase cases[] = {
        {"required only", R"({"file_path":"a","line_number":3,"body":"b"})", "", nullptr},
        {"line zero reads", R"({"file_path":"a","line_number":0,"body":"b"})", "", nullptr},
        {"no body", R"({"file_path":"a","line_number":3})", "", "missing field `body`"},
        {"neither path nor body", R"({"line_number":3})", "", "missing field `file_path`"},
        {"no line", R"({"file_path":"a","body":"b"})", "", "missing field `line_number`"},
        {"negative line", R"({"file_path":"a","line_number":-1,"body":"b"})", "line_number",
         "invalid value: integer `-1`, expected u32"},
        {"line beyond u32", R"({"file_path":"a","line_number":4294967296,"body":"b"})", "line_number",
         "invalid value: integer `4294967296`, expected u32"},
        {"line as text", R"({"file_path":"a","line_number":"3","body":"b"})", "line_number",
         "invalid type: string \"3\", expected u32"},
        {"array form", R"(["a",3,null,"s","b"])", "", nullptr},
        {"array form short", R"(["a",3,null,"s"])", "",
         "invalid length 4, expected struct CreateReviewNoteReq with 5 elements"},
        {"not a record", "1.5", "", "invalid type: floating point `1.5`, expected struct CreateReviewNoteReq"},
    };
    for (const auto& c : cases) expect_read<CreateReviewNoteReq>(c);
    // Keys may come in any order, the largest u32 is accepted, and the spaces around the body
    // survive because reading does not trim.
    auto r = from_json<CreateReviewNoteReq>(R"({"body":" b ","line_number":4294967295,"file_path":"/a"})");
    // ASSERT rather than EXPECT, as it leaves the test on failure; the lines below dereference the
    // result, which is undefined when it holds an error.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->line_number, 4294967295u);
    EXPECT_FALSE(r->hunk_hash.has_value());
    EXPECT_EQ(r->code_snippet, "");
    EXPECT_EQ(r->body, " b ");
    auto full = from_json<CreateReviewNoteReq>(
        R"({"file_path":"a","line_number":1,"hunk_hash":"h","code_snippet":"c","body":"b"})");
    ASSERT_TRUE(full.has_value());
    // Comparing an optional with a plain value is true only if it is filled and equal, so no
    // separate has_value check is needed.
    EXPECT_EQ(full->hunk_hash, "h");
    EXPECT_EQ(full->code_snippet, "c");
}

TEST(ReviewRequests, UpdateNoteReadCases) {
    // An empty object reads because no field is required, yet an empty array fails: the positional
    // form must have its full length. Blank strings pass, so rejecting them is not the reader's
    // job. Variant names are case-sensitive, and a repeated key is an error even when both values
    // agree.
    const ReadCase cases[] = {
        {"empty object", "{}", "", nullptr},
        {"blank resolution", R"({"resolution_note":"  "})", "", nullptr},
        {"blank body", R"({"body":"  "})", "", nullptr},
        {"lower-case status", R"({"status":"resolved"})", "status",
         "unknown variant `resolved`, expected `Open` or `Resolved`"},
        {"status of wrong kind", R"({"status":0})", "status",
         "invalid type: integer `0`, expected enum ReviewNoteStatus"},
        {"status twice", R"({"status":"Open","status":"Open"})", "", "duplicate field `status`"},
        {"empty array", "[]", "", "invalid length 0, expected struct UpdateReviewNoteReq with 3 elements"},
        {"not a record", R"("Open")", "", "invalid type: string \"Open\", expected struct UpdateReviewNoteReq"},
    };
    for (const auto& c : cases) expect_read<UpdateReviewNoteReq>(c);
    auto status = from_json<UpdateReviewNoteReq>(R"({"status":"Resolved"})");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->status, ReviewNoteStatus::Resolved);
    EXPECT_FALSE(status->resolution_note.has_value());
    EXPECT_FALSE(status->body.has_value());
    // An explicit null reads just like an absent key, so the resulting record cannot tell the two
    // apart.
    auto nulls = from_json<UpdateReviewNoteReq>(R"({"status":null,"resolution_note":"r","body":null})");
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->status.has_value());
    EXPECT_EQ(nulls->resolution_note, "r");
    // The null holds the second position, which keeps "b" in the third, the body.
    auto array = from_json<UpdateReviewNoteReq>(R"(["Open",null,"b"])");
    ASSERT_TRUE(array.has_value());
    EXPECT_EQ(array->status, ReviewNoteStatus::Open);
    EXPECT_EQ(array->body, "b");
}

TEST(ReviewRequests, MarkReviewedReadCases) {
    // Error paths count from zero and go as deep as the fault: targets[0].hunk_hashes[1] is the
    // second hash of the first target. Array forms nest, so the positional row means baseline
    // HEAD, one target "a" with the hash "h", and reviewed false.
    const ReadCase cases[] = {
        {"whole file", R"({"baseline_ref":"HEAD","targets":[{"file_path":"a.rs","hunk_hashes":[]}],"reviewed":true})",
         "", nullptr},
        {"empty baseline and targets", R"({"baseline_ref":"","targets":[],"reviewed":false})", "", nullptr},
        {"no reviewed", R"({"baseline_ref":"HEAD","targets":[]})", "", "missing field `reviewed`"},
        {"nothing", "{}", "", "missing field `baseline_ref`"},
        {"no targets", R"({"reviewed":true,"baseline_ref":"HEAD"})", "", "missing field `targets`"},
        {"target without hashes",
         R"({"baseline_ref":"HEAD","targets":[{"file_path":"a","hunk_hashes":[]},{"file_path":"b"}],"reviewed":true})",
         "targets[1]", "missing field `hunk_hashes`"},
        {"target missing both", R"({"baseline_ref":"HEAD","targets":[{}],"reviewed":true})", "targets[0]",
         "missing field `file_path`"},
        {"hash of wrong kind",
         R"({"baseline_ref":"HEAD","targets":[{"file_path":"a","hunk_hashes":["h",7]}],"reviewed":true})",
         "targets[0].hunk_hashes[1]", "invalid type: integer `7`, expected a string"},
        {"target not a record", R"({"baseline_ref":"HEAD","targets":["a"],"reviewed":true})", "targets[0]",
         "invalid type: string \"a\", expected struct ReviewTarget"},
        {"target array short", R"({"baseline_ref":"HEAD","targets":[["a"]],"reviewed":true})", "targets[0]",
         "invalid length 1, expected struct ReviewTarget with 2 elements"},
        {"array forms", R"(["HEAD",[["a",["h"]]],false])", "", nullptr},
        {"not a record", "null", "", "invalid type: null, expected struct MarkReviewedReq"},
    };
    for (const auto& c : cases) expect_read<MarkReviewedReq>(c);
    auto r = from_json<MarkReviewedReq>(
        R"({"targets":[{"hunk_hashes":["h1","h2"],"file_path":"src/\u00e9.rs","x":{}},{"file_path":"b","hunk_hashes":[]}],)"
        R"("reviewed":true,"baseline_ref":"HEAD~1"})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->baseline_ref, "HEAD~1");
    EXPECT_TRUE(r->reviewed);
    // Must stop the test on a wrong size, since the next lines index both elements.
    ASSERT_EQ(r->targets.size(), 2u);
    EXPECT_EQ(r->targets[0].file_path, "src/\xc3\xa9.rs");
    EXPECT_EQ(r->targets[0].hunk_hashes, (std::vector<std::string>{"h1", "h2"}));
    EXPECT_TRUE(r->targets[1].hunk_hashes.empty());
}

}  // namespace
}  // namespace lurvik::proto
