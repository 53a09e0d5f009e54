#include "base/temp_names.h"

#include <fmt/format.h>

namespace lurvik {

namespace {
constexpr std::size_t kHexDigits = 16;
constexpr std::string_view kSuffix = ".tmp";
// The longest file name the file systems take (NAME_MAX).
constexpr std::size_t kLongestName = 255;
}  // namespace

std::string atomic_write_temp_name(std::string_view target_name, std::uint64_t random) {
    // A long target's name is cut so that the temporary name still fits.
    const std::size_t room = kLongestName - (1 + 1 + kHexDigits + kSuffix.size());
    return fmt::format(".{}.{:016x}{}", target_name.substr(0, room), random, kSuffix);
}

bool is_atomic_write_temp_name(std::string_view name) {
    // "." + at least one byte of name + "." + digits + ".tmp"
    if (name.size() < 1 + 1 + 1 + kHexDigits + kSuffix.size() || name.front() != '.' || !name.ends_with(kSuffix))
        return false;
    const std::string_view digits = name.substr(name.size() - kSuffix.size() - kHexDigits, kHexDigits);
    for (char c : digits)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return name[name.size() - kSuffix.size() - kHexDigits - 1] == '.';
}

}  // namespace lurvik
