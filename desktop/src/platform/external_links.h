#pragma once
// Which addresses the application hands to the system's default handler: web, mail and
// phone links, nothing else.

#include <string>

namespace lurvik::desktop {

bool opens_externally(const std::string& uri);

}  // namespace lurvik::desktop
