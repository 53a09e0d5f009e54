#pragma once
// Percent-decoding of URL parts and OSC 7 file URLs: "%xx" with two hex digits becomes that
// byte; any other '%' stays as it is. The result may be any bytes (callers decide on UTF-8).

#include <string>
#include <string_view>

namespace lurvik {

// '+' becomes a space only with `plus_as_space` (form encoding).
std::string percent_decode(std::string_view text, bool plus_as_space = false);

}  // namespace lurvik
