/*
 * Pins the JSON form of the file records in both directions. Replies are built in C++ and their
 * to_json text is compared whole, so key order, nulls and escaping all count. Requests are read
 * from text: ReadCase rows check acceptance or the exact error, then direct from_json calls check
 * the resulting values and defaults. The replies are filled by position, so reordering struct
 * members affects these tests as well as the JSON.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/fs.h"
#include "protocol/read_case_test_util.h"

namespace lurvik::proto {
namespace {

using namespace fs;
using testing::expect_read;
using testing::ReadCase;

// The parentheses matter: braces would make a string of two characters, the one with code 64 and
// 'a', instead of 64 letters.
const std::string kHash(64, 'a');

// The ellipsis bytes and the `ab` after them are separate literals because a and b are hex digits
// and would otherwise be taken into the \xa6 escape.
TEST(FsRecords, SearchGoldenAndValueKeyOrder) {
    // A cut line: the leading ellipsis is one UTF-16 unit of match_start.
    SearchResp r{"fo\"o ",
                 2,
                 true,
                 {{"src/\xc3\xa9.rs",
                   {{3, 201,
                     "\xe2\x80\xa6"
                     "ab\tfo\"o \x1f",
                     3, 8},
                    {4294967295u, 1, "", 0, 18446744073709551615ull}}}}};
    const std::string text =
        R"({"query":"fo\"o ","total_matches":2,"truncated":true,"files":[{"path":"src/)"
        "\xc3\xa9"
        R"(.rs","matches":[)"
        R"({"line_number":3,"column":201,"line_text":")"
        "\xe2\x80\xa6"
        R"(ab\tfo\"o \u001f","match_start":3,"match_end":8},)"
        R"({"line_number":4294967295,"column":1,"line_text":"","match_start":0,"match_end":18446744073709551615}]}]})";
    EXPECT_EQ(to_json(r), text);
    // nlohmann objects sort their keys, so `files` comes before `query` and `column` before
    // `line_number`. The dump arguments ask for compact text with non-ASCII left unescaped, which
    // leaves key order as the one difference from the text above.
    EXPECT_EQ(
        to_value(r).dump(-1, ' ', false),
        R"({"files":[{"matches":[)"
        R"({"column":201,"line_number":3,"line_text":")"
        "\xe2\x80\xa6"
        R"(ab\tfo\"o \u001f","match_end":8,"match_start":3},)"
        R"({"column":1,"line_number":4294967295,"line_text":"","match_end":18446744073709551615,"match_start":0}],)"
        R"("path":"src/)"
        "\xc3\xa9"
        R"(.rs"}],"query":"fo\"o ","total_matches":2,"truncated":true})");
}

TEST(FsRecords, DocumentAndWriteReply) {
    // The path is expected back as `./img.png`, with its leading dot, and the size is kept
    // although the content is empty.
    FileDocument binary{"./img.png", "", kHash, true, 1048576, "plaintext"};
    EXPECT_EQ(to_json(binary), R"({"path":"./img.png","content":"","disk_hash":")" + kHash +
                                   R"(","is_binary":true,"byte_size":1048576,"language":"plaintext"})");
    // CR and LF get their short escapes, but 0x7f stays a raw byte: JSON requires escapes only for
    // the quote, the backslash and characters below 0x20.
    FileDocument text{"a.md", "# T\xc3\xaftel\r\n\x7f", kHash, false, 9, "markdown"};
    EXPECT_EQ(to_json(text), R"({"path":"a.md","content":"# T)"
                             "\xc3\xaf"
                             R"(tel\r\n)"
                             "\x7f"
                             R"(","disk_hash":")" +
                                 kHash + R"(","is_binary":false,"byte_size":9,"language":"markdown"})");
    EXPECT_EQ(to_json(WriteFileResp{kHash}), R"({"disk_hash":")" + kHash + R"("})");
}

TEST(FsRecords, BrowseGoldenAtRoot) {
    // The two entries set opposite optionals, so each of these fields is seen once with a value
    // and once as null.
    BrowseDirResp b{"/",
                    std::nullopt,
                    "/home/u",
                    {{"Home", "/home/u", "home"}, {"Projets \xc3\xa9t\xc3\xa9", "/home/u/p", "projects"}},
                    {{"repo", "/repo", true, "ws-1", std::nullopt}, {"tmp", "/tmp", false, std::nullopt, "not UTF-8"}}};
    EXPECT_EQ(to_json(b),
              R"({"current_path":"/","parent_path":null,"home_path":"/home/u","shortcuts":[)"
              R"({"label":"Home","path":"/home/u","kind":"home"},{"label":"Projets )"
              "\xc3\xa9t\xc3\xa9"
              R"(","path":"/home/u/p","kind":"projects"}],)"
              R"("entries":[{"name":"repo","path":"/repo","is_git_repo":true,"registered_workspace_id":"ws-1",)"
              R"("unopenable_reason":null},)"
              R"({"name":"tmp","path":"/tmp","is_git_repo":false,"registered_workspace_id":null,)"
              R"("unopenable_reason":"not UTF-8"}]})");
}

TEST(FsRecords, TreeIsATopLevelArrayWrittenRecursively) {
    FileTreeNode file{"a.c", "src/a.c", FileTreeNodeKind::File, std::nullopt, false, git::GitFileStatus::Untracked, 2};
    FileTreeNode unchanged{"b.c", "src/b.c", FileTreeNodeKind::File, std::nullopt, false, std::nullopt, 0};
    FileTreeNode src{
        "src", "src", FileTreeNodeKind::Directory, std::vector<FileTreeNode>{file, unchanged}, false, std::nullopt, 2};
    // The empty vector must come out as [], in contrast to the null `children` of the two files
    // above.
    FileTreeNode ignored{"build",      "build", FileTreeNodeKind::Directory, std::vector<FileTreeNode>{}, true,
                         std::nullopt, 0};
    std::vector<FileTreeNode> tree{src, ignored};
    EXPECT_EQ(
        to_json(tree),
        R"([{"name":"src","path":"src","kind":"Directory","children":[)"
        R"({"name":"a.c","path":"src/a.c","kind":"File","children":null,"ignored":false,"git_status":"Untracked","unreviewed_hunks":2},)"
        R"({"name":"b.c","path":"src/b.c","kind":"File","children":null,"ignored":false,"git_status":null,"unreviewed_hunks":0}],)"
        R"("ignored":false,"git_status":null,"unreviewed_hunks":2},)"
        R"({"name":"build","path":"build","kind":"Directory","children":[],"ignored":true,"git_status":null,"unreviewed_hunks":0}])");
}

TEST(FsRequests, SearchReadCases) {
    // A row holds a label, the body, the path of the offending field and the message, with nullptr
    // where the read must succeed. The path is empty when the record as a whole is at fault, as
    // with a missing field or a wrong array length. In the surplus row five elements fill the five
    // fields, and the sixth is reported as trailing characters.
    const ReadCase cases[] = {
        {"query only", R"({"query":"x"})", "", nullptr},
        {"empty object", "{}", "", "missing field `query`"},
        {"negative max", R"({"query":"x","max_results":-1})", "max_results",
         "invalid value: integer `-1`, expected u64"},
        {"fractional max", R"({"query":"x","max_results":1.5})", "max_results",
         "invalid type: floating point `1.5`, expected u64"},
        {"flag of wrong kind", R"({"query":"x","is_regex":1})", "is_regex",
         "invalid type: integer `1`, expected a boolean"},
        {"array form, defaults trail", R"(["x",true])", "", nullptr},
        {"empty array", "[]", "", "invalid length 0, expected struct SearchReq with 5 elements"},
        {"array surplus", R"(["x",false,false,false,5,6])", "", "trailing characters"},
        {"not a record", "true", "", "invalid type: boolean `true`, expected struct SearchReq"},
    };
    for (const auto& c : cases) expect_read<SearchReq>(c);
    // Spaces around the query are kept, and an unknown key is skipped together with its nested
    // value.
    auto r = from_json<SearchReq>(R"({"query":"  x ","unknown":{"a":[1]}})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->query, "  x ");
    EXPECT_FALSE(r->is_regex);
    EXPECT_FALSE(r->case_sensitive);
    EXPECT_FALSE(r->include_hidden);
    EXPECT_EQ(r->max_results, 200u);
    // The reader passes 0 through unchanged, as clamping max_results is left to the search.
    auto arr = from_json<SearchReq>(R"(["x",true,true,true,0])");
    ASSERT_TRUE(arr.has_value());
    EXPECT_TRUE(arr->is_regex && arr->case_sensitive && arr->include_hidden);
    EXPECT_EQ(arr->max_results, 0u);
}

TEST(FsRequests, WriteReadCases) {
    // A hash may be absent from an object but not from an array, where null has to hold its place;
    // `force` may be left off both.
    const ReadCase cases[] = {
        {"path and content", R"({"path":"a","content":""})", "", nullptr},
        {"null hash", R"({"path":"a","content":"","expected_disk_hash":null})", "", nullptr},
        {"no content", R"({"path":"a"})", "", "missing field `content`"},
        {"hash of wrong kind", R"({"path":"a","content":"","expected_disk_hash":5})", "expected_disk_hash",
         "invalid type: integer `5`, expected a string"},
        {"array form without force", R"(["a","c",null])", "", nullptr},
        {"array form without hash", R"(["a","c"])", "",
         "invalid length 2, expected struct WriteFileReq with 4 elements"},
        {"not a record", R"("a")", "", "invalid type: string \"a\", expected struct WriteFileReq"},
    };
    for (const auto& c : cases) expect_read<WriteFileReq>(c);
    auto plain = from_json<WriteFileReq>(R"({"path":"a","content":"x\u0000\n"})");
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(plain->content, std::string("x\0\n", 3));
    EXPECT_FALSE(plain->expected_disk_hash.has_value());
    EXPECT_FALSE(plain->force);
    // The keys come in the reverse of the table order, which shows that objects are matched by
    // name.
    auto full = from_json<WriteFileReq>(R"({"force":true,"expected_disk_hash":"h","content":"c","path":"a"})");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->expected_disk_hash, "h");
    EXPECT_TRUE(full->force);
}

TEST(FsRequests, EntryReadCases) {
    // The same body reads differently: is_dir is required, use_trash defaults to true.
    expect_read<CreateEntryReq>({"create without is_dir", R"({"path":"a"})", "", "missing field `is_dir`"});
    expect_read<CreateEntryReq>(
        {"create array short", R"(["a"])", "", "invalid length 1, expected struct CreateEntryReq with 2 elements"});
    expect_read<CreateEntryReq>(
        {"create not a record", "1", "", "invalid type: integer `1`, expected struct CreateEntryReq"});
    // The inner array lands in the first slot, so the error names `path` even though the body
    // holds no keys.
    expect_read<DeleteEntryReq>(
        {"delete array with wrong element", "[[]]", "path", "invalid type: sequence, expected a string"});
    // The message says 2 elements because it counts the defaulted use_trash too, yet an array of
    // one is accepted further down.
    expect_read<DeleteEntryReq>(
        {"delete array short", "[]", "", "invalid length 0, expected struct DeleteEntryReq with 2 elements"});
    expect_read<DeleteEntryReq>(
        {"delete object kind", "\"p\"", "", "invalid type: string \"p\", expected struct DeleteEntryReq"});
    // The unknown `x` does not count towards the fields, so to_path is still reported as missing.
    expect_read<RenameEntryReq>(
        {"rename without to_path", R"({"from_path":"a","x":1})", "", "missing field `to_path`"});
    expect_read<RenameEntryReq>(
        {"rename array short", R"(["a"])", "", "invalid length 1, expected struct RenameEntryReq with 2 elements"});
    // A repeated key is an error; the second value does not replace the first.
    expect_read<RenameEntryReq>(
        {"rename twice", R"({"from_path":"a","to_path":"b","to_path":"c"})", "", "duplicate field `to_path`"});
    expect_read<RenameEntryReq>(
        {"rename not a record", "null", "", "invalid type: null, expected struct RenameEntryReq"});

    auto create = from_json<CreateEntryReq>(R"({"path":"d","is_dir":true,"extra":null})");
    ASSERT_TRUE(create.has_value());
    EXPECT_TRUE(create->is_dir);
    auto trash = from_json<DeleteEntryReq>(R"({"path":"a"})");
    ASSERT_TRUE(trash.has_value());
    EXPECT_TRUE(trash->use_trash);
    // One element is enough here because use_trash is defaulted, whereas the same body is refused
    // for CreateEntryReq.
    auto trash_array = from_json<DeleteEntryReq>(R"(["a"])");
    ASSERT_TRUE(trash_array.has_value());
    EXPECT_TRUE(trash_array->use_trash);
    auto permanent = from_json<DeleteEntryReq>(R"({"path":"a","use_trash":false})");
    ASSERT_TRUE(permanent.has_value());
    EXPECT_FALSE(permanent->use_trash);
    // Position alone tells source from target: the first element is from_path, the second to_path.
    auto rename = from_json<RenameEntryReq>(R"(["a","b/c"])");
    ASSERT_TRUE(rename.has_value());
    EXPECT_EQ(rename->to_path, "b/c");
}

}  // namespace
}  // namespace lurvik::proto
