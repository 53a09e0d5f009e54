#pragma once
// The arguments the agent tools take, read from whatever JSON value a call carries: a
// member of the wrong kind counts as left out, as does every member of a value that is no
// object, so each tool words what is missing itself ("file_path is required").

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "protocol/json_record.h"

namespace lurvik::mcp {

struct ToolArguments {
    template <class T>
    using Lenient = proto::Lenient<T>;

    // Which workspace a call is about.
    Lenient<std::string> workspace_id;
    Lenient<std::string> root_path;

    Lenient<std::string> file_path;
    Lenient<std::uint32_t> line;
    Lenient<std::string> baseline_ref;
    Lenient<bool> switch_ui;
    Lenient<std::string> mode;

    // Review notes.
    Lenient<std::string> status;
    Lenient<std::uint32_t> line_number;
    Lenient<std::string> body;
    Lenient<std::string> code_snippet;
    Lenient<std::string> hunk_hash;
    Lenient<std::string> note_id;
    Lenient<std::string> resolution_note;

    // Search.
    Lenient<std::string> query;
    Lenient<bool> is_regex;
    Lenient<bool> case_sensitive;
    Lenient<bool> include_hidden;
    Lenient<std::uint64_t> max_results;
};

ToolArguments read_tool_arguments(const nlohmann::json& arguments);

// A string argument that is not blank, trimmed of white space.
std::optional<std::string> non_blank(const std::optional<std::string>& argument);
// A path argument that is not empty, as sent: white space at either end is part of a name.
std::optional<std::string> given_path(const std::optional<std::string>& argument);

}  // namespace lurvik::mcp

namespace lurvik::proto {

template <>
struct RecordTraits<mcp::ToolArguments> {
    using R = mcp::ToolArguments;
    static constexpr std::string_view name = "ToolArguments";
    static constexpr auto fields = std::tuple{
        field("workspace_id", &R::workspace_id),
        field("root_path", &R::root_path),
        field("file_path", &R::file_path),
        field("line", &R::line),
        field("baseline_ref", &R::baseline_ref),
        field("switch_ui", &R::switch_ui),
        field("mode", &R::mode),
        field("status", &R::status),
        field("line_number", &R::line_number),
        field("body", &R::body),
        field("code_snippet", &R::code_snippet),
        field("hunk_hash", &R::hunk_hash),
        field("note_id", &R::note_id),
        field("resolution_note", &R::resolution_note),
        field("query", &R::query),
        field("is_regex", &R::is_regex),
        field("case_sensitive", &R::case_sensitive),
        field("include_hidden", &R::include_hidden),
        field("max_results", &R::max_results),
    };
};

}  // namespace lurvik::proto
