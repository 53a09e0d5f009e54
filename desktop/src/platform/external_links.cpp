/*
 * Matches the whole address against one case-sensitive pattern, compiled once on the first call.
 */
#include "platform/external_links.h"

#include <regex>

namespace lurvik::desktop {

bool opens_externally(const std::string& uri) {
    static const std::regex kExternal(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_match(uri, kExternal);
}

}  // namespace lurvik::desktop
