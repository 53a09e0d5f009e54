#pragma once
// Query records of the git read and review routes, read from the URL's query string.

#include <optional>
#include <string>

#include "protocol/json_record.h"

namespace lurvik {

// The diff route's query: which file, and which of the diff modes to use.
struct DiffQuery {
    std::string path;
    std::optional<bool> staged;
    std::optional<std::string> baseline;
    std::optional<std::string> scope;
    std::optional<std::string> commit_sha;
};

// The overview's baseline; `baseline=` with no value is the empty text, not "HEAD".
struct ReviewQuery {
    std::string baseline = "HEAD";
};

struct ReviewNotesQuery {
    std::optional<std::string> status;
    std::optional<std::string> file_path;
};

}  // namespace lurvik

namespace lurvik::proto {

template <>
struct RecordTraits<DiffQuery> {
    static constexpr std::string_view name = "DiffQuery";
    static constexpr auto fields = std::tuple{
        field("path", &DiffQuery::path),
        field("staged", &DiffQuery::staged),
        field("baseline", &DiffQuery::baseline),
        field("scope", &DiffQuery::scope),
        field("commit_sha", &DiffQuery::commit_sha),
    };
};

template <>
struct RecordTraits<ReviewQuery> {
    static constexpr std::string_view name = "ReviewQuery";
    static constexpr auto fields = std::tuple{field("baseline", &ReviewQuery::baseline, defaulted)};
};

template <>
struct RecordTraits<ReviewNotesQuery> {
    static constexpr std::string_view name = "ReviewNotesQuery";
    static constexpr auto fields = std::tuple{
        field("status", &ReviewNotesQuery::status),
        field("file_path", &ReviewNotesQuery::file_path),
    };
};

}  // namespace lurvik::proto
