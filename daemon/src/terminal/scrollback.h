#pragma once
// The recent output of a terminal: a byte ring allocated once at its full size. Appending
// past the capacity drops the oldest bytes without moving the rest.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace lurvik {

class Scrollback {
public:
    explicit Scrollback(std::size_t capacity) : ring_(capacity) {}

    void append(std::span<const char> bytes);
    // The bytes held, oldest first.
    std::string snapshot() const;
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return ring_.size(); }

private:
    std::vector<char> ring_;
    std::size_t start_ = 0;  // index of the oldest byte
    std::size_t size_ = 0;
};

}  // namespace lurvik
