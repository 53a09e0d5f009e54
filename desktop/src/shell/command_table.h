#pragma once
// The application's commands as the one table the front end reads too (keyBindings.json):
// each command's id, the desktop menu item's label where the menu shows it, and the
// bindings that run it.

#include <string>
#include <string_view>
#include <vector>

namespace lurvik::desktop {

struct CommandRow {
    std::string id;
    std::string menu_label;  // empty when the menu does not show it
    std::vector<std::string> keys;
};

const std::vector<CommandRow>& command_table();

// The row of command `id`; null when the table has none.
const CommandRow* find_command(std::string_view id);

}  // namespace lurvik::desktop
