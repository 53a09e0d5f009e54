/*
 * Plain data records for git state and git requests, paired with compile-time tables that drive
 * their conversion to and from JSON. The structs hold values; a RecordTraits specialization lists
 * a struct's JSON keys beside its member pointers, and an EnumTraits specialization does the same
 * for enumerators and their texts. A member missing from its table never reaches the JSON. Table
 * order is the key order of the written text and the element order when a record arrives as an
 * array. Empty optionals are written as null, not dropped. status_text comes last because it needs
 * the table of GitFileStatus.
 */
#pragma once
// Git records: file status rows, repository status, file diffs cut into hunks,
// baseline refs, worktrees, the commit graph, commit detail, and the bodies of
// the staging, discarding, hunk and commit requests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik::proto::git {

// Enumerators reach clients as the texts in EnumTraits below, so a new one also needs a row there
// and a larger array size.
enum class GitFileStatus { Modified, Added, Deleted, Renamed, Untracked, Conflicted };
enum class DiffLineKind { Context, Addition, Deletion };
// `Tag` occurs only on graph badges.
enum class GitRefKind { Head, LocalBranch, RemoteBranch, Tag };
enum class HunkActionKind { Stage, Unstage, Discard };

// An aggregate that callers fill by position, such as {"x", std::nullopt, GitFileStatus::Added, 1,
// 0, false}. Moving a member can shift values into the wrong place without a compile error, so new
// members belong at the end with a default.
struct GitChangedFile {
    std::string path;
    // Set for a rename, where path holds the new name and this the former one.
    std::optional<std::string> old_path;
    GitFileStatus status = GitFileStatus::Modified;
    // None when a side's content is not present (`not_present` says why).
    std::optional<std::uint64_t> additions = 0;
    // Both counts default to 0, not to null. A row built without counts therefore states that no
    // lines changed; an unreadable side needs an explicit nullopt.
    std::optional<std::uint64_t> deletions = 0;
    // Repeats on the row which list of GitStatusSummary it stands in. The record does not enforce
    // this, so the code that fills the lists has to keep the two in step.
    bool staged = false;
    // Why a side's content could not be read, as git would fail on it: a partial clone's blob its
    // promisor remote did not give.
    std::optional<std::string> not_present = std::nullopt;
    // Compares the counts and not_present too, so two rows for the same path differ as soon as one
    // line count changes.
    bool operator==(const GitChangedFile&) const = default;
};

struct GitStatusSummary {
    // A default-built summary means "no repository". Its JSON still has the full set of keys, with
    // null branch and head_sha, zero counts and empty lists, so clients need not test for absent
    // keys.
    bool is_repo = false;
    std::optional<std::string> branch;
    std::optional<std::string> head_sha;
    // Unsigned 64-bit and written with all its digits, up to 18446744073709551615. A client that
    // keeps numbers as doubles loses exactness above 2^53.
    std::uint64_t ahead = 0;
    std::uint64_t behind = 0;
    std::vector<GitChangedFile> staged;
    std::vector<GitChangedFile> unstaged;
    // The lists compare element by element in order: the same rows in another order make two
    // summaries unequal.
    bool operator==(const GitStatusSummary&) const = default;
};

struct DiffLine {
    // Decides which line numbers are set: a context line has both, a deletion only the old one, an
    // addition only the new one. The side that lacks the line is null, not 0.
    DiffLineKind kind = DiffLineKind::Context;
    std::optional<std::uint32_t> old_lineno;
    std::optional<std::uint32_t> new_lineno;
    // The bare text of the line. The leading sign of a patch line is carried by kind, so it is not
    // repeated here.
    std::string content;
};

struct DiffHunk {
    std::string id;  // "{path}#{index}:{hunk_hash}"
    // Also the last part of id: for path src/a.c and index 0, id is "src/a.c#0:" followed by this
    // hash. Change one and the other must follow.
    std::string hunk_hash;
    std::string header;
    // The four numbers of the hunk header: "@@ -1,2 +1,2 @@" gives 1, 2, 1, 2. Context lines count
    // on both sides, so one context line, one deletion and one addition make old_lines 1 + 1 = 2
    // and new_lines 1 + 1 = 2.
    std::uint32_t old_start = 0;
    std::uint32_t old_lines = 0;
    std::uint32_t new_start = 0;
    std::uint32_t new_lines = 0;
    std::uint64_t additions = 0;
    std::uint64_t deletions = 0;
    std::vector<DiffLine> lines;
    std::string patch_text;  // sent back unchanged as HunkActionReq::hunk_patch
    bool reviewed = false;
};

// A diff with a side above the preview limit: neither its contents nor its hunks are sent.
struct DiffTooLarge {
    // One side above the limit is enough: a limit of 12 with old_size 3 and new_size 13 is too
    // large because of the new side alone.
    std::uint64_t limit_bytes = 0;
    std::uint64_t old_size = 0;
    std::uint64_t new_size = 0;
    // Counted where the side can be read as it streams (not for a binary side).
    std::optional<std::uint64_t> old_lines;
    // Independent of old_lines: one side can have a count while the other is null.
    std::optional<std::uint64_t> new_lines;
};

// One reply shape for several outcomes: a text diff, a binary file, a diff too large to send, a
// submodule pointer or an unreadable side. Empty contents alone do not mean an empty file, so a
// reader has to look at too_large and not_present before it trusts the contents or the hunks.
struct FileDiffPayload {
    std::string path;
    std::optional<std::string> old_path;
    std::string old_content;
    std::string new_content;
    bool is_binary = false;
    std::vector<DiffHunk> hunks;
    std::optional<DiffTooLarge> too_large;
    // A submodule's pointer: each side's text is the commit it names, as git's diff writes it
    // ("Subproject commit <sha>"); there is no file to edit.
    bool is_submodule = false;
    // Why a side's content could not be read (then neither side nor any hunk is sent).
    std::optional<std::string> not_present = std::nullopt;
};

// name is the ref expression and label the text to show; they can differ, as in "HEAD~1" and
// "HEAD~1 (Previous Commit)".
struct GitRefOption {
    std::string name;
    std::string label;
    GitRefKind kind = GitRefKind::Head;
    // Not necessarily a hash: it can be the word "unborn" or empty, so do not pass it on as a
    // revision unchecked.
    std::string short_sha;
};

// branch and head_sha are empty independently of each other. A worktree with a detached HEAD, for
// instance, has a commit but no branch.
struct GitWorktreeEntry {
    std::string name;
    std::string root_path;
    std::optional<std::string> branch;
    std::optional<std::string> head_sha;
    bool is_main = false;
    std::optional<std::string> registered_workspace_id;
};

struct GitRefBadge {
    std::string name;
    GitRefKind kind = GitRefKind::Head;
};

// A line from a commit's lane to the lane of one parent. A commit in lane 1 with parents p1 and p2
// can have the edges 1 to 0 for p1 and 1 to 2 for p2, the second with is_merge set.
struct GraphEdge {
    std::uint64_t from_lane = 0;
    std::uint64_t to_lane = 0;
    std::string parent_sha;
    // Kept per edge because it can differ from the node's own color_index, as on an edge that
    // leads to a second parent.
    std::uint64_t color_index = 0;
    bool is_merge = false;
};

struct CommitGraphNode {
    std::string sha;
    std::string short_sha;
    std::string summary;
    // The whole commit message, with the summary as its first line. Showing summary and message
    // together repeats that line.
    std::string message;
    std::string author_name;
    std::string author_email;
    // Signed, so that commits dated before the epoch keep their value: -1500 is written as -1500.
    std::int64_t timestamp_ms = 0;
    std::vector<std::string> parent_shas;
    std::uint64_t lane = 0;
    std::uint64_t color_index = 0;
    std::vector<GraphEdge> edges;
    std::vector<GitRefBadge> refs;
};

struct CommitGraphResp {
    std::vector<CommitGraphNode> nodes;
    // A number of lanes, not the highest index: lanes 0, 1 and 2 go with 3.
    std::uint64_t max_lanes = 0;
};

struct CommitDetail {
    CommitGraphNode node;
    std::vector<GitChangedFile> files;
};

struct StageFilesReq {
    std::vector<std::string> paths;
};

// Same shape as StageFilesReq but a type of its own, so that read errors name the right struct and
// a discard cannot be passed where a stage is expected.
struct DiscardFilesReq {
    std::vector<std::string> paths;
};

struct HunkActionReq {
    std::string path;
    std::string hunk_patch;
    // This default serves only values built in code. In JSON the key is required, since its table
    // entry is not marked defaulted.
    HunkActionKind action = HunkActionKind::Stage;
};

struct HunkActionResp {
    std::optional<std::string> previous_content;  // null when the old file was no text
    std::optional<std::string> new_disk_hash;     // null when the file is gone
};

struct CommitReq {
    std::string message;
    bool amend = false;
};

struct CommitResp {
    std::string sha;
};

}  // namespace lurvik::proto::git

namespace lurvik::proto {

// The specializations stand in lurvik::proto, the namespace of the primary templates, and not in
// git. The language requires them to be declared before a use that would instantiate the primary
// template for the same type.
template <>
struct EnumTraits<git::GitFileStatus> {
    using E = git::GitFileStatus;
    static constexpr std::string_view name = "GitFileStatus";
    // The size has to match the number of rows. Too small fails to compile, but too large compiles
    // and pads with rows of the first enumerator and an empty text.
    static constexpr std::array<std::pair<E, std::string_view>, 6> variants{{
        {E::Modified, "Modified"},
        {E::Added, "Added"},
        {E::Deleted, "Deleted"},
        {E::Renamed, "Renamed"},
        {E::Untracked, "Untracked"},
        {E::Conflicted, "Conflicted"},
    }};
};

template <>
struct EnumTraits<git::DiffLineKind> {
    using E = git::DiffLineKind;
    static constexpr std::string_view name = "DiffLineKind";
    static constexpr std::array<std::pair<E, std::string_view>, 3> variants{{
        {E::Context, "Context"},
        {E::Addition, "Addition"},
        {E::Deletion, "Deletion"},
    }};
};

template <>
struct EnumTraits<git::GitRefKind> {
    using E = git::GitRefKind;
    static constexpr std::string_view name = "GitRefKind";
    static constexpr std::array<std::pair<E, std::string_view>, 4> variants{{
        {E::Head, "Head"},
        {E::LocalBranch, "LocalBranch"},
        {E::RemoteBranch, "RemoteBranch"},
        {E::Tag, "Tag"},
    }};
};

template <>
struct EnumTraits<git::HunkActionKind> {
    using E = git::HunkActionKind;
    static constexpr std::string_view name = "HunkActionKind";
    // Clients are told a non-string action is no "variant identifier".
    static constexpr std::string_view expecting = "variant identifier";
    // The order shows in error messages: an action of "stage" is refused with "expected one of
    // `Stage`, `Unstage`, `Discard`". Matching is case-sensitive.
    static constexpr std::array<std::pair<E, std::string_view>, 3> variants{{
        {E::Stage, "Stage"},
        {E::Unstage, "Unstage"},
        {E::Discard, "Discard"},
    }};
};

template <>
struct RecordTraits<git::GitChangedFile> {
    using R = git::GitChangedFile;
    static constexpr std::string_view name = "GitChangedFile";
    // Key texts are written out here apart from the member names, so renaming a C++ member leaves
    // the JSON unchanged.
    static constexpr auto fields = std::tuple{
        field("path", &R::path),
        field("old_path", &R::old_path),
        field("status", &R::status),
        field("additions", &R::additions),
        field("deletions", &R::deletions),
        field("staged", &R::staged),
        field("not_present", &R::not_present),
    };
};

template <>
struct RecordTraits<git::GitStatusSummary> {
    using R = git::GitStatusSummary;
    static constexpr std::string_view name = "GitStatusSummary";
    // Several entries share a source line for layout only; the JSON order runs left to right, then
    // down.
    static constexpr auto fields = std::tuple{
        field("is_repo", &R::is_repo),   field("branch", &R::branch), field("head_sha", &R::head_sha),
        field("ahead", &R::ahead),       field("behind", &R::behind), field("staged", &R::staged),
        field("unstaged", &R::unstaged),
    };
};

template <>
struct RecordTraits<git::DiffLine> {
    using R = git::DiffLine;
    static constexpr std::string_view name = "DiffLine";
    static constexpr auto fields = std::tuple{
        field("kind", &R::kind),
        field("old_lineno", &R::old_lineno),
        field("new_lineno", &R::new_lineno),
        field("content", &R::content),
    };
};

template <>
struct RecordTraits<git::DiffHunk> {
    using R = git::DiffHunk;
    static constexpr std::string_view name = "DiffHunk";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("hunk_hash", &R::hunk_hash),
        field("header", &R::header),
        field("old_start", &R::old_start),
        field("old_lines", &R::old_lines),
        field("new_start", &R::new_start),
        field("new_lines", &R::new_lines),
        field("additions", &R::additions),
        field("deletions", &R::deletions),
        field("lines", &R::lines),
        field("patch_text", &R::patch_text),
        field("reviewed", &R::reviewed),
    };
};

template <>
struct RecordTraits<git::DiffTooLarge> {
    using R = git::DiffTooLarge;
    static constexpr std::string_view name = "DiffTooLarge";
    static constexpr auto fields = std::tuple{
        field("limit_bytes", &R::limit_bytes), field("old_size", &R::old_size),   field("new_size", &R::new_size),
        field("old_lines", &R::old_lines),     field("new_lines", &R::new_lines),
    };
};

template <>
struct RecordTraits<git::FileDiffPayload> {
    using R = git::FileDiffPayload;
    static constexpr std::string_view name = "FileDiffPayload";
    // is_submodule is marked defaulted, so a payload without that key still reads, as false. The
    // other keys that are not optional members have to be present.
    static constexpr auto fields = std::tuple{
        field("path", &R::path),
        field("old_path", &R::old_path),
        field("old_content", &R::old_content),
        field("new_content", &R::new_content),
        field("is_binary", &R::is_binary),
        field("hunks", &R::hunks),
        field("too_large", &R::too_large),
        field("is_submodule", &R::is_submodule, defaulted),
        field("not_present", &R::not_present),
    };
};

template <>
struct RecordTraits<git::GitRefOption> {
    using R = git::GitRefOption;
    static constexpr std::string_view name = "GitRefOption";
    static constexpr auto fields = std::tuple{
        field("name", &R::name),
        field("label", &R::label),
        field("kind", &R::kind),
        field("short_sha", &R::short_sha),
    };
};

template <>
struct RecordTraits<git::GitWorktreeEntry> {
    using R = git::GitWorktreeEntry;
    static constexpr std::string_view name = "GitWorktreeEntry";
    static constexpr auto fields = std::tuple{
        field("name", &R::name),       field("root_path", &R::root_path),
        field("branch", &R::branch),   field("head_sha", &R::head_sha),
        field("is_main", &R::is_main), field("registered_workspace_id", &R::registered_workspace_id),
    };
};

template <>
struct RecordTraits<git::GitRefBadge> {
    using R = git::GitRefBadge;
    static constexpr std::string_view name = "GitRefBadge";
    static constexpr auto fields = std::tuple{field("name", &R::name), field("kind", &R::kind)};
};

template <>
struct RecordTraits<git::GraphEdge> {
    using R = git::GraphEdge;
    static constexpr std::string_view name = "GraphEdge";
    static constexpr auto fields = std::tuple{
        field("from_lane", &R::from_lane),     field("to_lane", &R::to_lane),   field("parent_sha", &R::parent_sha),
        field("color_index", &R::color_index), field("is_merge", &R::is_merge),
    };
};

template <>
struct RecordTraits<git::CommitGraphNode> {
    using R = git::CommitGraphNode;
    static constexpr std::string_view name = "CommitGraphNode";
    static constexpr auto fields = std::tuple{
        field("sha", &R::sha),
        field("short_sha", &R::short_sha),
        field("summary", &R::summary),
        field("message", &R::message),
        field("author_name", &R::author_name),
        field("author_email", &R::author_email),
        field("timestamp_ms", &R::timestamp_ms),
        field("parent_shas", &R::parent_shas),
        field("lane", &R::lane),
        field("color_index", &R::color_index),
        field("edges", &R::edges),
        field("refs", &R::refs),
    };
};

template <>
struct RecordTraits<git::CommitGraphResp> {
    using R = git::CommitGraphResp;
    static constexpr std::string_view name = "CommitGraphResp";
    static constexpr auto fields = std::tuple{field("nodes", &R::nodes), field("max_lanes", &R::max_lanes)};
};

template <>
struct RecordTraits<git::CommitDetail> {
    using R = git::CommitDetail;
    static constexpr std::string_view name = "CommitDetail";
    // Both members convert through their own tables, so the files of a commit have the same keys
    // as the rows of a status, including staged.
    static constexpr auto fields = std::tuple{field("node", &R::node), field("files", &R::files)};
};

template <>
struct RecordTraits<git::StageFilesReq> {
    using R = git::StageFilesReq;
    static constexpr std::string_view name = "StageFilesReq";
    // Because a record may also arrive as an array, a body of [] is a record with no elements and
    // is refused. An empty list has to be sent as {"paths":[]}.
    static constexpr auto fields = std::tuple{field("paths", &R::paths)};
};

template <>
struct RecordTraits<git::DiscardFilesReq> {
    using R = git::DiscardFilesReq;
    static constexpr std::string_view name = "DiscardFilesReq";
    static constexpr auto fields = std::tuple{field("paths", &R::paths)};
};

template <>
struct RecordTraits<git::HunkActionReq> {
    using R = git::HunkActionReq;
    static constexpr std::string_view name = "HunkActionReq";
    // A missing key is reported in this order: {"action":"Stage"} lacks two keys, and the error
    // names path.
    static constexpr auto fields = std::tuple{
        field("path", &R::path),
        field("hunk_patch", &R::hunk_patch),
        field("action", &R::action),
    };
};

template <>
struct RecordTraits<git::HunkActionResp> {
    using R = git::HunkActionResp;
    static constexpr std::string_view name = "HunkActionResp";
    static constexpr auto fields =
        std::tuple{field("previous_content", &R::previous_content), field("new_disk_hash", &R::new_disk_hash)};
};

template <>
struct RecordTraits<git::CommitReq> {
    using R = git::CommitReq;
    static constexpr std::string_view name = "CommitReq";
    // amend can be left out and then reads as false. It stands last so that the array form can
    // leave it out too: ["m"] is a message without amend.
    static constexpr auto fields = std::tuple{field("message", &R::message), field("amend", &R::amend, defaulted)};
};

template <>
struct RecordTraits<git::CommitResp> {
    using R = git::CommitResp;
    static constexpr std::string_view name = "CommitResp";
    static constexpr auto fields = std::tuple{field("sha", &R::sha)};
};

}  // namespace lurvik::proto

namespace lurvik::proto::git {

// The plain text of a status ("Deleted"): the engine hashes it for files without hunks.
inline std::string_view status_text(GitFileStatus status) { return enum_name(status); }

}  // namespace lurvik::proto::git
