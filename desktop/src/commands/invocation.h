#pragma once
// One call of a command by a page: its name, its arguments as the page sent them, the
// calling window, and where the answer goes.

#include <functional>
#include <string>

namespace lurvik::desktop {

struct CommandReply {
    bool ok = false;
    // The result as JSON text when ok, else the failure message.
    std::string value;
};

struct Invocation {
    std::string name;
    // The JSON object of arguments as the page sent it.
    std::string args_json;
    // The label of the calling window.
    std::string window_label;
    // Called exactly once, from any thread.
    std::function<void(CommandReply)> respond;
};

}  // namespace lurvik::desktop
