/*
 * Parses the embedded key table on first use and serves look-ups from the resulting rows.
 */
#include "shell/command_table.h"

#include <nlohmann/json.hpp>

#include "key_bindings_json.h"

namespace lurvik::desktop {

const std::vector<CommandRow>& command_table() {
    static const std::vector<CommandRow> rows = [] {
        std::vector<CommandRow> out;
        // With exceptions off, malformed text yields a discarded value, which is no object, so the
        // table stays empty.
        auto table = nlohmann::json::parse(kKeyBindingsJson, nullptr, false);
        if (!table.is_object() || !table["commands"].is_array()) return out;
        for (const auto& entry : table["commands"]) {
            CommandRow row;
            row.id = entry.value("id", std::string());
            row.menu_label = entry.value("menu", std::string());
            // Entries that are not strings are skipped; a command without keys keeps its row.
            if (auto it = entry.find("keys"); it != entry.end() && it->is_array())
                for (const auto& key : *it)
                    if (key.is_string()) row.keys.push_back(key.get<std::string>());
            out.push_back(std::move(row));
        }
        return out;
    }();
    return rows;
}

// The pointer stays valid because the rows are static and never change.
const CommandRow* find_command(std::string_view id) {
    for (const auto& row : command_table())
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace lurvik::desktop
