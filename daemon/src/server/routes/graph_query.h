#pragma once
// The query string of the commit graph route.

#include <cstdint>
#include <string_view>
#include <tuple>

#include "git_graph/git_graph.h"
#include "protocol/json_record.h"

namespace lurvik {

struct GraphQuery {
    std::uint64_t limit = kDefaultGraphPageSize;  // lowered to kMaxGraphPageSize by the route
    std::uint64_t skip = 0;
};

}  // namespace lurvik

namespace lurvik::proto {

template <>
struct RecordTraits<lurvik::GraphQuery> {
    static constexpr std::string_view name = "GraphQuery";
    static constexpr auto fields = std::tuple{
        field("limit", &lurvik::GraphQuery::limit, defaulted),
        field("skip", &lurvik::GraphQuery::skip, defaulted),
    };
};

}  // namespace lurvik::proto
