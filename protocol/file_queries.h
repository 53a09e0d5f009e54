#pragma once
// Query strings of the file routes: the explorer tree and the file reader.

#include <string>
#include <string_view>
#include <tuple>

#include "protocol/json_record.h"

namespace lurvik::proto {

struct TreeQuery {
    bool include_hidden = false;
};

struct FileQuery {
    std::string path;
};

template <>
struct RecordTraits<TreeQuery> {
    static constexpr std::string_view name = "TreeQuery";
    static constexpr auto fields = std::tuple{
        field("include_hidden", &TreeQuery::include_hidden, defaulted),
    };
};

template <>
struct RecordTraits<FileQuery> {
    static constexpr std::string_view name = "FileQuery";
    static constexpr auto fields = std::tuple{
        field("path", &FileQuery::path),
    };
};

}  // namespace lurvik::proto
