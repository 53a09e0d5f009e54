/*
 * Pins the exact JSON text of the git records and the exact errors of the git requests. The
 * GitRecords tests build values by position, write them with to_json or to_value and compare whole
 * strings, so a renamed, moved or dropped key fails here. The GitRequests tests go the other way:
 * tables of ReadCase rows feed bodies to from_json and check where and how reading fails, followed
 * by direct reads that check the resulting members. Clients depend on both, so a change to an
 * expected string is a change to the protocol.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "protocol/git.h"
#include "protocol/read_case_test_util.h"

namespace lurvik::proto {
namespace {

using namespace git;
using testing::expect_read;
using testing::ReadCase;

// Forty hex digits, the length of a full SHA-1 object name. It is a std::string, which lets the
// expected texts below be joined with +.
const std::string kSha = "0123456789abcdef0123456789abcdef01234567";

TEST(GitRecords, StatusOutsideRepositoryKeepsEveryKey) {
    GitStatusSummary s;
    // Empty optionals must appear as null and empty lists as [], not be left out.
    EXPECT_EQ(to_json(s),
              R"({"is_repo":false,"branch":null,"head_sha":null,"ahead":0,"behind":0,"staged":[],"unstaged":[]})");
}

TEST(GitRecords, StatusGoldenWithRowsOfEveryKind) {
    // The values are chosen to strain the writer: non-ASCII UTF-8 in the branch, the largest
    // unsigned 64-bit number, and a tab, a quote and a backslash in paths.
    GitStatusSummary s{true,
                       "feature/\xc3\xa9t\xc3\xa9",
                       kSha,
                       2,
                       18446744073709551615ull,
                       {{"new name.txt", "old\tname.txt", GitFileStatus::Renamed, 1, 0, true}},
                       {{"a\"b\\c", std::nullopt, GitFileStatus::Modified, 3, 4, false},
                        {"conflict.c", std::nullopt, GitFileStatus::Conflicted, 0, 0, false}}};
    // Raw literals do not process \x escapes, so the UTF-8 bytes sit in ordinary literals between
    // them. Neighbouring literals are joined before + applies. The expected text has the accented
    // letters unescaped, while the tab becomes \t.
    EXPECT_EQ(
        to_json(s),
        R"({"is_repo":true,"branch":"feature/)"
        "\xc3\xa9t\xc3\xa9"
        R"(","head_sha":")" +
            kSha +
            R"(","ahead":2,"behind":18446744073709551615,)"
            R"("staged":[{"path":"new name.txt","old_path":"old\tname.txt","status":"Renamed","additions":1,"deletions":0,"staged":true,"not_present":null}],)"
            R"("unstaged":[{"path":"a\"b\\c","old_path":null,"status":"Modified","additions":3,"deletions":4,"staged":false,"not_present":null},)"
            R"({"path":"conflict.c","old_path":null,"status":"Conflicted","additions":0,"deletions":0,"staged":false,"not_present":null}]})");
}

TEST(GitRecords, DiffGoldenWithLineNumbersByKind) {
    DiffHunk h;
    h.id = "src/a.c#0:" + std::string(64, 'f');
    h.hunk_hash = std::string(64, 'f');
    h.header = "@@ -1,2 +1,2 @@ int main()";
    h.old_start = 1;
    h.old_lines = 2;
    h.new_start = 1;
    h.new_lines = 2;
    h.additions = 1;
    h.deletions = 1;
    h.lines = {{DiffLineKind::Context, 1, 1, "ctx"},
               {DiffLineKind::Deletion, 2, std::nullopt, "old\x01"},
               {DiffLineKind::Addition, std::nullopt, 2, "n\xe2\x82\xac w"}};
    h.patch_text = "--- a/src/a.c\n+++ b/src/a.c\n";
    h.reviewed = true;
    // The two last members are left to their defaults. new_content is empty although the hunk adds
    // a line: writing does not compare contents with hunks.
    FileDiffPayload d{"src/a.c", std::nullopt, "ctx\nold\n", "", false, {h}, std::nullopt};
    // The piece with the header uses the delimiter j because "main()" followed by a quote would
    // end a plain R"( literal early.
    EXPECT_EQ(
        to_json(d),
        R"({"path":"src/a.c","old_path":null,"old_content":"ctx\nold\n","new_content":"","is_binary":false,"hunks":[)"
        R"({"id":"src/a.c#0:)" +
            std::string(64, 'f') + R"(","hunk_hash":")" + std::string(64, 'f') +
            R"j(","header":"@@ -1,2 +1,2 @@ int main()","old_start":1,"old_lines":2,"new_start":1,"new_lines":2,)j"
            R"("additions":1,"deletions":1,"lines":[)"
            R"({"kind":"Context","old_lineno":1,"new_lineno":1,"content":"ctx"},)"
            R"({"kind":"Deletion","old_lineno":2,"new_lineno":null,"content":"old\u0001"},)"
            R"({"kind":"Addition","old_lineno":null,"new_lineno":2,"content":"n)"
            "\xe2\x82\xac"
            R"( w"}],)"
            R"("patch_text":"--- a/src/a.c\n+++ b/src/a.c\n","reviewed":true}],"too_large":null,"is_submodule":false,"not_present":null})");
}

TEST(GitRecords, TooLargeDiffCarriesSizesAndLinesCounted) {
    // Only the new side exceeds the limit of 12, and only its lines are counted, so old_lines is
    // null beside a new_lines of 2.
    FileDiffPayload d{"big.txt", std::nullopt, "", "", false, {}, DiffTooLarge{12, 3, 13, std::nullopt, 2}};
    EXPECT_EQ(to_json(d), R"({"path":"big.txt","old_path":null,"old_content":"","new_content":"","is_binary":false,)"
                          R"("hunks":[],"too_large":{"limit_bytes":12,"old_size":3,"new_size":13,"old_lines":null,)"
                          R"("new_lines":2},"is_submodule":false,"not_present":null})");
}

TEST(GitRecords, GraphNodeKeyOrderAndNegativeTime) {
    // A merge commit in lane 1: its first parent lies in lane 0, its second in lane 2 with
    // is_merge set. The negative time and the quotes and newlines in the message check number and
    // string output.
    CommitGraphNode n{
        kSha,
        "0123456",
        "fix: \"x\"",
        "fix: \"x\"\n\nbody",
        "J\xc3\xb6rg",
        "j@x.org",
        -1500,
        {"p1", "p2"},
        1,
        3,
        {{1, 0, "p1", 3, false}, {1, 2, "p2", 5, true}},
        {{"HEAD -> main", GitRefKind::Head}, {"origin/main", GitRefKind::RemoteBranch}, {"v1", GitRefKind::Tag}}};
    // Kept in a variable because the same text must appear unchanged inside the graph reply and
    // the commit detail below.
    const std::string node_json =
        R"({"sha":")" + kSha +
        R"(","short_sha":"0123456","summary":"fix: \"x\"","message":"fix: \"x\"\n\nbody",)"
        R"("author_name":"J)"
        "\xc3\xb6"
        R"(rg","author_email":"j@x.org","timestamp_ms":-1500,"parent_shas":["p1","p2"],)"
        R"("lane":1,"color_index":3,"edges":[{"from_lane":1,"to_lane":0,"parent_sha":"p1","color_index":3,"is_merge":false},)"
        R"({"from_lane":1,"to_lane":2,"parent_sha":"p2","color_index":5,"is_merge":true}],)"
        R"("refs":[{"name":"HEAD -> main","kind":"Head"},{"name":"origin/main","kind":"RemoteBranch"},{"name":"v1","kind":"Tag"}]})";
    EXPECT_EQ(to_json(n), node_json);
    EXPECT_EQ(to_json(CommitGraphResp{{n}, 3}), R"({"nodes":[)" + node_json + R"(],"max_lanes":3})");
    CommitDetail detail{n, {{"x", std::nullopt, GitFileStatus::Added, 1, 0, false}}};
    EXPECT_EQ(
        to_json(detail),
        R"({"node":)" + node_json +
            R"(,"files":[{"path":"x","old_path":null,"status":"Added","additions":1,"deletions":0,"staged":false,"not_present":null}]})");
}

TEST(GitRecords, RefsWorktreesAndReplies) {
    // short_sha takes plain words and, in the next case, an empty string. The j delimiter is
    // needed because the label ends in a parenthesis followed by a quote.
    EXPECT_EQ(to_json(GitRefOption{"HEAD~1", "HEAD~1 (Previous Commit)", GitRefKind::Head, "unborn"}),
              R"j({"name":"HEAD~1","label":"HEAD~1 (Previous Commit)","kind":"Head","short_sha":"unborn"})j");
    EXPECT_EQ(to_json(GitRefOption{"dev", "dev", GitRefKind::LocalBranch, ""}),
              R"({"name":"dev","label":"dev","kind":"LocalBranch","short_sha":""})");
    GitWorktreeEntry w{"wt", "/r/wt", std::nullopt, kSha, false, std::nullopt};
    EXPECT_EQ(to_json(w), R"({"name":"wt","root_path":"/r/wt","branch":null,"head_sha":")" + kSha +
                              R"(","is_main":false,"registered_workspace_id":null})");
    // Agent tools get worktrees as values, keys sorted by byte.
    EXPECT_EQ(to_value(w).dump(),
              R"({"branch":null,"head_sha":")" + kSha +
                  R"(","is_main":false,"name":"wt","registered_workspace_id":null,"root_path":"/r/wt"})");
    // The old content is known but the file is gone, so new_disk_hash is null.
    EXPECT_EQ(to_json(HunkActionResp{"old\n", std::nullopt}), R"({"previous_content":"old\n","new_disk_hash":null})");
    EXPECT_EQ(to_json(CommitResp{kSha}), R"({"sha":")" + kSha + R"("})");
}

TEST(GitRecords, StatusPlainText) {
    // These texts are hashed for files without hunks, so changing one changes such hashes.
    EXPECT_EQ(status_text(GitFileStatus::Deleted), "Deleted");
    EXPECT_EQ(status_text(GitFileStatus::Untracked), "Untracked");
    EXPECT_EQ(to_value(GitFileStatus::Conflicted), "Conflicted");
}

TEST(GitRequests, HunkActionReadCases) {
    // A row holds a label, the body, the path of the value at fault and the expected message;
    // nullptr stands for a body that reads well. An empty path means the fault lies with the whole
    // record, as for a missing key.
    const ReadCase cases[] = {
        {"all fields", R"({"path":"a","hunk_patch":"p","action":"Discard"})", "", nullptr},
        {"only action names path", R"({"action":"Stage"})", "", "missing field `path`"},
        {"path and action name hunk_patch", R"({"path":"a","action":"Stage"})", "", "missing field `hunk_patch`"},
        {"case-sensitive action", R"({"path":"a","hunk_patch":"p","action":"stage"})", "action",
         "unknown variant `stage`, expected one of `Stage`, `Unstage`, `Discard`"},
        {"action not a string", R"({"path":"a","hunk_patch":"p","action":1})", "action",
         "invalid type: integer `1`, expected variant identifier"},
        {"action as object", R"({"path":"a","hunk_patch":"p","action":{"Stage":null}})", "action",
         "invalid type: map, expected variant identifier"},
        {"body not a record", R"("Stage")", "", "invalid type: string \"Stage\", expected struct HunkActionReq"},
        {"array form", R"(["a","p","Unstage"])", "", nullptr},
        {"array form too short", R"(["a","p"])", "", "invalid length 2, expected struct HunkActionReq with 3 elements"},
    };
    for (const auto& c : cases) expect_read<HunkActionReq>(c);
    auto r = from_json<HunkActionReq>(R"({"x":[{}],"action":"Unstage","hunk_patch":"@@\n","path":"d/\u00e9"})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->path, "d/\xc3\xa9");
    EXPECT_EQ(r->hunk_patch, "@@\n");
    EXPECT_EQ(r->action, HunkActionKind::Unstage);
}

TEST(GitRequests, CommitReadCases) {
    // A repeated key is an error, not a case of the last one winning. In the array form ["m"] is
    // enough because amend has a default, but a third element is refused.
    const ReadCase cases[] = {
        {"only amend", R"({"amend":true})", "", "missing field `message`"},
        {"message twice", R"({"message":"a","message":"b"})", "", "duplicate field `message`"},
        {"amend of wrong kind", R"({"message":"a","amend":"yes"})", "amend",
         "invalid type: string \"yes\", expected a boolean"},
        {"body not a record", "7", "", "invalid type: integer `7`, expected struct CommitReq"},
        {"array with default", R"(["m"])", "", nullptr},
        {"array surplus", R"(["m",true,1])", "", "trailing characters"},
    };
    for (const auto& c : cases) expect_read<CommitReq>(c);
    // An absent amend must read as false: reading it as true would rewrite the previous commit.
    auto only_message = from_json<CommitReq>(R"({"message":"m"})");
    ASSERT_TRUE(only_message.has_value());
    EXPECT_FALSE(only_message->amend);
    auto amend = from_json<CommitReq>(R"({"message":"m","amend":true})");
    ASSERT_TRUE(amend.has_value());
    EXPECT_TRUE(amend->amend);
}

TEST(GitRequests, PathListReadCases) {
    // The path can point into a list: paths[1] is the second element, counted from 0.
    const ReadCase cases[] = {
        {"empty list", R"({"paths":[]})", "", nullptr},
        {"empty object", "{}", "", "missing field `paths`"},
        {"element of wrong kind", R"({"paths":["a",null]})", "paths[1]", "invalid type: null, expected a string"},
        {"list of wrong kind", R"({"paths":"a"})", "paths", "invalid type: string \"a\", expected a sequence"},
    };
    // Both types can share these rows because none of the messages names the struct.
    for (const auto& c : cases) {
        expect_read<StageFilesReq>(c);
        expect_read<DiscardFilesReq>(c);
    }
    // These messages do name the struct, so the two types are checked apart. The wording is "1
    // element" here and "3 elements" for HunkActionReq.
    EXPECT_EQ(from_json<StageFilesReq>("[]").error().message,
              "invalid length 0, expected struct StageFilesReq with 1 element");
    EXPECT_EQ(from_json<DiscardFilesReq>("null").error().message,
              "invalid type: null, expected struct DiscardFilesReq");
    // A space and a slash inside a path are plain characters; order is kept.
    auto r = from_json<StageFilesReq>(R"({"paths":["a b","c/d"]})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->paths, (std::vector<std::string>{"a b", "c/d"}));
}

}  // namespace
}  // namespace lurvik::proto
