#pragma once
// The running application bundle and its update settings: the Lurvik.app folder around
// the executable (Contents/MacOS/<exe>), the string values of its Contents/Info.plist,
// and the feed, key, version and build the updater works with.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lurvik::desktop {

// The folder whose name ends in ".app" when `executable` is <it>/Contents/MacOS/<name>.
std::optional<std::filesystem::path> resolve_app_bundle(const std::filesystem::path& executable);

// The string values of an XML property list's top dictionary, trimmed; none when the
// file cannot be read or its top element is not a dictionary.
std::optional<std::map<std::string, std::string>> read_info_plist(const std::filesystem::path& plist);

struct BundleDefaults {
    std::string app_version;
    std::string feed_url;
    std::string public_key;
};

struct BundleUpdateConfig {
    std::optional<std::uint64_t> current_build;
    std::string current_version;
    std::string feed_url;
    std::string public_key;
    bool development_build = false;
};

// `feed_override` is LURVIK_UPDATER_FEED_URL; blank counts as unset.
BundleUpdateConfig read_bundle_update_config(const std::optional<std::filesystem::path>& bundle,
                                             const std::optional<std::string>& feed_override,
                                             const BundleDefaults& defaults);

}  // namespace lurvik::desktop
