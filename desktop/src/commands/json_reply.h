#pragma once
// Answers for the page as JSON text. Names from the system (files, folders, monitors) may
// be any bytes, while the page reads only UTF-8: such an answer is a failure that says so,
// never an exception thrown across the shell's callbacks.

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "commands/invocation.h"
#include "desktop_result.h"

namespace lurvik::desktop {

// The value's JSON text; a failure when a string or key in it is not valid UTF-8.
CommandReply json_reply(const nlohmann::json& value);

// A path the page can use: the bytes themselves when they are UTF-8, else a failure
// naming the path with its bad bytes replaced.
DesktopResult<std::string> page_path(std::string bytes);

// A failure message as a JSON string; bad bytes are replaced.
std::string message_json(std::string_view message);

}  // namespace lurvik::desktop
