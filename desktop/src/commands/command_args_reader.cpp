/*
 * Turns a record reader's error into the page's wording by matching parts of its message text, so
 * these matches depend on the exact form of that text.
 */
#include "commands/command_args_reader.h"

namespace lurvik::desktop::detail {

namespace {

// The text between the first pair of backticks: "missing field `mode`" -> "mode".
std::string quoted_name(const std::string& message) {
    auto open = message.find('`');
    // Without an opening backtick the search stops here, since npos + 1 would wrap to 0.
    auto close = open == std::string::npos ? open : message.find('`', open + 1);
    if (close == std::string::npos) return {};
    return message.substr(open + 1, close - open - 1);
}

}  // namespace

std::string describe_args_error(std::string_view command, const proto::ReadError& error, bool optional_field) {
    const std::string& message = error.message;
    if (message.rfind("missing field", 0) == 0) {
        std::string key = quoted_name(message);
        return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, command,
                           command, key);
    }
    if (message.rfind("duplicate field", 0) == 0) {
        std::string key = quoted_name(message);
        return fmt::format("invalid args `{}` for command `{}`: duplicate key {}", key, command, key);
    }
    // Keeps only what follows the marker: a message ending in ", expected a string" gives
    // "expected a string or null" for an optional field. Messages without it pass through whole
    // below.
    constexpr std::string_view kExpected = ", expected ";
    if (auto at = message.find(kExpected); at != std::string::npos) {
        return fmt::format("invalid args `{}` for command `{}`: expected {}{}", error.path, command,
                           message.substr(at + kExpected.size()), optional_field ? " or null" : "");
    }
    return fmt::format("invalid args `{}` for command `{}`: {}", error.path, command, message);
}

}  // namespace lurvik::desktop::detail
