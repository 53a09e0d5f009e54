/*
 * Keeps the newest bytes of a stream in a fixed ring: append overwrites from the oldest end, and
 * snapshot unrolls the ring into one string. Neither takes a lock, so callers on different threads
 * must serialise them.
 */
#include "terminal/scrollback.h"

#include <algorithm>
#include <cstring>

namespace lurvik {

void Scrollback::append(std::span<const char> bytes) {
    const std::size_t cap = ring_.size();
    if (cap == 0 || bytes.empty()) return;
    if (bytes.size() >= cap) {
        bytes = bytes.last(cap);
        std::memcpy(ring_.data(), bytes.data(), cap);
        start_ = 0;
        size_ = cap;
        return;
    }
    // Drop the excess from the front, then write at the end, wrapping once at most.
    std::size_t excess = size_ + bytes.size() > cap ? size_ + bytes.size() - cap : 0;
    // With cap 8, start_ 2, size_ 4 and 5 new bytes, excess is 1: start_ becomes 3, end is 6, two
    // bytes go there and three to index 0.
    start_ = (start_ + excess) % cap;
    size_ -= excess;
    std::size_t end = (start_ + size_) % cap;
    std::size_t first = std::min(bytes.size(), cap - end);
    std::memcpy(ring_.data() + end, bytes.data(), first);
    std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
    size_ += bytes.size();
}

std::string Scrollback::snapshot() const {
    std::string out;
    out.resize(size_);
    std::size_t first = std::min(size_, ring_.size() - start_);
    std::memcpy(out.data(), ring_.data() + start_, first);
    std::memcpy(out.data() + first, ring_.data(), size_ - first);
    return out;
}

}  // namespace lurvik
