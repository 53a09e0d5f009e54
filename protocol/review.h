/*
 * Holds the plain data records for notes, overviews and marking, and the tables that tie them to
 * JSON. The structs carry no behaviour; each has a `RecordTraits` specialization, and each enum an
 * `EnumTraits` one, which the shared reading and writing code uses to find names and members.
 * Overviews nest: a `ReviewOverview` holds modules and files, and a `MarkReviewedReq` holds
 * targets. A new member must be added to both struct and table, or it will be neither read nor
 * written.
 */
#pragma once
// Review records: review notes and the requests that create and change them, the
// review overview of a workspace against a baseline, and the marking of hunks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/git.h"
#include "protocol/json_record.h"

namespace lurvik::proto::review {

enum class ReviewNoteStatus { Open, Resolved };
// The order matters beyond this line, since `risk_flags` lists its entries in variant order.
enum class RiskFlag { HighChurn, ConfigOrBuild, SecurityOrAuth, DeletedFiles, NewUntracked };
enum class FileCategory { CoreCode, Tests, Config, Docs, Assets };
enum class ReviewStatus { Unreviewed, PartiallyReviewed, Reviewed };

// Field order is also the column order of the store's notes table.
struct ReviewNote {
    std::string id;
    std::string workspace_id;
    std::string file_path;
    // The initializer serves records built in code. It does not make the key optional when
    // reading, as the table below does not mark the field `defaulted`.
    std::uint32_t line_number = 0;
    std::optional<std::string> hunk_hash;
    std::string code_snippet;
    std::string body;
    ReviewNoteStatus status = ReviewNoteStatus::Open;
    std::optional<std::string> resolution_note;
    // Signed 64-bit, as a signed 32-bit count of milliseconds runs out after about 25 days.
    std::int64_t created_at_ms = 0;
    std::int64_t updated_at_ms = 0;
};

struct CreateReviewNoteReq {
    std::string file_path;
    std::uint32_t line_number = 0;  // 0 is stored as 1
    std::optional<std::string> hunk_hash;
    std::string code_snippet;
    std::string body;
};

// Every field left out (or null) keeps the note's value.
struct UpdateReviewNoteReq {
    // Null cannot mean "clear" here because it reads the same as a key left out, which is why
    // clearing the resolution note takes a blank string.
    std::optional<ReviewNoteStatus> status;
    std::optional<std::string> resolution_note;  // blank after trimming clears it
    std::optional<std::string> body;             // blank after trimming is refused
};

// The totals of one module. The line counts are all or nothing: with one file at 3 additions and
// another without counts, the module has no value instead of 3, so a partial sum is not taken for
// a full one.
struct ModuleImpact {
    std::string module_path;
    std::uint64_t file_count = 0;
    std::uint64_t reviewed_file_count = 0;
    std::uint64_t hunk_count = 0;
    std::uint64_t reviewed_hunk_count = 0;
    // None when a file's counts are (its content is not present).
    std::optional<std::uint64_t> additions = 0;
    // A fresh record holds a known count of 0, which differs from an empty optional: one is
    // written as `0`, the other as `null`.
    std::optional<std::uint64_t> deletions = 0;
    std::vector<RiskFlag> risk_flags;  // each at most once, in variant order
};

struct ReviewFileEntry {
    std::string path;
    std::string module_path;  // "(root)", "dir" or "dir/sub"
    FileCategory category = FileCategory::CoreCode;
    // `status` is the state of the file in git, while `review_state` below is the progress of its
    // review; the two types are unrelated.
    git::GitFileStatus status = git::GitFileStatus::Modified;
    bool staged = false;
    // None when a side's content is not present (`not_present` says why).
    std::optional<std::uint64_t> additions = 0;
    std::optional<std::uint64_t> deletions = 0;
    std::uint64_t total_hunks = 0;
    std::uint64_t reviewed_hunks = 0;
    ReviewStatus review_state = ReviewStatus::Unreviewed;
    std::int64_t modified_ms = 0;
    std::vector<std::string> hunk_hashes;
    std::optional<std::string> not_present = std::nullopt;  // as GitChangedFile's
};

struct ReviewOverview {
    std::string baseline_ref;  // as asked for, not resolved
    std::uint64_t total_files = 0;
    std::uint64_t reviewed_files = 0;
    std::uint64_t total_hunks = 0;
    std::uint64_t reviewed_hunks = 0;
    // None when a file's counts are.
    std::optional<std::uint64_t> total_additions = 0;
    // As with a module, one file without counts empties the total, so code that shows it must
    // handle the empty case apart from 0.
    std::optional<std::uint64_t> total_deletions = 0;
    std::vector<ModuleImpact> modules;
    std::vector<ReviewFileEntry> files;
};

struct ReviewTarget {
    std::string file_path;
    std::vector<std::string> hunk_hashes;  // empty: the whole file
};

struct MarkReviewedReq {
    std::string baseline_ref;
    std::vector<ReviewTarget> targets;
    // One flag covers the whole list of targets, so marking some and unmarking others takes two
    // requests.
    bool reviewed = false;
};

}  // namespace lurvik::proto::review

namespace lurvik::proto {

// The tables stand in `lurvik::proto` because a template cannot be specialized from inside the
// nested `review` namespace.
template <>
struct EnumTraits<review::ReviewNoteStatus> {
    using E = review::ReviewNoteStatus;
    static constexpr std::string_view name = "ReviewNoteStatus";
    static constexpr std::array<std::pair<E, std::string_view>, 2> variants{{
        {E::Open, "Open"},
        {E::Resolved, "Resolved"},
    }};
};

template <>
struct EnumTraits<review::RiskFlag> {
    using E = review::RiskFlag;
    static constexpr std::string_view name = "RiskFlag";
    // The count must match the list. Too small does not compile, but too large fills the rest with
    // the first enumerator and an empty name, and an enumerator missing from the list is not
    // reported by the compiler.
    static constexpr std::array<std::pair<E, std::string_view>, 5> variants{{
        {E::HighChurn, "HighChurn"},
        {E::ConfigOrBuild, "ConfigOrBuild"},
        {E::SecurityOrAuth, "SecurityOrAuth"},
        {E::DeletedFiles, "DeletedFiles"},
        {E::NewUntracked, "NewUntracked"},
    }};
};

template <>
struct EnumTraits<review::FileCategory> {
    using E = review::FileCategory;
    static constexpr std::string_view name = "FileCategory";
    static constexpr std::array<std::pair<E, std::string_view>, 5> variants{{
        {E::CoreCode, "CoreCode"},
        {E::Tests, "Tests"},
        {E::Config, "Config"},
        {E::Docs, "Docs"},
        {E::Assets, "Assets"},
    }};
};

template <>
struct EnumTraits<review::ReviewStatus> {
    using E = review::ReviewStatus;
    static constexpr std::string_view name = "ReviewStatus";
    static constexpr std::array<std::pair<E, std::string_view>, 3> variants{{
        {E::Unreviewed, "Unreviewed"},
        {E::PartiallyReviewed, "PartiallyReviewed"},
        {E::Reviewed, "Reviewed"},
    }};
};

// This order is the order of the written keys. The struct's order is tied to the notes table, so a
// change to either should keep all three in step.
template <>
struct RecordTraits<review::ReviewNote> {
    using R = review::ReviewNote;
    static constexpr std::string_view name = "ReviewNote";
    static constexpr auto fields = std::tuple{
        field("id", &R::id),
        field("workspace_id", &R::workspace_id),
        field("file_path", &R::file_path),
        field("line_number", &R::line_number),
        field("hunk_hash", &R::hunk_hash),
        field("code_snippet", &R::code_snippet),
        field("body", &R::body),
        field("status", &R::status),
        field("resolution_note", &R::resolution_note),
        field("created_at_ms", &R::created_at_ms),
        field("updated_at_ms", &R::updated_at_ms),
    };
};

// Only `code_snippet` may be left out among the plain fields; `hunk_hash` may be as well, being
// optional. In the array form `body` comes after the snippet, so the snippet's place must still be
// filled: a fourth element is read as the snippet, not as the body.
template <>
struct RecordTraits<review::CreateReviewNoteReq> {
    using R = review::CreateReviewNoteReq;
    static constexpr std::string_view name = "CreateReviewNoteReq";
    static constexpr auto fields = std::tuple{
        field("file_path", &R::file_path), field("line_number", &R::line_number),
        field("hunk_hash", &R::hunk_hash), field("code_snippet", &R::code_snippet, defaulted),
        field("body", &R::body),
    };
};

// All three fields are optional, so `{}` is a valid request that changes nothing.
template <>
struct RecordTraits<review::UpdateReviewNoteReq> {
    using R = review::UpdateReviewNoteReq;
    static constexpr std::string_view name = "UpdateReviewNoteReq";
    static constexpr auto fields = std::tuple{
        field("status", &R::status),
        field("resolution_note", &R::resolution_note),
        field("body", &R::body),
    };
};

template <>
struct RecordTraits<review::ModuleImpact> {
    using R = review::ModuleImpact;
    static constexpr std::string_view name = "ModuleImpact";
    static constexpr auto fields = std::tuple{
        field("module_path", &R::module_path),
        field("file_count", &R::file_count),
        field("reviewed_file_count", &R::reviewed_file_count),
        field("hunk_count", &R::hunk_count),
        field("reviewed_hunk_count", &R::reviewed_hunk_count),
        field("additions", &R::additions),
        field("deletions", &R::deletions),
        field("risk_flags", &R::risk_flags),
    };
};

// The line counts and `not_present` may be null or left out; the other keys are required when an
// entry is read, whatever initializers the struct has.
template <>
struct RecordTraits<review::ReviewFileEntry> {
    using R = review::ReviewFileEntry;
    static constexpr std::string_view name = "ReviewFileEntry";
    static constexpr auto fields = std::tuple{
        field("path", &R::path),
        field("module_path", &R::module_path),
        field("category", &R::category),
        field("status", &R::status),
        field("staged", &R::staged),
        field("additions", &R::additions),
        field("deletions", &R::deletions),
        field("total_hunks", &R::total_hunks),
        field("reviewed_hunks", &R::reviewed_hunks),
        field("review_state", &R::review_state),
        field("modified_ms", &R::modified_ms),
        field("hunk_hashes", &R::hunk_hashes),
        field("not_present", &R::not_present),
    };
};

template <>
struct RecordTraits<review::ReviewOverview> {
    using R = review::ReviewOverview;
    static constexpr std::string_view name = "ReviewOverview";
    static constexpr auto fields = std::tuple{
        field("baseline_ref", &R::baseline_ref),
        field("total_files", &R::total_files),
        field("reviewed_files", &R::reviewed_files),
        field("total_hunks", &R::total_hunks),
        field("reviewed_hunks", &R::reviewed_hunks),
        field("total_additions", &R::total_additions),
        field("total_deletions", &R::total_deletions),
        field("modules", &R::modules),
        field("files", &R::files),
    };
};

// `hunk_hashes` is not `defaulted`, so choosing the whole file takes an explicit
// `"hunk_hashes":[]`; leaving the key out is refused as a missing field.
template <>
struct RecordTraits<review::ReviewTarget> {
    using R = review::ReviewTarget;
    static constexpr std::string_view name = "ReviewTarget";
    static constexpr auto fields = std::tuple{field("file_path", &R::file_path), field("hunk_hashes", &R::hunk_hashes)};
};

// `reviewed` is required despite its false initializer, so a request that forgets it is refused
// and does not silently unmark the targets.
template <>
struct RecordTraits<review::MarkReviewedReq> {
    using R = review::MarkReviewedReq;
    static constexpr std::string_view name = "MarkReviewedReq";
    static constexpr auto fields = std::tuple{
        field("baseline_ref", &R::baseline_ref),
        field("targets", &R::targets),
        field("reviewed", &R::reviewed),
    };
};

}  // namespace lurvik::proto
