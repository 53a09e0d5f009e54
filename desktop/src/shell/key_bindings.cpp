/*
 * Turns the JSON table of key bindings into a list on the first call and answers lookups by id
 * from it. Both accelerator functions go through the same linear search, so the first of two
 * entries with one id wins.
 */
#include "shell/key_bindings.h"

#include <nlohmann/json.hpp>

#include "key_bindings_json.h"

namespace lurvik::desktop {

const std::vector<KeyBinding>& key_bindings() {
    static const std::vector<KeyBinding> bindings = [] {
        std::vector<KeyBinding> out;
        // Exceptions are off: malformed text yields a discarded value, which is no object, so the
        // list stays empty.
        auto table = nlohmann::json::parse(kKeyBindingsJson, nullptr, false);
        if (!table.is_object() || !table["bindings"].is_array()) return out;
        for (const auto& entry : table["bindings"]) {
            KeyBinding binding;
            binding.id = entry.value("id", std::string());
            binding.keys = entry.value("keys", std::string());
            // The conditional's type is optional<string>, so a null in the table still sets the
            // outer optional, with nothing inside.
            if (auto it = entry.find("inTerminal"); it != entry.end())
                binding.in_terminal =
                    it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
            out.push_back(std::move(binding));
        }
        return out;
    }();
    return bindings;
}

namespace {

const KeyBinding* find_binding(std::string_view id) {
    for (const auto& binding : key_bindings())
        if (binding.id == id) return &binding;
    return nullptr;
}

}  // namespace

std::string accelerator_for(std::string_view id) {
    const KeyBinding* binding = find_binding(id);
    return binding ? binding->keys : std::string();
}

std::string accelerator_in_terminal(std::string_view id) {
    const KeyBinding* binding = find_binding(id);
    if (!binding) return {};
    if (!binding->in_terminal) return binding->keys;
    // A set outer optional with none inside gives an empty chord, not `keys`.
    return binding->in_terminal->value_or(std::string());
}

}  // namespace lurvik::desktop
