/*
 * Describes the agent tools as JSON schemas and runs them by name against AgentServices. A call
 * enters dispatch_tool_call, which reads the JSON into one ToolArguments, refuses a path holding a
 * NUL, and picks the handler from a fixed table. Handlers that act on a workspace settle it
 * through resolve_target_workspace, check their arguments, call the service and build the JSON
 * answer; a refused argument or a failed service call usually comes back as the error of the
 * Result. No state is kept here between calls: what lasts lies behind AgentServices. The order of
 * checks shows from outside, because settling the target can register and watch a folder before a
 * later argument is refused.
 */
#include "mcp/mcp_tools.h"

#include <nlohmann/json.hpp>
#include <set>
#include <utility>
#include <vector>

#include "base/path_text.h"
#include "base/text_utf8.h"
#include "mcp/tool_arguments.h"

namespace lurvik::mcp {

using nlohmann::json;
namespace events = proto::events;
namespace review = proto::review;

// ---------------------------------------------------------------- catalogue

namespace {

// One property of a tool's input schema. It is an aggregate filled by position, so the order of
// the members matters to the catalogue below, and the members after `type` can be left off the
// end.
struct Arg {
    const char* name;
    const char* type;
    const char* description = nullptr;  // nullptr: the schema has `type` only
    std::vector<const char*> enumeration = {};
    std::optional<int> minimum = std::nullopt;
    std::optional<int> maximum = std::nullopt;
};

// Builds one catalogue entry. Optional parts that are not set leave no key behind instead of a
// null, so an Arg with a name and a type gives just {"type":"string"}.
json tool(const char* name, const char* description, const std::vector<Arg>& args,
          const std::vector<const char*>& required = {}) {
    json properties = json::object();
    for (const auto& a : args) {
        json schema = {{"type", a.type}};
        if (a.description) schema["description"] = a.description;
        if (!a.enumeration.empty()) schema["enum"] = a.enumeration;
        // The test is on the optional, not on the number, so a minimum of 0 would still be
        // written.
        if (a.minimum) schema["minimum"] = *a.minimum;
        if (a.maximum) schema["maximum"] = *a.maximum;
        properties[a.name] = std::move(schema);
    }
    json input_schema = {{"type", "object"}, {"properties", std::move(properties)}};
    // Without mandatory arguments the key is left out altogether, not written as an empty array.
    if (!required.empty()) input_schema["required"] = required;
    return {{"name", name}, {"description", description}, {"inputSchema", std::move(input_schema)}};
}

// The shared pair for tools that take a workspace without explaining it further. Tools that give
// these arguments a text of their own spell them out in place.
const Arg kWorkspaceId{"workspace_id", "string"};
const Arg kRootPath{"root_path", "string"};

}  // namespace

// The order of the pushes is the order agents see, and the tests index into it and compare the
// whole with a golden file. The limits and enumerations are only advertised: the handlers take a
// line of 0 or an unlisted mode as it comes. Defaults named in the texts are repeated in the
// handlers' value_or calls, so the two have to change together.
json tool_definitions() {
    json tools = json::array();
    tools.push_back(tool("lurvik_get_active_context",
                         "Read what the human user is currently looking at in Lurvik: active workspace, mode "
                         "(code/review/git), active file, open tabs, live cursor line/column, selected line range & "
                         "highlighted code, review baseline, and open review note count.",
                         {{"workspace_id", "string", "Optional workspace ID override."},
                          {"root_path", "string", "Optional workspace directory path override."}}));
    tools.push_back(tool("lurvik_list_workspaces",
                         "List all workspaces registered in Lurvik along with any discovered sibling Git worktrees.",
                         {{"workspace_id", "string", "Optional workspace ID to also enumerate Git worktrees for."},
                          {"root_path", "string", "Optional repo root path to enumerate Git worktrees for."}}));
    tools.push_back(
        tool("lurvik_open_workspace",
             "Register a local repository or Git worktree directory in Lurvik and optionally switch the "
             "live Lurvik window to it.",
             {{"root_path", "string", "Absolute path to the repository or worktree directory."},
              {"switch_ui", "boolean", "Switch the live UI window to this workspace (default true)."},
              {"mode", "string", "Target view mode when switching UI (default code).", {"code", "review", "git"}}},
             {"root_path"}));
    // In the `line` entry the empty braces fill the enumeration slot, so that the 1 after them
    // lands in `minimum`.
    tools.push_back(tool("lurvik_reveal_file",
                         "Open a workspace file in Lurvik's Code editor and scroll to a specific line number.",
                         {{"file_path", "string", "Workspace-relative file path to reveal."},
                          {"line", "integer", "Optional 1-indexed line number to center and focus.", {}, 1},
                          kWorkspaceId,
                          kRootPath},
                         {"file_path"}));
    tools.push_back(
        tool("lurvik_focus_review",
             "Switch the live Lurvik window to Review mode on a specific file, line, or comparison "
             "baseline ref (e.g. HEAD, main, origin/main).",
             {{"file_path", "string", "Optional workspace-relative changed file to focus."},
              {"line", "integer", "Optional 1-indexed line in the diff to scroll to.", {}, 1},
              {"baseline_ref", "string", "Optional Git baseline ref (e.g. HEAD, main, origin/main, HEAD~1)."},
              kWorkspaceId,
              kRootPath}));
    tools.push_back(tool("lurvik_get_review_overview",
                         "Get changed files, additions/deletions, module risk flags, and which files/hunks the user "
                         "has already marked Reviewed vs Unreviewed.",
                         {{"baseline_ref", "string", "Git baseline ref to diff against working tree (default HEAD)."},
                          kWorkspaceId,
                          kRootPath}));
    tools.push_back(tool("lurvik_list_review_notes",
                         "Read inline diff and code review notes written by the user in Lurvik, including file path, "
                         "line number, code snippet, and status.",
                         {{"status", "string", "Filter by status (default Open).", {"Open", "Resolved", "All"}},
                          {"file_path", "string", "Optional file path filter."},
                          kWorkspaceId,
                          kRootPath}));
    tools.push_back(tool("lurvik_add_review_note",
                         "Attach a review note to a file and line in Lurvik (appears live in Lurvik's Review "
                         "workspace).",
                         {{"file_path", "string", "Workspace-relative file path."},
                          {"line_number", "integer", "1-indexed line number.", {}, 1},
                          {"body", "string", "Note body text."},
                          {"code_snippet", "string", "Optional snippet of code the note refers to."},
                          {"hunk_hash", "string", "Optional diff hunk hash."},
                          kWorkspaceId,
                          kRootPath},
                         {"file_path", "line_number", "body"}));
    // No workspace arguments here: the note ID alone finds the note, and the handler takes the
    // workspace from the updated note.
    tools.push_back(tool("lurvik_resolve_review_note",
                         "Resolve (or reopen) a user review note by ID after addressing it, optionally recording a "
                         "concise resolution note.",
                         {{"note_id", "string", "Review note ID to update."},
                          {"resolution_note", "string", "Optional summary of how the note was addressed."},
                          {"status", "string", "New note status (default Resolved).", {"Resolved", "Open"}}},
                         {"note_id"}));
    // The two numbers closing the `max_results` entry are `minimum` 1 and `maximum` 1000, after
    // empty braces for the enumeration.
    tools.push_back(tool("lurvik_search",
                         "Fast repository text or regex search across tracked/non-ignored workspace files.",
                         {{"query", "string", "Literal text or regular expression pattern."},
                          {"is_regex", "boolean", "Treat query as a regex (default false)."},
                          {"case_sensitive", "boolean", "Case-sensitive search (default false)."},
                          {"include_hidden", "boolean", "Include hidden and gitignored files (default false)."},
                          {"max_results", "integer", "Maximum total matches to return (default 200).", {}, 1, 1000},
                          kWorkspaceId,
                          kRootPath},
                         {"query"}));
    return tools;
}

// ---------------------------------------------------------------- argument rules

namespace {

// Turns a path with leading slashes into a relative one: "//not/there.rs" gives "not/there.rs" and
// "///" gives "". Dots are left alone, so "/../secret" becomes "../secret" and it is up to
// resolve_safe_path to refuse it.
std::string strip_leading_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return std::string(s);
}

// Keeps the key in the answer with an explicit null when there is no value, so the shape of an
// answer does not depend on which arguments were given.
json nullable(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
json nullable(const std::optional<std::uint32_t>& v) { return v ? json(*v) : json(nullptr); }

// Counts by listing the workspace's open notes with no file filter. A failed listing is handed on
// as an error, so it cannot be mistaken for a count of 0.
Result<std::size_t> count_open_notes(AgentServices& services, const std::string& workspace_id) {
    auto notes = services.list_review_notes(workspace_id, review::ReviewNoteStatus::Open, std::nullopt);
    if (!notes) return unexpected(notes.error());
    return notes->size();
}

// The spelled-out parameter type lets the handlers pass a braced list with named members.
void emit_navigate(AgentServices& services, events::server_event::UiNavigate navigate) {
    services.navigate(std::move(navigate));
}

}  // namespace

// ---------------------------------------------------------------- target workspace

Result<WorkspaceRecord> resolve_target_workspace(AgentServices& services, const ToolArguments& arguments) {
    // An ID settles the matter, even when it fails. With "nope" as ID and a good `root_path` the
    // caller gets the lookup error and the folder is not registered.
    if (auto id = non_blank(arguments.workspace_id)) return services.get_workspace(*id);
    // Naming a folder has lasting effects: it is registered and watched even when the tool itself
    // just reads. Registration comes first because the watch needs the record's ID, and a failed
    // one returns before anything is watched.
    if (auto root = non_blank(arguments.root_path)) {
        auto record = services.register_workspace(*root);
        if (!record) return record;
        services.watch_workspace(record->id, record->root_path);
        return record;
    }
    // The live editor is a hint, not a demand. With no client, no workspace in its context, or an
    // ID that can't be looked up, control falls through to the list below.
    if (auto context = services.get_active_context(); context && context->workspace_id) {
        if (auto record = services.get_workspace(*context->workspace_id)) return record;
    }
    auto all = services.list_workspaces();
    if (!all) return unexpected(all.error());
    // Taking the front as the most recently opened workspace relies on the order in which
    // list_workspaces returns them.
    if (!all->empty()) return all->front();
    return unexpected(
        DaemonError::bad_request("no open workspace in Lurvik; pass root_path or open a workspace in Lurvik first"));
}

// ---------------------------------------------------------------- the ten tools

namespace {

using ToolResult = Result<json>;

ToolResult get_active_context(AgentServices& s, const ToolArguments& args) {
    auto context = s.get_active_context();
    // A target that can't be settled is no error for this tool: the answer then carries a null
    // workspace and a count of 0, along with whatever the live editor reported.
    auto target = resolve_target_workspace(s, args);
    json workspace = nullptr;
    std::size_t open_count = 0;
    if (target) {
        workspace = proto::to_value(s.enrich_workspace(*target));
        // Once there is a target, a failed count does fail the call, since a 0 would claim that
        // nothing is open.
        auto count = count_open_notes(s, target->id);
        if (!count) return unexpected(count.error());
        open_count = *count;
    }
    return json{{"has_live_client", context.has_value()},
                {"active_context", context ? context->serialize() : json(nullptr)},
                {"workspace", std::move(workspace)},
                {"open_review_notes_count", open_count}};
}

// Does not go through resolve_target_workspace, because listing must not register or watch a
// folder that is merely named.
ToolResult list_workspaces(AgentServices& s, const ToolArguments& args) {
    auto all = s.list_workspaces();
    if (!all) return unexpected(all.error());
    json workspaces = json::array();
    for (const auto& info : s.enrich_workspaces(*all)) workspaces.push_back(proto::to_value(info));

    // Whose worktrees to list: a folder named outright, a named or live workspace, else all.
    std::vector<std::filesystem::path> roots;
    // Turns a failed lookup into "no root", so an unknown ID moves on to the next source. This is
    // looser than resolve_target_workspace, where an unknown ID ends the call.
    auto stored_root = [&](const std::string& id) -> std::optional<std::filesystem::path> {
        auto record = s.get_workspace(id);
        if (!record) return std::nullopt;
        return record->root_path;
    };
    if (auto root = non_blank(args.root_path)) {
        // The folder is used as named, without a lookup, so worktrees of an unregistered
        // repository can be listed too.
        roots.emplace_back(*root);
    } else if (auto root_of_id = [&]() -> std::optional<std::filesystem::path> {
                   // The lambda is called on the spot so that its optional can be declared and
                   // tested in the `else if`, and stays in scope for the push below.
                   auto id = non_blank(args.workspace_id);
                   return id ? stored_root(*id) : std::nullopt;
               }()) {
        roots.push_back(*root_of_id);
    } else if (auto root_of_context = [&]() -> std::optional<std::filesystem::path> {
                   auto context = s.get_active_context();
                   return context && context->workspace_id ? stored_root(*context->workspace_id) : std::nullopt;
               }()) {
        roots.push_back(*root_of_context);
    } else {
        // Keeps the order of the workspace list, which decides which entry wins when worktrees
        // repeat.
        for (const auto& w : *all) roots.push_back(w.root_path);
    }

    json worktrees = json::array();
    // Workspaces that belong to one repository can report the same worktree. The first entry for a
    // root path stays and later ones are dropped; the set only remembers paths, while the array
    // keeps the order found.
    std::set<std::string> seen;
    for (const auto& entries : s.list_worktrees(roots)) {
        // A root whose worktrees can't be listed adds nothing and does not spoil the rest of the
        // answer.
        if (!entries) continue;
        for (const auto& e : *entries) {
            if (seen.insert(e.root_path).second) worktrees.push_back(proto::to_value(e));
        }
    }
    return json{{"workspaces", std::move(workspaces)}, {"worktrees", std::move(worktrees)}};
}

ToolResult open_workspace(AgentServices& s, const ToolArguments& args) {
    auto root = non_blank(args.root_path);
    // The folder is required here, with no fallback to the live editor or the latest workspace as
    // other tools have.
    if (!root) return unexpected(DaemonError::bad_request("root_path is required"));
    auto record = s.register_workspace(*root);
    if (!record) return unexpected(record.error());
    // Watching does not depend on `switch_ui`: a workspace opened in the background is watched as
    // well.
    s.watch_workspace(record->id, record->root_path);
    const bool switch_ui = args.switch_ui.value_or(true);
    if (switch_ui) {
        // The mode is passed on as given after trimming, so "diff" goes out as "diff". A missing
        // or blank one becomes "code".
        emit_navigate(s, {.workspace_id = record->id,
                          .mode = non_blank(args.mode).value_or("code"),
                          .file_path = std::nullopt,
                          .line = std::nullopt,
                          .baseline_ref = std::nullopt});
    }
    return proto::to_value(s.enrich_workspace(*record));
}

ToolResult reveal_file(AgentServices& s, const ToolArguments& args) {
    // Checked before the target, so a call without a path fails before it can register a folder.
    auto file_path = given_path(args.file_path);
    if (!file_path) return unexpected(DaemonError::bad_request("file_path is required"));
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    const std::string relative = strip_leading_slashes(*file_path);
    // The `true` asks for a path that exists, since there is nothing to show for a missing file.
    // The result serves as a check alone: the event and the answer carry the relative path, not
    // the resolved one.
    if (auto resolved = s.resolve_safe_path(target->root_path, relative, true); !resolved)
        return unexpected(resolved.error());
    const std::optional<std::uint32_t> line = args.line;
    emit_navigate(s, {.workspace_id = target->id,
                      .mode = "code",
                      .file_path = relative,
                      .line = line,
                      .baseline_ref = std::nullopt});
    return json{{"revealed", true},
                {"workspace_id", target->id},
                {"workspace_name", target->name},
                {"file_path", relative},
                {"line", nullable(line)}};
}

ToolResult focus_review(AgentServices& s, const ToolArguments& args) {
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    std::optional<std::string> file_path;
    // Leaving out the path means no particular file. A path of slashes alone counts as given, is
    // stripped to an empty text and is then refused by resolve_safe_path.
    if (auto given = given_path(args.file_path)) {
        file_path = strip_leading_slashes(*given);
        // The file may be gone from disk (a deletion under review), never outside the root.
        if (auto resolved = s.resolve_safe_path(target->root_path, *file_path, false); !resolved)
            return unexpected(resolved.error());
    }
    const std::optional<std::uint32_t> line = args.line;
    // No default is filled in: an absent baseline goes to the client as nullopt and into the
    // answer as null, unlike in get_review_overview.
    const auto baseline = non_blank(args.baseline_ref);
    emit_navigate(
        s,
        {.workspace_id = target->id, .mode = "review", .file_path = file_path, .line = line, .baseline_ref = baseline});
    return json{{"focused", true},        {"workspace_id", target->id},
                {"mode", "review"},       {"file_path", nullable(file_path)},
                {"line", nullable(line)}, {"baseline_ref", nullable(baseline)}};
}

ToolResult get_review_overview(AgentServices& s, const ToolArguments& args) {
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    // The overview needs a ref to compare with, so a missing or blank one becomes HEAD here.
    const std::string baseline = non_blank(args.baseline_ref).value_or("HEAD");
    auto overview = s.compute_review_overview(target->id, target->root_path, baseline);
    if (!overview) return unexpected(overview.error());
    auto count = count_open_notes(s, target->id);
    if (!count) return unexpected(count.error());
    return json{{"workspace_id", target->id},
                {"workspace_root", target->root_path.string()},
                {"open_notes_count", *count},
                {"overview", proto::to_value(*overview)}};
}

ToolResult list_review_notes(AgentServices& s, const ToolArguments& args) {
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    // Three cases in one optional: Open, Resolved, or nullopt for both. Words are trimmed and
    // matched in two spellings, so " All " lifts the filter, while "RESOLVED" is not recognised
    // and leaves the default of Open.
    std::optional<review::ReviewNoteStatus> status = review::ReviewNoteStatus::Open;
    if (const auto& raw = args.status) {
        const auto word = trim_white_space(*raw);
        if (word == "Resolved" || word == "resolved") status = review::ReviewNoteStatus::Resolved;
        else if (word == "All" || word == "all") status = std::nullopt;
    }
    std::optional<std::string> file_filter;
    // An engaged but empty filter differs from none: "//" is stripped to "" and is still passed on
    // as a filter, whereas an empty argument leaves file_filter unset.
    if (auto given = given_path(args.file_path)) file_filter = strip_leading_slashes(*given);
    auto notes = s.list_review_notes(target->id, status, file_filter);
    if (!notes) return unexpected(notes.error());
    return json{{"workspace_id", target->id},
                {"workspace_root", target->root_path.string()},
                {"count", notes->size()},
                {"notes", proto::to_value(*notes)}};
}

ToolResult add_review_note(AgentServices& s, const ToolArguments& args) {
    // The target comes first here, then path, line and body. A call lacking several things reports
    // the first in that order, and a folder named in `root_path` is registered even if the body
    // then proves blank.
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    auto file_path = given_path(args.file_path);
    if (!file_path) return unexpected(DaemonError::bad_request("file_path is required"));
    const std::optional<std::uint32_t> line = args.line_number;
    if (!line) return unexpected(DaemonError::bad_request("line_number is required"));
    auto body = non_blank(args.body);
    if (!body) return unexpected(DaemonError::bad_request("body is required"));
    // Only slashes is left to the store's own refusal; anything else must stay inside the
    // root (the file may be gone from disk).
    if (const std::string relative = strip_leading_slashes(*file_path); !relative.empty()) {
        if (auto resolved = s.resolve_safe_path(target->root_path, relative, false); !resolved)
            return unexpected(resolved.error());
    }
    // The path goes on as the agent gave it, leading slashes included. A blank hunk hash counts as
    // none, but the snippet is kept untrimmed, because white space is part of code.
    review::CreateReviewNoteReq req{.file_path = std::move(*file_path),
                                    .line_number = *line,
                                    .hunk_hash = non_blank(args.hunk_hash),
                                    .code_snippet = args.code_snippet.value_or(""),
                                    .body = std::move(*body)};
    auto note = s.create_review_note(target->id, req);
    if (!note) return unexpected(note.error());
    // Sent only after the note is stored, and with the path of the returned note, which can differ
    // from the argument: "/src/a.txt" is stored as "src/a.txt" in the tests.
    s.note_changed(target->id, note->file_path);
    return json{{"created", true}, {"note", proto::to_value(*note)}};
}

ToolResult resolve_review_note(AgentServices& s, const ToolArguments& args) {
    auto note_id = non_blank(args.note_id);
    if (!note_id) return unexpected(DaemonError::bad_request("note_id is required"));
    const auto word = non_blank(args.status);
    // An empty optional equals neither word, so a missing status resolves the note. So does a
    // spelling such as "OPEN", as just these two words reopen.
    const auto status =
        (word == "Open" || word == "open") ? review::ReviewNoteStatus::Open : review::ReviewNoteStatus::Resolved;
    // The resolution note is passed on untouched, since absent and empty mean different things:
    // absent keeps the earlier text, empty clears it.
    review::UpdateReviewNoteReq req{.status = status, .resolution_note = args.resolution_note, .body = std::nullopt};
    auto note = s.update_review_note(*note_id, req);
    if (!note) return unexpected(note.error());
    // The workspace comes from the updated note, as this tool has no target of its own.
    s.note_changed(note->workspace_id, note->file_path);
    return json{{"updated", true}, {"note", proto::to_value(*note)}};
}

ToolResult search(AgentServices& s, const ToolArguments& args) {
    auto target = resolve_target_workspace(s, args);
    if (!target) return unexpected(target.error());
    // Trimming applies to a regex too, so a pattern can't begin or end with a plain space.
    auto query = non_blank(args.query);
    if (!query) return unexpected(DaemonError::bad_request("query is required"));
    // Wrongly typed flags have already been read as absent and get the defaults here. The limit is
    // not clamped in this handler: 5000 is passed on as 5000.
    proto::fs::SearchReq req{.query = std::move(*query),
                             .is_regex = args.is_regex.value_or(false),
                             .case_sensitive = args.case_sensitive.value_or(false),
                             .include_hidden = args.include_hidden.value_or(false),
                             .max_results = args.max_results.value_or(200)};
    auto result = s.search_workspace(target->root_path, req);
    if (!result) return unexpected(result.error());
    return json{{"workspace_id", target->id},
                {"workspace_root", target->root_path.string()},
                {"result", proto::to_value(*result)}};
}

}  // namespace

Result<json> dispatch_tool_call(AgentServices& services, std::string_view name, const json& arguments) {
    // Read once for the whole call. A member of the wrong type reads as absent, so handlers report
    // it as missing or use its default.
    const ToolArguments args = read_tool_arguments(arguments);
    // Every path argument, whichever tool takes it, is refused with a NUL in it.
    for (const auto* path : {&args.root_path, &args.file_path})
        if (auto text = given_path(*path))
            if (auto nul = refuse_nul_in_path(*text); !nul) return unexpected(std::move(nul).error());
    using Tool = ToolResult (*)(AgentServices&, const ToolArguments&);
    // Pairs the catalogue's names with their handlers. A new tool needs an entry here, one in
    // tool_definitions and a higher kToolCount.
    static constexpr std::pair<std::string_view, Tool> kTools[] = {
        {"lurvik_get_active_context", get_active_context},
        {"lurvik_list_workspaces", list_workspaces},
        {"lurvik_open_workspace", open_workspace},
        {"lurvik_reveal_file", reveal_file},
        {"lurvik_focus_review", focus_review},
        {"lurvik_get_review_overview", get_review_overview},
        {"lurvik_list_review_notes", list_review_notes},
        {"lurvik_add_review_note", add_review_note},
        {"lurvik_resolve_review_note", resolve_review_note},
        {"lurvik_search", search},
    };
    // Catches a forgotten table row or count at compile time, but neither a misspelt name nor a
    // gap in tool_definitions.
    static_assert(std::size(kTools) == kToolCount);
    for (const auto& [tool_name, run] : kTools) {
        // The match is exact, including case: "lurvik_Search" finds no handler and ends in the
        // error below.
        if (tool_name == name) return run(services, args);
    }
    return unexpected(DaemonError::bad_request("unknown MCP tool: " + std::string(name)));
}

}  // namespace lurvik::mcp
