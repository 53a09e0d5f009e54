// Diffs of files above the preview limit: every diff route answers with the sides' sizes (and
// lines where counted) instead of their contents and hunks, which weighed three times the file
// on the wire; the file can still be staged, marked reviewed and discarded whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "fs_ops/fs_ops.h"
#include "server/testing/git_route_test.h"

namespace lurvik {
namespace {

using nlohmann::json;
using testing::body_of;
using testing::sh;
using testing::slurp;
using testing::write_file;

// Taken from the constant in fs_ops, so the sizes below follow it when it changes. The limit is
// inclusive: a side of kLimit bytes is still shown, one of kLimit + 1 is not.
constexpr std::uint64_t kLimit = fs_ops::kPreviewLimitBytes;

// Text of `size` bytes in lines of 64 (the last one cut short, without its line feed).
std::string text_of_size(std::uint64_t size, char fill) {
    std::string line(63, fill);
    line += '\n';
    std::string out;
    out.reserve(size);
    while (out.size() + line.size() <= size) out += line;
    // The loop stops before passing `size`, so this count is 0 to 63 and cannot wrap. For 130
    // bytes, two lines make 128 and two fill characters follow; for 128 nothing is added and the
    // text ends in a line feed.
    out.append(size - out.size(), fill);
    return out;
}

// An unfinished last line counts as a line: "a\nb" has one feed but gives 2, "a\n" gives 1 and
// empty text 0.
std::uint64_t lines_in(const std::string& text) {
    const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
    return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

// An answer that is not far smaller than the file it describes failed the point of the limit.
constexpr std::size_t kSmallAnswer = 4096;

class TooLargeDiff : public testing::GitRouteTest {
protected:
    // The query is appended as it stands after `path=`, so it must be empty or begin with '&'.
    std::string diff_target(const std::string& path, const std::string& query) {
        return "/workspaces/" + id() + "/git/diff?path=" + path + query;
    }
    // Every answer fetched through here is also held to kSmallAnswer, so use it only for files
    // expected to be too large. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    json diff(const std::string& path, const std::string& query) {
        auto r = get(diff_target(path, query));
        EXPECT_EQ(r.status, 200u) << r.body.substr(0, 300);
        EXPECT_LT(r.body.size(), kSmallAnswer) << path << query;
        return body_of(r);
    }
    // Line counts are taken as json so that a caller can pass null for a side whose lines are not
    // counted, as distinct from 0 for a side that does not exist.
    static json sizes(std::uint64_t old_size, std::uint64_t new_size, json old_lines, json new_lines) {
        return json{{"limit_bytes", kLimit},
                    {"old_size", old_size},
                    {"new_size", new_size},
                    {"old_lines", old_lines},
                    {"new_lines", new_lines}};
    }
};

TEST_F(TooLargeDiff, EveryDiffRouteAnswersSizesAboveTheLimitAndHunksAtIt) {
    const std::string small = "small\n";
    const std::string above = text_of_size(kLimit + 1, 'a');
    const std::string at = text_of_size(kLimit, 'b');
    write_file(repo() / "modified.txt", small);
    write_file(repo() / "shrunk.txt", above);
    sh(repo(), "git add -A && git commit -qm first");
    // The output ends in a line feed, so the case using it below keeps only the first 40
    // characters, the hash itself.
    const std::string first = sh(repo(), "git rev-parse HEAD");
    write_file(repo() / "modified.txt", above);
    write_file(repo() / "shrunk.txt", small);
    write_file(repo() / "untracked.txt", above);
    write_file(repo() / "at_limit.txt", at);
    write_file(repo() / "staged.txt", above);
    // Only this file enters the index. modified.txt stays unstaged, so its index and HEAD versions
    // are both the 6 bytes of `small`.
    sh(repo(), "git add staged.txt");

    const auto above_lines = lines_in(above);
    struct Case {
        std::string path;
        std::string query;
        json too_large;
    };
    // A side that does not exist has size 0 and 0 lines. That covers new files and also shrunk.txt
    // in the first commit, which has no parent: 0 to kLimit + 1 there, yet kLimit + 1 to 6 bytes
    // in the working tree.
    const std::vector<Case> cases = {
        {"untracked.txt", "", sizes(0, kLimit + 1, 0, above_lines)},
        {"untracked.txt", "&scope=head", sizes(0, kLimit + 1, 0, above_lines)},
        {"modified.txt", "", sizes(small.size(), kLimit + 1, 1, above_lines)},
        {"modified.txt", "&baseline=HEAD", sizes(small.size(), kLimit + 1, 1, above_lines)},
        {"shrunk.txt", "", sizes(kLimit + 1, small.size(), above_lines, 1)},
        {"staged.txt", "&scope=staged", sizes(0, kLimit + 1, 0, above_lines)},
        {"staged.txt", "&scope=head", sizes(0, kLimit + 1, 0, above_lines)},
        {"shrunk.txt", "&commit_sha=" + first.substr(0, 40), sizes(0, kLimit + 1, 0, above_lines)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + c.query);
        const json d = diff(c.path, c.query);
        // The whole object is compared, so a missing or additional field fails as well as a wrong
        // number.
        EXPECT_EQ(d["too_large"], c.too_large);
        EXPECT_EQ(d["hunks"], json::array());
        EXPECT_EQ(d["old_content"], "");
        EXPECT_EQ(d["new_content"], "");
        EXPECT_EQ(d["is_binary"], false);
    }

    // At the limit the diff is shown as before.
    auto r = get(diff_target("at_limit.txt", ""));
    // Fetched without diff(), whose size check does not suit an answer that carries the full
    // content.
    ASSERT_EQ(r.status, 200u);
    const json d = body_of(r);
    EXPECT_TRUE(d["too_large"].is_null());
    // The file is untracked, so all its lines are additions in a single hunk. ASSERT, because the
    // next line indexes it.
    ASSERT_EQ(d["hunks"].size(), 1u);
    EXPECT_EQ(d["hunks"][0]["additions"], lines_in(at));
    EXPECT_EQ(d["new_content"].get<std::string>().size(), kLimit);
}

TEST_F(TooLargeDiff, ABinarySideIsSaidBinaryAndItsLinesUncounted) {
    std::string bytes = text_of_size(kLimit + 10, 'c');
    // The NUL replaces a fill character in the first line, so the size stays kLimit + 10 while the
    // content becomes binary.
    bytes[5] = '\0';
    write_file(repo() / "blob.bin", bytes);
    const json d = diff("blob.bin", "");
    // The absent old side has 0 lines; the binary new side has null.
    EXPECT_EQ(d["too_large"], sizes(0, kLimit + 10, 0, nullptr));
    EXPECT_EQ(d["is_binary"], true);
}

TEST_F(TooLargeDiff, AFileTooLargeToShowIsStagedMarkedReviewedAndDiscardedWhole) {
    write_file(repo() / "keep.txt", "keep\n");
    write_file(repo() / "big.txt", "committed\n");
    sh(repo(), "git add -A && git commit -qm first");
    const std::string above = text_of_size(kLimit + 1, 'd');
    write_file(repo() / "big.txt", above);
    write_file(repo() / "new.txt", above);
    const std::string w = "/workspaces/" + id();

    // What the page offers for it: its diff says too large, and the whole file is acted on.
    EXPECT_FALSE(diff("new.txt", "&scope=head")["too_large"].is_null());
    auto r = post(w + "/git/stage", json{{"paths", {"new.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    // "A" followed by a blank means the working tree has nothing beyond the index: a file staged
    // only in part would show "AM".
    EXPECT_EQ(sh(repo(), "git status --porcelain -- new.txt"), "A  new.txt\n");
    EXPECT_FALSE(diff("new.txt", "&scope=staged")["too_large"].is_null());

    EXPECT_FALSE(diff("big.txt", "&scope=head")["too_large"].is_null());
    // The diff gave no hunks, so there are no hashes to send; the empty list marks the file as a
    // whole.
    r = post(w + "/review/mark", json{{"baseline_ref", "HEAD"},
                                      {"targets", {{{"file_path", "big.txt"}, {"hunk_hashes", json::array()}}}},
                                      {"reviewed", true}});
    ASSERT_EQ(r.status, 200u) << r.body;
    const json overview = body_of(get(w + "/review/overview?baseline=HEAD"));
    const auto& files = overview["files"];
    const auto entry = std::find_if(files.begin(), files.end(), [](const json& f) { return f["path"] == "big.txt"; });
    // Must stop the test here, since the iterator is dereferenced next.
    ASSERT_NE(entry, files.end()) << overview.dump();
    EXPECT_EQ((*entry)["review_state"], "Reviewed");

    r = post(w + "/git/discard", json{{"paths", {"big.txt"}}});
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(slurp(repo() / "big.txt"), "committed\n");
    // big.txt matches HEAD again, and the staged new.txt, not named in the discard, is untouched.
    EXPECT_EQ(sh(repo(), "git status --porcelain"), "A  new.txt\n");
}

}  // namespace
}  // namespace lurvik
