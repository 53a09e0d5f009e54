#pragma once
// Which window-shell commands ("plugin:<area>|<command>") a page may call, and from which
// windows: "main", "terminal" and "terminal-…" may call each command listed; every other
// window none. Fixed at build time.

#include <string_view>
#include <vector>

namespace lurvik::desktop {

// Every granted command, by full name.
const std::vector<std::string_view>& granted_shell_commands();

bool shell_command_granted(std::string_view label, std::string_view name);

}  // namespace lurvik::desktop
