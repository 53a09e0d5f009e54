#pragma once
// Query records read from a URL's query string with form decoding: percent escapes
// decoded, '+' read as a space, undeclared keys skipped, a repeated key refused.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/json_record.h"

namespace lurvik {

// Pairs in order, decoded (invalid UTF-8 replaced by U+FFFD).
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

proto::JsonNode query_node(std::string_view query);

// The record, or the decoder's message ("duplicate field `token`", "missing field `path`"...).
template <class T>
Expected<T, std::string> read_query(std::string_view query) {
    auto node = query_node(query);
    proto::ReadContext ctx;
    ctx.query_mode = true;
    T v{};
    if (!proto::Json<T>::read(node, ctx, v)) return unexpected(ctx.error().message);
    return v;
}

}  // namespace lurvik
