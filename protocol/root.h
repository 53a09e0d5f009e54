/*
 * Pairs plain structs with the traits that let generic JSON code read and write them. A
 * RecordTraits specialization lists a JSON key and a member pointer for each field, and to_json
 * writes the keys in that order; EnumTraits does the same for the names of enum values. A struct
 * and its traits have to change together, because a member without an entry in the tuple stays out
 * of the JSON. The structs hold data only and do no checking of their own.
 */
#pragma once
// Root records: health, host facts, agent endpoint status, workspaces, discovered projects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json_record.h"
#include "protocol/version.h"

namespace lurvik::proto {

// Another name for the product version, viewing the same characters, so the two cannot drift
// apart.
inline constexpr std::string_view kDaemonVersion = kProductVersion;

struct HealthResp {
    std::string status;
    std::string version;
    std::uint32_t pid = 0;
    std::string hostname;
    std::string network_mode;
};

struct HostInfoResp {
    std::string hostname;
    std::string os;
    std::string arch;
    std::string home_dir;
    std::string network_mode;
    std::string bind;
    std::uint16_t port = 0;
    // This address and the two below are written as null when empty; their keys stay in the
    // output.
    std::optional<std::string> tailscale_ip;
    std::optional<std::string> tailscale_dns;
    std::optional<std::string> lan_ip;
};

struct McpStatusResp {
    // Starts out true, unlike has_active_context, so code that fills this struct has to clear it
    // explicitly to report a disabled endpoint.
    bool enabled = true;
    std::string daemon_binary_path;
    std::string http_mcp_url;
    std::uint64_t tool_count = 0;
    bool has_active_context = false;
};

struct WorkspaceInfo {
    std::string id;
    std::string name;
    std::string root_path;
    bool is_git_repo = false;
    std::optional<std::string> current_branch;
    // Absent where the daemon cannot read them (git may not be handed the repository's files, or
    // the repository stayed busy); 0 outside a repository.
    std::optional<std::uint64_t> unreviewed_files;
    // Follows the same rule as unreviewed_files, so a reader of this record has to keep null (not
    // known) apart from 0 (known to be none).
    std::optional<std::uint64_t> changed_files;
    // Signed, so a time below zero is written as it stands.
    std::int64_t last_opened_ms = 0;
};

enum class DiscoveredProjectSource { T3Project, T3Worktree, LocalRepo };

struct DiscoveredProject {
    std::string name;
    std::string root_path;
    // The initializer only keeps the member from being indeterminate; it says nothing about where
    // a project was found, so set it for each record.
    DiscoveredProjectSource source = DiscoveredProjectSource::T3Project;
    std::optional<std::string> parent_project;
    std::optional<std::string> current_branch;
    std::optional<std::string> registered_workspace_id;
    std::int64_t updated_at_ms = 0;
};

struct CreateWorkspaceReq {
    std::string root_path;
};

template <>
struct RecordTraits<HealthResp> {
    static constexpr std::string_view name = "HealthResp";
    // The last two fields are marked defaulted: input without them still reads and leaves empty
    // strings. The first three are required, so {"status":"ok","version":"1"} fails with "missing
    // field `pid`".
    static constexpr auto fields = std::tuple{
        field("status", &HealthResp::status),
        field("version", &HealthResp::version),
        field("pid", &HealthResp::pid),
        field("hostname", &HealthResp::hostname, defaulted),
        field("network_mode", &HealthResp::network_mode, defaulted),
    };
};

template <>
struct RecordTraits<HostInfoResp> {
    static constexpr std::string_view name = "HostInfoResp";
    static constexpr auto fields = std::tuple{
        field("hostname", &HostInfoResp::hostname),
        field("os", &HostInfoResp::os),
        field("arch", &HostInfoResp::arch),
        field("home_dir", &HostInfoResp::home_dir),
        field("network_mode", &HostInfoResp::network_mode),
        field("bind", &HostInfoResp::bind),
        field("port", &HostInfoResp::port),
        field("tailscale_ip", &HostInfoResp::tailscale_ip),
        field("tailscale_dns", &HostInfoResp::tailscale_dns),
        field("lan_ip", &HostInfoResp::lan_ip),
    };
};

template <>
struct RecordTraits<McpStatusResp> {
    static constexpr std::string_view name = "McpStatusResp";
    static constexpr auto fields = std::tuple{
        field("enabled", &McpStatusResp::enabled),
        field("daemon_binary_path", &McpStatusResp::daemon_binary_path),
        field("http_mcp_url", &McpStatusResp::http_mcp_url),
        field("tool_count", &McpStatusResp::tool_count),
        field("has_active_context", &McpStatusResp::has_active_context),
    };
};

template <>
struct RecordTraits<WorkspaceInfo> {
    static constexpr std::string_view name = "WorkspaceInfo";
    // Moving an entry changes the order of the keys in the text, which the golden test for this
    // record compares exactly.
    static constexpr auto fields = std::tuple{
        field("id", &WorkspaceInfo::id),
        field("name", &WorkspaceInfo::name),
        field("root_path", &WorkspaceInfo::root_path),
        field("is_git_repo", &WorkspaceInfo::is_git_repo),
        field("current_branch", &WorkspaceInfo::current_branch),
        field("unreviewed_files", &WorkspaceInfo::unreviewed_files),
        field("changed_files", &WorkspaceInfo::changed_files),
        field("last_opened_ms", &WorkspaceInfo::last_opened_ms),
    };
};

template <>
struct EnumTraits<DiscoveredProjectSource> {
    static constexpr std::string_view name = "DiscoveredProjectSource";
    // The size is spelled out, so a new enum value needs both a row here and a larger count. Too
    // many rows do not compile, but too few do: the spare row would be zero-filled and pair
    // T3Project with an empty name. The strings are what appears in the JSON, so renaming one
    // changes the format.
    static constexpr std::array<std::pair<DiscoveredProjectSource, std::string_view>, 3> variants{{
        {DiscoveredProjectSource::T3Project, "T3Project"},
        {DiscoveredProjectSource::T3Worktree, "T3Worktree"},
        {DiscoveredProjectSource::LocalRepo, "LocalRepo"},
    }};
};

template <>
struct RecordTraits<DiscoveredProject> {
    static constexpr std::string_view name = "DiscoveredProject";
    static constexpr auto fields = std::tuple{
        field("name", &DiscoveredProject::name),
        field("root_path", &DiscoveredProject::root_path),
        field("source", &DiscoveredProject::source),
        field("parent_project", &DiscoveredProject::parent_project),
        field("current_branch", &DiscoveredProject::current_branch),
        field("registered_workspace_id", &DiscoveredProject::registered_workspace_id),
        field("updated_at_ms", &DiscoveredProject::updated_at_ms),
    };
};

template <>
struct RecordTraits<CreateWorkspaceReq> {
    static constexpr std::string_view name = "CreateWorkspaceReq";
    // The path is not marked defaulted, so a request without it fails to read instead of yielding
    // an empty path.
    static constexpr auto fields = std::tuple{
        field("root_path", &CreateWorkspaceReq::root_path),
    };
};

}  // namespace lurvik::proto
