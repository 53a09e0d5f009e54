#pragma once
// The application's keys, from the one table the front end reads too: each binding's
// chord in the menu's notation ("CmdOrCtrl+Shift+W") and, where it differs, the chord
// that stands for it while a terminal has the focus (a terminal keeps every plain
// Ctrl+letter for its shell).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lurvik::desktop {

struct KeyBinding {
    std::string id;
    std::string keys;
    // Empty when the binding keeps `keys` in a terminal; none inside when it has no key there.
    std::optional<std::optional<std::string>> in_terminal;
};

const std::vector<KeyBinding>& key_bindings();

// The binding's chord; empty when the table has none.
std::string accelerator_for(std::string_view id);
// The chord that runs it while a terminal has the focus; empty when none does there.
std::string accelerator_in_terminal(std::string_view id);

}  // namespace lurvik::desktop
