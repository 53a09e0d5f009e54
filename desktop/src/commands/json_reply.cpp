/*
 * Builds JSON answers for the page and checks or repairs their text first, because json::dump
 * throws on invalid UTF-8 by default.
 */
#include "commands/json_reply.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "base/text_utf8.h"

namespace lurvik::desktop {

namespace {

using nlohmann::json;

// Walks nested values and object keys; numbers, booleans and null hold no text and pass.
bool holds_only_utf8(const json& value) {
    if (value.is_string()) return is_valid_utf8(value.get_ref<const std::string&>());
    if (value.is_object()) {
        for (const auto& [key, member] : value.items())
            if (!is_valid_utf8(key) || !holds_only_utf8(member)) return false;
    } else if (value.is_array()) {
        for (const auto& element : value)
            if (!holds_only_utf8(element)) return false;
    }
    return true;
}

}  // namespace

CommandReply json_reply(const json& value) {
    if (!holds_only_utf8(value)) {
        // The replace handler is needed because a plain dump of this value would throw.
        std::string shown = value.dump(-1, ' ', false, json::error_handler_t::replace);
        return {false,
                fmt::format("the answer {} holds text that is not valid UTF-8, which the page cannot use", shown)};
    }
    return {true, value.dump()};
}

DesktopResult<std::string> page_path(std::string bytes) {
    if (is_valid_utf8(bytes)) return bytes;
    return fail(fmt::format("the path {} is not valid UTF-8, which the page cannot use", lossy_utf8(bytes)));
}

// This returns no failure of its own, so bad bytes are replaced before the dump.
std::string message_json(std::string_view message) { return json(lossy_utf8(message)).dump(); }

}  // namespace lurvik::desktop
