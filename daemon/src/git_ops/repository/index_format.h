#pragma once
// The byte layout of git's index file that the daemon reads itself (checking it, and following
// entries another git changed): sizes and big-endian fields.

#include <cstddef>
#include <cstdint>

namespace lurvik {

inline constexpr std::size_t kIndexHeaderSize = 12;
inline constexpr std::size_t kIndexChecksumSize = 20;
// Fixed part of an entry: ten 32-bit stat and mode fields, the object id, the 16-bit flags.
inline constexpr std::size_t kIndexEntryFixedSize = 62;

inline std::uint32_t read_be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

inline std::uint16_t read_be16(const unsigned char* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

}  // namespace lurvik
