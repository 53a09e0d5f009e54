// The wire records' shapes against protocol/wire_schema.json, the file the front end's
// type declarations are checked against (ui/src/api/wire.test.ts). A change to a record
// fails here until the file is written anew:
//   LURVIK_UPDATE_WIRE_SCHEMA=1 build/protocol/lurvik_protocol_tests --gtest_filter='WireSchema.*'
// and then fails the front end's test until its declarations follow.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "protocol/events.h"
#include "protocol/file_queries.h"
#include "protocol/fs.h"
#include "protocol/git.h"
#include "protocol/host.h"
#include "protocol/review.h"
#include "protocol/root.h"
#include "protocol/terminal.h"
#include "protocol/wire_shape_test_util.h"

namespace lurvik::proto {
namespace {

using testing::ShapeWalk;
using testing::wire_shape;

// Both tests work from this directory: one compares or rewrites the JSON file in it, the other
// scans its headers.
const std::filesystem::path kProtocolDir = std::filesystem::path(LURVIK_SOURCE_DIR) / "protocol";

// Every wire type except the variants of tagged unions (they are described inside their union).
template <class... T>
nlohmann::json describe_all(ShapeWalk& walk) {
    // A JSON object keeps its keys sorted, so the order of the type list does not affect the
    // dumped text.
    auto schema = nlohmann::json::object();
    (
        [&] {
            // The fold runs this once per type with the same walk. Each record removes itself from
            // `open_records` when done, so every listed type is described in full here, even if an
            // earlier one contained it.
            auto shape = wire_shape<T>(walk);
            std::string name;
            // A named type's shape carries one of these keys, and its value becomes the schema
            // key: `{"record": "X", ...}` is stored under `X`.
            for (const char* kind : {"record", "union", "enum"})
                if (shape.contains(kind)) name = shape[kind].template get<std::string>();
            // Names carry no namespace, so types from two namespaces could collide, and the
            // assignment below would then replace the first shape.
            EXPECT_FALSE(schema.contains(name)) << "two wire types are named " << name;
            schema[name] = shape;
        }(),
        ...);
    return schema;
}

// Besides returning the schema, this fills `walk.seen` with every named type met, including nested
// ones and union variants that are not listed.
nlohmann::json current_schema(ShapeWalk& walk) {
    using namespace events;
    using namespace fs;
    using namespace git;
    using namespace review;
    using namespace terminal;
    return describe_all<
        // events.h
        ServerEvent, ServerEventEnvelope, ActiveEditorContext, ClientWsMessage,
        // file_queries.h
        TreeQuery, FileQuery,
        // fs.h
        SearchReq, SearchMatch, SearchFileResult, SearchResp, FileDocument, WriteFileReq, WriteFileResp, CreateEntryReq,
        DeleteEntryReq, RenameEntryReq, BrowseShortcut, BrowseDirEntry, BrowseDirResp, FileTreeNodeKind, FileTreeNode,
        // git.h
        GitFileStatus, DiffLineKind, GitRefKind, HunkActionKind, GitChangedFile, GitStatusSummary, DiffLine, DiffHunk,
        DiffTooLarge, FileDiffPayload, GitRefOption, GitWorktreeEntry, GitRefBadge, GraphEdge, CommitGraphNode,
        CommitGraphResp, CommitDetail, StageFilesReq, DiscardFilesReq, HunkActionReq, HunkActionResp, CommitReq,
        CommitResp,
        // host.h
        BrowseQuery,
        // review.h
        ReviewNoteStatus, RiskFlag, FileCategory, ReviewStatus, ReviewNote, CreateReviewNoteReq, UpdateReviewNoteReq,
        ModuleImpact, ReviewFileEntry, ReviewOverview, ReviewTarget, MarkReviewedReq,
        // root.h
        HealthResp, HostInfoResp, McpStatusResp, WorkspaceInfo, DiscoveredProjectSource, DiscoveredProject,
        CreateWorkspaceReq,
        // terminal.h
        TerminalSessionInfo, CreateTerminalReq, ResizeTerminalReq, TerminalClientFrame, TerminalServerFrame>(walk);
}

// Binary mode keeps line endings as they are, for an exact comparison. A file that cannot be
// opened yields an empty string, so a missing schema shows up as a mismatch.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WireSchema, MatchesTheFileTheFrontEndIsCheckedAgainst) {
    ShapeWalk walk;
    std::string current = current_schema(walk).dump(2) + "\n";
    const auto file = kProtocolDir / "wire_schema.json";
    // The pointer is tested first because `getenv` returns null for an unset variable. Only the
    // exact value 1 triggers a rewrite.
    if (const char* update = std::getenv("LURVIK_UPDATE_WIRE_SCHEMA"); update && std::string(update) == "1") {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read back below.
        std::ofstream(file, std::ios::binary) << current;
    }
    EXPECT_EQ(read_file(file), current)
        << "The wire records changed: write " << file.string()
        << " anew (LURVIK_UPDATE_WIRE_SCHEMA=1, see the top of this test) and follow in ui/src/api/wire.ts";
}

// A record added to a header but not to the list above would go unchecked.
TEST(WireSchema, DescribesEveryRecordTheHeadersDeclare) {
    ShapeWalk walk;
    // Called only for its effect on `walk.seen`; the schema itself is not needed.
    current_schema(walk);
    // The `re` delimiter is needed because the pattern contains `)"`, which would end a plain raw
    // string. A name is found only if its declaration has exactly this spelling and spacing.
    const std::regex traits_name(R"re(static constexpr std::string_view name = "([A-Za-z0-9_]+)";)re");
    std::set<std::string> declared;
    // Subdirectories are not entered.
    for (const auto& entry : std::filesystem::directory_iterator(kProtocolDir)) {
        if (entry.path().extension() != ".h") continue;
        // The text needs a variable of its own, as the regex iterators point into it throughout
        // the loop.
        std::string text = read_file(entry.path());
        for (std::sregex_iterator it(text.begin(), text.end(), traits_name), end; it != end; ++it)
            declared.insert((*it)[1].str());
    }
    // Guards against an empty pass: if the pattern stopped matching, the loop below would have
    // nothing to check.
    EXPECT_GT(declared.size(), 50u);
    for (const auto& name : declared) EXPECT_TRUE(walk.seen.contains(name)) << name << " is not in the wire schema";
}

}  // namespace
}  // namespace lurvik::proto
