/*
 * Finds the application bundle around an executable and works out the settings the updater runs
 * with. The bundle path leads to Info.plist, whose string entries are loaded into a map, and the
 * settings are then chosen from that map, the feed override and the built-in defaults. A missing
 * or unreadable plist is not an error: the defaults fill the gaps.
 */
#include "update/bundle_config.h"

#include <pugixml.hpp>

#include "base/file_io.h"
#include "base/text_utf8.h"
#include "update/semantic_version.h"

namespace lurvik::desktop {

namespace fs = std::filesystem;

// Looks only at the path's names and never at the disk. The length test also rejects a folder
// called just ".app".
std::optional<fs::path> resolve_app_bundle(const fs::path& executable) {
    fs::path macos = executable.parent_path();
    fs::path contents = macos.parent_path();
    fs::path bundle = contents.parent_path();
    std::string name = bundle.filename().string();
    if (macos.filename() != "MacOS" || contents.filename() != "Contents" || name.size() <= 4 ||
        name.compare(name.size() - 4, 4, ".app") != 0)
        return std::nullopt;
    return bundle;
}

std::optional<std::map<std::string, std::string>> read_info_plist(const fs::path& plist) {
    auto bytes = read_whole_file(plist);
    if (!bytes) return std::nullopt;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size())) return std::nullopt;
    pugi::xml_node dict = doc.child("plist").first_child();
    if (std::string_view(dict.name()) != "dict") return std::nullopt;
    std::map<std::string, std::string> values;
    // A key's value is the element right after it. Values of other types, such as <true/> or a
    // nested dictionary, are skipped, and a repeated key keeps its last string.
    for (pugi::xml_node key = dict.child("key"); key; key = key.next_sibling("key")) {
        pugi::xml_node value = key.next_sibling();
        if (std::string_view(value.name()) != "string") continue;
        std::string text = lossy_utf8(value.child_value());
        values[lossy_utf8(key.child_value())] = std::string(trim_white_space(text));
    }
    return values;
}

BundleUpdateConfig read_bundle_update_config(const std::optional<fs::path>& bundle,
                                             const std::optional<std::string>& feed_override,
                                             const BundleDefaults& defaults) {
    BundleUpdateConfig config;
    config.current_version = defaults.app_version;
    std::optional<std::string> override_url;
    // An override that is not valid UTF-8 is ignored, just like a blank one.
    if (feed_override && is_valid_utf8(*feed_override)) {
        std::string trimmed(trim_white_space(*feed_override));
        if (!trimmed.empty()) override_url = trimmed;
    }
    std::map<std::string, std::string> keys;
    // Kept apart from `keys`, because an empty map could come from a plist that was read or from
    // one that was not.
    bool readable = false;
    if (bundle) {
        if (auto plist = read_info_plist(*bundle / "Contents" / "Info.plist")) {
            keys = std::move(*plist);
            readable = true;
        }
    }
    // An empty entry counts as missing, so it cannot replace a default.
    auto key = [&keys](const char* name) -> std::optional<std::string> {
        auto it = keys.find(name);
        if (it == keys.end() || it->second.empty()) return std::nullopt;
        return it->second;
    };
    if (auto version = key("CFBundleShortVersionString")) config.current_version = *version;
    if (auto build = key("CFBundleVersion")) {
        // A build that is 0 or does not parse stays unset, which makes release comparison fall
        // back to the versions.
        if (auto n = parse_build_number(*build); n && *n != 0) config.current_build = n;
    }
    config.feed_url = override_url ? *override_url : key("SUFeedURL").value_or(defaults.feed_url);
    config.public_key = key("SUPublicEDKey").value_or(defaults.public_key);
    std::string identifier = key("CFBundleIdentifier").value_or("");
    // The size test must come first: with a shorter identifier the subtraction would wrap around.
    bool dev_identifier = identifier.size() >= 4 && identifier.compare(identifier.size() - 4, 4, ".dev") == 0;
    // An override always turns the development flag off. Without one, the flag is set when there
    // is no bundle or when a readable plist has a ".dev" identifier.
    config.development_build = !override_url && (!bundle || (readable && dev_identifier));
    return config;
}

}  // namespace lurvik::desktop
