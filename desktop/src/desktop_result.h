#pragma once
// Desktop operations fail with a plain message text that the front end shows as is.

#include <string>

#include "protocol/expected.h"
#include "protocol/version.h"

namespace lurvik::desktop {

template <class T>
using DesktopResult = Expected<T, std::string>;
using DesktopStatus = Expected<Ok, std::string>;

inline Unexpected<std::string> fail(std::string message) { return {std::move(message)}; }

// The version both programs carry; a daemon is reused only when it reports it.
inline constexpr std::string_view kAppVersion = proto::kProductVersion;

}  // namespace lurvik::desktop
