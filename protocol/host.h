#pragma once
// Host folder browsing: the query of the folder picker (its listing records are in fs.h).

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "protocol/fs.h"
#include "protocol/json_record.h"

namespace lurvik::proto {

// Query string of the browse route.
struct BrowseQuery {
    std::optional<std::string> path;
    bool include_hidden = false;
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
