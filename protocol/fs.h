/*
 * Defines the file messages as plain structs, each tied to its JSON form by a table of keys and
 * member pointers. The structs live in `proto::fs` and carry data and defaults; the traits follow
 * in `proto`, since a template has to be specialized in a namespace that encloses it. The order of
 * a `fields` tuple is the order in which to_json writes the keys and in which the array form of a
 * request is read, so moving an entry changes both. A new struct member stays out of the JSON
 * until its table has an entry for it.
 */
#pragma once
// File records: workspace search, file documents and writes, entry creation,
// deletion and renaming, host folder browsing, and the workspace file tree.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/git.h"
#include "protocol/json_record.h"

namespace lurvik::proto::fs {

// Only `query` must be sent: {"query":"x"} leaves the three flags false and max_results at 200.
struct SearchReq {
    std::string query;
    bool is_regex = false;
    bool case_sensitive = false;
    bool include_hidden = false;
    // The reader refuses -1 and 1.5 for this unsigned field but takes 0 as it stands.
    std::uint64_t max_results = 200;  // clamped to 1..1000 by the search
};

struct SearchMatch {
    std::uint32_t line_number = 0;  // 1-based
    // Counts from the start of the source line, while match_start counts within line_text, so on a
    // cut line the two can be far apart: column 201 can go with match_start 3.
    std::uint32_t column = 0;       // 1-based, in characters of the whole line
    std::string line_text;          // long lines are cut to a window marked with U+2026
    std::uint64_t match_start = 0;  // UTF-16 units within line_text
    std::uint64_t match_end = 0;
};

struct SearchFileResult {
    std::string path;
    std::vector<SearchMatch> matches;
};

struct SearchResp {
    std::string query;
    std::uint64_t total_matches = 0;
    bool truncated = false;
    std::vector<SearchFileResult> files;
};

struct FileDocument {
    std::string path;     // as the client asked for it
    std::string content;  // empty for a binary file
    std::string disk_hash;
    // Tells a binary file from an empty text file, as `content` is empty for both; byte_size can
    // still be large, such as 1048576.
    bool is_binary = false;
    std::uint64_t byte_size = 0;
    std::string language;
};

struct WriteFileReq {
    std::string path;
    std::string content;
    // An object may omit this key or send null; either way there is no hash.
    std::optional<std::string> expected_disk_hash;
    bool force = false;
};

struct WriteFileResp {
    std::string disk_hash;
};

struct CreateEntryReq {
    std::string path;
    bool is_dir = false;  // required when read
};

struct DeleteEntryReq {
    std::string path;
    bool use_trash = true;  // a body naming only the path asks for the Trash
};

struct RenameEntryReq {
    std::string from_path;
    std::string to_path;
};

struct BrowseShortcut {
    std::string label;
    std::string path;
    std::string kind;  // "home", "projects", "t3" or "volume"
};

struct BrowseDirEntry {
    std::string name;
    std::string path;
    bool is_git_repo = false;
    std::optional<std::string> registered_workspace_id;
    // Why the folder can be neither opened nor browsed from a client (its path is not text
    // the daemon can give back exactly); null when it can.
    std::optional<std::string> unopenable_reason;
};

struct BrowseDirResp {
    std::string current_path;
    std::optional<std::string> parent_path;  // null at the file-system root
    std::string home_path;
    std::vector<BrowseShortcut> shortcuts;
    std::vector<BrowseDirEntry> entries;
};

enum class FileTreeNodeKind { File, Directory };

struct FileTreeNode {
    std::string name;
    std::string path;
    FileTreeNodeKind kind = FileTreeNodeKind::File;
    // std::vector accepts FileTreeNode while it is still incomplete, which a bare
    // std::optional<FileTreeNode> would not. A folder without entries holds an empty vector,
    // written as [], so it stays distinct from the null of a file.
    std::optional<std::vector<FileTreeNode>> children;  // null for a file
    bool ignored = false;
    std::optional<git::GitFileStatus> git_status;  // null when unchanged and for folders
    // Nothing here adds this up: whoever builds the tree has to fill it in, giving 2 to a folder
    // whose files have 2 and 0.
    std::uint64_t unreviewed_hunks = 0;            // a folder sums its files
};

}  // namespace lurvik::proto::fs

namespace lurvik::proto {

template <>
struct RecordTraits<fs::SearchReq> {
    using R = fs::SearchReq;
    // Shows up in read errors, as in `expected struct SearchReq with 5 elements`, so changing it
    // changes the messages.
    static constexpr std::string_view name = "SearchReq";
    // The defaulted fields stand last, which lets an array stop early: ["x",true] sets is_regex
    // and leaves the other three at their initializers. The count in a length error still covers
    // all five.
    static constexpr auto fields = std::tuple{
        field("query", &R::query),
        field("is_regex", &R::is_regex, defaulted),
        field("case_sensitive", &R::case_sensitive, defaulted),
        field("include_hidden", &R::include_hidden, defaulted),
        field("max_results", &R::max_results, defaulted),
    };
};

template <>
struct RecordTraits<fs::SearchMatch> {
    using R = fs::SearchMatch;
    static constexpr std::string_view name = "SearchMatch";
    static constexpr auto fields = std::tuple{
        field("line_number", &R::line_number), field("column", &R::column),       field("line_text", &R::line_text),
        field("match_start", &R::match_start), field("match_end", &R::match_end),
    };
};

template <>
struct RecordTraits<fs::SearchFileResult> {
    using R = fs::SearchFileResult;
    static constexpr std::string_view name = "SearchFileResult";
    static constexpr auto fields = std::tuple{field("path", &R::path), field("matches", &R::matches)};
};

template <>
struct RecordTraits<fs::SearchResp> {
    using R = fs::SearchResp;
    static constexpr std::string_view name = "SearchResp";
    static constexpr auto fields = std::tuple{
        field("query", &R::query),
        field("total_matches", &R::total_matches),
        field("truncated", &R::truncated),
        field("files", &R::files),
    };
};

template <>
struct RecordTraits<fs::FileDocument> {
    using R = fs::FileDocument;
    static constexpr std::string_view name = "FileDocument";
    static constexpr auto fields = std::tuple{
        field("path", &R::path),           field("content", &R::content),     field("disk_hash", &R::disk_hash),
        field("is_binary", &R::is_binary), field("byte_size", &R::byte_size), field("language", &R::language),
    };
};

template <>
struct RecordTraits<fs::WriteFileReq> {
    using R = fs::WriteFileReq;
    static constexpr std::string_view name = "WriteFileReq";
    // In the array form the optional hash has to keep its place, because it is not marked
    // `defaulted`: ["a","c",null] is read with force false, while ["a","c"] fails with invalid
    // length 2.
    static constexpr auto fields = std::tuple{
        field("path", &R::path),
        field("content", &R::content),
        field("expected_disk_hash", &R::expected_disk_hash),
        field("force", &R::force, defaulted),
    };
};

template <>
struct RecordTraits<fs::WriteFileResp> {
    using R = fs::WriteFileResp;
    static constexpr std::string_view name = "WriteFileResp";
    static constexpr auto fields = std::tuple{field("disk_hash", &R::disk_hash)};
};

template <>
struct RecordTraits<fs::CreateEntryReq> {
    using R = fs::CreateEntryReq;
    static constexpr std::string_view name = "CreateEntryReq";
    // Without `defaulted`, the initializer of is_dir does not help a body that omits it:
    // {"path":"a"} fails with a missing field instead of passing as a request for a file.
    static constexpr auto fields = std::tuple{field("path", &R::path), field("is_dir", &R::is_dir)};
};

template <>
struct RecordTraits<fs::DeleteEntryReq> {
    using R = fs::DeleteEntryReq;
    static constexpr std::string_view name = "DeleteEntryReq";
    // `defaulted` falls back on the member initializer, here true, so only an explicit false turns
    // the Trash off.
    static constexpr auto fields = std::tuple{field("path", &R::path), field("use_trash", &R::use_trash, defaulted)};
};

template <>
struct RecordTraits<fs::RenameEntryReq> {
    using R = fs::RenameEntryReq;
    static constexpr std::string_view name = "RenameEntryReq";
    static constexpr auto fields = std::tuple{field("from_path", &R::from_path), field("to_path", &R::to_path)};
};

template <>
struct RecordTraits<fs::BrowseShortcut> {
    using R = fs::BrowseShortcut;
    static constexpr std::string_view name = "BrowseShortcut";
    static constexpr auto fields =
        std::tuple{field("label", &R::label), field("path", &R::path), field("kind", &R::kind)};
};

template <>
struct RecordTraits<fs::BrowseDirEntry> {
    using R = fs::BrowseDirEntry;
    static constexpr std::string_view name = "BrowseDirEntry";
    // Unset optionals are written as null, not dropped, so an entry has the same five keys whether
    // or not it is registered or can be opened.
    static constexpr auto fields = std::tuple{
        field("name", &R::name),
        field("path", &R::path),
        field("is_git_repo", &R::is_git_repo),
        field("registered_workspace_id", &R::registered_workspace_id),
        field("unopenable_reason", &R::unopenable_reason),
    };
};

template <>
struct RecordTraits<fs::BrowseDirResp> {
    using R = fs::BrowseDirResp;
    static constexpr std::string_view name = "BrowseDirResp";
    static constexpr auto fields = std::tuple{
        field("current_path", &R::current_path), field("parent_path", &R::parent_path),
        field("home_path", &R::home_path),       field("shortcuts", &R::shortcuts),
        field("entries", &R::entries),
    };
};

// A specialization must be declared before its first use, so this one stands ahead of the node
// table whose `kind` needs it.
template <>
struct EnumTraits<fs::FileTreeNodeKind> {
    using E = fs::FileTreeNodeKind;
    static constexpr std::string_view name = "FileTreeNodeKind";
    // The strings are the JSON spelling of the kinds. Keep the array size equal to the number of
    // rows: a larger size compiles and adds a {File, ""} pair.
    static constexpr std::array<std::pair<E, std::string_view>, 2> variants{{
        {E::File, "File"},
        {E::Directory, "Directory"},
    }};
};

template <>
struct RecordTraits<fs::FileTreeNode> {
    using R = fs::FileTreeNode;
    static constexpr std::string_view name = "FileTreeNode";
    // Child nodes go through this same table, so a tree is written to its full depth, ending at
    // nodes whose `children` is null or empty.
    static constexpr auto fields = std::tuple{
        field("name", &R::name),
        field("path", &R::path),
        field("kind", &R::kind),
        field("children", &R::children),
        field("ignored", &R::ignored),
        field("git_status", &R::git_status),
        field("unreviewed_hunks", &R::unreviewed_hunks),
    };
};

}  // namespace lurvik::proto
