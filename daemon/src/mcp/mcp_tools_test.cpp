/*
 * Checks the tools' catalogue, argument reading, answers and side effects against a fake set of
 * services. The first tests need no services: they compare the catalogue with a golden file and
 * with the fields ToolArguments can read, then try single argument values. The others use the
 * McpTools fixture, whose call() goes through dispatch_tool_call with JSON text, so parsing,
 * lookup and handler are tested together. The fake records what it was asked to do, so a test can
 * also show what a refused call left undone. Setting one of its fail_ members before a call makes
 * that service return an error.
 */
#include "mcp/mcp_tools.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "mcp/testing/mcp_test_support.h"

namespace lurvik::mcp {
namespace {

using nlohmann::json;
using testing::FakeAgentServices;
using testing::TempDir;
namespace ev = proto::events::server_event;
using proto::review::ReviewNoteStatus;

// The golden file is read from the source tree, so a deliberate change to the catalogue needs the
// same change in that file.
const std::filesystem::path kTestData = std::filesystem::path(LURVIK_SOURCE_DIR) / "daemon/src/mcp/testdata";

// ---------------------------------------------------------------- catalogue

TEST(McpCatalogue, MatchesTheGoldenFile) {
    const std::string golden = testing::slurp(kTestData / "mcp_tool_catalogue.json");
    // Stops at an empty text, which would otherwise fail below with a dump of the whole catalogue.
    ASSERT_FALSE(golden.empty());
    // The file holds the catalogue indented by two spaces and ends with one line break; both count
    // in the comparison.
    EXPECT_EQ(tool_definitions().dump(2) + "\n", golden);
}

TEST(McpCatalogue, WritesMembersSortedAndNumbersAsIntegers) {
    const json tools = tool_definitions();
    ASSERT_EQ(tools.size(), kToolCount);
    // The strings are compared as text because two json values are equal whatever the layout. The
    // members stand in name order, so "name" comes last although tool() puts it first.
    EXPECT_EQ(
        tools[0].dump(),
        R"({"description":"Read what the human user is currently looking at in Lurvik: active workspace, mode (code/review/git), active file, open tabs, live cursor line/column, selected line range & highlighted code, review baseline, and open review note count.","inputSchema":{"properties":{"root_path":{"description":"Optional workspace directory path override.","type":"string"},"workspace_id":{"description":"Optional workspace ID override.","type":"string"}},"type":"object"},"name":"lurvik_get_active_context"})");
    // As text, 1000 and 1000.0 differ, which shows that the limits are written as integers.
    EXPECT_EQ(
        tools[9]["inputSchema"]["properties"]["max_results"].dump(),
        R"({"description":"Maximum total matches to return (default 200).","maximum":1000,"minimum":1,"type":"integer"})");
    // The shared workspace arguments have a type and nothing else, with no null description.
    EXPECT_EQ(
        tools[3]["inputSchema"].dump(),
        R"({"properties":{"file_path":{"description":"Workspace-relative file path to reveal.","type":"string"},"line":{"description":"Optional 1-indexed line number to center and focus.","minimum":1,"type":"integer"},"root_path":{"type":"string"},"workspace_id":{"type":"string"}},"required":["file_path"],"type":"object"})");
    // Counted from 0, these are the active context, the workspace list, the review focus, the
    // review overview and the note list, which can be called with no arguments.
    for (std::size_t i : {0u, 1u, 4u, 5u, 6u}) EXPECT_FALSE(tools[i]["inputSchema"].contains("required")) << i;
    // A braced list of plain strings becomes a JSON array, and arrays compare in order, so the
    // order of the required names is fixed too.
    EXPECT_EQ(tools[7]["inputSchema"]["required"], json({"file_path", "line_number", "body"}));
    EXPECT_EQ(tools[6]["inputSchema"]["properties"]["status"]["enum"], json({"Open", "Resolved", "All"}));
    // A note is found by its ID alone, so offering a workspace here would promise something the
    // handler does not read.
    EXPECT_FALSE(tools[8]["inputSchema"]["properties"].contains("workspace_id"));
}

// An argument the catalogue offers that the tools never read, or one they read that no
// agent is told of, would drift apart unseen.
TEST(McpCatalogue, OffersExactlyTheArgumentsTheToolsRead) {
    using Reader = proto::Json<ToolArguments>;
    // One valid value for each type the catalogue uses. A property of another type makes at()
    // throw, so a new type needs a sample here first.
    const std::map<std::string, json> sample{{"string", "x"}, {"boolean", true}, {"integer", 1}};
    std::set<std::string> offered;
    for (const auto& tool : tool_definitions()) {
        for (const auto& [name, schema] : tool["inputSchema"]["properties"].items()) {
            offered.insert(name);
            const json value = sample.at(schema["type"].get<std::string>());
            // Goes there and back: {"line":1} is read into ToolArguments, written out again and
            // must still hold 1 under "line". A name or type the reader does not know would come
            // back as something else.
            EXPECT_EQ(proto::to_value(read_tool_arguments({{name, value}}))[name], value)
                << tool["name"] << " " << name;
        }
    }
    // The other direction: each field of ToolArguments has to appear in the schema of at least one
    // tool.
    for (std::size_t i = 0; i < Reader::kFieldCount; ++i)
        EXPECT_TRUE(offered.contains(std::string(Reader::field_name(i)))) << Reader::field_name(i);
}

// ---------------------------------------------------------------- argument rules

TEST(McpArguments, TextAndLineRules) {
    // The value is raw JSON text, quotes included, so the cases can pass wrong types as well as
    // strings.
    const auto body = [](const std::string& value) {
        return non_blank(read_tool_arguments(json::parse(R"({"body":)" + value + "}")).body);
    };
    // The escapes are decoded by the JSON parser, not by C++. The ideographic space here and the
    // no-break space in the next case count as white space, so trimming goes beyond ASCII.
    EXPECT_EQ(body(R"("  x \u3000")"), "x");
    EXPECT_EQ(body(R"(" \t\u00a0")"), std::nullopt);
    // A number is not turned into text; it reads as absent.
    EXPECT_EQ(body("5"), std::nullopt);
    EXPECT_EQ(non_blank(read_tool_arguments(json::object()).body), std::nullopt);
    const auto line = [](const std::string& value) -> std::optional<std::uint32_t> {
        return read_tool_arguments(json::parse(R"({"line":)" + value + "}")).line;
    };
    EXPECT_EQ(line("5"), 5u);
    // Zero is a value, not a missing line, even though the schemas advertise a minimum of 1.
    EXPECT_EQ(line("0"), 0u);
    // The largest number that fits in 32 bits; one more is among the refused values below.
    EXPECT_EQ(line("4294967295"), 4294967295u);
    // Whatever is not a whole, unsigned 32-bit number reads as absent instead of being rounded,
    // wrapped or converted. "1e2" is among them because the parser makes it a floating-point
    // number, though its value is 100.
    for (const char* absent : {"-1", "2.5", "1e2", "\"7\"", "4294967296", "null", "\"x\""})
        EXPECT_EQ(line(absent), std::nullopt) << absent;
    // Members are looked up only in an object, never by position.
    EXPECT_EQ(read_tool_arguments(json::array({"a", "b"})).workspace_id, std::nullopt);
    EXPECT_EQ(read_tool_arguments(json("x")).line, std::nullopt);
}

// ---------------------------------------------------------------- fixture

class McpTools : public ::testing::Test {
protected:
    // Takes the arguments as JSON text, as that lets a test send wrong types. Text that does not
    // parse throws here, before the dispatcher is reached.
    Result<json> call(std::string_view name, const std::string& args = "{}") {
        return dispatch_tool_call(s, name, json::parse(args));
    }
    // Gives a marker text on success, so a call that should have failed shows up as a plain
    // mismatch in the comparison.
    std::string error_of(std::string_view name, const std::string& args = "{}") {
        auto r = call(name, args);
        return r ? "(succeeded)" : r.error().message();
    }
    // Returns the i-th event as a UiNavigate; std::get throws if the event is of another kind. The
    // workspace ID checked here is the one that addresses the event, while the workspace to show
    // is inside the UiNavigate itself.
    const ev::UiNavigate& navigate(std::size_t i = 0) {
        EXPECT_FALSE(s.emitted[i].workspace_id) << "UiNavigate goes to every client";
        return std::get<ev::UiNavigate>(s.emitted.at(i).event);
    }
    // Makes a real folder holding src/a.txt, since path checks and registration in these tests
    // depend on what exists. A second call with the same name gives the same folder.
    std::filesystem::path make_dir(const std::string& name) {
        auto p = dir.path() / name;
        std::filesystem::create_directories(p / "src");
        std::ofstream(p / "src" / "a.txt") << "alpha\n";
        return p;
    }
    // Puts a note straight into the fake's store, bypassing the tool, so no change event is
    // recorded for it. The workspace ID need not belong to a registered workspace.
    proto::review::ReviewNote note(const std::string& id, const std::string& ws, const std::string& path,
                                   ReviewNoteStatus status) {
        proto::review::ReviewNote n;
        n.id = id;
        n.workspace_id = ws;
        n.file_path = path;
        n.line_number = 3;
        n.body = "body of " + id;
        n.status = status;
        n.resolution_note = status == ReviewNoteStatus::Resolved ? std::optional<std::string>("done") : std::nullopt;
        s.notes.push_back(n);
        return n;
    }

    // GoogleTest builds a new fixture for each test, so folders, rows and recorded calls do not
    // carry over. Declared before the services, the folder outlives them.
    TempDir dir;
    FakeAgentServices s;
};

// ---------------------------------------------------------------- target workspace

TEST_F(McpTools, TargetByIdHasNoFallback) {
    s.add_workspace(make_dir("one"));
    // Both arguments are given, and the folder is a good one, so the failure can come only from
    // the ID taking precedence.
    auto r = resolve_target_workspace(s, read_tool_arguments(json::parse(R"({"workspace_id":"nope","root_path":")" +
                                                                         make_dir("two").string() + "\"}")));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(r.error().message(), "workspace not found: nope");
    // Just "one" is there: the unused folder left no trace.
    EXPECT_EQ(s.workspaces.size(), 1u) << "root_path not registered";
}

TEST_F(McpTools, TargetByRootPathRegistersWatchesAndBecomesMostRecent) {
    // An earlier workspace is needed for the last check, where the newly registered one has to
    // come out ahead of it.
    s.add_workspace(make_dir("one"));
    const auto two = make_dir("two");
    // The spaces around the path have to be trimmed, or the folder would not be found.
    auto r =
        resolve_target_workspace(s, read_tool_arguments(json::parse(R"({"root_path":"  )" + two.string() + "  \"}")));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->root_path, two);
    ASSERT_EQ(s.watched.size(), 1u);
    EXPECT_EQ(s.watched[0], std::make_pair(r->id, two.string()));
    // With no arguments and no live editor the target is the front of the list, which is now the
    // folder registered above.
    auto later = resolve_target_workspace(s, ToolArguments{});
    ASSERT_TRUE(later);
    EXPECT_EQ(later->id, r->id);
}

TEST_F(McpTools, TargetFollowsTheLiveEditorThenTheMostRecent) {
    // "two" is added last and is therefore the most recent, so picking "one" later can be due only
    // to the editor.
    const auto one = s.add_workspace(make_dir("one"));
    const auto two = s.add_workspace(make_dir("two"));
    EXPECT_EQ(resolve_target_workspace(s, ToolArguments{})->id, two.id);
    s.active_context = proto::events::ActiveEditorContext{};
    s.active_context->workspace_id = one.id;
    EXPECT_EQ(resolve_target_workspace(s, ToolArguments{})->id, one.id);
    // An ID the services do not know is passed over, and the choice falls back to the most recent
    // workspace.
    s.active_context->workspace_id = "gone";
    EXPECT_EQ(resolve_target_workspace(s, ToolArguments{})->id, two.id);
    // The editor still points to "gone", so the list is consulted, and its failure has to reach
    // the caller instead of turning into "no open workspace".
    s.fail_list_workspaces = DaemonError::internal("database is locked");
    EXPECT_EQ(resolve_target_workspace(s, ToolArguments{}).error().message(), "database is locked");
}

TEST_F(McpTools, NoWorkspaceAtAll) {
    auto r = resolve_target_workspace(s, ToolArguments{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::BadRequest);
    EXPECT_EQ(r.error().message(), "no open workspace in Lurvik; pass root_path or open a workspace in Lurvik first");
    // The query is valid, so what is reported is the missing workspace.
    EXPECT_EQ(error_of("lurvik_search", R"({"query":"x"})"), r.error().message());
    // Resolving a note needs no workspace, so the call gets as far as its own first check.
    EXPECT_EQ(error_of("lurvik_resolve_review_note"), "note_id is required");
}

TEST_F(McpTools, UnknownToolName) {
    // Tool names are matched with their case, and the error repeats the name as it was sent.
    EXPECT_EQ(error_of("lurvik_Search"), "unknown MCP tool: lurvik_Search");
    EXPECT_EQ(call("lurvik_Search").error().kind(), ErrorKind::BadRequest);
}

// ---------------------------------------------------------------- 1 get_active_context

TEST_F(McpTools, ActiveContextWithLiveClient) {
    const auto ws = s.add_workspace(make_dir("one"));
    s.active_context = proto::events::ActiveEditorContext{};
    s.active_context->workspace_id = ws.id;
    s.active_context->mode = "code";
    s.active_context->active_file = "src/a.txt";
    s.active_context->cursor_line = 4;
    // Of these three notes one counts: n2 is resolved and n3 belongs to another workspace.
    note("n1", ws.id, "src/a.txt", ReviewNoteStatus::Open);
    note("n2", ws.id, "src/a.txt", ReviewNoteStatus::Resolved);
    note("n3", "other", "src/a.txt", ReviewNoteStatus::Open);
    auto r = call("lurvik_get_active_context");
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["has_live_client"], true);
    EXPECT_EQ((*r)["open_review_notes_count"], 1);
    EXPECT_EQ((*r)["workspace"], proto::to_value(s.enrich_workspace(ws)));
    // Fields the editor did not set appear as null, or as an empty array for the open files, and
    // are not left out.
    EXPECT_EQ(
        (*r)["active_context"].dump(),
        R"({"active_file":"src/a.txt","cursor_column":null,"cursor_line":4,"mode":"code","open_files":[],"review_baseline":null,"selected_text":null,"selection_end_line":null,"selection_start_line":null,"updated_at_ms":0,"workspace_id":")" +
            ws.id + R"("})");
}

TEST_F(McpTools, ActiveContextIgnoresAnUnusableTargetButNotAFailedCount) {
    s.add_workspace(make_dir("one"));
    // There is a workspace to fall back to, but a wrong ID must not lead to it; the answer has a
    // null workspace instead.
    auto r = call("lurvik_get_active_context", R"({"workspace_id":"nope"})");
    ASSERT_TRUE(r);
    EXPECT_TRUE((*r)["workspace"].is_null());
    EXPECT_EQ((*r)["open_review_notes_count"], 0);
    // The next call names no ID, so "one" becomes the target and its notes are counted. With
    // "nope" the count would be skipped and this failure would not show.
    s.fail_list_notes = DaemonError::internal("disk I/O error");
    EXPECT_EQ(error_of("lurvik_get_active_context"), "disk I/O error");
}

// ---------------------------------------------------------------- 2 list_workspaces

TEST_F(McpTools, ListWorkspacesWithWorktreesOfEveryWorkspace) {
    const auto one = s.add_workspace(make_dir("one"));
    const auto two = s.add_workspace(make_dir("two"));
    auto entry = [](std::string name, std::string root, bool is_main) {
        proto::git::GitWorktreeEntry e;
        e.name = std::move(name);
        e.root_path = std::move(root);
        e.is_main = is_main;
        return e;
    };
    // /wt/feat is listed under both workspaces with different names, which shows the entry that is
    // kept.
    s.worktrees[one.root_path.string()] = {entry("one", one.root_path.string(), true),
                                           entry("feat", "/wt/feat", false)};
    s.worktrees[two.root_path.string()] = {entry("feat-again", "/wt/feat", false),
                                           entry("two", two.root_path.string(), true)};
    // The unknown ID names no root and there is no live editor, so the worktrees of both
    // workspaces are asked for.
    auto r = call("lurvik_list_workspaces", R"({"workspace_id":"unknown"})");
    ASSERT_TRUE(r);
    ASSERT_EQ((*r)["workspaces"].size(), 2u);
    EXPECT_EQ((*r)["workspaces"][0]["id"], two.id) << "most recently opened first";
    EXPECT_EQ(s.worktree_roots_asked, (std::vector<std::string>{two.root_path.string(), one.root_path.string()}));
    const auto& trees = (*r)["worktrees"];
    // Four entries come in and three go out. "two" is asked first, so its "feat-again" stays and
    // the "feat" of "one" is dropped.
    ASSERT_EQ(trees.size(), 3u) << trees.dump();
    EXPECT_EQ(trees[0]["name"], "feat-again");
    EXPECT_EQ(trees[1]["root_path"], two.root_path.string());
    EXPECT_EQ(trees[2]["root_path"], one.root_path.string());
    EXPECT_EQ(
        trees[0].dump(),
        R"({"branch":null,"head_sha":null,"is_main":false,"name":"feat-again","registered_workspace_id":null,"root_path":"/wt/feat"})");
    // Listing leaves the folders unwatched, unlike tools that settle on a target by `root_path`.
    EXPECT_TRUE(s.watched.empty());
}

TEST_F(McpTools, ListWorkspacesChoosesOneRepository) {
    const auto one = s.add_workspace(make_dir("one"));
    const auto two = s.add_workspace(make_dir("two"));
    // The path is trimmed and handed on although no such workspace is known.
    call("lurvik_list_workspaces", R"({"root_path":" /not/registered "})");
    EXPECT_EQ(s.worktree_roots_asked, std::vector<std::string>{"/not/registered"});
    EXPECT_EQ(s.workspaces.size(), 2u) << "nothing registered";
    // Cleared between calls so that each comparison sees the roots of one call.
    s.worktree_roots_asked.clear();
    // "one" is not the most recent workspace, so asking for its root alone shows that the ID was
    // used.
    call("lurvik_list_workspaces", R"({"workspace_id":")" + one.id + "\"}");
    EXPECT_EQ(s.worktree_roots_asked, std::vector<std::string>{one.root_path.string()});
    s.worktree_roots_asked.clear();
    s.active_context = proto::events::ActiveEditorContext{};
    s.active_context->workspace_id = two.id;
    auto r = call("lurvik_list_workspaces");
    EXPECT_EQ(s.worktree_roots_asked, std::vector<std::string>{two.root_path.string()});
    ASSERT_TRUE(r) << "a failing worktree listing is skipped";
    // With nothing to list the member is still an array, not null.
    EXPECT_EQ((*r)["worktrees"], json::array());
    s.fail_list_workspaces = DaemonError::internal("no such table: workspaces");
    EXPECT_EQ(error_of("lurvik_list_workspaces"), "no such table: workspaces");
}

// ---------------------------------------------------------------- 3 open_workspace

TEST_F(McpTools, OpenWorkspaceRegistersWatchesAndSwitches) {
    const auto root = make_dir("one");
    auto r = call("lurvik_open_workspace", R"({"root_path":")" + root.string() + "\"}");
    ASSERT_TRUE(r);
    ASSERT_EQ(s.workspaces.size(), 1u);
    const auto& ws = s.workspaces[0];
    EXPECT_EQ(*r, proto::to_value(s.enrich_workspace(ws)));
    // The text fixes the names and order of the members. The counts and the branch come from the
    // fake, not from the folder.
    EXPECT_EQ(
        r->dump(),
        R"({"changed_files":2,"current_branch":"main","id":"ws-1","is_git_repo":true,"last_opened_ms":1001,"name":"one","root_path":")" +
            root.string() + R"(","unreviewed_files":1})");
    EXPECT_EQ(s.watched.size(), 1u);
    ASSERT_EQ(s.emitted.size(), 1u);
    EXPECT_EQ(navigate().workspace_id, ws.id);
    EXPECT_EQ(navigate().mode, "code");
    // Opening a workspace sends the window to it without choosing a file, line or baseline.
    EXPECT_FALSE(navigate().file_path || navigate().line || navigate().baseline_ref);
}

TEST_F(McpTools, OpenWorkspaceSwitchAndMode) {
    const auto root = make_dir("one").string();
    // A real false is the one value that keeps the window where it is.
    ASSERT_TRUE(call("lurvik_open_workspace", R"({"root_path":")" + root + R"(","switch_ui":false})"));
    EXPECT_TRUE(s.emitted.empty());
    EXPECT_EQ(s.watched.size(), 1u) << "watched even without switching";
    // "false" in quotes is a string, so it reads as absent and the default of switching applies.
    // The mode is not in the advertised list and still goes out as it is.
    ASSERT_TRUE(call("lurvik_open_workspace", R"({"root_path":")" + root + R"(","switch_ui":"false","mode":"diff"})"));
    ASSERT_EQ(s.emitted.size(), 1u);
    EXPECT_EQ(navigate().mode, "diff");
    // Opened twice, the folder still has one entry in the list of workspaces.
    EXPECT_EQ(s.workspaces.size(), 1u) << "the same folder keeps its row";
}

TEST_F(McpTools, OpenWorkspaceFailures) {
    EXPECT_EQ(error_of("lurvik_open_workspace", R"({"root_path":"   "})"), "root_path is required");
    // Registration fails before the watch and the event, so neither may have happened.
    EXPECT_EQ(error_of("lurvik_open_workspace", R"({"root_path":"/no/such/dir"})"),
              "directory does not exist: /no/such/dir");
    EXPECT_TRUE(s.watched.empty());
    EXPECT_TRUE(s.emitted.empty());
}

// ---------------------------------------------------------------- 4 reveal_file

TEST_F(McpTools, RevealFileEmitsAndAnswers) {
    const auto ws = s.add_workspace(make_dir("one"));
    // The leading slash has to be gone from both the answer and the event, as clients expect a
    // path relative to the workspace.
    auto r = call("lurvik_reveal_file", R"({"file_path":"/src/a.txt","line":12})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->dump(),
              R"({"file_path":"src/a.txt","line":12,"revealed":true,"workspace_id":"ws-1","workspace_name":"one"})");
    ASSERT_EQ(s.emitted.size(), 1u);
    EXPECT_EQ(navigate().workspace_id, ws.id);
    EXPECT_EQ(navigate().mode, "code");
    EXPECT_EQ(navigate().file_path, "src/a.txt");
    EXPECT_EQ(navigate().line, 12u);
    EXPECT_EQ(navigate().baseline_ref, std::nullopt);
}

TEST_F(McpTools, RevealFileLineRule) {
    s.add_workspace(make_dir("one"));
    struct {
        const char* line;
        std::optional<std::uint32_t> expected;
    } cases[] = {
        {"0", 0u}, {"-1", std::nullopt}, {"2.5", std::nullopt}, {"\"7\"", std::nullopt}, {"4294967296", std::nullopt}};
    for (const auto& c : cases) {
        // Emptied on each round, because navigate() looks at the first event.
        s.emitted.clear();
        auto r = call("lurvik_reveal_file", std::string(R"({"file_path":"src/a.txt","line":)") + c.line + "}");
        ASSERT_TRUE(r) << c.line;
        EXPECT_EQ(navigate().line, c.expected) << c.line;
        EXPECT_EQ((*r)["line"], c.expected ? json(*c.expected) : json(nullptr)) << c.line;
    }
}

TEST_F(McpTools, RevealFileFailures) {
    // No workspace exists yet, so this message shows which check comes first.
    EXPECT_EQ(error_of("lurvik_reveal_file"), "file_path is required") << "checked before the target";
    s.add_workspace(make_dir("one"));
    EXPECT_EQ(error_of("lurvik_reveal_file", R"({"file_path":"src/missing.txt"})"), "path not found: src/missing.txt");
    // A lone slash passes as a given path, is stripped to nothing and is then refused by the path
    // check.
    EXPECT_EQ(error_of("lurvik_reveal_file", R"({"file_path":"/"})"), "path cannot be empty");
    EXPECT_TRUE(s.emitted.empty());
}

// ---------------------------------------------------------------- 5 focus_review

TEST_F(McpTools, FocusReviewWithoutArgumentsFollowsTheLiveClient) {
    // "one" is live while "two" is more recent, so the result shows which of them wins.
    const auto one = s.add_workspace(make_dir("one"));
    s.add_workspace(make_dir("two"));
    s.active_context = proto::events::ActiveEditorContext{};
    s.active_context->workspace_id = one.id;
    auto r = call("lurvik_focus_review");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        r->dump(),
        R"({"baseline_ref":null,"file_path":null,"focused":true,"line":null,"mode":"review","workspace_id":"ws-1"})");
    EXPECT_EQ(navigate().workspace_id, one.id);
    EXPECT_EQ(navigate().mode, "review");
    EXPECT_FALSE(navigate().file_path || navigate().line || navigate().baseline_ref);
}

TEST_F(McpTools, FocusReviewPassesPathLineAndBaselineOfAFileThatNeedNotExist) {
    s.add_workspace(make_dir("one"));
    // Both leading slashes go, the baseline is trimmed, and the missing file is accepted because a
    // review can concern a deleted one.
    auto r = call("lurvik_focus_review", R"({"file_path":"//not/there.rs","line":3,"baseline_ref":" origin/main "})");
    ASSERT_TRUE(r);
    EXPECT_EQ(navigate().file_path, "not/there.rs");
    EXPECT_EQ(navigate().line, 3u);
    EXPECT_EQ(navigate().baseline_ref, "origin/main");
    s.emitted.clear();
    // Slashes alone are refused and not taken to mean "no file".
    EXPECT_EQ(error_of("lurvik_focus_review", R"({"file_path":"///"})"), "path cannot be empty");
}

// The tools that take a path keep it inside the workspace, as reveal_file does: nothing is
// emitted or stored for a path that leads out.
TEST_F(McpTools, PathToolsRefuseWhatLeadsOut) {
    s.add_workspace(make_dir("one"));
    // Three ways out of the root: climbing at once, going down into src and then up twice, and
    // climbing behind a leading slash that is stripped first.
    for (const char* path : {"../../../etc/passwd", "src/../../x", "/../secret"}) {
        const std::string file = json(path).dump();
        // The comparison yields 0 or 1 and serves as the offset of substr, so the message is
        // expected without the leading slash: "/../secret" is reported as "../secret".
        EXPECT_EQ(error_of("lurvik_reveal_file", R"({"file_path":)" + file + "}"),
                  "path escapes workspace: " + std::string(path).substr(path[0] == '/'))
            << path;
        EXPECT_EQ(error_of("lurvik_focus_review", R"({"file_path":)" + file + "}"),
                  "path escapes workspace: " + std::string(path).substr(path[0] == '/'))
            << path;
        // Line and body are valid, so the path is the sole reason left for a refusal.
        EXPECT_EQ(error_of("lurvik_add_review_note", R"({"line_number":1,"body":"b","file_path":)" + file + "}"),
                  "path escapes workspace: " + std::string(path).substr(path[0] == '/'))
            << path;
    }
    EXPECT_TRUE(s.emitted.empty());
    EXPECT_TRUE(s.changed_notes.empty());
    EXPECT_TRUE(s.notes.empty());
}

// ---------------------------------------------------------------- 6 get_review_overview

TEST_F(McpTools, ReviewOverview) {
    const auto ws = s.add_workspace(make_dir("one"));
    note("n1", ws.id, "src/a.txt", ReviewNoteStatus::Open);
    auto r = call("lurvik_get_review_overview");
    ASSERT_TRUE(r);
    // Without an argument the baseline that reaches the engine is HEAD, not an empty text.
    EXPECT_EQ(s.overview_baselines, std::vector<std::string>{"HEAD"});
    EXPECT_EQ((*r)["workspace_id"], ws.id);
    EXPECT_EQ((*r)["workspace_root"], ws.root_path.string());
    EXPECT_EQ((*r)["open_notes_count"], 1);
    EXPECT_EQ(
        (*r)["overview"]["files"][0].dump(),
        R"({"additions":3,"category":"CoreCode","deletions":1,"hunk_hashes":["h1","h2"],"modified_ms":5,"module_path":"src","not_present":null,"path":"src/a.txt","review_state":"Unreviewed","reviewed_hunks":0,"staged":false,"status":"Modified","total_hunks":2})");
    ASSERT_TRUE(call("lurvik_get_review_overview", R"({"baseline_ref":"main"})"));
    EXPECT_EQ(s.overview_baselines.back(), "main");
    // The engine's message reaches the agent unchanged.
    EXPECT_EQ(error_of("lurvik_get_review_overview", R"({"baseline_ref":"nope"})"),
              "git error: revspec 'nope' not found");
}

// ---------------------------------------------------------------- 7 list_review_notes

TEST_F(McpTools, ListReviewNotesStatusFilter) {
    const auto ws = s.add_workspace(make_dir("one"));
    // The fake returns notes in the order they were added, which the expected lists below rely on.
    note("open", ws.id, "src/a.txt", ReviewNoteStatus::Open);
    note("resolved", ws.id, "src/a.txt", ReviewNoteStatus::Resolved);
    struct {
        const char* args;
        std::vector<std::string> ids;
    } cases[] = {
        {"{}", {"open"}},
        {R"({"status":"Resolved"})", {"resolved"}},
        {R"({"status":"resolved"})", {"resolved"}},
        {R"({"status":"RESOLVED"})", {"open"}},
        {R"({"status":" All "})", {"open", "resolved"}},
        {R"({"status":"all"})", {"open", "resolved"}},
        {R"({"status":"Open"})", {"open"}},
        {R"({"status":7})", {"open"}},
    };
    // The odd cases: "RESOLVED" and the number 7 are not recognised and give the open notes, while
    // " All " is trimmed and works.
    for (const auto& c : cases) {
        auto r = call("lurvik_list_review_notes", c.args);
        ASSERT_TRUE(r) << c.args;
        std::vector<std::string> ids;
        for (const auto& n : (*r)["notes"]) ids.push_back(n["id"]);
        EXPECT_EQ(ids, c.ids) << c.args;
        EXPECT_EQ((*r)["count"], c.ids.size()) << c.args;
    }
}

TEST_F(McpTools, ListReviewNotesFileFilterAndShape) {
    const auto ws = s.add_workspace(make_dir("one"));
    note("a", ws.id, "src/a.txt", ReviewNoteStatus::Open);
    note("b", ws.id, "src/b.txt", ReviewNoteStatus::Open);
    // Notes are stored without a leading slash, so the filter has to lose its own to match.
    auto r = call("lurvik_list_review_notes", R"({"file_path":"/src/b.txt"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(
        r->dump(),
        R"({"count":1,"notes":[{"body":"body of b","code_snippet":"","created_at_ms":0,"file_path":"src/b.txt","hunk_hash":null,"id":"b","line_number":3,"resolution_note":null,"status":"Open","updated_at_ms":0,"workspace_id":"ws-1"}],"workspace_id":"ws-1","workspace_root":")" +
            ws.root_path.string() + "\"}");
    // Three filters that look alike: slashes are stripped to an empty filter, an empty text counts
    // as not given, and a leading space is kept, since a file name may contain one.
    EXPECT_EQ((*call("lurvik_list_review_notes", R"({"file_path":"//"})"))["count"], 0)
        << "empty filter matches nothing";
    EXPECT_EQ((*call("lurvik_list_review_notes", R"({"file_path":""})"))["count"], 2) << "empty: no filter";
    EXPECT_EQ((*call("lurvik_list_review_notes", R"({"file_path":" src/b.txt"})"))["count"], 0)
        << "white space is part of the name";
    s.fail_list_notes = DaemonError::internal("database disk image is malformed");
    EXPECT_EQ(error_of("lurvik_list_review_notes"), "database disk image is malformed");
}

// ---------------------------------------------------------------- 8 add_review_note

TEST_F(McpTools, AddReviewNoteStoresAndTagsTheEvent) {
    const auto ws = s.add_workspace(make_dir("one"));
    auto r =
        call("lurvik_add_review_note",
             R"({"file_path":"/src/a.txt","line_number":0,"body":" fix this ","hunk_hash":"  ","code_snippet":"  "})");
    ASSERT_TRUE(r);
    ASSERT_EQ(s.notes.size(), 1u);
    const auto& stored = s.notes[0];
    EXPECT_EQ(stored.file_path, "src/a.txt");
    // The tool passes the line of 0 on, and the store raises it to 1.
    EXPECT_EQ(stored.line_number, 1u);
    EXPECT_EQ(stored.body, "fix this");
    // A blank hash is stored as none, while the equally blank snippet in the next check is kept as
    // sent.
    EXPECT_EQ(stored.hunk_hash, std::nullopt);
    EXPECT_EQ(stored.code_snippet, "  ");
    EXPECT_EQ((*r)["created"], true);
    EXPECT_EQ((*r)["note"], proto::to_value(stored));
    // Adding a note announces the change but does not move the user's window.
    EXPECT_TRUE(s.emitted.empty());
    ASSERT_EQ(s.changed_notes.size(), 1u);
    EXPECT_EQ(s.changed_notes[0].workspace_id, ws.id);
    EXPECT_EQ(s.changed_notes[0].file_path, "src/a.txt");
}

TEST_F(McpTools, AddReviewNoteRequiredArgumentsInOrder) {
    s.add_workspace(make_dir("one"));
    // Each call mends what the one before lacked, so the messages follow the order of the checks.
    // "12" in quotes is not a number and counts as missing.
    EXPECT_EQ(error_of("lurvik_add_review_note", R"({"line_number":"12","body":""})"), "file_path is required");
    EXPECT_EQ(error_of("lurvik_add_review_note", R"({"file_path":"a","line_number":"12"})"), "line_number is required");
    EXPECT_EQ(error_of("lurvik_add_review_note", R"({"file_path":"a","line_number":2,"body":" "})"),
              "body is required");
    // The handler skips its path check for slashes alone and leaves the refusal to the store.
    EXPECT_EQ(error_of("lurvik_add_review_note", R"({"file_path":"//","line_number":2,"body":"b"})"),
              "file_path cannot be empty")
        << "the store's refusal comes through";
    EXPECT_TRUE(s.notes.empty());
    EXPECT_TRUE(s.changed_notes.empty());
}

TEST_F(McpTools, AddReviewNoteTargetComesFirst) {
    // Everything is missing here, yet the workspace is what gets reported; lurvik_reveal_file
    // checks its path first.
    EXPECT_EQ(error_of("lurvik_add_review_note"),
              "no open workspace in Lurvik; pass root_path or open a workspace in Lurvik first");
}

// ---------------------------------------------------------------- 9 resolve_review_note

TEST_F(McpTools, ResolveReviewNoteStatusAndResolution) {
    // No workspace is registered, and "ws-x" is known from the note alone, which is enough for
    // this tool.
    note("n", "ws-x", "src/a.txt", ReviewNoteStatus::Open);
    auto r = call("lurvik_resolve_review_note", R"({"note_id":" n ","status":"OPEN","resolution_note":" fixed "})");
    ASSERT_TRUE(r);
    EXPECT_EQ(s.notes[0].status, ReviewNoteStatus::Resolved) << "only Open or open reopen";
    // The text arrives with its spaces at the services, as the handler does not trim it, and is
    // stored without them.
    EXPECT_EQ(s.notes[0].resolution_note, "fixed");
    EXPECT_EQ((*r)["updated"], true);
    EXPECT_EQ((*r)["note"], proto::to_value(s.notes[0]));
    ASSERT_EQ(s.changed_notes.size(), 1u);
    EXPECT_EQ(s.changed_notes[0].workspace_id, "ws-x") << "the note's workspace";
    EXPECT_EQ(s.changed_notes[0].file_path, "src/a.txt");

    ASSERT_TRUE(call("lurvik_resolve_review_note", R"({"note_id":"n","status":"open"})"));
    EXPECT_EQ(s.notes[0].status, ReviewNoteStatus::Open);
    EXPECT_EQ(s.notes[0].resolution_note, "fixed") << "kept when none is given";

    // No status is given, so the note, reopened just above, is resolved again.
    ASSERT_TRUE(call("lurvik_resolve_review_note", R"({"note_id":"n","resolution_note":""})"));
    EXPECT_EQ(s.notes[0].status, ReviewNoteStatus::Resolved);
    EXPECT_EQ(s.notes[0].resolution_note, std::nullopt) << "an empty text clears it";
}

TEST_F(McpTools, ResolveReviewNoteMissing) {
    EXPECT_EQ(error_of("lurvik_resolve_review_note", R"({"note_id":"ghost"})"), "review note not found: ghost");
    EXPECT_EQ(call("lurvik_resolve_review_note", R"({"note_id":"ghost"})").error().kind(), ErrorKind::NotFound);
    // A note that was not found must not be announced as changed.
    EXPECT_TRUE(s.changed_notes.empty());
}

// ---------------------------------------------------------------- 10 search

TEST_F(McpTools, SearchPassesQueryFlagsAndLimit) {
    const auto ws = s.add_workspace(make_dir("one"));
    // The fake hands back this prepared answer; it does not search the folder. What the test
    // checks is the request that reached it and the shape of the reply.
    s.search_answer.total_matches = 1;
    s.search_answer.files.push_back(
        {.path = "src/a.txt",
         .matches = {{.line_number = 1, .column = 1, .line_text = "alpha", .match_start = 0, .match_end = 5}}});
    // "yes" is a string, not a boolean, so the search stays insensitive to case, while the two
    // real flags get through.
    auto r =
        call("lurvik_search", R"({"query":" alpha ","is_regex":true,"case_sensitive":"yes","include_hidden":true})");
    ASSERT_TRUE(r);
    const auto& req = s.searches.back();
    EXPECT_EQ(req.query, "alpha");
    EXPECT_TRUE(req.is_regex);
    EXPECT_FALSE(req.case_sensitive);
    EXPECT_TRUE(req.include_hidden);
    EXPECT_EQ(req.max_results, 200u);
    EXPECT_EQ(
        r->dump(),
        R"({"result":{"files":[{"matches":[{"column":1,"line_number":1,"line_text":"alpha","match_end":5,"match_start":0}],"path":"src/a.txt"}],"query":"alpha","total_matches":1,"truncated":false},"workspace_id":"ws-1","workspace_root":")" +
            ws.root_path.string() + "\"}");
}

TEST_F(McpTools, SearchLimitRule) {
    s.add_workspace(make_dir("one"));
    struct {
        const char* value;
        std::uint64_t limit;
    } cases[] = {{"0", 0}, {"5000", 5000}, {"-5", 200}, {"\"50\"", 200}, {"12.0", 200}, {"8589934592", 8589934592ull}};
    for (const auto& c : cases) {
        ASSERT_TRUE(call("lurvik_search", std::string(R"({"query":"a","max_results":)") + c.value + "}")) << c.value;
        EXPECT_EQ(s.searches.back().max_results, c.limit) << c.value << " (the search clamps to 1..1000 itself)";
    }
}

TEST_F(McpTools, SearchFailuresKeepEarlierEffects) {
    const auto root = make_dir("one");
    EXPECT_EQ(error_of("lurvik_search", R"({"root_path":")" + root.string() + R"(","query":"  "})"),
              "query is required");
    // The target is settled before the query is read, so the refused call still leaves the folder
    // registered and watched.
    EXPECT_EQ(s.workspaces.size(), 1u) << "registered before the query was checked";
    EXPECT_EQ(s.watched.size(), 1u);
    // No folder is named this time; the call works on the workspace that the refused one left
    // behind, and then reports the search's own error.
    EXPECT_EQ(error_of("lurvik_search", R"({"query":"(","is_regex":true})"), "invalid regex: missing )");
}

}  // namespace
}  // namespace lurvik::mcp
