#pragma once
// Host folder browsing: the query of the folder picker and its listing.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik::proto {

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
};

struct BrowseDirResp {
    std::string current_path;
    std::optional<std::string> parent_path;
    std::string home_path;
    std::vector<BrowseShortcut> shortcuts;
    std::vector<BrowseDirEntry> entries;
};

// Query string of the browse route.
struct BrowseQuery {
    std::optional<std::string> path;
    bool include_hidden = false;
};

template <>
struct RecordTraits<BrowseShortcut> {
    static constexpr std::string_view name = "BrowseShortcut";
    static constexpr auto fields = std::tuple{
        field("label", &BrowseShortcut::label),
        field("path", &BrowseShortcut::path),
        field("kind", &BrowseShortcut::kind),
    };
};

template <>
struct RecordTraits<BrowseDirEntry> {
    static constexpr std::string_view name = "BrowseDirEntry";
    static constexpr auto fields = std::tuple{
        field("name", &BrowseDirEntry::name),
        field("path", &BrowseDirEntry::path),
        field("is_git_repo", &BrowseDirEntry::is_git_repo),
        field("registered_workspace_id", &BrowseDirEntry::registered_workspace_id),
    };
};

template <>
struct RecordTraits<BrowseDirResp> {
    static constexpr std::string_view name = "BrowseDirResp";
    static constexpr auto fields = std::tuple{
        field("current_path", &BrowseDirResp::current_path),
        field("parent_path", &BrowseDirResp::parent_path),
        field("home_path", &BrowseDirResp::home_path),
        field("shortcuts", &BrowseDirResp::shortcuts),
        field("entries", &BrowseDirResp::entries),
    };
};

template <>
struct RecordTraits<BrowseQuery> {
    static constexpr std::string_view name = "BrowseQuery";
    static constexpr auto fields = std::tuple{
        field("path", &BrowseQuery::path),
        field("include_hidden", &BrowseQuery::include_hidden, defaulted),
    };
};

}  // namespace lurvik::proto
