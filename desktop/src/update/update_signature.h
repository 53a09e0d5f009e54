#pragma once
// The Ed25519 check of a downloaded update against the updater's public key, both given
// as standard Base64 text.

#include <optional>
#include <string>
#include <string_view>

#include "desktop_result.h"

namespace lurvik::desktop {

// RFC 4648 standard alphabet with the "=" padding required; the reason on failure.
Expected<std::string, std::string> decode_base64_strict(std::string_view text);

DesktopStatus verify_ed25519_signature(std::string_view public_key_base64, std::string_view bytes,
                                       std::string_view signature_base64);

}  // namespace lurvik::desktop
