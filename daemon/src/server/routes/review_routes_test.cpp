// The git read and review routes through the HTTP service, on repositories made with the git
// CLI: status, file diffs in each mode with their reviewed flags, marks and notes with the
// events they announce.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "server/testing/test_daemon.h"
#include "testing/engine_test_support.h"

namespace lurvik {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TestDaemon;
using testing::sh;
using verb = boost::beast::http::verb;

// Lines "1".."20"; the index changes line 2, the working tree also line 18, so the three
// diff modes each see different hunks.
class ReviewRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        repo = tmp.path() / "repo";
        fs::create_directories(repo);
        sh(repo,
           "git init -q -b main && seq 1 20 > a.txt && echo b > b.txt && git add . && git commit -qm init && "
           "sed -i 's/^2$/two/' a.txt && git add a.txt && sed -i 's/^18$/eighteen/' a.txt && "
           "echo b2 >> b.txt && mkdir -p new && echo fresh > new/c.txt");
        head_sha = sh(repo, "git rev-parse HEAD");
        // Drops the line feed that rev-parse prints, so the SHA can be compared and put into a
        // query.
        head_sha.pop_back();
        auto r = server.post("/api/v1/workspaces", json{{"root_path", repo.string()}}.dump());
        EXPECT_EQ(r.status, 200u) << r.body;
        id = r.json()["id"];
        base = "/api/v1/workspaces/" + id;
    }

    // Per hunk, the added lines joined with ',', then ":R" when marked reviewed.
    static std::vector<std::string> hunk_summary(const json& payload) {
        std::vector<std::string> out;
        for (const auto& h : payload["hunks"]) {
            std::string s;
            for (const auto& l : h["lines"])
                if (l["kind"] == "Addition") s += (s.empty() ? "" : ",") + l["content"].get<std::string>();
            if (h["reviewed"] == true) s += ":R";
            out.push_back(s);
        }
        return out;
    }

    // The query is appended as it is, so a caller includes the leading '?'.
    json overview(const std::string& query = "") {
        auto r = server.get(base + "/review/overview" + query);
        EXPECT_EQ(r.status, 200u) << r.body;
        return r.json();
    }

    // The pointer leads into the JSON passed in and is good only as long as that lives. Callers
    // that pass a temporary use the result within the same expression. A null result means the
    // file is not in the overview, which one test checks for.
    static const json* file_entry(const json& ov, const std::string& path) {
        for (const auto& f : ov["files"])
            if (f["path"] == path) return &f;
        return nullptr;
    }

    // Members are built in this order and destroyed in reverse: the folder outlives the server
    // that works in it, and the clock exists before the server is given it.
    testing::TempDir tmp;
    fs::path repo;
    std::string head_sha;
    // Time stands still until a test sets it, so the milliseconds stored in notes can be compared
    // exactly.
    std::shared_ptr<testing::ManualWallClock> clock = std::make_shared<testing::ManualWallClock>(1'700'000'000'000);
    TestDaemon server{testing::with_wall_clock(clock)};
    std::string id;
    std::string base;
};

TEST_F(ReviewRoutes, StatusAnswersTheEngineSummary) {
    auto r = server.get(base + "/git/status");
    ASSERT_EQ(r.status, 200u) << r.body;
    json s = r.json();
    EXPECT_EQ(s["is_repo"], true);
    EXPECT_EQ(s["branch"], "main");
    EXPECT_EQ(s["head_sha"], head_sha);
    ASSERT_EQ(s["staged"].size(), 1u);
    EXPECT_EQ(s["staged"][0]["path"], "a.txt");
    std::vector<std::string> unstaged;
    for (auto& f : s["unstaged"])
        unstaged.push_back(f["path"].get<std::string>() + " " + f["status"].get<std::string>());
    // The untracked file is named itself, where git's short status would by default show just the
    // folder new/.
    EXPECT_EQ(unstaged, (std::vector<std::string>{"a.txt Modified", "b.txt Modified", "new/c.txt Untracked"}));

    // A registered folder outside any repository is no failure.
    fs::create_directories(tmp.path() / "plain");
    const std::string plain =
        server.post("/api/v1/workspaces", json{{"root_path", (tmp.path() / "plain").string()}}.dump()).json()["id"];
    // Status reports a folder without a repository as a normal answer with is_repo false, while
    // the diff route below refuses the same folder with a 400.
    r = server.get("/api/v1/workspaces/" + plain + "/git/status");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ(r.json()["is_repo"], false);
    r = server.get("/api/v1/workspaces/" + plain + "/git/diff?path=a.txt");
    EXPECT_EQ(r.status, 400u);
    // rfind from position 0 tests for a prefix; the path that follows differs from run to run.
    EXPECT_EQ(r.error().rfind("not a git repository at '", 0), 0u) << r.body;
}

TEST_F(ReviewRoutes, UnknownWorkspaceIsNotFoundOnEveryRoute) {
    for (const std::string suffix : {"/git/status", "/git/diff?path=a.txt", "/review/overview", "/review/notes"}) {
        auto r = server.get("/api/v1/workspaces/nope" + suffix);
        EXPECT_EQ(r.status, 404u) << suffix;
        EXPECT_EQ(r.json()["code"], "not_found") << suffix;
        EXPECT_EQ(r.error(), "workspace not found: nope") << suffix;
    }
    // Subscribed before the posts, so an event sent by either of them would be found by the drain
    // below.
    auto rx = server.state.event_bus->receiver();
    // Both bodies are ones the routes accept for a known workspace, so the 404 is due to the id
    // alone.
    for (const auto& [suffix, body] : std::vector<std::pair<std::string, std::string>>{
             {"/review/mark", R"({"baseline_ref":"HEAD","targets":[],"reviewed":true})"},
             {"/review/notes", R"({"file_path":"a.txt","line_number":1,"body":"x"})"}}) {
        auto r = server.post("/api/v1/workspaces/nope" + suffix, body);
        EXPECT_EQ(r.status, 404u) << suffix;
        EXPECT_EQ(r.error(), "workspace not found: nope") << suffix;
    }
    EXPECT_TRUE(testing::drain_events(rx).empty()) << "no event after a failure";
}

TEST_F(ReviewRoutes, DiffModeFollowsTheQueryAndFlagsReviewedHunks) {
    // Mark the head-mode hunk of line 18 under "HEAD".
    json ov = overview();
    const json* a = file_entry(ov, "a.txt");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ((*a)["hunk_hashes"].size(), 2u);
    const std::string h18 = (*a)["hunk_hashes"][1];
    auto marked =
        server.post(base + "/review/mark", json{{"baseline_ref", "HEAD"},
                                                {"targets", {{{"file_path", "a.txt"}, {"hunk_hashes", {h18}}}}},
                                                {"reviewed", true}}
                                               .dump());
    ASSERT_EQ(marked.status, 200u) << marked.body;

    struct Case {
        std::string query;
        std::vector<std::string> hunks;
    };
    // Together the rows fix which parameter decides: commit_sha first, then a recognised scope,
    // then staged, then baseline, and with none of them the index against the working tree. main
    // names the same commit as HEAD, so its hunks are the same and only the marks differ. The
    // commit has no parent, so its diff is one hunk adding all twenty lines. An untracked file has
    // nothing staged, hence the empty list.
    const std::vector<Case> cases{
        {"path=a.txt", {"eighteen:R"}},  // index against working tree; same hunk identity as in head mode
        {"path=a.txt&staged=true", {"two"}},
        {"path=a.txt&staged=false", {"eighteen:R"}},
        {"path=a.txt&scope=head", {"two", "eighteen:R"}},
        {"path=a.txt&scope=staged&staged=false", {"two"}},    // scope wins over staged
        {"path=a.txt&scope=Staged", {"eighteen:R"}},          // scope is case-sensitive
        {"path=a.txt&staged=true&baseline=HEAD", {"two"}},    // staged wins over baseline
        {"path=a.txt&baseline=HEAD", {"two", "eighteen:R"}},  // a baseline alone selects head mode
        {"path=a.txt&baseline=", {"two", "eighteen"}},        // empty baseline: HEAD's tree, marks under ""
        {"path=a.txt&baseline=main", {"two", "eighteen"}},    // marks are read under the text given
        {"path=a.txt&commit_sha=" + head_sha + "&scope=workdir",
         {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20"}},  // the commit wins over every mode
        {"path=new%2Fc.txt", {"fresh"}},
        {"path=new/c.txt&staged=true", {}},
    };
    for (const auto& c : cases) {
        auto r = server.get(base + "/git/diff?" + c.query);
        ASSERT_EQ(r.status, 200u) << c.query << ": " << r.body;
        EXPECT_EQ(hunk_summary(r.json()), c.hunks) << c.query;
    }
    auto r = server.get(base + "/git/diff?path=a.txt");
    // The hash was taken from the head-mode overview and is found again in the diff against the
    // index, which is why one mark shows in both modes.
    EXPECT_EQ(r.json()["hunks"][0]["hunk_hash"], h18);
    EXPECT_EQ(r.json()["path"], "a.txt");
}

// The row with the unknown workspace "nope" shows the order: its malformed query gets a 400, where
// a well-formed one would get the 404 of the lookup.
TEST_F(ReviewRoutes, DiffQueryRefusalsComeBeforeTheLookup) {
    struct Case {
        std::string target;
        unsigned status;
        std::string message_start;
    };
    // A missing or repeated path and a staged value of "yes" or nothing fail while the query is
    // read. The bad commit_sha passes that step and is refused with a message of its own.
    for (const auto& c : {
             Case{base + "/git/diff", 400, "Failed to deserialize query string: "},
             Case{base + "/git/diff?path=a.txt&staged=yes", 400, "Failed to deserialize query string: "},
             Case{base + "/git/diff?path=a.txt&staged=", 400, "Failed to deserialize query string: "},
             Case{base + "/git/diff?path=a.txt&path=b.txt", 400, "Failed to deserialize query string: "},
             Case{"/api/v1/workspaces/nope/git/diff?staged=yes", 400, "Failed to deserialize query string: "},
             Case{base + "/git/diff?path=a.txt&commit_sha=xyz", 400, "invalid commit sha: xyz"},
         }) {
        auto r = server.get(c.target);
        EXPECT_EQ(r.status, c.status) << c.target << ": " << r.body;
        // A refusal may come as plain text or as a JSON object with an error field; the first
        // character decides which of the two is compared.
        const std::string text = r.status == 400 && r.body.front() == '{' ? r.error() : r.body;
        EXPECT_EQ(text.rfind(c.message_start, 0), 0u) << c.target << ": " << r.body;
    }
}

TEST_F(ReviewRoutes, OverviewBaselineIsTheTextAsSent) {
    json ov = overview();
    EXPECT_EQ(ov["baseline_ref"], "HEAD");
    EXPECT_EQ(ov["total_files"], 3);
    // Two hunks in a.txt, one in b.txt and one in new/c.txt.
    EXPECT_EQ(ov["total_hunks"], 4);
    json empty = overview("?baseline=");
    EXPECT_EQ(empty["baseline_ref"], "");
    EXPECT_EQ(empty["total_hunks"], 4) << "the empty baseline compares against HEAD";
    // A repeated parameter is refused, not settled by taking the first or the last value.
    EXPECT_EQ(server.get(base + "/review/overview?baseline=a&baseline=b").status, 400u);

    fs::create_directories(tmp.path() / "plain");
    const std::string plain =
        server.post("/api/v1/workspaces", json{{"root_path", (tmp.path() / "plain").string()}}.dump()).json()["id"];
    auto r = server.get("/api/v1/workspaces/" + plain + "/review/overview");
    ASSERT_EQ(r.status, 200u);
    // Outside a repository the overview is an empty one, not an error, and its lists are empty
    // arrays and not null.
    EXPECT_EQ(r.json()["total_files"], 0);
    EXPECT_EQ(r.json()["files"], json::array());
    EXPECT_EQ(r.json()["modules"], json::array());
}

TEST_F(ReviewRoutes, MarkAndUnmarkAnnounceTheChangeBeforeAnswering) {
    // An empty hunk_hashes list stands for the whole file: marking with it covers both hunks of
    // a.txt, as the count of 2 below shows.
    const std::string mark_all_a =
        R"({"baseline_ref":"HEAD","targets":[{"file_path":"a.txt","hunk_hashes":[]}],"reviewed":true})";
    // A mark under another baseline must survive the unmark under "HEAD".
    ASSERT_EQ(server
                  .post(base + "/review/mark",
                        R"({"baseline_ref":"main","targets":[{"file_path":"a.txt","hunk_hashes":[]}],"reviewed":true})")
                  .status,
              200u);
    // Subscribed after the mark under "main", so that the event of that mark is not counted with
    // those that follow.
    auto rx = server.state.event_bus->receiver();

    auto r = server.post(base + "/review/mark", mark_all_a);
    ASSERT_EQ(r.status, 200u) << r.body;
    // The event is on the bus by the time the reply arrives.
    auto events = testing::drain_events(rx);
    // One request gives one event, however many hunks it marks, and its file_path is null even
    // when a single file was named.
    const json state_changed = {{"workspace_id", id},
                                {"event", {{"type", "ReviewStateChanged"}, {"payload", {{"file_path", nullptr}}}}}};
    EXPECT_EQ(events, std::vector<json>{state_changed});
    json after = r.json();
    EXPECT_EQ(after["baseline_ref"], "HEAD");
    EXPECT_EQ((*file_entry(after, "a.txt"))["review_state"], "Reviewed");
    EXPECT_EQ((*file_entry(after, "a.txt"))["reviewed_hunks"], 2);
    EXPECT_EQ((*file_entry(after, "b.txt"))["review_state"], "Unreviewed");
    // Of the three changed files only a.txt has all its hunks marked.
    EXPECT_EQ(after["reviewed_files"], 1);
    EXPECT_EQ(overview(), after) << "the answer is the recomputed overview";

    // A file without changes and an empty target list store nothing, yet still announce.
    r = server.post(
        base + "/review/mark",
        R"({"baseline_ref":"HEAD","targets":[{"file_path":"clean.txt","hunk_hashes":[]}],"reviewed":true})");
    EXPECT_EQ(r.status, 200u);
    r = server.post(base + "/review/mark", R"({"baseline_ref":"HEAD","targets":[],"reviewed":false})");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.json(), after);
    // Two posts, two events, although the overview stayed the same: the event follows an accepted
    // request, not a change in what is stored.
    EXPECT_EQ(testing::drain_events(rx), (std::vector<json>{state_changed, state_changed}));

    // Unmarking with no hashes removes every mark of the file under that baseline only.
    r = server.post(base + "/review/mark",
                    R"({"baseline_ref":"HEAD","targets":[{"file_path":"a.txt","hunk_hashes":[]}],"reviewed":false})");
    ASSERT_EQ(r.status, 200u);
    EXPECT_EQ((*file_entry(r.json(), "a.txt"))["review_state"], "Unreviewed");
    EXPECT_EQ(r.json()["reviewed_hunks"], 0);
    EXPECT_EQ(testing::drain_events(rx), std::vector<json>{state_changed});
    // Marks are kept apart by the text of the baseline, so the one stored under "main" at the
    // start is still there.
    EXPECT_EQ((*file_entry(overview("?baseline=main"), "a.txt"))["review_state"], "Reviewed");

    // A hash that is not among the file's hunks is stored and counts once such a hunk exists.
    const std::string b_hash = (*file_entry(overview(), "b.txt"))["hunk_hashes"][0];
    // Undoing the change takes b.txt out of the overview while its hash is kept in b_hash. The
    // mark is then stored for a file without hunks, and appending the same line again brings back
    // a hunk with the same hash, which counts as reviewed at once.
    sh(repo, "git checkout -q -- b.txt");
    r = server.post(base + "/review/mark", json{{"baseline_ref", "HEAD"},
                                                {"targets", {{{"file_path", "b.txt"}, {"hunk_hashes", {b_hash}}}}},
                                                {"reviewed", true}}
                                               .dump());
    EXPECT_EQ(file_entry(r.json(), "b.txt"), nullptr);
    sh(repo, "echo b2 >> b.txt");
    EXPECT_EQ((*file_entry(overview(), "b.txt"))["review_state"], "Reviewed");

    // Refused bodies change nothing and announce nothing.
    testing::drain_events(rx);
    // Well-formed JSON that lacks required fields gets a 422; text that is not JSON gets a 400.
    EXPECT_EQ(server.post(base + "/review/mark", R"({"baseline_ref":"HEAD"})").status, 422u);
    EXPECT_EQ(server.post(base + "/review/mark", "not json").status, 400u);
    EXPECT_TRUE(testing::drain_events(rx).empty());
}

// A note's line is taken up to the file's last line (as an editor counts lines); a path that names
// no file of the workspace (deleted since, a link, a folder) has no end to check.
TEST_F(ReviewRoutes, NoteLinesBeyondTheFilesEndAreRefused) {
    // two.txt ends without a line feed and still has 2 lines; an empty file counts as 1 line, so
    // that a note can be put on it.
    sh(repo, "printf 'x\\ny' > two.txt && : > empty.txt && ln -s a.txt link.txt");
    struct Case {
        std::string path;
        int line;
        std::string refusal;  // empty when added
    };
    const Case cases[] = {
        {"a.txt", 20, ""},
        {"a.txt", 21, "line 21 is beyond the end of a.txt (20 lines)"},
        {"/a.txt", 99999, "line 99999 is beyond the end of a.txt (20 lines)"},
        {"two.txt", 2, ""},
        {"two.txt", 3, "line 3 is beyond the end of two.txt (2 lines)"},
        {"empty.txt", 1, ""},
        {"empty.txt", 2, "line 2 is beyond the end of empty.txt (1 line)"},
        {"gone.txt", 500, ""},
        {"new", 7, ""},
        // A link within the workspace is read as the file it leads to.
        {"link.txt", 20, ""},
        {"link.txt", 500, "line 500 is beyond the end of link.txt (20 lines)"},
    };
    for (const auto& c : cases) {
        auto r = server.post(base + "/review/notes",
                             json{{"file_path", c.path}, {"line_number", c.line}, {"body", "b"}}.dump());
        if (c.refusal.empty()) {
            EXPECT_EQ(r.status, 200u) << c.path << ":" << c.line << " " << r.body;
        } else {
            EXPECT_EQ(r.status, 400u) << c.path << ":" << c.line << " " << r.body;
            // Compared whole, which also covers the singular "1 line" for the empty file.
            EXPECT_EQ(r.error(), c.refusal);
        }
    }
}

TEST_F(ReviewRoutes, NotesLifecycleWithEventsAndErrors) {
    auto rx = server.state.event_bus->receiver();
    // Unlike the event for review marks, this one carries the path of the note that changed, in
    // its stored form without leading slashes.
    auto notes_changed = [&](const json& path) {
        return json{{"workspace_id", id},
                    {"event", {{"type", "ReviewNotesChanged"}, {"payload", {{"file_path", path}}}}}};
    };

    // Create: path stripped of leading '/' (white space is part of a name), line 0 stored as 1.
    auto r = server.post(
        base + "/review/notes",
        R"({"file_path":"//src/x.rs","line_number":0,"body":" look here ","code_snippet":"fn x","hunk_hash":"h1"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    json first = r.json();
    // src/x.rs is not in the repository, so its line is not checked against a file's end.
    EXPECT_EQ(first["file_path"], "src/x.rs");
    EXPECT_EQ(first["line_number"], 1);
    EXPECT_EQ(first["body"], "look here");
    EXPECT_EQ(first["status"], "Open");
    EXPECT_EQ(first["resolution_note"], nullptr);
    EXPECT_EQ(first["hunk_hash"], "h1");
    EXPECT_EQ(first["workspace_id"], id);
    EXPECT_EQ(first["created_at_ms"], 1'700'000'000'000);
    EXPECT_EQ(first["updated_at_ms"], 1'700'000'000'000);
    EXPECT_EQ(testing::drain_events(rx), std::vector<json>{notes_changed("src/x.rs")});
    // Kept as a copy because r is overwritten by later replies; the rest of the test works on this
    // note.
    const std::string note_id = first["id"];

    json second =
        server.post(base + "/review/notes", R"({"file_path":"a.txt","line_number":3,"body":"second"})").json();
    json third = server.post(base + "/review/notes", R"({"file_path":"a.txt","line_number":2,"body":"third"})").json();
    // Empties the receiver of these two creations, so the next drain counts only the changes made
    // further down.
    testing::drain_events(rx);

    // Refusals: the body is tested before the path.
    struct Refusal {
        std::string body;
        unsigned status;
        std::string message;
    };
    // The first body is wrong in both fields and gets the message about the note's text, which
    // shows the order of the checks. "//" is empty once its slashes are stripped. Line -1 is
    // refused as the body is read, where 0 was accepted and stored as 1; only its status is
    // compared.
    for (const auto& c :
         {Refusal{R"({"file_path":"","line_number":1,"body":"  "})", 400, "review note body cannot be empty"},
          Refusal{R"({"file_path":"//","line_number":1,"body":"x"})", 400, "file_path cannot be empty"},
          Refusal{R"({"file_path":"a","line_number":-1,"body":"x"})", 422, ""}}) {
        r = server.post(base + "/review/notes", c.body);
        EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
        if (!c.message.empty()) {
            EXPECT_EQ(r.error(), c.message) << c.body;
        }
    }

    // Listing: ordered by path then line; filters exact.
    auto bodies = [&](const std::string& query) {
        auto reply = server.get(base + "/review/notes" + query);
        EXPECT_EQ(reply.status, 200u) << query;
        std::vector<std::string> out;
        for (auto& n : reply.json()) out.push_back(n["body"]);
        return out;
    };
    EXPECT_EQ(bodies(""), (std::vector<std::string>{"third", "second", "look here"}));

    // Change: only what is given, plus the time; announced with the note's path.
    clock->set(1'700'000'000'005);
    r = server.send(verb::patch, base + "/review/notes/" + note_id, R"({"status":"Resolved"})");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json()["status"], "Resolved");
    EXPECT_EQ(r.json()["body"], "look here");
    EXPECT_EQ(r.json()["resolution_note"], nullptr);
    // The time of the change comes from the clock, moved on by 5 ms, while the time of creation
    // stays.
    EXPECT_EQ(r.json()["updated_at_ms"], 1'700'000'000'005);
    EXPECT_EQ(r.json()["created_at_ms"], 1'700'000'000'000);
    // An empty change is accepted and keeps the fields as they are, yet it is announced like the
    // others: it is one of the three events expected below.
    r = server.send(verb::patch, base + "/review/notes/" + note_id, "{}");
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json()["status"], "Resolved");
    r = server.send(verb::patch, base + "/review/notes/" + note_id, R"({"resolution_note":"  done  ","body":"fixed"})");
    // Trimmed at both ends, as the note's body is on creation.
    EXPECT_EQ(r.json()["resolution_note"], "done");
    EXPECT_EQ(r.json()["body"], "fixed");
    EXPECT_EQ(testing::drain_events(rx), std::vector<json>(3, notes_changed("src/x.rs")));

    // The status filter takes "open" as well as "Resolved", but "OPEN" is not recognised. An
    // unrecognised or empty status lists all three notes instead of failing.
    EXPECT_EQ(bodies("?status=open"), (std::vector<std::string>{"third", "second"}));
    EXPECT_EQ(bodies("?status=Resolved"), std::vector<std::string>{"fixed"});
    EXPECT_EQ(bodies("?status=OPEN").size(), 3u);
    EXPECT_EQ(bodies("?status=").size(), 3u);
    EXPECT_EQ(bodies("?file_path=a.txt"), (std::vector<std::string>{"third", "second"}));
    EXPECT_TRUE(bodies("?file_path=%2Fa.txt").empty()) << "the path filter compares exactly";
    // An empty path is a filter that matches no note, unlike an empty status, which filters
    // nothing.
    EXPECT_TRUE(bodies("?file_path=").empty());
    // Both filters must hold, and the only note on src/x.rs is resolved by now.
    EXPECT_EQ(bodies("?status=open&file_path=src%2Fx.rs").size(), 0u);

    // Refused changes leave the note as it was and announce nothing.
    r = server.send(verb::patch, base + "/review/notes/" + note_id, R"({"body":"   "})");
    EXPECT_EQ(r.status, 400u);
    EXPECT_EQ(r.error(), "review note body cannot be empty");
    r = server.send(verb::patch, base + "/review/notes/" + note_id, R"({"status":"Closed"})");
    // A status outside the two known ones fails while the body is read, hence 422; a blank note
    // text is read and then refused with a 400.
    EXPECT_EQ(r.status, 422u);
    EXPECT_NE(r.body.find("unknown variant `Closed`, expected `Open` or `Resolved`"), std::string::npos) << r.body;
    // Read straight from the store, so the check does not depend on the routes under test.
    EXPECT_EQ(server.state.review_store->get_review_note(note_id)->body, "fixed");

    // Another workspace's id (even an unregistered one) does not reach the note.
    for (const std::string ws : {"elsewhere", "nope"}) {
        // These ids were not registered, yet the message is about the note and not about an
        // unknown workspace. The note does exist, which sets this answer apart from the one for
        // the id "missing" below.
        const std::string target = "/api/v1/workspaces/" + ws + "/review/notes/" + note_id;
        for (auto method : {verb::patch, verb::delete_}) {
            r = server.send(method, target, method == verb::patch ? R"({"body":"hijack"})" : "");
            EXPECT_EQ(r.status, 404u) << ws;
            EXPECT_EQ(r.error(), "review note not found in workspace: " + note_id) << ws;
        }
    }
    r = server.send(verb::patch, base + "/review/notes/missing", "{}");
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.error(), "review note not found: missing");
    // Covers each refused request since the last drain: the two bad changes, the four through
    // other workspaces and the one for a missing note.
    EXPECT_TRUE(testing::drain_events(rx).empty());

    // Delete: announced once; a second delete finds nothing.
    r = server.send(verb::delete_, base + "/review/notes/" + note_id);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.body, R"({"deleted":true})");
    // The event still names the path of the note, although the note is gone by then.
    EXPECT_EQ(testing::drain_events(rx), std::vector<json>{notes_changed("src/x.rs")});
    r = server.send(verb::delete_, base + "/review/notes/" + note_id);
    EXPECT_EQ(r.status, 404u);
    EXPECT_EQ(r.error(), "review note not found: " + note_id);
    EXPECT_TRUE(testing::drain_events(rx).empty());
    // The other two notes are untouched by the deletion.
    EXPECT_EQ(bodies(""), (std::vector<std::string>{"third", "second"}));
    (void)second;
    (void)third;
}

}  // namespace
}  // namespace lurvik
