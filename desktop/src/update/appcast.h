#pragma once
// The update feed: an RSS document whose items carry a version, a build, release notes
// and an enclosure with the download URL, its length and its Ed25519 signature.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_result.h"

namespace lurvik::desktop {

struct AppcastItem {
    std::optional<std::uint64_t> build;
    std::string version;
    std::string url;
    // Standard Base64 of a 64-byte Ed25519 signature.
    std::string signature;
    std::optional<std::string> notes;
    // 0 when the feed gave none.
    std::uint64_t length = 0;
    bool operator==(const AppcastItem&) const = default;
};

// The usable items (with an enclosure URL and signature), highest build first, items
// with equal builds in document order; "invalid appcast XML: {}" when unreadable.
DesktopResult<std::vector<AppcastItem>> parse_appcast_xml(std::string_view text);

// Whether the item is newer than the running release (release_order.h).
bool is_remote_newer(std::string_view current_version, std::optional<std::uint64_t> current_build,
                     const AppcastItem& item);

}  // namespace lurvik::desktop
