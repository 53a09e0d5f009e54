#pragma once
// Reads a command's argument record from the JSON object the page sent, and words a
// failure as the page expects it: "invalid args `key` for command `name`: ...".

#include <fmt/format.h>

#include <string>
#include <string_view>

#include "desktop_result.h"
#include "protocol/json_record.h"

namespace lurvik::desktop {

namespace detail {

template <class R>
bool field_is_optional(std::string_view key) {
    bool optional = false;
    std::apply(
        [&](const auto&... f) {
            ((f.name == key
                  ? (optional = proto::IsOptional<std::decay_t<decltype(std::declval<R&>().*(f.member))>>::value, 0)
                  : 0),
             ...);
        },
        proto::RecordTraits<R>::fields);
    return optional;
}

std::string describe_args_error(std::string_view command, const proto::ReadError& error, bool optional_field);

}  // namespace detail

template <class R>
DesktopResult<R> read_command_args(std::string_view command, std::string_view args_json) {
    auto node = proto::parse_json(args_json.empty() ? std::string_view("{}") : args_json);
    if (!node || node->kind != proto::JsonNode::Kind::Object)
        return fail(fmt::format("invalid args for command `{}`: the arguments are not a JSON object", command));
    auto args = proto::from_node<R>(*node, args_json);
    if (!args)
        return fail(
            detail::describe_args_error(command, args.error(), detail::field_is_optional<R>(args.error().path)));
    return std::move(*args);
}

}  // namespace lurvik::desktop
